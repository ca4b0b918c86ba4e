// Output to a stream that stops taking bytes: the run goes on within the second it allows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/posix/output.h"

namespace pmwarden {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A reader that keeps taking a little for longer than the budget, then nothing: the write
// gives up soon after its second, however the room came before.
TEST(Output, AStreamThatTakesBytesSlowlyThenStopsIsGivenUpAfterTheBudget) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETPIPE_SZ, 4096);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    close(ends[0]);
    const std::vector<char> bytes(1 << 20, 'x');
    _exit(writeOut(ends[1], bytes.data(), bytes.size()) ? 0 : 1);
  }
  close(ends[1]);
  const auto start = Clock::now();
  char piece[256];
  while (Clock::now() - start < milliseconds(1500)) {
    std::this_thread::sleep_for(milliseconds(1));
    if (read(ends[0], piece, sizeof piece) <= 0) break;
  }
  // From here nothing is read; the pipe stays open.
  int status = 0;
  pid_t ended = 0;
  while (ended == 0 && Clock::now() - start < milliseconds(6000)) {
    std::this_thread::sleep_for(milliseconds(20));
    ended = waitpid(writer, &status, WNOHANG);
  }
  if (ended == 0) {
    kill(writer, SIGKILL);
    waitpid(writer, &status, 0);
  }
  close(ends[0]);
  ASSERT_EQ(ended, writer) << "the write still waited for room 6 s after it began";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

}  // namespace
}  // namespace pmwarden
