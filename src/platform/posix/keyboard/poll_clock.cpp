/*
 * Spreads the polls over the window by sleeping until each one's due time. Due times count from
 * the first call, not from the previous poll, so delays do not add up.
 */
#include "platform/posix/keyboard/poll_clock.h"

#include <cerrno>
#include <ctime>

#include "platform/posix/monotonic_clock.h"

namespace pmwarden {
namespace {

constexpr int64_t kShortestSleepNs = 1'000'000;

timespec timespecOf(int64_t ns) {
  return timespec{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

}  // namespace

void PacedPollClock::waitForPoll(uint16_t poll) {
  if (windowNs_ == 0) return;
  const int64_t now = monotonicNs();
  if (startNs_ < 0) startNs_ = now;
  // Multiplying before dividing keeps the rounding from growing with the poll number.
  const int64_t due = startNs_ + windowNs_ * poll / kPollsInWindow;
  if (now >= due) return;
  // A poll due in 0.3 ms wakes after 1 ms instead; later polls that have fallen due by then return
  // at once.
  const int64_t wake = due - now < kShortestSleepNs ? now + kShortestSleepNs : due;
  const timespec until = timespecOf(wake);
  // clock_nanosleep returns its error rather than setting errno: a loop of its own.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace pmwarden
