#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pmwarden {

// Spreads the window's polls over `windowMs` milliseconds against deadlines counted from the
// first poll: poll k is due at k/kPollsInWindow of the window, so a slow poll never stretches it.
// The clock sleeps rather than spins, at least a millisecond at a time; polls whose deadlines have
// passed meanwhile follow at once. A window of 0 is not paced.
class PacedPollClock final : public PollClock {
 public:
  explicit PacedPollClock(uint32_t windowMs) : windowNs_(int64_t{windowMs} * 1'000'000) {}
  void waitForPoll(uint16_t poll) override;

 private:
  int64_t windowNs_;
  int64_t startNs_ = -1;
};

}  // namespace pmwarden
