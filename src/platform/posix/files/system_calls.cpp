/*
 * Fills the table of system calls with the real ones and builds the first helpers on it. Calls
 * whose signature or result differs from the table's entry are wrapped in small functions, which
 * keep to -1 with errno set on failure. The helpers take the table as an argument or hold a
 * reference to it, so a substituted table reaches them too.
 */
#include "platform/posix/files/system_calls.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace pmwarden {

const SystemCalls& systemCalls() {
  static const SystemCalls kCalls = {
      [](int folder, const char* name, int flags, mode_t mode) {
        // The system's openat takes its mode as a variadic argument, so its address does not fit
        // the table's four-parameter entry.
        return ::openat(folder, name, flags, mode);
      },
      ::close,
      ::dup,
      ::fstat,
      ::fstatat,
      ::fstatfs,
      ::read,
      ::write,
      ::lseek,
      ::ftruncate,
      [](int fd, off_t length) { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); },
      ::fsync,
      ::fchmod,
      ::fchown,
      ::flock,
      [](int fd, off_t at) {
        struct flock byte {};
        byte.l_type = F_WRLCK;
        byte.l_whence = SEEK_SET;
        byte.l_start = at;
        byte.l_len = 1;
        if (::fcntl(fd, F_OFD_SETLK, &byte) == 0) return 0;
        // A lock held elsewhere may be reported as EACCES or EAGAIN; on Linux EAGAIN equals
        // EWOULDBLOCK, so callers have a single value to test.
        if (errno == EACCES) errno = EWOULDBLOCK;
        return -1;
      },
      [](int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); },
      [](int fd, uint64_t* id) {
        struct statx info {};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0) return -1;
        // statx can succeed without filling in the mount id and tells so only in the mask; that
        // becomes a failure with ENOSYS.
        if ((info.stx_mask & STATX_MNT_ID) == 0) return errno = ENOSYS, -1;
        *id = info.stx_mnt_id;
        return 0;
      },
      [](int fd, dev_t* device, ino_t* inode) {
        struct loop_info64 info {};
        if (::ioctl(fd, LOOP_GET_STATUS64, &info) != 0) return -1;
        *device = static_cast<dev_t>(info.lo_device);
        *inode = static_cast<ino_t>(info.lo_inode);
        return 0;
      },
      [](int folder, const char* name, int flags) {
        struct open_how how {};
        // Going through unsigned int keeps a set top bit from spreading into the upper half of the
        // 64-bit field, where openat2 refuses flags it does not know.
        how.flags = static_cast<__u64>(static_cast<unsigned int>(flags));
        how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS;
        return static_cast<int>(::syscall(SYS_openat2, folder, name, &how, sizeof how));
      },
      ::readlinkat,
      ::renameat,
      ::unlinkat,
      ::mkdirat,
      [](int fd, void* buffer, size_t size) { return ::getdents64(fd, buffer, size); },
      ::flistxattr,
      ::fgetxattr,
      ::fsetxattr,
      ::getxattr,
      [](struct rlimit* limit) { return ::getrlimit(RLIMIT_FSIZE, limit); },
      ::getrandom,
      ::setgroups,
      ::setresgid,
      ::setresuid,
      ::geteuid,
      ::getegid,
      [] { return ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); },
  };
  return kCalls;
}

std::optional<long> FileSystemTypes::typeOf(int fd, const struct stat& info) {
  if (const auto known = known_.find(info.st_dev); known != known_.end()) return known->second;
  struct statfs system {};
  // A failure is not stored, so the next call for the same device asks again.
  if (calls_.fstatfs(fd, &system) != 0) return std::nullopt;
  known_.emplace(info.st_dev, static_cast<long>(system.f_type));
  return static_cast<long>(system.f_type);
}

std::optional<long> FileSystemTypes::known(dev_t device) const {
  const auto found = known_.find(device);
  if (found == known_.end()) return std::nullopt;
  return found->second;
}

int reopenFolderForReading(const SystemCalls& calls, int pinned) {
  // The dot is looked up from the descriptor itself, so a rename of the folder does not matter,
  // and the new descriptor can list entries where an O_PATH one cannot.
  return calls.openat(pinned, ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
}

std::string mountTable(const SystemCalls& calls) {
  std::string text;
  const int table = calls.openat(AT_FDCWD, "/proc/self/mountinfo", O_RDONLY | O_CLOEXEC, 0);
  if (table < 0) return text;
  char block[8192];
  // One read may return only part of the table, so pieces are joined until a read gives nothing
  // more; the size is checked before each read.
  for (ssize_t got;
       text.size() < (8u << 20) && (got = calls.read(table, block, sizeof block)) > 0;) {
    text.append(block, static_cast<size_t>(got));
  }
  calls.close(table);
  return text;
}

}  // namespace pmwarden
