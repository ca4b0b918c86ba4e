// A power cut after any request of a run, on a medium that keeps only what was flushed: the
// settings file is always whole (the old bytes or the new ones; in place, a part of the new
// ones followed by the old ones after it), no other file changes, at most one replacement is
// left behind, and after a normal end only the new bytes remain. In place, the same again in
// FreeDOS's order within a commit, which leaves only the states isLeftByFreeDosOrder() names.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/medium.h"
#include "support/outcome_cases.h"

namespace pmwarden::testing {
namespace {

using Files = Medium::Files;
using Moment = Medium::Moment;

enum class Path { Replacement, InPlace, GiveWay };

struct Scenario {
  const char* name;
  std::string old;
  bool unlock;
  Path path;
};

std::string linesOf(int count) {
  std::string lines = "[Alpha]\r\n";
  for (int i = 0; i < count; ++i)
    lines += "Key" + std::to_string(i) + "=" + std::string(20, 'v') + "\r\n";
  return lines;
}

// Each scenario all at once, and those in place in FreeDOS's order too.
std::vector<std::pair<Scenario, Medium::CommitOrder>> withEachOrder(
    const std::vector<Scenario>& scenarios) {
  std::vector<std::pair<Scenario, Medium::CommitOrder>> runs;
  for (const Scenario& scenario : scenarios) {
    runs.emplace_back(scenario, Medium::CommitOrder::AllAtOnce);
    if (scenario.path != Path::Replacement)
      runs.emplace_back(scenario, Medium::CommitOrder::FreeDos);
  }
  return runs;
}

TEST(PowerCut, AtAnyMomentLeavesTheFileWholeAndAfterTheEndTheNewOne) {
  const std::string block = restrictionBlockText();
  const std::string big = linesOf(60);  // about 2 KB: several blocks
  const std::vector<Scenario> scenarios = {
      {"lock by replacement", big, false, Path::Replacement},
      {"unlock by replacement", big + block, true, Path::Replacement},
      {"lock in place", big, false, Path::InPlace},
      {"lock in place, the last line without its line end", "[Alpha]\r\nKey=1", false,
       Path::InPlace},
      {"unlock in place, the block at the end", big + block, true, Path::InPlace},
      {"unlock in place, the block in the middle", "[Alpha]\r\n" + block + big, true,
       Path::InPlace},
      {"unlock in place, lone CRs made CR LF", "[Alpha]\rKey=1\rNoFileMenu=1\r", true,
       Path::InPlace},
      {"unlock where the replacement finds the disk full", big + block, true, Path::GiveWay},
  };
  for (const auto& [scenario, order] : withEachOrder(scenarios)) {
    SCOPED_TRACE(scenario.name);
    const bool freeDos = order == Medium::CommitOrder::FreeDos;
    SCOPED_TRACE(freeDos ? "in FreeDOS's order" : "all at once");
    FakeHost host;
    host.files.settings() = bytesOf(scenario.old);
    host.files.folderRefusesNewFiles = scenario.path == Path::InPlace;
    if (scenario.path == Path::GiveWay) host.files.freeBytes = 600;
    host.files.medium.start(host.files.contents(), order);
    host.files.recordMoments = true;
    if (scenario.unlock) host.keyboard.script = [](int) { return shift_state::kCtrl; };
    ASSERT_EQ(runProgram(host).exitCode, 0);
    host.files.medium.noteMoment();
    const Bytes old = bytesOf(scenario.old);
    const Bytes fresh = host.files.settings();
    ASSERT_NE(fresh, old);
    const bool inPlace = scenario.path != Path::Replacement;
    EXPECT_EQ(host.files.writesWentToReplacement(), scenario.path != Path::InPlace);
    size_t states = 0;
    size_t leftByTheOrder = 0;
    for (size_t at = 0; at < host.files.medium.moments.size(); ++at) {
      const bool afterTheEnd = at + 1 == host.files.medium.moments.size();
      for (const Files& state : afterAPowerCut(host.files.medium.moments[at])) {
        ++states;
        const auto settings = state.find(FakeFileSystem::kSettingsName);
        ASSERT_NE(settings, state.end()) << "the file is gone after request " << at;
        if (afterTheEnd) {
          EXPECT_EQ(textOf(settings->second), textOf(fresh)) << "after the normal end";
        } else {
          const bool whole = isWhole(settings->second, old, fresh, inPlace);
          const bool left = freeDos && isLeftByFreeDosOrder(settings->second, old, fresh);
          if (!whole && left) ++leftByTheOrder;
          EXPECT_TRUE(whole || left)
              << "at moment " << at << ": \"" << textOf(settings->second) << "\"";
        }
        EXPECT_LE(state.size(), 2u) << "more than one replacement left behind";
        for (const auto& [name, content] : state) {
          if (name != FakeFileSystem::kSettingsName) {
            EXPECT_NE(name.find('~'), std::string::npos) << name << " changed";
          }
        }
      }
    }
    EXPECT_GT(states, host.files.medium.moments.size());
    // A lock makes the file longer: its length is committed before its data.
    if (freeDos && !scenario.unlock) {
      EXPECT_GT(leftByTheOrder, 0u);
    }
  }
}

}  // namespace
}  // namespace pmwarden::testing
