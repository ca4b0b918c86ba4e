/*
 * Holds the caller until the poll it names is due, measured on the monotonic clock, which changes
 * to the wall time do not move.
 */
#include "platform/posix/poll_clock.h"

#include <cerrno>

namespace pmwarden {
namespace {

constexpr int64_t kPollsInWindow = 20'000;
constexpr int64_t kShortestSleepNs = 1'000'000;

timespec timespecOf(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void PacedPollClock::waitForPoll(uint16_t poll) {
  if (windowNs_ == 0) return;
  const int64_t now = monotonicNs();
  if (startNs_ < 0) startNs_ = now;
  // With a window of 100 ms, poll 5000 is due 25 ms after the start.
  const int64_t due = startNs_ + windowNs_ * poll / kPollsInWindow;
  if (now >= due) return;
  const int64_t wake = due - now < kShortestSleepNs ? now + kShortestSleepNs : due;
  // An absolute time, so a sleep resumed after a signal still ends at the same moment.
  const timespec until = timespecOf(wake);
  // clock_nanosleep returns its error rather than setting errno: a loop of its own.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace pmwarden
