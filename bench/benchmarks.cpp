// The scan and the rewrite of a settings file at the string area's limit, and the area's
// compaction at its worst, on the in-memory host.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "channel/text_channel.h"
#include "settings/settings_file.h"
#include "support/fake_platform.h"

namespace {

using namespace pmwarden;
using namespace pmwarden::testing;

// 476 lines of 120 bytes: as much as the string area holds.
Bytes fileAtTheLimit() {
  std::string content;
  for (int i = 0; i < 476; ++i) content += std::string(120, 'k') + "\r\n";
  return bytesOf(content);
}

struct Run {
  FakeFileSystem files;
  std::unique_ptr<StringArea> area = std::make_unique<StringArea>();
  ThrowingRunEnd end;
  TextChannel channel{files, *area, end};
  SettingsState state;
  RunResources resources{*area, channel, end};
};

void scanAtTheLimit(benchmark::State& bench) {
  const Bytes content = fileAtTheLimit();
  for (auto _ : bench) {
    Run run;
    run.files.settings() = content;
    scanSettingsFile(run.state, run.resources);
    benchmark::DoNotOptimize(run.state.lineCount);
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<int64_t>(content.size()));
}
BENCHMARK(scanAtTheLimit);

void rewriteAtTheLimit(benchmark::State& bench) {
  Run run;
  run.files.settings() = fileAtTheLimit();
  scanSettingsFile(run.state, run.resources);
  for (auto _ : bench) {
    run.files.requests.clear();  // the fake's log, not the program's work
    rewriteSettingsFile(run.state, /*addRestrictionBlock=*/true, run.resources);
    benchmark::DoNotOptimize(run.files.settings().data());
  }
  bench.SetBytesProcessed(bench.iterations() * static_cast<int64_t>(run.files.settings().size()));
}
BENCHMARK(rewriteAtTheLimit);

// Every other one of 500 texts released, then a text that fits only once every held text
// has been moved down.
void compactionAtItsWorst(benchmark::State& bench) {
  auto area = std::make_unique<StringArea>();
  for (auto _ : bench) {
    bench.PauseTiming();
    area = std::make_unique<StringArea>();
    TextHandle texts[500];
    for (TextHandle& text : texts) text = area->allocate(114);
    for (int i = 0; i < 500; i += 2) area->release(texts[i]);
    bench.ResumeTiming();
    benchmark::DoNotOptimize(area->allocate(static_cast<uint16_t>(area->freeSpace() - 2)));
  }
}
BENCHMARK(compactionAtItsWorst);

}  // namespace

BENCHMARK_MAIN();
