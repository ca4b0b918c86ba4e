#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/files/errno_status.h"
#include "platform/posix/files/file_locator.h"
#include "platform/posix/files/known_content.h"
#include "platform/posix/files/system_calls.h"
#include "platform/posix/files/user_database.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/stall_guard.h"

namespace pmwarden {

// What a request that never ends names.
inline constexpr char kStalledStep[] = "the file system of the drive";

// The most a run reads of a settings file, in bytes actually read (the size a file claims
// counts for nothing). Windows 3.x reads at most 64 KB of one, and the program keeps at most
// 58,810 bytes of its lines; a file past this could fill it only with bytes the scan drops
// (NULs, marker lines, anything after 1Ah), so no real one comes near.
inline constexpr off_t kMostBytesRead = 1 << 20;

struct PosixFileOptions {
  // Whether the process has root's rights (see ActingUser).
  bool root = false;
  // How long a run waits for another run's lock before it gives up.
  int lockWaitMs = 10'000;
  // How long one request may take before the run ends (a file system that stops answering);
  // beyond the lock's wait.
  int64_t stallLimitMs = kStallLimitMs;
  SystemCalls calls = systemCalls();
  UserDatabase users;
};

// Drive C: is a folder of the host, its files found and their folders locked as FileLocator
// says. The file written must be the very file first opened (SharingViolation otherwise).
class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::string driveRoot, PosixFileOptions options = {});

  char currentDrive() override { return 'C'; }
  FileStatus checkDrive(char drive) override;
  FileResult openExisting(const char* name, Access access) override;
  FileResult create(const char* name) override;
  FileResult read(FileHandle file, uint8_t* buffer, uint16_t capacity) override;
  FileResult write(FileHandle file, const uint8_t* bytes, uint16_t count) override;
  FileStatus seek(FileHandle file, uint32_t position) override;
  // A file system that cannot flush a file (EINVAL) counts as having flushed it.
  FileStatus flush(FileHandle file) override;
  bool roomInTheFile(FileHandle file, uint32_t& bytes) override;
  // The blocks reserved (fallocate) where the file system can; elsewhere the free space asked.
  // A run as root that does not hold the folder's lock refuses this, and every write or cut of
  // the file open for writing, with SharingViolation: it never rewrites the file in place.
  FileStatus reserveRoom(FileHandle file, uint32_t bytes) override;
  FileStatus close(FileHandle file) override;
  // The replacement is a hidden file beside the file (beside a link's target), made with the
  // file's owner and extended attributes (its access list among them); it gets the mode at
  // commit. Where it cannot have them all, or the folder is append-only, the result is
  // ReplacementUnavailable and the file is rewritten in place, unless the file-size limit
  // could cut it short there (NoSpace). SIGTERM and SIGHUP wait while the file is open for
  // writing.
  FileResult beginReplacement(FileHandle target) override;
  // Everything that can fail happens before the rename; a failed flush of the folder after
  // it is told on standard error and is not a failure: the file holds the new content.
  FileStatus commitReplacement(FileHandle replacement, FileHandle target) override;
  void abandonReplacement(FileHandle replacement) override;

  // Looks the DOS name up (as an open would, taking the folder's lock too) and gives the host
  // path it stands for, or the status that makes it unusable: a drive other than C:, or a
  // folder of the path that is missing or not a folder. For the tests.
  FileStatus hostPath(const char* name, std::string& path);

  // The host path of the request that failed last and why, as "PATH: REASON"; empty when no
  // request failed.
  std::string failureLine() const;
  // REQUIRES: openDrive() was Ok. Whether the drive's folder holds a PROGMAN.INI and no
  // WINDOWS, in any letter case: the WINDOWS folder given for the drive.
  bool driveLooksLikeTheWindowsFolder();
  // REQUIRES: openDrive() was Ok. Looks the DOS name up as an open would, without a lock; the
  // folder found is the one every later step works on (the name is walked once): Ok when
  // something is there, FileNotFound or PathNotFound when it or a folder on the way is
  // missing, or what else the walk met (a run as root may have told why). A run as root acts
  // from then on for the owner of the folders on the way, as after an open. Counts as no
  // request: the failure that failureLine() gives stays as it was.
  HostStatus lookFor(const char* name);
  // The host path the settings file was found at; empty before it was looked up.
  const std::string& foundPath() const { return locator_.path(); }
  // Why the request that failed last failed; empty when none did.
  const std::string& lastFailureReason() const { return lastFailure_.reason; }
  // Whether a line on standard error has said why already.
  bool lastFailureWasTold() const { return lastFailure_.told; }

  // REQUIRES: no file is open. Lets go of the folders found, the lock of the file's folder
  // among them; nothing is looked up or opened afterwards.
  void releaseFolders() { locator_.releaseFolders(); }

  // The drive's folder, looked up once, as the file's folders are, and admitted: a run as
  // root acts for its owner from then on. Ok, AccessDenied when a run as root refuses a folder
  // on the way (it has told why), or what makes it unusable.
  FileStatus openDrive();

 private:
  struct Replacement {
    UniqueFd fd;
    std::string entry;
  };

  // Keeps the reason of a failed request for failureLine(); gives its status.
  FileStatus report(const HostStatus& status);
  FileResult reportResult(const HostStatus& status, uint16_t value);

  // Opens the file located (see FileLocator::open) and, for writing, holds SIGTERM and SIGHUP
  // and starts to note what the file holds.
  HostStatus openEntry(int flags, int& fd);
  HostStatus closeFile(FileHandle file);
  // The two flushes, one policy each. A file's: what was written to `fd` reaches the disk,
  // or the run fails; a file system that offers no flush (EINVAL) has nothing more to do.
  HostStatus flushFile(int fd);
  // The settings file's folder's, once the file holds the new content: one that offers no
  // flush (EINVAL) is fine; any other failure cannot undo the change, so the user is told it
  // and `risk`, what a power cut before the system writes the folder could still do.
  void flushFolder(const std::string& risk);
  HostStatus reserve(int fd, off_t bytes);
  // What beginReplacement answers when the file is to be rewritten in place: mostly
  // ReplacementUnavailable; NoSpace when the file-size limit could cut the file short there.
  HostStatus inPlaceStatus(FileHandle target);
  HostStatus begin(FileHandle target, int& fd);
  HostStatus commit(Replacement& made, FileHandle target);
  // REQUIRES: the replacement is complete, flushed and closed, and the file is closed. Rewrites
  // the file in place with the replacement's content, as the channel rewrites in place: only
  // from the first byte that differs, the old content from there cut off first, each change
  // flushed before the next. The caller removes the replacement and flushes the folder.
  HostStatus copyIntoTheFile(const Replacement& made);
  // Everything from the file's position to its end; refused once more than kMostBytesRead
  // bytes came, with `bytes` holding no more than a block beyond that.
  HostStatus readWhole(int fd, std::vector<uint8_t>& bytes);
  // The refusal of a file read past kMostBytesRead.
  static HostStatus readPastTheBound();
  void removeReplacement(Replacement& made);
  // Whether `name` is one this run would give a replacement of the file (see
  // unpredictableSuffix).
  bool isReplacementName(const std::string& name) const;
  // REQUIRES: the folder's lock is held, so that no other run is making one now. Removes the
  // replacements that a run which was stopped part way (killed, or held in the kernel past its
  // bound) left beside the file: regular files named as a replacement of the file, owned as the
  // file `file` is (as each replacement is), with no other name.
  void removeLeftReplacements(const struct stat& file);
  // SIGTERM and SIGHUP are let through again once nothing is open for writing.
  void releaseSignalsWhenDone();

  SystemCalls calls_;
  FileLocator locator_;
  int64_t stallLimitMs_;
  // Whether every request is bounded by stallLimitMs_: in a run as root, which another user
  // must not hold up, and wherever a folder found may never answer.
  bool mayStall() const { return locator_.foundAFileSystemThatMayNotAnswer() || locator_.root(); }
  int writeHandle_ = -1;
  // What the file open for writing holds, while it is open.
  KnownContent known_;
  // Whether nothing but the run changed the file to `expected`: the file at the name read anew.
  // SharingViolation where its content differs or another file took its name.
  HostStatus readBack(const std::vector<uint8_t>& expected);
  // Ok where a run as root may rewrite the file in place: only while it holds the folder's
  // lock, or it could tear the file beside a run of the folder's owner.
  HostStatus mayRewriteInPlace() const;
  // mayRewriteInPlace() where `file` is the settings file open for writing, Ok for any other:
  // every change to the file itself (a reservation, a write, a cut) asks this first, whatever
  // road led to the rewrite in place.
  HostStatus mayChange(FileHandle file) const;
  std::map<FileHandle, off_t> bytesRead_;  // of each open file, since it was opened
  std::optional<Replacement> replacement_;
  HostStatus lastFailure_;
};

}  // namespace pmwarden
