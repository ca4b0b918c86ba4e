// Arbitrary bytes as the settings file, through everything a run does after its window (the
// window itself, 20,000 polls, would cost far more than the file does), with Lock and with
// Unlock, on the in-memory host. What must always hold:
// - a run ends normally or with a RunError, and one that fails leaves the file as it was;
// - after a Lock rewrite, a second Lock leaves the file alone; an Unlock of it gives a file
//   that a second Unlock leaves alone; locking that again gives the first Lock's bytes.
// The round trip is checked where no kept line holds an LF byte: the reading rules join such
// a line to the next one once it has been written back with CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "channel/text_channel.h"
#include "driver/main_sequence.h"
#include "support/fake_platform.h"

namespace {

using namespace pmwarden;
using namespace pmwarden::testing;

struct Outcome {
  bool failed;
  Bytes content;
  bool opened;  // for writing
};

Outcome runOnce(const Bytes& content, LockRequest request) {
  FakeFileSystem files;
  files.settings() = content;
  const auto area = std::make_unique<StringArea>();
  ThrowingRunEnd end;
  TextChannel channel(files, *area, end);
  RunState state;
  state.lockRequest = request;
  bool failed = false;
  try {
    applyLockRequest(state, RunResources{*area, channel, end});
  } catch (const NormalEnd&) {
  } catch (const RunError&) {
    failed = true;
  }
  // What either end of the frame does before the process exits.
  channel.closeIfOpen();
  if (files.files.size() != 1) std::abort();  // a replacement left behind
  return Outcome{failed, files.settings(), files.count(RequestKind::Open) > 1};
}

void require(bool condition) {
  if (!condition) std::abort();
}

bool lineFeedOutsideCrLf(const Bytes& content) {
  for (size_t i = 0; i < content.size(); ++i) {
    if (content[i] == '\n' && (i == 0 || content[i - 1] != '\r')) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Bytes original(data, data + size);
  for (const LockRequest request : {LockRequest::Lock, LockRequest::Unlock}) {
    const Outcome first = runOnce(original, request);
    if (first.failed) require(first.content == original);
    if (!first.opened) require(first.content == original);
  }

  const Outcome locked = runOnce(original, LockRequest::Lock);
  if (locked.failed || !locked.opened || lineFeedOutsideCrLf(locked.content)) return 0;
  const Outcome lockedAgain = runOnce(locked.content, LockRequest::Lock);
  require(!lockedAgain.opened && lockedAgain.content == locked.content);
  const Outcome unlocked = runOnce(locked.content, LockRequest::Unlock);
  if (unlocked.failed) return 0;  // a file near the string area's limit
  require(unlocked.opened);
  const Outcome unlockedAgain = runOnce(unlocked.content, LockRequest::Unlock);
  require(!unlockedAgain.opened && unlockedAgain.content == unlocked.content);
  const Outcome relocked = runOnce(unlocked.content, LockRequest::Lock);
  if (!relocked.failed) require(relocked.content == locked.content);
  return 0;
}
