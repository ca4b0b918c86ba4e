#include "platform/posix/files/file_locator.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/posix/files/roots_lock.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/stall_guard.h"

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

}  // namespace

FileLocator::FileLocator(std::string driveRoot, bool root, int lockWaitMs, const SystemCalls& calls,
                         UserDatabase users)
    : root_(std::move(driveRoot)),
      calls_(calls),
      users_(std::move(users)),
      user_(root, calls_, users_),
      lockWaitMs_(lockWaitMs) {}

const HostStatus& FileLocator::openDrive() {
  if (!driveOpened_) {
    driveOpened_ = true;
    driveStatus_ = FolderWalk(user_, calls_).openFolder(root_, drive_);
    if (driveStatus_.ok()) noteFileSystemOf(drive_.fd.get(), drive_.info);
    // Before the drive is admitted: mostly the run still has root's rights for it then, and
    // openRootsLock takes them back only where it has not.
    if (driveStatus_.ok() && user_.root()) rootsLockStatus_ = openRootsLock(drive_.info.st_dev);
    // Admitted at once: a run as root then acts for the drive's owner from here on.
    if (driveStatus_.ok())
      driveStatus_ = user_.admitFolder(drive_.fd.get(), drive_.info, drive_.path);
  }
  return driveStatus_;
}

std::string FileLocator::pathForMessages() const {
  if (!location_.path.empty()) return location_.path;
  // Not found: the DOS name as a path under the drive folder.
  std::string path = root_;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path == "/") path.clear();
  for (const char* at = location_.dosName.c_str() + std::strlen("C:"); *at != '\0'; ++at) {
    path += *at == '\\' ? '/' : *at;
  }
  return path;
}

bool FileLocator::driveLooksLikeTheWindowsFolder() {
  const auto present = [&](const char* dosName) {
    FoundEntry entry;
    return findEntry(drive_, dosName, entry).ok() && entry.present;
  };
  // WINDOWS first: the walk to the settings file looks it up next, and finds it answered.
  return !present("WINDOWS") && present("PROGMAN.INI");
}

void FileLocator::releaseFolders() {
  location_.folder.reset();
  lastListed_ = {};
  rootsLock_.reset();
  drive_.fd.reset();
}

void FileLocator::noteFileSystemOf(int folder, const struct stat& info) {
  // One that does not say what it is may be any.
  const std::optional<long> type = user_.fileSystemTypeOf(folder, info);
  if (!type || mayNeverAnswer(*type)) mayStall_ = true;
}

const HostStatus& FileLocator::locate(const char* name) {
  if (location_.dosName != name) {
    location_ = Location{};
    location_.dosName = name;
    location_.status = find(name);
  }
  return location_.status;
}

HostStatus FileLocator::locateAndLock(const char* name) {
  HostStatus status = locate(name);
  if (status.ok() && !location_.lockTaken) {
    location_.lockTaken = true;
    location_.status = lockFolder();
    status = location_.status;
  }
  return status;
}

std::vector<std::string> FileLocator::namesIn(int folder, const struct stat& info,
                                              const std::function<bool(const char*)>& wanted) {
  std::vector<std::string> names;
  lastListed_ =
      ListedFolder{UniqueFd(reopenFolderForReading(calls_, folder)), info.st_dev, info.st_ino};
  const int listing = lastListed_.fd.get();
  if (listing < 0) return names;
  alignas(dirent64) char buffer[8192];
  for (ssize_t got; (got = calls_.getdents(listing, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      at += entry->d_reclen;
      if (wanted(entry->d_name)) names.emplace_back(entry->d_name);
    }
  }
  return names;
}

HostStatus FileLocator::findEntry(const Folder& folder, const std::string& part,
                                  FoundEntry& found) {
  const LastLookup& last = lastLookup_;
  if (last.device == folder.info.st_dev && last.inode == folder.info.st_ino && last.part == part &&
      !part.empty()) {
    found = last.found;
    lastLookup_ = {};
    return {};
  }
  HostStatus status = lookUpEntry(folder, part, found);
  if (status.ok()) lastLookup_ = {folder.info.st_dev, folder.info.st_ino, part, found};
  return status;
}

HostStatus FileLocator::lookUpEntry(const Folder& folder, const std::string& part,
                                    FoundEntry& found) {
  found = {part, true};
  // A run as root looks at every name: another user may have added one in another case.
  struct stat exact;
  if (!user_.root() &&
      calls_.fstatat(folder.fd.get(), part.c_str(), &exact, AT_SYMLINK_NOFOLLOW) == 0) {
    return {};
  }
  std::vector<std::string> matches = namesIn(folder.fd.get(), folder.info, [&](const char* name) {
    return sameIgnoringAsciiCase(part, name);
  });
  found.present = !matches.empty();
  std::sort(matches.begin(), matches.end());
  if (user_.root() && matches.size() > 1) {
    tellUser(shellQuoted(folder.path) + " holds both " + shellQuoted(matches[0]) + " and " +
             shellQuoted(matches[1]) +
             ", which stand for the same DOS name; run as root, pmwarden takes neither (remove "
             "the one that is not yours)");
    return toldRefusal();
  }
  const bool exactIsThere = std::find(matches.begin(), matches.end(), part) != matches.end();
  if (!exactIsThere && !matches.empty()) found.name = matches.front();
  return {};
}

HostStatus FileLocator::lookUp(const Folder& folder, const std::string& dosPart,
                               std::string& entry) {
  HostStatus admitted = user_.admitFolder(folder.fd.get(), folder.info, folder.path);
  if (!admitted.ok()) return admitted;
  FoundEntry found;
  HostStatus status = findEntry(folder, dosPart, found);
  entry = found.name;
  return status;
}

HostStatus FileLocator::walkTo(const char* name, Folder& folder, std::string& entry) {
  if (std::strncmp(name, "C:\\", 3) != 0) return refusal(FileStatus::UnknownUnit, "no such drive");
  if (const FileStatus drive = openDrive().status; drive != FileStatus::Ok) {
    return drive == FileStatus::AccessDenied
               ? driveStatus_
               : refusal(FileStatus::UnknownUnit, driveStatus_.reason);
  }
  folder = Folder{UniqueFd(calls_.dup(drive_.fd.get())), drive_.info, drive_.path};
  if (!folder.fd.valid()) return systemError(errno);
  FolderWalk walk(user_, calls_);
  const char* part = name + 3;
  for (const char* end; (end = std::strchr(part, '\\')) != nullptr; part = end + 1) {
    HostStatus status = lookUp(folder, std::string(part, end), entry);
    if (status.ok()) status = walk.enter(folder, entry);
    if (!status.ok()) return status;
  }
  HostStatus status = lookUp(folder, part, entry);
  if (status.ok()) status = walk.followLinks(folder, entry, location_.present);
  return status;
}

HostStatus FileLocator::lookFor(const char* name) {
  const HostStatus& status = locate(name);
  if (status.ok() && !location_.present) return systemError(ENOENT);
  return status;
}

HostStatus FileLocator::find(const char* name) {
  Folder folder;
  std::string entry;
  if (HostStatus status = walkTo(name, folder, entry); !status.ok()) return status;
  location_.entry = entry;
  location_.folderInfo = folder.info;
  location_.path = folder.path + (folder.path.back() == '/' ? "" : "/") + entry;
  // The folder that holds the file, opened now so that its lock and its flush cannot fail
  // after the file has been replaced (open already where its names were listed last).
  if (lastListed_.fd.valid() && folder.info.st_dev == lastListed_.device &&
      folder.info.st_ino == lastListed_.inode) {
    location_.folder = std::move(lastListed_.fd);
  } else {
    location_.folder.reset(reopenFolderForReading(calls_, folder.fd.get()));
  }
  if (!location_.folder.valid()) return systemError(errno);
  noteFileSystemOf(location_.folder.get(), location_.folderInfo);
  return {};
}

HostStatus FileLocator::openRootsLock(dev_t device) {
  rootsLockDevice_ = device;
  rootsLock_.reset();
  const std::string name = rootsLockFileOf(device);
  HostStatus status;
  const bool asRoot = user_.withRootsRights([&] {
    const auto openLocks = [&] {
      return calls_.openat(AT_FDCWD, kRootsLockFolder,
                           O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    };
    UniqueFd locks(openLocks());
    if (!locks.valid() && errno == ENOENT) {
      calls_.mkdirat(AT_FDCWD, kRootsLockFolder, 0700);
      locks.reset(openLocks());
    }
    struct stat info {};
    if (!locks.valid() || calls_.fstat(locks.get(), &info) != 0) {
      status = systemError(errno);
      return;
    }
    if (info.st_uid != 0 || (info.st_mode & 022) != 0) {
      status =
          refusal(FileStatus::AccessDenied, std::string(kRootsLockFolder) + " is not root's alone");
      return;
    }
    rootsLock_.reset(
        calls_.openat(locks.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!rootsLock_.valid()) status = systemError(errno);
  });
  if (!asRoot) return systemError(errno);
  return status;
}

template <typename TryOnce>
FileLocator::LockWait FileLocator::waitForLock(TryOnce tryOnce, int64_t untilNs, int& error) {
  constexpr int kPauseMs = 10;
  for (;;) {
    if (tryOnce() == 0) return LockWait::Taken;
    error = errno;
    if (error == EINTR) continue;
    // A file system without locks (some FUSE ones): the run goes on unlocked, as it must.
    if (error == ENOLCK || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
      return LockWait::NoLocksHere;
    if (error != EWOULDBLOCK) return LockWait::Failed;
    if (monotonicNs() >= untilNs) return LockWait::HeldElsewhere;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
  }
}

HostStatus FileLocator::lockFolder() {
  const int64_t untilNs = monotonicNs() + int64_t{lockWaitMs_} * 1'000'000;
  const int folder = location_.folder.get();
  const auto folders = [&] { return calls_.flock(folder, LOCK_EX | LOCK_NB); };
  int error = 0;
  // A run as root takes a lock of root's own first, its byte for the folder, which no other
  // user can hold: runs as root in one folder take turns, however they reach it. Then the
  // folder's, within the same wait: any user who may read a folder could hold that one.
  LockWait wait;
  if (user_.root()) {
    // The file opened with the drive serves where the folder lies on the drive's device.
    if (rootsLockStatus_.ok() && location_.folderInfo.st_dev != rootsLockDevice_)
      rootsLockStatus_ = openRootsLock(location_.folderInfo.st_dev);
    if (!rootsLockStatus_.ok()) return rootsLockStatus_;
    const off_t byte = rootsLockByteOf(location_.folderInfo.st_ino);
    wait = waitForLock([&] { return calls_.lockByte(rootsLock_.get(), byte); }, untilNs, error);
    // Without root's lock, nothing orders runs as root: none goes on.
    if (wait == LockWait::NoLocksHere) {
      return refusal(
          FileStatus::SharingViolation,
          std::string("a lock of root's cannot be taken here (") + std::strerror(error) + ")");
    }
    if (wait == LockWait::Taken) {
      wait = waitForLock(folders, untilNs, error);
      if (wait == LockWait::HeldElsewhere) return {};  // replaced by rename only (see begin)
    }
  } else {
    wait = waitForLock(folders, untilNs, error);
  }
  switch (wait) {
    case LockWait::Taken:
      holdsTheFoldersLock_ = true;
      return {};
    case LockWait::NoLocksHere:
      return {};
    case LockWait::Failed:
      return systemError(error);
    case LockWait::HeldElsewhere:
      break;
  }
  tellUser("the folder of " + shellQuoted(location_.path) +
           " stays locked by another process (another run of pmwarden?); this run gave up "
           "waiting for it after " +
           std::to_string(lockWaitMs_) + " ms");
  return refusal(FileStatus::SharingViolation, "the folder stays locked by another process");
}

HostStatus FileLocator::open(int flags, int& opened) {
  const int folder = location_.folder.get();
  const char* entry = location_.entry.c_str();
  struct stat found;
  const bool present = calls_.fstatat(folder, entry, &found, AT_SYMLINK_NOFOLLOW) == 0;
  if (!present && errno != ENOENT) return systemError(errno);
  // The file first opened must still be the one at the name.
  if (location_.seen && (!present || !isTheFileFirstOpened(found))) {
    return refusal(FileStatus::SharingViolation,
                   "another program put something else at the name after the scan");
  }
  if (!present && (flags & O_CREAT) == 0) return systemError(ENOENT);
  // Anything but a regular file is refused before it is opened: opening a FIFO or a device
  // could block or do something of its own.
  if (present && !S_ISREG(found.st_mode)) {
    return refusal(FileStatus::AccessDenied, "not a regular file");
  }
  // An entry put in a sticky folder after the lookup: its owner counts as well.
  if (present) {
    if (HostStatus admitted = user_.admitEntry(location_.folderInfo, found, location_.path);
        !admitted.ok()) {
      return admitted;
    }
  }
  // A missing file is made only if it is still missing: nothing put there meanwhile is taken.
  const int openFlags = flags | kEntryFlags | (present ? 0 : O_EXCL);
  UniqueFd fd(retryOnEintr([&] { return calls_.openat(folder, entry, openFlags, 0666); }));
  if (!fd.valid()) return systemError(errno);
  struct stat info;
  if (calls_.fstat(fd.get(), &info) != 0) return systemError(errno);
  if (!S_ISREG(info.st_mode)) return refusal(FileStatus::AccessDenied, "not a regular file");
  if (present && (info.st_dev != found.st_dev || info.st_ino != found.st_ino)) {
    return refusal(FileStatus::SharingViolation, "another program swapped the file");
  }
  // A file without any write permission bit is read-only for every user, root included.
  const bool writing = (flags & O_ACCMODE) != O_RDONLY;
  if (writing && (info.st_mode & 0222) == 0) {
    return refusal(FileStatus::AccessDenied, "the file is read-only");
  }
  if (!location_.seen) {
    location_.seen = true;
    location_.device = info.st_dev;
    location_.inode = info.st_ino;
  }
  opened = fd.release();
  return {};
}

}  // namespace pmwarden
