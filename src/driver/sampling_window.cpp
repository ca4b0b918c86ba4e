/*
 * Paces the dots and the polls by one running poll number that carries on from cycle to cycle.
 */
#include "driver/sampling_window.h"

namespace pmwarden {

void runSamplingWindow(RunState& state, const WindowDevices& devices) {
  constexpr uint8_t kAltOrCtrl = shift_state::kAlt | shift_state::kCtrl;
  uint16_t poll = 0;
  for (uint16_t cycle = 0; cycle < kSamplingCycles; ++cycle) {
    // The second dot waits for poll 500; the inner loop then waits on that same number before
    // reading the keys.
    devices.clock.waitForPoll(poll);
    devices.console.writeConsoleChar('.');
    for (uint16_t i = 0; i < kPollsPerCycle; ++i, ++poll) {
      devices.clock.waitForPoll(poll);
      if ((devices.keyboard.readShiftState() & kAltOrCtrl) != 0) {
        state.lockRequest = LockRequest::Unlock;
      }
    }
  }
}

}  // namespace pmwarden
