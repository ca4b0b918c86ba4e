#include "platform/posix/files/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/posix/end_signals.h"
#include "platform/posix/files/errno_status.h"
#include "platform/posix/files/file_attributes.h"
#include "platform/posix/files/folder_walk.h"
#include "platform/posix/host_messages.h"

namespace pmwarden {
namespace {

constexpr int kEntryFlags = O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;

bool sameIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
    if (x != y) return false;
  }
  return i == a.size() && b[i] == '\0';
}

// The entry of `folder` that stands for the upper-case DOS name `part`.
std::string findEntry(int folder, const std::string& part) {
  struct stat exact;
  if (fstatat(folder, part.c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0) return part;
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return part;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return part;
  }
  std::optional<std::string> best;
  while (const dirent* entry = readdir(dir)) {
    if (!sameIgnoringAsciiCase(part, entry->d_name)) continue;
    if (!best || std::strcmp(entry->d_name, best->c_str()) < 0) best = entry->d_name;
  }
  closedir(dir);
  return best.value_or(part);
}

// Why the last request failed, as the system said it or in words of this file; told with the
// path when the failure ends the run.
std::string lastReason;

FileStatus statusOfErrno() {
  lastReason = std::strerror(errno);
  return statusFromErrno(errno);
}
FileStatus because(FileStatus status, const char* why) {
  lastReason = why;
  return status;
}
FileResult refused(FileStatus status) {
  return FileResult{status, 0};
}
FileResult refusedByErrno() {
  return refused(statusOfErrno());
}
FileResult refusedBecause(FileStatus status, const char* why) {
  return refused(because(status, why));
}
FileResult handle(int fd) {
  return FileResult{FileStatus::Ok, static_cast<FileHandle>(fd)};
}

bool sameFile(const struct stat& a, dev_t device, ino_t inode) {
  return a.st_dev == device && a.st_ino == inode;
}

}  // namespace

PosixFileSystem::PosixFileSystem(std::string driveRoot, PosixFileOptions options)
    : root_(std::move(driveRoot)),
      user_(options.root),
      lockWaitMs_(options.lockWaitMs),
      calls_(options.calls) {}

FileStatus PosixFileSystem::checkDrive(char drive) {
  if (drive != 'C') return FileStatus::UnknownUnit;
  // A drive refused to a run as root exists: opening its files reports the refusal.
  const FileStatus status = openDrive();
  return status == FileStatus::Ok || status == FileStatus::AccessDenied ? FileStatus::Ok
                                                                        : FileStatus::UnknownUnit;
}

FileStatus PosixFileSystem::openDrive() {
  if (!drive_.fd.valid() && driveStatus_ == FileStatus::Ok) {
    driveStatus_ = FolderWalk(user_).openFolder(root_, drive_);
    if (driveStatus_ == FileStatus::Ok && !drive_.fd.valid()) driveStatus_ = FileStatus::Other;
  }
  return driveStatus_;
}

void PosixFileSystem::tellFailure() const {
  if (lastReason.empty()) return;  // the failure was none of a file request
  std::string path = location_.path;
  if (path.empty()) {
    // Not found: the DOS name as a path under the drive folder.
    path = root_;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path == "/") path.clear();
    for (const char* at = location_.dosName.c_str() + std::strlen("C:"); *at != '\0'; ++at) {
      path += *at == '\\' ? '/' : *at;
    }
  }
  tellUser(printable(path) + ": " + lastReason);
}

FileStatus PosixFileSystem::hostPath(const char* name, std::string& path) {
  const FileStatus status = locate(name);
  path = location_.path;
  return status;
}

FileStatus PosixFileSystem::locate(const char* name) {
  if (location_.dosName != name) {
    location_ = Location{};
    location_.dosName = name;
    location_.status = find(name);
  }
  return location_.status;
}

FileStatus PosixFileSystem::lookUp(const Folder& folder, const std::string& dosPart,
                                   std::string& entry) {
  const FileStatus admitted = user_.admitFolder(folder.fd.get(), folder.path);
  if (admitted == FileStatus::Ok) entry = findEntry(folder.fd.get(), dosPart);
  return admitted;
}

namespace {

// The reason of a failed lookup: for a missing folder in words, else as the system said it.
FileStatus lookupFailure(FileStatus status) {
  if (status == FileStatus::PathNotFound) {
    return because(status, "a folder on the way is missing, is not a folder, or links loop");
  }
  // An access refused by the system, or a refusal of a run as root, which has said why.
  const bool bySystem = errno == EACCES || errno == EPERM;
  return because(status, bySystem ? std::strerror(errno) : "refused to a run as root (told above)");
}

}  // namespace

FileStatus PosixFileSystem::find(const char* name) {
  if (std::strncmp(name, "C:\\", 3) != 0) return FileStatus::UnknownUnit;
  if (const FileStatus drive = openDrive(); drive != FileStatus::Ok) {
    return drive == FileStatus::AccessDenied ? drive : FileStatus::UnknownUnit;
  }
  Folder folder{UniqueFd(::dup(drive_.fd.get())), drive_.path};
  if (!folder.fd.valid()) return statusOfErrno();
  FolderWalk walk(user_);
  std::string entry;
  const char* part = name + 3;
  for (const char* end; (end = std::strchr(part, '\\')) != nullptr; part = end + 1) {
    FileStatus status = lookUp(folder, std::string(part, end), entry);
    if (status == FileStatus::Ok) status = walk.enter(folder, entry);
    if (status != FileStatus::Ok) return lookupFailure(status);
  }
  FileStatus status = lookUp(folder, part, entry);
  if (status == FileStatus::Ok) status = walk.followLinks(folder, entry);
  if (status != FileStatus::Ok) return lookupFailure(status);
  location_.entry = entry;
  location_.path = folder.path + (folder.path.back() == '/' ? "" : "/") + entry;
  // The folder that holds the file, opened now so that its lock and its flush cannot fail
  // after the file has been replaced.
  location_.folder.reset(::openat(folder.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!location_.folder.valid()) return statusOfErrno();
  return lockFolder();
}

FileStatus PosixFileSystem::lockFolder() {
  constexpr int kPauseMs = 10;
  for (int waited = 0;; waited += kPauseMs) {
    if (flock(location_.folder.get(), LOCK_EX | LOCK_NB) == 0) return FileStatus::Ok;
    if (errno == EINTR) continue;
    // A file system without locks (some FUSE ones): the run goes on unlocked, as it must.
    if (errno == ENOLCK || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return FileStatus::Ok;
    }
    if (errno != EWOULDBLOCK) return statusOfErrno();
    if (waited >= lockWaitMs_) {
      tellUser("the folder of " + printable(location_.path) +
               " stays locked by another process (another run of pmwarden?); this run gave up "
               "waiting for it after " +
               std::to_string(lockWaitMs_) + " ms");
      return FileStatus::SharingViolation;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
  }
}

FileResult PosixFileSystem::openEntry(int flags) {
  const int folder = location_.folder.get();
  const char* entry = location_.entry.c_str();
  struct stat found;
  const bool present = fstatat(folder, entry, &found, AT_SYMLINK_NOFOLLOW) == 0;
  if (!present && errno != ENOENT) return refusedByErrno();
  // The file first opened must still be the one at the name.
  if (location_.seen && (!present || !sameFile(found, location_.device, location_.inode))) {
    return refusedBecause(FileStatus::SharingViolation,
                          "another program put something else at the name after the scan");
  }
  if (!present && (flags & O_CREAT) == 0) {
    return refusedBecause(FileStatus::FileNotFound, std::strerror(ENOENT));
  }
  // Anything but a regular file is refused before it is opened: opening a FIFO or a device
  // could block or do something of its own.
  if (present && !S_ISREG(found.st_mode)) {
    return refusedBecause(FileStatus::AccessDenied, "not a regular file");
  }
  // An entry put in a sticky folder after the lookup: its owner counts as well.
  struct stat here;
  if (present && (fstat(folder, &here) != 0 ||
                  user_.admitEntry(here, found, location_.path) != FileStatus::Ok)) {
    return refusedBecause(FileStatus::AccessDenied, "refused to a run as root (told above)");
  }
  // A missing file is made only if it is still missing: nothing put there meanwhile is taken.
  const int openFlags = flags | kEntryFlags | (present ? 0 : O_EXCL);
  UniqueFd fd(retryOnEintr([&] { return ::openat(folder, entry, openFlags, 0666); }));
  if (!fd.valid()) return refusedByErrno();
  struct stat info;
  if (fstat(fd.get(), &info) != 0) return refusedByErrno();
  if (!S_ISREG(info.st_mode)) return refusedBecause(FileStatus::AccessDenied, "not a regular file");
  if (present && !sameFile(info, found.st_dev, found.st_ino)) {
    return refusedBecause(FileStatus::SharingViolation, "another program swapped the file");
  }
  // A file without any write permission bit is read-only for every user, root included.
  if ((flags & O_ACCMODE) == O_WRONLY && (info.st_mode & 0222) == 0) {
    return refusedBecause(FileStatus::AccessDenied, "the file is read-only");
  }
  if (!location_.seen) {
    location_.seen = true;
    location_.device = info.st_dev;
    location_.inode = info.st_ino;
  }
  if ((flags & O_ACCMODE) == O_WRONLY) {
    holdEndSignals();
    writeHandle_ = fd.get();
  }
  return handle(fd.release());
}

FileResult PosixFileSystem::openExisting(const char* name, Access access) {
  const FileStatus status = locate(name);
  if (status != FileStatus::Ok) return refused(status);
  return openEntry(access == Access::Read ? O_RDONLY : O_WRONLY);
}

FileResult PosixFileSystem::create(const char* name) {
  const FileStatus status = locate(name);
  if (status != FileStatus::Ok) return refused(status);
  const FileResult created = openEntry(O_WRONLY | O_CREAT);
  if (created.status == FileStatus::Ok && ftruncate(created.value, 0) != 0) {
    const FileResult failed = refusedByErrno();
    close(created.value);
    return failed;
  }
  return created;
}

FileResult PosixFileSystem::read(FileHandle file, uint8_t* buffer, uint16_t capacity) {
  const ssize_t got = retryOnEintr([&] { return ::read(file, buffer, capacity); });
  if (got < 0) return refusedByErrno();
  return FileResult{FileStatus::Ok, static_cast<uint16_t>(got)};
}

FileResult PosixFileSystem::write(FileHandle file, const uint8_t* bytes, uint16_t count) {
  if (count == 0) {
    const off_t position = lseek(file, 0, SEEK_CUR);
    if (position < 0 || retryOnEintr([&] { return ftruncate(file, position); }) != 0) {
      return refusedByErrno();
    }
    return FileResult{FileStatus::Ok, 0};
  }
  uint16_t accepted = 0;
  while (accepted < count) {
    const ssize_t put =
        retryOnEintr([&] { return ::write(file, bytes + accepted, count - accepted); });
    if (put <= 0) {
      // Bytes already accepted are reported as a short write, which the channel takes for a
      // full disk.
      lastReason = put < 0 ? std::strerror(errno) : "no room left";
      if (accepted != 0) break;
      return put < 0 ? refusedByErrno() : FileResult{FileStatus::Ok, 0};
    }
    accepted = static_cast<uint16_t>(accepted + put);
  }
  return FileResult{FileStatus::Ok, accepted};
}

namespace {

// Whether cutting a file short gives its blocks back at once: not where snapshots or shared
// extents (btrfs, ZFS, XFS with reflinks) keep them.
bool cuttingFreesBlocks(int file) {
  struct statfs system {};
  if (fstatfs(file, &system) != 0) return false;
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

bool PosixFileSystem::roomInTheFile(FileHandle file, uint32_t& bytes) {
  struct stat status {};
  if (fstat(file, &status) != 0 || status.st_size < 0 || status.st_size > UINT32_MAX) return false;
  // A file-size limit could stop the rewrite in place too.
  if (sizeLimitCouldCut(status.st_size) || !cuttingFreesBlocks(file)) return false;
  bytes = static_cast<uint32_t>(status.st_size);
  return true;
}

FileStatus PosixFileSystem::close(FileHandle file) {
  // A close that reports EINTR has released the descriptor on Linux; it is not retried.
  const bool failed = calls_.close(file) != 0 && errno != EINTR;
  const FileStatus status = failed ? statusOfErrno() : FileStatus::Ok;
  if (file == writeHandle_) {
    writeHandle_ = -1;
    releaseSignalsWhenDone();
  }
  return status;
}

void PosixFileSystem::releaseSignalsWhenDone() {
  if (writeHandle_ < 0 && !replacement_) releaseEndSignals();
}

FileResult PosixFileSystem::inPlaceStatus(FileHandle target) {
  struct stat info;
  if (fstat(target, &info) != 0) return refusedByErrno();
  if (sizeLimitCouldCut(info.st_size)) {
    return refusedBecause(FileStatus::NoSpace, "the file-size limit could cut the file short");
  }
  return refused(FileStatus::ReplacementUnavailable);
}

FileResult PosixFileSystem::beginReplacement(FileHandle target) {
  struct stat info;
  if (static_cast<int>(target) != writeHandle_ || fstat(target, &info) != 0) {
    return refused(FileStatus::Other);
  }
  const int folder = location_.folder.get();
  // A replacement that could be neither renamed nor removed would stay behind.
  if (folderKeepsEveryEntry(folder)) return inPlaceStatus(target);
  Replacement made;
  for (int attempt = 0; attempt < 100 && !made.fd.valid(); ++attempt) {
    made.entry = "." + location_.entry + "." + unpredictableSuffix();
    made.fd.reset(::openat(folder, made.entry.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!made.fd.valid() && errno != EEXIST) break;
  }
  if (!made.fd.valid()) {
    if (statusFromErrno(errno) == FileStatus::AccessDenied) return inPlaceStatus(target);
    return refusedByErrno();
  }
  // A new file that cannot have the old one's owner and attributes would change them: the
  // file is rewritten in place instead.
  struct stat made_info;
  const bool sameOwner = fstat(made.fd.get(), &made_info) == 0 && made_info.st_uid == info.st_uid &&
                         made_info.st_gid == info.st_gid;
  // The mode is set here once to learn that it can be (some file systems cannot), and again
  // at commit, since a write by another user than root clears the set-user and set-group bits.
  if ((!sameOwner && fchown(made.fd.get(), info.st_uid, info.st_gid) != 0) ||
      !copyAttributes(target, made.fd.get()) ||
      calls_.changeMode(made.fd.get(), info.st_mode & 07777) != 0) {
    removeReplacement(made);
    return inPlaceStatus(target);
  }
  const int fd = made.fd.get();
  replacement_ = std::move(made);
  return handle(fd);
}

void PosixFileSystem::removeReplacement(Replacement& made) {
  unlinkat(location_.folder.get(), made.entry.c_str(), 0);
  made.entry.clear();
  made.fd.reset();
}

FileStatus PosixFileSystem::commit(Replacement& made, FileHandle target) {
  struct stat info;
  // The mode first, so that the flush makes it durable with the content.
  if (fstat(target, &info) != 0 || calls_.changeMode(made.fd.get(), info.st_mode & 07777) != 0 ||
      retryOnEintr([&] { return calls_.flushFile(made.fd.get()); }) != 0) {
    return statusOfErrno();
  }
  // The file the scan read, opened for writing but never written.
  if (const FileStatus closed = PosixFileSystem::close(target); closed != FileStatus::Ok) {
    return closed;
  }
  if (calls_.close(made.fd.release()) != 0 && errno != EINTR) return statusOfErrno();
  const int folder = location_.folder.get();
  struct stat current;
  if (fstatat(folder, location_.entry.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
      !sameFile(current, location_.device, location_.inode)) {
    return because(FileStatus::SharingViolation,
                   "another program put something else at the name during the rewrite");
  }
  if (calls_.rename(folder, made.entry.c_str(), folder, location_.entry.c_str()) != 0) {
    // A name that cannot take a rename (a file bind-mounted into a container, a link's target
    // on another file system): the new content is copied into the file instead.
    if (errno == EBUSY || errno == EXDEV) return copyIntoTheFile(made);
    return statusOfErrno();
  }
  made.entry.clear();  // in the file's place now: nothing to remove
  // Make the new entry of the folder durable too. The file is replaced whatever happens here.
  if (retryOnEintr([&] { return calls_.flushFolder(folder); }) != 0 && errno != EINVAL) {
    tellUser(printable(location_.path) + " holds the new content, but its folder could not be " +
             "flushed to disk (" + std::strerror(errno) + "); a power cut now could still lose it");
  }
  return FileStatus::Ok;
}

FileStatus PosixFileSystem::copyIntoTheFile(const Replacement& made) {
  UniqueFd from(
      ::openat(location_.folder.get(), made.entry.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat content;
  if (!from.valid() || fstat(from.get(), &content) != 0) return statusOfErrno();
  if (fileSizeLimitBelow(content.st_size)) {
    return because(FileStatus::NoSpace, "the file-size limit is below the new content");
  }
  const FileResult opened = openEntry(O_WRONLY);
  if (opened.status != FileStatus::Ok) return opened.status;
  const int to = opened.value;
  FileStatus status = FileStatus::Ok;
  if (retryOnEintr([&] { return ftruncate(to, 0); }) != 0) status = statusOfErrno();
  uint8_t block[4096];
  while (status == FileStatus::Ok) {
    const ssize_t got = retryOnEintr([&] { return ::read(from.get(), block, sizeof block); });
    if (got <= 0) {
      if (got < 0) status = statusOfErrno();
      break;
    }
    const FileResult written = write(opened.value, block, static_cast<uint16_t>(got));
    if (written.status != FileStatus::Ok) status = written.status;
    if (written.status == FileStatus::Ok && written.value < got) status = FileStatus::NoSpace;
  }
  if (status == FileStatus::Ok && retryOnEintr([&] { return calls_.flushFile(to); }) != 0) {
    status = statusOfErrno();
  }
  const FileStatus closed = PosixFileSystem::close(opened.value);
  return status == FileStatus::Ok ? closed : status;
}

FileStatus PosixFileSystem::commitReplacement(FileHandle replacement, FileHandle target) {
  FileStatus status = FileStatus::Other;
  if (replacement_ && static_cast<int>(replacement) == replacement_->fd.get()) {
    status = commit(*replacement_, target);
    if (!replacement_->entry.empty()) removeReplacement(*replacement_);
    replacement_.reset();
  }
  if (static_cast<int>(target) == writeHandle_) PosixFileSystem::close(target);
  releaseSignalsWhenDone();
  return status;
}

void PosixFileSystem::abandonReplacement(FileHandle replacement) {
  if (!replacement_ || static_cast<int>(replacement) != replacement_->fd.get()) return;
  removeReplacement(*replacement_);
  replacement_.reset();
  releaseSignalsWhenDone();
}

}  // namespace pmwarden
