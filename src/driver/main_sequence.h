#pragma once

#include "driver/run_state.h"
#include "driver/sampling_window.h"

namespace pmwarden {

// The whole run: the sampling window, the scan, the trim, the outcome decision and, when
// the file is not yet in the requested state, the rewrite. Ends through run.end.
[[noreturn]] void runMainSequence(RunState& state, const RunResources& run,
                                  const WindowDevices& window);

// What follows the window: the scan, the trim, the outcome decision for state.lockRequest
// and, when the file is not yet in the requested state, the rewrite. Ends through run.end.
// With `checkOnly`, nothing is opened for writing: the run ends with the outcome the rewrite
// would have had.
[[noreturn]] void applyLockRequest(RunState& state, const RunResources& run,
                                   bool checkOnly = false);

}  // namespace pmwarden
