// Finding a DOS name's file on the drive, and locking its folder: the half of the POSIX file
// layer that decides which file a run works on. What is written to that file is PosixFileSystem's.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/files/acting_user.h"
#include "platform/posix/files/errno_status.h"
#include "platform/posix/files/folder_walk.h"
#include "platform/posix/files/system_calls.h"
#include "platform/posix/files/user_database.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {

// Drive C: is a folder of the host. A DOS name's parts are looked up in it without regard to
// ASCII letter case: an exact upper-case match first, then the first match in byte order,
// and when nothing matches, the upper-case name itself.
//
// A name is looked up once, folder by folder, the first time it is looked for or opened;
// every later step works on the folder found then. That folder is locked against other runs
// from the first open until releaseFolders(), so that runs never interleave their rewrites. A
// link in the file's place is followed, and its target is the file. Only a regular file is ever
// opened, and every open after the first must find the very file first opened.
class FileLocator {
 public:
  // `root`: whether the process has root's rights (see ActingUser). `lockWaitMs`: how long a
  // run waits for another run's lock. `calls` must outlive the object.
  FileLocator(std::string driveRoot, bool root, int lockWaitMs, const SystemCalls& calls,
              UserDatabase users);

  // The drive's folder, looked up once, as the file's folders are, and admitted: a run as
  // root acts for its owner from then on. Ok, AccessDenied when a run as root refuses a folder
  // on the way (it has told why), or what makes it unusable.
  const HostStatus& openDrive();
  // REQUIRES: openDrive() was Ok. Whether the drive's folder holds a PROGMAN.INI and no
  // WINDOWS, in any letter case: the WINDOWS folder given for the drive.
  bool driveLooksLikeTheWindowsFolder();
  // The DOS name walked once, on its first use (a name other than the last starts afresh);
  // what the walk came to.
  const HostStatus& locate(const char* name);
  // locate(), and the folder's lock taken on the first call.
  HostStatus locateAndLock(const char* name);
  // locate(), and FileNotFound where the walk found no entry at the name.
  HostStatus lookFor(const char* name);
  // REQUIRES: locateAndLock() was Ok. Opens the file at the name located with `flags` (O_CREAT
  // makes it only where nothing is there): a refusal where it is no regular file, is read-only
  // and `flags` write, or is not the file first opened.
  HostStatus open(int flags, int& fd);
  // REQUIRES: no file is open. Lets go of the folders found, the lock of the file's folder
  // among them; nothing is looked up or opened afterwards.
  void releaseFolders();

  // The names in the open folder `folder` (fstat `info`) that `wanted` takes; none where it
  // cannot be listed. The descriptor the names were read through stays open until the next
  // listing.
  std::vector<std::string> namesIn(int folder, const struct stat& info,
                                   const std::function<bool(const char*)>& wanted);

  // The folder that holds the file, open for reading (locked, flushed); -1 before it is found.
  int folder() const { return location_.folder.get(); }
  // Its fstat when the walk pinned it: only its owner, or root, can change its mode.
  const struct stat& folderInfo() const { return location_.folderInfo; }
  // The file's name in that folder.
  const std::string& entry() const { return location_.entry; }
  // The host path the file was found at; empty before it was looked up.
  const std::string& path() const { return location_.path; }
  // The path a failure names: the one found, else the DOS name as a path under the drive.
  std::string pathForMessages() const;
  // Whether `info` (an fstat) is of the file first opened at the name.
  bool isTheFileFirstOpened(const struct stat& info) const {
    return location_.seen && info.st_dev == location_.device && info.st_ino == location_.inode;
  }
  // Whether the run holds the lock of the file's folder that every run takes.
  bool holdsTheFoldersLock() const { return holdsTheFoldersLock_; }
  // Whether a folder found is on a file system that may never answer.
  bool foundAFileSystemThatMayNotAnswer() const { return mayStall_; }
  bool root() const { return user_.root(); }

 private:
  // Where a DOS name led.
  struct Location {
    std::string dosName;
    HostStatus status;
    UniqueFd folder;  // the folder that holds the file, opened for reading: locked, flushed
    // Its fstat when the walk pinned it: only its owner, or root, can change its mode.
    struct stat folderInfo {};
    bool lockTaken = false;
    std::string entry;
    bool present = false;  // whether the entry was there when the name was walked
    std::string path;      // for messages
    // The file as first opened.
    bool seen = false;
    dev_t device = 0;
    ino_t inode = 0;
  };
  struct FoundEntry {
    std::string name;
    bool present = false;  // whether an entry has that name
  };

  HostStatus find(const char* name);
  // Walks from the drive to the entry of `folder` that stands for the DOS name's last part,
  // admitting each folder and following links; the entry need not exist.
  HostStatus walkTo(const char* name, Folder& folder, std::string& entry);
  // Admits `folder`, then finds the entry that stands for `dosPart` in it.
  HostStatus lookUp(const Folder& folder, const std::string& dosPart, std::string& entry);
  // The entry of `folder` that stands for the upper-case DOS name `part`: its exact name,
  // else the first match in byte order, else `part` itself. A run as root refuses two matches.
  // An answer is kept for the next question only: the same question of the same folder right
  // after it (the drive's WINDOWS, asked before the walk and by it) is answered without a look.
  HostStatus findEntry(const Folder& folder, const std::string& part, FoundEntry& found);
  // findEntry() without the kept answer.
  HostStatus lookUpEntry(const Folder& folder, const std::string& part, FoundEntry& found);
  // `folder` is open, `info` its fstat.
  void noteFileSystemOf(int folder, const struct stat& info);
  // Takes, within one wait, root's lock of the folder (a run as root; see roots_lock.h), then
  // the folder's own lock, and notes whether it holds the latter. Ok without it where the
  // folder offers none, or where a run as root finds it held elsewhere (it then replaces the
  // file by rename only); SharingViolation where a lock stays held past the wait (told), or
  // where root's cannot be taken at all.
  HostStatus lockFolder();
  enum class LockWait { Taken, NoLocksHere, HeldElsewhere, Failed };
  // Calls `tryOnce` (a lock taken without waiting: 0, or -1 with errno) until it takes, or
  // until `untilNs` of the monotonic clock; `error` gets the last errno where it did not take.
  template <typename TryOnce>
  LockWait waitForLock(TryOnce tryOnce, int64_t untilNs, int& error);
  // Opens rootsLock_, root's own file of the locks of the folders of `device` (see
  // roots_lock.h), with root's rights.
  HostStatus openRootsLock(dev_t device);

  std::string root_;
  const SystemCalls& calls_;
  UserDatabase users_;
  ActingUser user_;
  int lockWaitMs_;
  bool holdsTheFoldersLock_ = false;
  bool mayStall_ = false;
  HostStatus driveStatus_;
  bool driveOpened_ = false;
  Folder drive_;
  // A run as root locks its folder's byte of this file of root's, opened with the drive while
  // the run mostly still has root's rights, before the folder's own lock.
  UniqueFd rootsLock_;
  dev_t rootsLockDevice_ = 0;   // whose folders rootsLock_ locks
  HostStatus rootsLockStatus_;  // why it could not be opened
  Location location_;
  struct LastLookup {
    dev_t device = 0;
    ino_t inode = 0;
    std::string part;
    FoundEntry found;
  };
  LastLookup lastLookup_;
  // The folder namesIn() listed last, its descriptor for reading kept: mostly the folder that
  // holds the file, which find() then takes.
  struct ListedFolder {
    UniqueFd fd;  // -1 where the folder could not be opened for reading
    dev_t device = 0;
    ino_t inode = 0;
  };
  ListedFolder lastListed_;
};

}  // namespace pmwarden
