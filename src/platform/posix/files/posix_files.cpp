#include "platform/posix/files/posix_files.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/end_signals.h"
#include "platform/posix/files/rewrite_support.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/stall_guard.h"

namespace pmwarden {
namespace {

// Whether cutting a file short gives its blocks back at once: not where snapshots or shared
// extents (btrfs, ZFS, XFS with reflinks) keep them.
bool cuttingFreesBlocks(const struct statfs& system) {
  switch (system.f_type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case TMPFS_MAGIC:
    case MSDOS_SUPER_MAGIC:  // vfat
    case 0x2011BAB0:         // exfat
      return true;
    default:
      return false;
  }
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::string driveRoot, PosixFileOptions options)
    : calls_(options.calls),
      locator_(std::move(driveRoot), options.root, options.lockWaitMs, calls_,
               std::move(options.users)),
      stallLimitMs_(options.stallLimitMs) {}

FileStatus PosixFileSystem::report(const HostStatus& status) {
  if (!status.ok()) lastFailure_ = status;
  return status.status;
}

FileResult PosixFileSystem::reportResult(const HostStatus& status, uint16_t value) {
  return FileResult{report(status), status.ok() ? value : uint16_t{0}};
}

FileStatus PosixFileSystem::checkDrive(char drive) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  if (drive != 'C') return FileStatus::UnknownUnit;
  // A drive refused to a run as root exists: opening its files reports the refusal.
  const FileStatus status = openDrive();
  return status == FileStatus::Ok || status == FileStatus::AccessDenied ? FileStatus::Ok
                                                                        : FileStatus::UnknownUnit;
}

FileStatus PosixFileSystem::openDrive() {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  return report(locator_.openDrive());
}

std::string PosixFileSystem::failureLine() const {
  if (lastFailure_.ok()) return "";  // the failure was none of a file request
  return shellQuoted(locator_.pathForMessages()) + ": " + lastFailure_.reason;
}

bool PosixFileSystem::driveLooksLikeTheWindowsFolder() {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  return locator_.driveLooksLikeTheWindowsFolder();
}

HostStatus PosixFileSystem::lookFor(const char* name) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  return locator_.lookFor(name);
}

FileStatus PosixFileSystem::hostPath(const char* name, std::string& path) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  const FileStatus status = report(locator_.locateAndLock(name));
  path = locator_.path();
  return status;
}

HostStatus PosixFileSystem::openEntry(int flags, int& fd) {
  if (HostStatus opened = locator_.open(flags, fd); !opened.ok()) return opened;
  if ((flags & O_ACCMODE) != O_RDONLY) {
    holdEndSignals();
    writeHandle_ = fd;
    known_ = KnownContent{};
  }
  bytesRead_[static_cast<FileHandle>(fd)] = 0;
  return {};
}

FileResult PosixFileSystem::openExisting(const char* name, Access access) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  HostStatus status = locator_.locateAndLock(name);
  // A folder found on the way may be on a file system that never answers.
  const StallGuard found(kStalledStep, stallLimitMs_, mayStall());
  int fd = -1;
  // A file opened for writing is read back too where it is rewritten in place.
  if (status.ok()) status = openEntry(access == Access::Read ? O_RDONLY : O_RDWR, fd);
  return reportResult(status, static_cast<FileHandle>(fd));
}

FileResult PosixFileSystem::create(const char* name) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  HostStatus status = locator_.locateAndLock(name);
  // A folder found on the way may be on a file system that never answers.
  const StallGuard found(kStalledStep, stallLimitMs_, mayStall());
  int fd = -1;
  if (status.ok()) status = openEntry(O_WRONLY | O_CREAT, fd);
  if (status.ok() && calls_.ftruncate(fd, 0) != 0) {
    status = systemError(errno);
    closeFile(static_cast<FileHandle>(fd));
  }
  return reportResult(status, static_cast<FileHandle>(fd));
}

HostStatus PosixFileSystem::readPastTheBound() {
  return refusal(FileStatus::AccessDenied,
                 "more than " + std::to_string(kMostBytesRead) +
                     " bytes read, far more than any settings file holds");
}

FileResult PosixFileSystem::read(FileHandle file, uint8_t* buffer, uint16_t capacity) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  const ssize_t got = retryOnEintr([&] { return calls_.read(file, buffer, capacity); });
  if (got < 0) return reportResult(systemError(errno), 0);
  if (static_cast<int>(file) == writeHandle_) known_.read(buffer, static_cast<size_t>(got));
  // The bound is on bytes read, not on the size the file claims: the reading rules may end
  // the run first (a line too long for the string area), or stop at 1Ah.
  off_t& read = bytesRead_[file];
  read += got;
  if (read > kMostBytesRead) return reportResult(readPastTheBound(), 0);
  return FileResult{FileStatus::Ok, static_cast<uint16_t>(got)};
}

HostStatus PosixFileSystem::mayChange(FileHandle file) const {
  return static_cast<int>(file) == writeHandle_ ? mayRewriteInPlace() : HostStatus{};
}

FileResult PosixFileSystem::write(FileHandle file, const uint8_t* bytes, uint16_t count) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  if (HostStatus allowed = mayChange(file); !allowed.ok()) return reportResult(allowed, 0);
  if (count == 0) {
    const off_t position = calls_.lseek(file, 0, SEEK_CUR);
    if (position < 0 || retryOnEintr([&] { return calls_.ftruncate(file, position); }) != 0) {
      return reportResult(systemError(errno), 0);
    }
    if (static_cast<int>(file) == writeHandle_) known_.cut();
    return FileResult{FileStatus::Ok, 0};
  }
  uint16_t accepted = 0;
  while (accepted < count) {
    const ssize_t put =
        retryOnEintr([&] { return calls_.write(file, bytes + accepted, count - accepted); });
    if (put < 0 && accepted == 0) return reportResult(systemError(errno), 0);
    if (put <= 0) {
      // A short write, which the channel takes for a full disk; its reason is kept for the
      // report.
      lastFailure_ = put < 0 ? systemError(errno) : refusal(FileStatus::NoSpace, "no room left");
      break;
    }
    if (static_cast<int>(file) == writeHandle_)
      known_.wrote(bytes + accepted, static_cast<size_t>(put));
    accepted = static_cast<uint16_t>(accepted + put);
  }
  return FileResult{FileStatus::Ok, accepted};
}

FileStatus PosixFileSystem::seek(FileHandle file, uint32_t position) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  if (calls_.lseek(file, static_cast<off_t>(position), SEEK_SET) < 0) {
    return report(systemError(errno));
  }
  if (static_cast<int>(file) == writeHandle_) known_.movedTo(static_cast<off_t>(position));
  return FileStatus::Ok;
}

HostStatus PosixFileSystem::flushFile(int fd) {
  if (retryOnEintr([&] { return calls_.fsync(fd); }) != 0 && errno != EINVAL) {
    return systemError(errno);
  }
  return {};
}

void PosixFileSystem::flushFolder(const std::string& risk) {
  if (retryOnEintr([&] { return calls_.fsync(locator_.folder()); }) != 0 && errno != EINVAL) {
    tellUser(shellQuoted(locator_.path()) + " holds the new content, but its folder could not be " +
             "flushed to disk (" + std::strerror(errno) + "); a power cut now could " + risk);
  }
}

FileStatus PosixFileSystem::flush(FileHandle file) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  return report(flushFile(file));
}

bool PosixFileSystem::roomInTheFile(FileHandle file, uint32_t& bytes) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  struct stat status {};
  if (calls_.fstat(file, &status) != 0 || status.st_size < 0 || status.st_size > UINT32_MAX) {
    return false;
  }
  // A file-size limit could stop the rewrite in place too.
  struct statfs system {};
  if (sizeLimitCouldCut(calls_, status.st_size) || calls_.fstatfs(file, &system) != 0 ||
      !cuttingFreesBlocks(system)) {
    return false;
  }
  bytes = static_cast<uint32_t>(status.st_size);
  return true;
}

FileStatus PosixFileSystem::reserveRoom(FileHandle file, uint32_t bytes) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  if (HostStatus allowed = mayChange(file); !allowed.ok()) return report(allowed);
  return report(reserve(file, bytes));
}

HostStatus PosixFileSystem::reserve(int fd, off_t bytes) {
  if (retryOnEintr([&] { return calls_.reserveBlocks(fd, bytes); }) == 0) return {};
  const int error = errno;
  if (error != EOPNOTSUPP && error != ENOSYS && error != EINVAL) return systemError(error);
  // No reservation on this file system: the free space it tells instead, where it tells it.
  struct stat info {};
  struct statfs system {};
  if (calls_.fstat(fd, &info) != 0 || calls_.fstatfs(fd, &system) != 0) return {};
  const auto held = static_cast<uint64_t>(info.st_blocks) * 512;
  const uint64_t free =
      static_cast<uint64_t>(system.f_bavail) * static_cast<uint64_t>(system.f_bsize);
  if (static_cast<uint64_t>(bytes) > held + free) {
    return refusal(FileStatus::NoSpace, "no room left for the new content");
  }
  return {};
}

HostStatus PosixFileSystem::closeFile(FileHandle file) {
  // A close that reports EINTR has released the descriptor on Linux; it is not retried.
  HostStatus status;
  bytesRead_.erase(file);
  if (calls_.close(file) != 0 && errno != EINTR) status = systemError(errno);
  if (file == writeHandle_) {
    writeHandle_ = -1;
    releaseSignalsWhenDone();
  }
  return status;
}

FileStatus PosixFileSystem::close(FileHandle file) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  // A rewrite in place counts only once the file is read back as the run left it.
  const bool readBackDue = static_cast<int>(file) == writeHandle_ && known_.changedAndKnown();
  HostStatus status = closeFile(file);
  if (status.ok() && readBackDue) status = readBack(known_.bytes());
  return report(status);
}

void PosixFileSystem::releaseSignalsWhenDone() {
  if (writeHandle_ < 0 && !replacement_) releaseEndSignals();
}

}  // namespace pmwarden
