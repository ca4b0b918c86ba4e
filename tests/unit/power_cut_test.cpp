// A power cut after any request of a run, on a medium that keeps only what was flushed: the
// settings file is always whole (the old bytes or the new ones; in place, the old bytes up to
// the first changed one and a part of the new ones after them), no other file changes, at
// most one replacement is left behind, and after a normal end only the new bytes remain.
//
// The medium follows the model of file-system crash studies (ALICE, OSDI 2014): a change not
// yet flushed may be lost, whatever became of the changes around it, so a power cut keeps the
// durable files with any subset of the pending changes, applied in their order. Every subset
// is tried while at most 10 changes are pending; beyond that (a long replacement, which no
// one reads before its commit), every prefix of them and every prefix less one change.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/outcome_cases.h"

namespace pmwarden::testing {
namespace {

using Files = FakeFileSystem::Files;
using Moment = FakeFileSystem::Moment;

std::vector<Files> afterAPowerCut(const Moment& moment) {
  const size_t count = moment.pending.size();
  std::vector<std::vector<bool>> subsets;
  if (count <= 10) {
    for (uint32_t mask = 0; mask < (1u << count); ++mask) {
      std::vector<bool> kept(count);
      for (size_t i = 0; i < count; ++i) kept[i] = ((mask >> i) & 1) != 0;
      subsets.push_back(kept);
    }
  } else {
    for (size_t length = 0; length <= count; ++length) {
      std::vector<bool> prefix(count, false);
      std::fill_n(prefix.begin(), length, true);
      subsets.push_back(prefix);
      for (size_t dropped = 0; dropped < length; ++dropped) {
        std::vector<bool> less = prefix;
        less[dropped] = false;
        subsets.push_back(less);
      }
    }
  }
  std::vector<Files> states;
  for (const std::vector<bool>& kept : subsets) {
    Files state = moment.durable;
    for (size_t i = 0; i < count; ++i) {
      if (kept[i]) applyChange(moment.pending[i], state);
    }
    states.push_back(state);
  }
  return states;
}

// Whether `state` is the old bytes, the new ones, or (in place) the old bytes up to the first
// changed one followed by a part of the new ones.
bool isWhole(const Bytes& state, const Bytes& old, const Bytes& fresh, bool inPlace) {
  if (state == old || state == fresh) return true;
  if (!inPlace) return false;
  const size_t kept = static_cast<size_t>(
      std::mismatch(old.begin(), old.end(), fresh.begin(), fresh.end()).first - old.begin());
  return state.size() >= kept && state.size() <= fresh.size() &&
         std::equal(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(kept),
                    old.begin()) &&
         std::equal(state.begin() + static_cast<std::ptrdiff_t>(kept), state.end(),
                    fresh.begin() + static_cast<std::ptrdiff_t>(kept));
}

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

TEST(PowerCut, AtAnyMomentLeavesTheFileWholeAndAfterTheEndTheNewOne) {
  const std::string block = restrictionBlockText();
  const std::string big = linesOf(60);  // about 2 KB: several blocks
  const Scenario scenarios[] = {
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
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    FakeHost host;
    host.files.settings() = bytesOf(scenario.old);
    host.files.folderRefusesNewFiles = scenario.path == Path::InPlace;
    if (scenario.path == Path::GiveWay) host.files.freeBytes = 600;
    host.files.makeEverythingDurable();
    host.files.recordMoments = true;
    if (scenario.unlock) host.keyboard.script = [](int) { return shift_state::kCtrl; };
    ASSERT_EQ(runProgram(host).exitCode, 0);
    host.files.moments.push_back(Moment{host.files.durable, host.files.pending});
    const Bytes old = bytesOf(scenario.old);
    const Bytes fresh = host.files.settings();
    ASSERT_NE(fresh, old);
    const bool inPlace = scenario.path != Path::Replacement;
    EXPECT_EQ(host.files.writesWentToReplacement(), scenario.path != Path::InPlace);
    size_t states = 0;
    for (size_t at = 0; at < host.files.moments.size(); ++at) {
      const bool afterTheEnd = at + 1 == host.files.moments.size();
      for (const Files& state : afterAPowerCut(host.files.moments[at])) {
        ++states;
        const auto settings = state.find(FakeFileSystem::kSettingsName);
        ASSERT_NE(settings, state.end()) << "the file is gone after request " << at;
        if (afterTheEnd) {
          EXPECT_EQ(textOf(settings->second), textOf(fresh)) << "after the normal end";
        } else {
          EXPECT_TRUE(isWhole(settings->second, old, fresh, inPlace))
              << "after request " << at << ": \"" << textOf(settings->second) << "\"";
        }
        EXPECT_LE(state.size(), 2u) << "more than one replacement left behind";
        for (const auto& [name, content] : state) {
          if (name != FakeFileSystem::kSettingsName) {
            EXPECT_NE(name.find('~'), std::string::npos) << name << " changed";
          }
        }
      }
    }
    EXPECT_GT(states, host.files.moments.size());
  }
}

}  // namespace
}  // namespace pmwarden::testing
