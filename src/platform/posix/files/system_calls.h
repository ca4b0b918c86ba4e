// The one seam of the file layer: every system call it makes goes through this table, so that
// a test can make any of them fail, or act between two steps (swap a file in, say), without
// a fault injected from outside the process. The defaults are the system's own calls.
//
// Each entry keeps the system call's contract: -1 (or a null result) with errno set on
// failure. A test's entry may do anything a call could do, as long as it keeps that contract.
#pragma once

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/vfs.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace pmwarden {

struct SystemCalls {
  // Descriptors and their content.
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  int (*close)(int fd);
  int (*dup)(int fd);
  int (*fstat)(int fd, struct stat* info);
  int (*fstatat)(int folder, const char* name, struct stat* info, int flags);
  int (*fstatfs)(int fd, struct statfs* info);
  ssize_t (*read)(int fd, void* buffer, size_t size);
  ssize_t (*write)(int fd, const void* bytes, size_t size);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*ftruncate)(int fd, off_t length);
  // Blocks for the file's bytes up to `length`, its size unchanged (FALLOC_FL_KEEP_SIZE).
  int (*reserveBlocks)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchown)(int fd, uid_t user, gid_t group);
  int (*flock)(int fd, int operation);
  // An open file description lock (F_OFD_SETLK) for writing on the one byte at `at` of the
  // file open for writing `fd`, without waiting: -1 with EWOULDBLOCK where another open of the
  // file holds it. It lasts until the last descriptor of that open is closed.
  int (*lockByte)(int fd, off_t at);
  // FS_IOC_GETFLAGS: the inode's flags (append-only, immutable).
  int (*inodeFlags)(int fd, int* flags);
  // The id of the mount the open file is on (statx, STATX_MNT_ID), as /proc/self/mountinfo
  // numbers mounts.
  int (*mountIdOf)(int fd, uint64_t* id);
  // LOOP_GET_STATUS64 on an open loop device: the device and inode of its backing file.
  int (*loopBackingFile)(int fd, dev_t* device, ino_t* inode);
  // openat2 with RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS: `name`, a way of several parts from
  // `folder`, opened only where none of its parts crosses a mount or is a link (EXDEV or ELOOP
  // otherwise, ENOSYS on a kernel without openat2).
  int (*openOnOneMount)(int folder, const char* name, int flags);
  // Entries of a folder.
  ssize_t (*readlinkat)(int fd, const char* name, char* target, size_t size);
  int (*renameat)(int fromFolder, const char* from, int toFolder, const char* to);
  int (*unlinkat)(int folder, const char* name, int flags);
  int (*mkdirat)(int folder, const char* name, mode_t mode);
  // Reads up to `size` bytes of entries (struct dirent64) from the folder open for reading.
  ssize_t (*getdents)(int fd, void* buffer, size_t size);
  // Extended attributes; `getxattr` for a folder the run may not open for reading.
  ssize_t (*flistxattr)(int fd, char* names, size_t size);
  ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  ssize_t (*getxattr)(const char* path, const char* name, void* value, size_t size);
  // The process: its limits, its randomness, whose rights it acts with.
  int (*getFileSizeLimit)(struct rlimit* limit);
  ssize_t (*getrandom)(void* buffer, size_t size, unsigned int flags);
  int (*setgroups)(size_t count, const gid_t* groups);
  int (*setresgid)(gid_t real, gid_t effective, gid_t saved);
  int (*setresuid)(uid_t real, uid_t effective, uid_t saved);
  uid_t (*geteuid)();
  gid_t (*getegid)();
  // PR_SET_DUMPABLE 0: the process's memory stays root's (no core, no /proc/PID/maps for
  // others); the kernel sets it anew whenever the effective ids change.
  int (*forbidDumps)();
};

// The system's own calls.
const SystemCalls& systemCalls();

// A descriptor for reading of the folder that `pinned` (O_PATH is enough) stands for: the
// same folder, whatever has since been put at its name; non-blocking, closed on exec.
// Returns -1 with errno set when the folder cannot be opened for reading.
int reopenFolderForReading(const SystemCalls& calls, int pinned);

// The type (statfs's f_type) of the file system each device met lies on, asked of the kernel
// once per device: all that one st_dev numbers is one file system.
class FileSystemTypes {
 public:
  // `calls` must outlive the object.
  explicit FileSystemTypes(const SystemCalls& calls) : calls_(calls) {}
  // REQUIRES: `info` is the fstat of the open descriptor `fd` (O_PATH is enough). The type of
  // its file system; nothing, with errno set, where fstatfs fails (asked again next time).
  std::optional<long> typeOf(int fd, const struct stat& info);
  // The type typeOf() found for the device `device`; nothing before it was asked.
  std::optional<long> known(dev_t device) const;

 private:
  const SystemCalls& calls_;
  std::map<dev_t, long> known_;
};

// The text of /proc/self/mountinfo (at most 8 MiB of it); empty where it cannot be read.
std::string mountTable(const SystemCalls& calls);

}  // namespace pmwarden
