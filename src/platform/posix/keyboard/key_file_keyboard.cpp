#include "platform/posix/keyboard/key_file_keyboard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/host_messages.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/stall_guard.h"

namespace pmwarden {

KeyFileKeyboard::~KeyFileKeyboard() {
  if (fd_ >= 0) ::close(fd_);
}

bool KeyFileKeyboard::open(const std::string& path, bool root, std::string& problem) {
  // A run as root gives one reason for every path it cannot use, so that its refusal tells
  // nothing of what is there (a missing file, a folder, a file the user may not read).
  const auto refuse = [&](const std::string& reason) {
    const std::string told =
        root ? "a run as root reads only a regular file that the user it acts for may read"
             : reason;
    problem = "PMWARDEN_KEYS names " + shellQuoted(path) + ", which cannot be used (" + told +
              "); it takes auto, none, or the path of a key file";
    return false;
  };
  // Only a regular file: opening a FIFO or a device could block or do something of its own.
  // The path is looked up once, without opening what it names; the file found is then opened
  // through its /proc link. Without /proc it is opened by its path once more and must be the
  // same file, so a device put in its place meanwhile is opened (without blocking) but never
  // read.
  UniqueFd found(::open(path.c_str(), O_PATH | O_CLOEXEC));
  struct stat info;
  if (!found.valid() || fstat(found.get(), &info) != 0) return refuse(std::strerror(errno));
  if (!S_ISREG(info.st_mode)) return refuse("not a regular file");
  struct statfs system {};
  mayStall_ = fstatfs(found.get(), &system) == 0 && mayNeverAnswer(system.f_type);
  const std::string link = "/proc/self/fd/" + std::to_string(found.get());
  fd_ = ::open(link.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0 && errno == ENOENT)
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) return refuse(std::strerror(errno));
  struct stat opened;
  if (fstat(fd_, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino) {
    ::close(fd_);
    fd_ = -1;
    return refuse("it changed while it was opened");
  }
  return true;
}

uint8_t KeyFileKeyboard::readShiftState() {
  if (fd_ < 0) return 0;
  // A file on a file system that stops answering must not hold up the window for ever.
  const StallGuard stall("the key file", kStallLimitMs, mayStall_);
  uint8_t state = 0;
  const ssize_t got = retryOnEintr([&] { return pread(fd_, &state, 1, 0); });
  if (got < 0) {
    ::close(fd_);
    fd_ = -1;
    return 0;
  }
  return got == 1 ? state : 0;
}

}  // namespace pmwarden
