// A bound on steps that wait on something outside the program and may never end: a file
// system whose daemon stops answering (FUSE), a key file or an authority file on one, an inode
// lock that another process holds for ever.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pmwarden {

// How long a step that may never end may take: far beyond any disk that answers, and beyond
// the 10 s a run waits for another run's lock.
inline constexpr int64_t kStallLimitMs = 30'000;

// While one lives, the step it names may take at most `limitMs`; the bound holds whatever the
// kernel does. The first guard that is armed splits the process in two: the process that was
// started becomes the watch, and the run goes on in a child. The watch passes SIGTERM, SIGHUP,
// SIGINT and SIGQUIT on to the run and ends as the run ends (its exit code, or the signal that
// ended it). When a step passes its bound, the watch kills the run, calls the end hook (see
// installEndSignals; it must have been installed before the split, and what it reads must be in
// memorySharedWithTheWatch), writes one line naming the step on standard error and exits with
// 255, even where the run still waits in the kernel: that process is left behind, killed, and
// ends when the kernel lets it go. A split that cannot be made ends the run the same way.
// Within a guard, others only count: the outermost step's bound holds. Arming and disarming
// cost an atomic store each; the process keeps a single thread. Single-threaded use only.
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

// `bytes` of zeroed memory that stays shared between the run and its watch after the split;
// null where none can be had (errno says why).
void* memorySharedWithTheWatch(size_t bytes);

// A run whose watch ends (killed, say) is killed with it. A change of the process's user or
// group ids makes the kernel forget that: call this after each. Nothing in a run not split.
void keepDyingWithTheWatch();

// Whether a file system of this statfs type may leave a request unanswered for ever: one
// that a daemon of a user's serves (FUSE), or one across a network (NFS, SMB, 9P).
bool mayNeverAnswer(long fileSystemType);

// The statfs type of FUSE file systems (fuse and fuseblk alike).
inline constexpr long kFuseMagic = 0x65735546;

}  // namespace pmwarden
