// A bound on steps that wait on something outside the program and may never end: a file
// system whose daemon stops answering (FUSE), a key file or an authority file on one.
#pragma once

#include <cstdint>
#include <string>

namespace pmwarden {

// While one lives, the step it names may take at most `limitMs`. One that takes longer ends
// the process: the hook of the end signals gives the terminal back its settings (see
// installEndSignals), one line on standard error names the step, and the exit code is 255.
// Within a guard, others only count: the outermost step's bound holds. Arming and disarming
// cost an atomic store each; a thread of the process's own watches, waking four times a
// second. Single-threaded use only.
// How long a step that may never end may take: far beyond any disk that answers, and beyond
// the 10 s a run waits for another run's lock.
inline constexpr int64_t kStallLimitMs = 30'000;

class StallGuard {
 public:
  // Nothing where not `needed`.
  StallGuard(const char* step, int64_t limitMs, bool needed = true);
  ~StallGuard();
  StallGuard(const StallGuard&) = delete;
  StallGuard& operator=(const StallGuard&) = delete;

 private:
  bool armed_;
};

// Whether a file system of this statfs type may leave a request unanswered for ever: one
// that a daemon of a user's serves (FUSE), or one across a network (NFS, SMB, 9P).
bool mayNeverAnswer(long fileSystemType);

}  // namespace pmwarden
