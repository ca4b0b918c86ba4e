#pragma once

#include "driver/run_state.h"
#include "platform/platform.h"

namespace pmwarden {

inline constexpr uint16_t kSamplingCycles = 40;
inline constexpr uint16_t kPollsPerCycle = kPollsInWindow / kSamplingCycles;
static_assert(kPollsPerCycle * kSamplingCycles == kPollsInWindow);

// What the window works with.
struct WindowDevices {
  Keyboard& keyboard;
  PollClock& clock;
  Console& console;
};

// Writes one dot at the start of each of the 40 cycles and polls the shift state
// kPollsPerCycle (500) times in each, each poll when the clock says it is due. Any poll that sees
// Alt or Ctrl held turns lockRequest to Unlock for good. All dots and all polls happen whatever the
// keys do; the window cannot fail.
void runSamplingWindow(RunState& state, const WindowDevices& devices);

}  // namespace pmwarden
