#include "driver/sampling_window.h"

namespace pmwarden {

void runSamplingWindow(RunState& state, Keyboard& keyboard, Console& console) {
  constexpr uint8_t kAltOrCtrl = shift_state::kAlt | shift_state::kCtrl;
  for (uint16_t cycle = 0; cycle < kSamplingCycles; ++cycle) {
    console.writeConsoleChar('.');
    for (uint16_t poll = 0; poll < kPollsPerCycle; ++poll) {
      if ((keyboard.readShiftState() & kAltOrCtrl) != 0) state.lockRequest = LockRequest::Unlock;
    }
  }
}

}  // namespace pmwarden
