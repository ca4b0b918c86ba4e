// The paced window of the built program: keys that change while the dots run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"
#include "support/outcome_cases.h"

namespace pmwarden::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kLocked = "[A]\r\n" + testing::restrictionBlockText();

class Window : public ::testing::Test {
 public:
  TempFolder drive;
  TempFolder scratch;
  fs::path settings() const { return drive.path() / "WINDOWS" / "PROGMAN.INI"; }
  fs::path keys() const { return scratch.path() / "keys"; }
  void SetUp() override {
    fs::create_directories(drive.path() / "WINDOWS");
    writeFile(settings(), kLocked);
  }
  // Writes the key file in place, as a script would.
  void setKeys(const std::string& state) {
    const int fd = open(keys().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(write(fd, state.data(), state.size()), static_cast<ssize_t>(state.size()));
    close(fd);
  }
  Environment environment(const char* windowMs) const {
    return {{"PMWARDEN_DRIVE", drive.path().string()},
            {"PMWARDEN_KEYS", keys().string()},
            {"PMWARDEN_WINDOW_MS", windowMs}};
  }
  // Runs a 1 s window, changing the key file to `later` after `after`; true when it unlocked.
  bool unlockedWhenKeysChange(const std::string& first, milliseconds after,
                              const std::string& later) {
    setKeys(first);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = startPmwarden(environment("1000"), null, null);
    close(null);
    std::this_thread::sleep_for(after);
    setKeys(later);
    EXPECT_EQ(waitFor(child), 0);
    return readFile(settings()) == "[A]\r\n";
  }
};

TEST_F(Window, AKeyPressedHalfWayThroughUnlocks) {
  EXPECT_TRUE(unlockedWhenKeysChange("", milliseconds(500), "\x04"));
}

TEST_F(Window, AKeyReleasedAfterAQuarterStillUnlocks) {
  EXPECT_TRUE(unlockedWhenKeysChange("\x08", milliseconds(250), ""));
}

TEST_F(Window, NoKeyHeldLeavesTheLockedFileAlone) {
  EXPECT_FALSE(unlockedWhenKeysChange("", milliseconds(100), "\x01"));
}

TEST_F(Window, TheDotsArriveOneByOneAcrossTheWindow) {
  setKeys("");
  int out[2];
  ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t child = startPmwarden(environment("1000"), out[1], null);
  close(out[1]);
  close(null);
  std::vector<milliseconds> arrivals;
  char dot;
  while (read(out[0], &dot, 1) == 1) {
    arrivals.push_back(std::chrono::duration_cast<milliseconds>(Clock::now() - start));
  }
  close(out[0]);
  EXPECT_EQ(waitFor(child), 0);
  ASSERT_EQ(arrivals.size(), 40u);
  // The 40th dot is due at 39/40 of the window, the first at its start.
  EXPECT_GE((arrivals.back() - arrivals.front()).count(), 500);
}

}  // namespace
}  // namespace pmwarden::e2e
