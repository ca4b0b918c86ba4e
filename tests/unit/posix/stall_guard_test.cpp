// The bound on steps that may never end. Each case runs in a process of its own (a death test),
// since the first guard splits the process into the run and its watch.
#include "platform/posix/stall_guard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/posix/end_signals.h"

namespace pmwarden {
namespace {

class StallGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void sayTheEndHookRan() {
  constexpr char kLine[] = "the end hook ran\n";
  (void)!write(STDERR_FILENO, kLine, sizeof kLine - 1);
}

TEST_F(StallGuardTest, AStepPastItsBoundEndsTheRunAfterTheEndHook) {
  EXPECT_EXIT(
      {
        installEndSignals(sayTheEndHookRan);
        const StallGuard stall("the test's step", 200);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(255),
      "the end hook ran\npmwarden: the test's step did not answer in time; the run ends\n");
}

TEST_F(StallGuardTest, AStepInsideAnotherKeepsTheOutermostBound) {
  EXPECT_EXIT(
      {
        const StallGuard outer("the outer step", 400);
        usleep(300'000);
        {
          // Were the clock started again here, the run would end of its own first.
          const StallGuard inner("the inner step", 2000);
          usleep(600'000);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "the outer step did not answer in time");
}

TEST_F(StallGuardTest, TheWatchEndsAsTheRunEnds) {
  EXPECT_EXIT(
      {
        const StallGuard stall("a step", 10'000);
        std::_Exit(7);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(StallGuardTest, TheWatchPassesAnEndSignalOnAndEndsByIt) {
  EXPECT_EXIT(
      {
        const StallGuard stall("a step", 10'000);
        // The process that was started is the watch.
        kill(getppid(), SIGTERM);
        for (;;) pause();
      },
      ::testing::KilledBySignal(SIGTERM), "");
}

// A lock of the run's (a folder's, taken before the split) lasts no longer than the run's own
// descriptor of it.
TEST_F(StallGuardTest, TheWatchKeepsNothingOfTheRunsOpen) {
  // A folder of the test's own, which no test running beside it locks.
  char folder[] = "/tmp/pmwarden-stall-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  EXPECT_EXIT(
      {
        const int held = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (flock(held, LOCK_EX) != 0) std::_Exit(3);
        const StallGuard stall("a step", 10'000);
        close(held);
        const int again = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::_Exit(flock(again, LOCK_EX | LOCK_NB) == 0 ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
  rmdir(folder);
}

// No thread of the guard's own: each change of the run's ids (setresuid, setresgid) would
// otherwise cost a signal round to every thread.
TEST_F(StallGuardTest, TheRunKeepsASingleThread) {
  EXPECT_EXIT(
      {
        const StallGuard stall("a step", 10'000);
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line) && line.rfind("Threads:", 0) != 0) {
        }
        std::_Exit(line == "Threads:\t1" ? 0 : 5);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StallGuardTest, AGuardNotNeededSplitsNothing) {
  const pid_t before = getpid();
  { const StallGuard stall("a step", 10, false); }
  EXPECT_EQ(getpid(), before);
}

}  // namespace
}  // namespace pmwarden
