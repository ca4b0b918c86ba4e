/*
 * Scans the settings file, compares what it found with the requested state, and ends the run with
 * the matching outcome, rewriting the file first when needed. runMainSequence() runs the sampling
 * window before this; the request and findings travel in the run state.
 */
#include "driver/main_sequence.h"

#include "base/run_error.h"
#include "settings/settings_file.h"

namespace pmwarden {

void runMainSequence(RunState& state, const RunResources& run, const WindowDevices& window) {
  state.lockRequest = LockRequest::Lock;
  runSamplingWindow(state, window);
  applyLockRequest(state, run);
}

void applyLockRequest(RunState& state, const RunResources& run, bool checkOnly) {
  state.restrictionsFound = false;
  scanSettingsFile(state, run);
  const bool lock = state.lockRequest == LockRequest::Lock;
  // A marker line that swallowed other lines is never dropped: the file stays as it is.
  if (state.markedLineHoldsLineFeed) {
    run.end.endRun(lock ? RunOutcome::LockLeftForLineFeeds : RunOutcome::UnlockLeftForLineFeeds);
  }
  trimTrailingBlankLines(state, run);
  const bool alreadyLocked = lock && state.restrictionsFound;
  const bool nothingToUnlock = !lock && !state.restrictionsFound;
  // A lock request with restrictions found ends here, an unlock request without any on the next
  // line; past both, the file needs changing.
  if (alreadyLocked) run.end.endRun(RunOutcome::AlreadyLocked);
  if (nothingToUnlock) run.end.endRun(RunOutcome::WasNotLocked);
  if (!checkOnly) rewriteSettingsFile(state, lock, run);
  run.end.endRun(lock ? RunOutcome::Locked : RunOutcome::Unlocked);
}

}  // namespace pmwarden
