// The rewrite of the settings file: a replacement beside it, renamed over it once complete;
// where none can be made, the file itself (in place); where the name takes no rename, the
// replacement's content copied into the file.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/posix/end_signals.h"
#include "platform/posix/files/posix_files.h"
#include "platform/posix/files/rewrite_support.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/stall_guard.h"

namespace pmwarden {

HostStatus PosixFileSystem::mayRewriteInPlace() const {
  if (!locator_.root() || locator_.holdsTheFoldersLock()) return {};
  return refusal(FileStatus::SharingViolation,
                 "it must be rewritten in place, and another process holds the lock of its "
                 "folder; run as root, pmwarden rewrites a file in place only while it holds "
                 "that lock");
}

HostStatus PosixFileSystem::readBack(const std::vector<uint8_t>& expected) {
  int fd = -1;
  if (HostStatus opened = openEntry(O_RDONLY, fd); !opened.ok()) return opened;
  std::vector<uint8_t> found;
  HostStatus status;
  uint8_t block[4096];
  // One byte past the expected end tells a longer file.
  while (status.ok() && found.size() <= expected.size()) {
    const ssize_t got = retryOnEintr([&] { return calls_.read(fd, block, sizeof block); });
    if (got < 0) status = systemError(errno);
    if (got <= 0) break;
    found.insert(found.end(), block, block + got);
  }
  closeFile(static_cast<FileHandle>(fd));
  if (status.ok() && found != expected) {
    status = refusal(FileStatus::SharingViolation,
                     "another program changed the file while it was rewritten in place");
  }
  return status;
}

HostStatus PosixFileSystem::inPlaceStatus(FileHandle target) {
  if (HostStatus allowed = mayRewriteInPlace(); !allowed.ok()) return allowed;
  struct stat info;
  if (calls_.fstat(target, &info) != 0) return systemError(errno);
  if (sizeLimitCouldCut(calls_, info.st_size)) {
    return refusal(FileStatus::NoSpace, "the file-size limit could cut the file short");
  }
  return refusal(FileStatus::ReplacementUnavailable, "no replacement can be made here");
}

FileResult PosixFileSystem::beginReplacement(FileHandle target) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  int fd = -1;
  const HostStatus status = begin(target, fd);
  // A rewrite in place is no failure: the reason is not kept.
  if (status.status == FileStatus::ReplacementUnavailable) return FileResult{status.status, 0};
  return reportResult(status, static_cast<FileHandle>(fd));
}

HostStatus PosixFileSystem::begin(FileHandle target, int& fd) {
  struct stat info;
  if (static_cast<int>(target) != writeHandle_ || calls_.fstat(target, &info) != 0) {
    return refusal(FileStatus::Other, "the file is not open for writing");
  }
  const int folder = locator_.folder();
  // A replacement that could be neither renamed nor removed would stay behind.
  if (folderKeepsEveryEntry(calls_, folder)) return inPlaceStatus(target);
  if (locator_.holdsTheFoldersLock()) removeLeftReplacements(info);
  Replacement made;
  int error = 0;
  for (int attempt = 0; attempt < 100 && !made.fd.valid(); ++attempt) {
    made.entry = "." + locator_.entry() + "." + unpredictableSuffix(calls_);
    made.fd.reset(calls_.openat(folder, made.entry.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    error = made.fd.valid() ? 0 : errno;
    if (error != 0 && error != EEXIST) break;
  }
  if (!made.fd.valid()) {
    if (statusFromErrno(error) == FileStatus::AccessDenied) return inPlaceStatus(target);
    return systemError(error);
  }
  // A new file that cannot have the old one's owner and attributes would change them: the
  // file is rewritten in place instead.
  struct stat madeInfo;
  const bool sameOwner = calls_.fstat(made.fd.get(), &madeInfo) == 0 &&
                         madeInfo.st_uid == info.st_uid && madeInfo.st_gid == info.st_gid;
  // The mode is set here once to learn that it can be (some file systems cannot), and again
  // at commit, since a write by another user than root clears the set-user and set-group bits.
  if ((!sameOwner && calls_.fchown(made.fd.get(), info.st_uid, info.st_gid) != 0) ||
      !copyAttributes(calls_, target, made.fd.get()) ||
      calls_.fchmod(made.fd.get(), info.st_mode & 07777) != 0) {
    removeReplacement(made);
    return inPlaceStatus(target);
  }
  fd = made.fd.get();
  replacement_ = std::move(made);
  return {};
}

bool PosixFileSystem::isReplacementName(const std::string& name) const {
  const std::string prefix = "." + locator_.entry() + ".";
  if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

void PosixFileSystem::removeLeftReplacements(const struct stat& file) {
  const std::vector<std::string> left =
      locator_.namesIn(locator_.folder(), locator_.folderInfo(),
                       [this](const char* name) { return isReplacementName(name); });
  for (const std::string& name : left) {
    struct stat info {};
    if (calls_.fstatat(locator_.folder(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(info.st_mode) && info.st_uid == file.st_uid && info.st_nlink == 1) {
      calls_.unlinkat(locator_.folder(), name.c_str(), 0);
    }
  }
}

void PosixFileSystem::removeReplacement(Replacement& made) {
  calls_.unlinkat(locator_.folder(), made.entry.c_str(), 0);
  made.entry.clear();
  made.fd.reset();
}

HostStatus PosixFileSystem::commit(Replacement& made, FileHandle target) {
  struct stat info;
  // The mode first, so that the flush makes it durable with the content.
  if (calls_.fstat(target, &info) != 0 || calls_.fchmod(made.fd.get(), info.st_mode & 07777) != 0) {
    return systemError(errno);
  }
  if (HostStatus flushed = flushFile(made.fd.get()); !flushed.ok()) return flushed;
  // The file the scan read, opened for writing but never written.
  if (HostStatus closed = closeFile(target); !closed.ok()) return closed;
  if (calls_.close(made.fd.release()) != 0 && errno != EINTR) return systemError(errno);
  const int folder = locator_.folder();
  struct stat current;
  if (calls_.fstatat(folder, locator_.entry().c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
      !locator_.isTheFileFirstOpened(current)) {
    return refusal(FileStatus::SharingViolation,
                   "another program put something else at the name during the rewrite");
  }
  if (calls_.renameat(folder, made.entry.c_str(), folder, locator_.entry().c_str()) != 0) {
    const int error = errno;
    // A name that cannot take a rename (a file bind-mounted into a container, a link's target
    // on another file system): the new content is copied into the file instead. The
    // replacement's removal is flushed too; one that a power cut brings back is only a hidden
    // file beside it.
    if (error != EBUSY && error != EXDEV) return systemError(error);
    HostStatus copied = copyIntoTheFile(made);
    if (copied.ok()) {
      removeReplacement(made);
      flushFolder("bring back the hidden replacement beside it");
    }
    return copied;
  }
  made.entry.clear();  // in the file's place now: nothing to remove
  // The new entry of the folder made durable too; the file is replaced whatever happens here.
  flushFolder("still lose it");
  return {};
}

HostStatus PosixFileSystem::readWhole(int fd, std::vector<uint8_t>& bytes) {
  bytes.clear();
  uint8_t block[4096];
  for (;;) {
    const ssize_t got = retryOnEintr([&] { return calls_.read(fd, block, sizeof block); });
    if (got < 0) return systemError(errno);
    if (got == 0) return {};
    bytes.insert(bytes.end(), block, block + got);
    if (bytes.size() > static_cast<size_t>(kMostBytesRead)) return readPastTheBound();
  }
}

HostStatus PosixFileSystem::copyIntoTheFile(const Replacement& made) {
  if (HostStatus allowed = mayRewriteInPlace(); !allowed.ok()) return allowed;
  UniqueFd from(
      calls_.openat(locator_.folder(), made.entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!from.valid()) return systemError(errno);
  std::vector<uint8_t> content;
  if (HostStatus read = readWhole(from.get(), content); !read.ok()) return read;
  if (fileSizeLimitBelow(calls_, static_cast<off_t>(content.size()))) {
    return refusal(FileStatus::NoSpace, "the file-size limit is below the new content");
  }
  int to = -1;
  if (HostStatus opened = openEntry(O_RDWR, to); !opened.ok()) return opened;
  std::vector<uint8_t> old;
  HostStatus status = readWhole(to, old);
  if (status.ok()) status = reserve(to, static_cast<off_t>(content.size()));
  // Only from the first byte that differs; the old content from there goes first.
  size_t same = 0;
  while (same < old.size() && same < content.size() && old[same] == content[same]) ++same;
  if (status.ok() && old.size() > same) {
    if (retryOnEintr([&] { return calls_.ftruncate(to, static_cast<off_t>(same)); }) != 0) {
      status = systemError(errno);
    }
    if (status.ok()) status = flushFile(to);
  }
  if (status.ok() && calls_.lseek(to, static_cast<off_t>(same), SEEK_SET) < 0) {
    status = systemError(errno);
  }
  for (size_t at = same; status.ok() && at < content.size();) {
    const uint16_t piece = static_cast<uint16_t>(std::min<size_t>(content.size() - at, 4096));
    const FileResult written = write(static_cast<FileHandle>(to), content.data() + at, piece);
    if (written.status != FileStatus::Ok) status = lastFailure_;
    if (written.status == FileStatus::Ok && written.value < piece) {
      status = refusal(FileStatus::NoSpace, lastFailure_.reason);
    }
    if (status.ok()) status = flushFile(to);
    at += piece;
  }
  const HostStatus closed = closeFile(static_cast<FileHandle>(to));
  if (status.ok() && closed.ok()) return readBack(content);
  return status.ok() ? closed : status;
}

FileStatus PosixFileSystem::commitReplacement(FileHandle replacement, FileHandle target) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  HostStatus status = refusal(FileStatus::Other, "no replacement is open");
  if (replacement_ && static_cast<int>(replacement) == replacement_->fd.get()) {
    status = commit(*replacement_, target);
    if (!replacement_->entry.empty()) removeReplacement(*replacement_);
    replacement_.reset();
  }
  if (static_cast<int>(target) == writeHandle_) closeFile(target);
  releaseSignalsWhenDone();
  return report(status);
}

void PosixFileSystem::abandonReplacement(FileHandle replacement) {
  const StallGuard stall(kStalledStep, stallLimitMs_, mayStall());
  if (!replacement_ || static_cast<int>(replacement) != replacement_->fd.get()) return;
  removeReplacement(*replacement_);
  replacement_.reset();
  releaseSignalsWhenDone();
}

}  // namespace pmwarden
