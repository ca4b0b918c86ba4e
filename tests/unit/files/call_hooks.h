// Tests' hooks on the file layer's system calls: a SystemCalls table whose entries call the
// hook a test set, or the system's own call when it set none. The seam takes plain functions,
// so the hooks live in one object of the test program; CallHooksScope clears them again.
#pragma once

#include <functional>

#include "platform/posix/files/system_calls.h"

namespace pmwarden::testing {

struct CallHooks {
  std::function<int(int folder, const char* name, int flags, mode_t mode)> openat;
  std::function<int(int fd)> close;
  std::function<int(int folder, const char* name, struct stat* info, int flags)> fstatat;
  std::function<int(int folder, const char* name, int flags)> openOnOneMount;
  std::function<int(int fd, off_t at)> lockByte;
  std::function<int(int fd)> fsync;
  std::function<ssize_t(int fd, void* buffer, size_t size)> read;
  std::function<ssize_t(int fd, const void* bytes, size_t size)> write;
  std::function<int(int fd, off_t length)> ftruncate;
  std::function<int(int fd, off_t length)> reserveBlocks;
  std::function<int(int folder, const char* name, int flags)> unlinkat;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<int(int fd, uid_t user, gid_t group)> fchown;
  std::function<int(int from, const char* name, int to, const char* newName)> renameat;
  std::function<int(int fd, int* flags)> inodeFlags;
  std::function<int(int fd, struct statfs* info)> fstatfs;
  std::function<int(int fd, uint64_t* id)> mountIdOf;
  std::function<int(struct rlimit* limit)> getFileSizeLimit;
  std::function<ssize_t(int fd, const char* name, void* value, size_t size)> fgetxattr;
  std::function<ssize_t(const char* path, const char* name, void* value, size_t size)> getxattr;
  std::function<int(uid_t real, uid_t effective, uid_t saved)> setresuid;
  std::function<int(gid_t real, gid_t effective, gid_t saved)> setresgid;
  std::function<int(size_t count, const gid_t* groups)> setgroups;
  std::function<uid_t()> geteuid;
  std::function<gid_t()> getegid;
};

inline CallHooks& callHooks() {
  static CallHooks hooks;
  return hooks;
}

// While one lives, callHooks() starts empty and ends empty.
struct CallHooksScope {
  CallHooksScope() { callHooks() = CallHooks{}; }
  ~CallHooksScope() { callHooks() = CallHooks{}; }
  CallHooksScope(const CallHooksScope&) = delete;
  CallHooksScope& operator=(const CallHooksScope&) = delete;
};

// The system's calls, each through its hook where one is set.
inline SystemCalls hookedCalls() {
  SystemCalls calls = systemCalls();
  // A captureless generic lambda turns into the entry's function pointer type.
#define PMWARDEN_HOOK(name)                                                                      \
  calls.name = [](auto... arguments) {                                                           \
    return callHooks().name ? callHooks().name(arguments...) : systemCalls().name(arguments...); \
  }
  PMWARDEN_HOOK(openat);
  PMWARDEN_HOOK(close);
  PMWARDEN_HOOK(fstatat);
  PMWARDEN_HOOK(openOnOneMount);
  PMWARDEN_HOOK(lockByte);
  PMWARDEN_HOOK(fsync);
  PMWARDEN_HOOK(read);
  PMWARDEN_HOOK(write);
  PMWARDEN_HOOK(ftruncate);
  PMWARDEN_HOOK(reserveBlocks);
  PMWARDEN_HOOK(unlinkat);
  PMWARDEN_HOOK(fchmod);
  PMWARDEN_HOOK(fchown);
  PMWARDEN_HOOK(renameat);
  PMWARDEN_HOOK(inodeFlags);
  PMWARDEN_HOOK(fstatfs);
  PMWARDEN_HOOK(mountIdOf);
  PMWARDEN_HOOK(getFileSizeLimit);
  PMWARDEN_HOOK(fgetxattr);
  PMWARDEN_HOOK(getxattr);
  PMWARDEN_HOOK(setresuid);
  PMWARDEN_HOOK(setresgid);
  PMWARDEN_HOOK(setgroups);
  PMWARDEN_HOOK(geteuid);
  PMWARDEN_HOOK(getegid);
#undef PMWARDEN_HOOK
  return calls;
}

}  // namespace pmwarden::testing
