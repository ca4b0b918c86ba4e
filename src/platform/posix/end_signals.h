// The signals that can end a run from outside, and the stretch in which they must wait.
#pragma once

#include <csignal>

namespace pmwarden {

// Ignores SIGXFSZ, so that a write past the file-size limit fails like any other write (SIGPIPE
// is ignored from the run's start: see startProcess). Makes SIGTERM and SIGHUP call `atEnd`
// (which must be safe in a signal handler) and then end the process as the signal itself
// would; one that was ignored when the process started stays ignored. The signals are set up
// by the first call only; a later one only gives the new `atEnd`.
void installEndSignals(void (*atEnd)());
// Calls the `atEnd` given to installEndSignals, if any; for an end that comes from elsewhere.
void runEndHook();

// Between these two calls SIGTERM and SIGHUP wait, so that a file being written is finished
// first; one that arrived meanwhile takes effect at releaseEndSignals.
void holdEndSignals();
void releaseEndSignals();

// While one lives, SIGTERM and SIGHUP wait; then the signal mask is as it was before, so it
// may be made inside a stretch of holdEndSignals().
class EndSignalsWait {
 public:
  EndSignalsWait();
  ~EndSignalsWait();
  EndSignalsWait(const EndSignalsWait&) = delete;
  EndSignalsWait& operator=(const EndSignalsWait&) = delete;

 private:
  sigset_t before_;
};

}  // namespace pmwarden
