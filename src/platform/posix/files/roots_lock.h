// Where a run as root takes its lock of the folder that holds a settings file: one byte of a
// file of root's for the folder's device, the byte standing for the folder's inode. No other
// user can open such a file, so none can hold a byte of it; the byte is locked with an open
// file description lock (F_OFD_SETLK), which lasts until the descriptor is closed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace pmwarden {

inline constexpr char kRootsLockFolder[] = "/run/pmwarden";

// The lock file, in kRootsLockFolder, of the folders of device `device`: one per device, so
// that a file system that reports the inode numbers it likes (FUSE, network) can reach no
// byte of another device's folders.
inline std::string rootsLockFileOf(dev_t device) {
  return "device-" + std::to_string(device) + ".lock";
}

// The byte of that file that stands for the folder of inode `inode`: below 2^62, so that every
// byte is a valid offset. Inodes that differ only above that share a byte (only a file system
// that reports such numbers has them): runs in them then take turns too, which costs a wait.
constexpr off_t rootsLockByteOf(ino_t inode) {
  return static_cast<off_t>(static_cast<uint64_t>(inode) & ((uint64_t{1} << 62) - 1));
}

}  // namespace pmwarden
