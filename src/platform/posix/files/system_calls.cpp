#include "platform/posix/files/system_calls.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace pmwarden {

const SystemCalls& systemCalls() {
  static const SystemCalls kCalls = {
      [](int folder, const char* name, int flags, mode_t mode) {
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
      ::fsync,
      ::fchmod,
      ::fchown,
      ::flock,
      [](int fd, int* flags) { return ::ioctl(fd, FS_IOC_GETFLAGS, flags); },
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
  };
  return kCalls;
}

}  // namespace pmwarden
