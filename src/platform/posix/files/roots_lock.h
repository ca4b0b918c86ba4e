// Where a run as root takes its lock of the folder that holds a settings file: one byte of one
// file of root's, the byte standing for the folder's device and inode. No other user can open
// that file, so none can hold a byte of it; the byte is locked with an open file description
// lock (F_OFD_SETLK), which lasts until the descriptor is closed.
#pragma once

#include <sys/types.h>

#include <cstdint>

namespace pmwarden {

inline constexpr char kRootsLockFolder[] = "/run/pmwarden";
inline constexpr char kRootsLockFile[] = "folders.lock";

// The byte of the lock file that stands for the folder of device `device` and inode `inode`:
// below 2^62, so that every byte is a valid offset. Two folders may share one (rarely): runs
// in them then take turns too, which costs only a wait.
constexpr off_t rootsLockByteOf(dev_t device, ino_t inode) {
  const uint64_t mixed =
      static_cast<uint64_t>(device) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(inode);
  return static_cast<off_t>(mixed & ((uint64_t{1} << 62) - 1));
}

}  // namespace pmwarden
