// A FUSE file system of the test's own whose daemon takes every read and never answers it: a
// request the daemon has taken holds the process that made it in the kernel (state D) until
// the daemon ends. It serves a drive: WINDOWS/PROGMAN.INI and a file KEYS beside WINDOWS, all
// owned by one user, as a kiosk user's own daemon would report them.
#pragma once

#include <sys/types.h>

#include <filesystem>

namespace pmwarden::e2e {

class SilentFuse {
 public:
  // REQUIRES: root. Mounts at `point` with `owner` as its mounter (user_id=, as fusermount3
  // records a user's mount) and serves from a child process; mounted() is false where this
  // machine has no FUSE.
  SilentFuse(const std::filesystem::path& point, uid_t owner);
  // Ends the daemon, which fails every request it left unanswered, and unmounts.
  ~SilentFuse();
  SilentFuse(const SilentFuse&) = delete;
  SilentFuse& operator=(const SilentFuse&) = delete;
  bool mounted() const { return daemon_ > 0; }
  // Ends the daemon now; what waited for it goes on.
  void letGo();

 private:
  std::filesystem::path point_;
  pid_t daemon_ = -1;
};

}  // namespace pmwarden::e2e
