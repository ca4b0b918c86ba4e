/*
 * Maps DOS names onto a folder of the host and works on the files there with POSIX calls, turning
 * errno into a FileStatus. hostPath() resolves a name, openRegular() opens the result, and
 * opened() records its path under the descriptor, which itself serves as the handle.
 * beginReplacement() looks up that record, so the target must still be open then. The new file it
 * makes is filled through write() and ends in commitReplacement() or abandonReplacement().
 */
#include "platform/posix/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/posix/errno_status.h"

namespace pmwarden {
namespace {

// Folds only a to z, so the locale has no say and bytes outside ASCII must match exactly.
bool sameIgnoringAsciiCase(const char* a, const std::string& b) {
  size_t i = 0;
  for (; a[i] != '\0' && i < b.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 0x20);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 0x20);
    if (x != y) return false;
  }
  // Both must end together: "ABC" against "ABCD" stops at 3, where b still has a character.
  return a[i] == '\0' && i == b.size();
}

// The entry of `folder` that stands for the upper-case DOS name `part`.
std::string findEntry(const std::string& folder, const std::string& part) {
  struct stat exact;
  // lstat, not stat: a link whose target is missing still counts as an exact match.
  if (lstat((folder + "/" + part).c_str(), &exact) == 0) return part;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be listed yields the name itself; the caller's next call on that path
  // reports the error.
  if (dir == nullptr) return part;
  std::optional<std::string> best;
  while (const dirent* entry = readdir(dir)) {
    if (!sameIgnoringAsciiCase(entry->d_name, part)) continue;
    if (part == entry->d_name) {
      best = part;
      break;
    }
    // readdir promises no order, so the lowest name in byte order keeps the choice repeatable:
    // "Progman.ini" beats "progman.ini" because 'P' (0x50) sorts before 'p' (0x70).
    if (!best || std::strcmp(entry->d_name, best->c_str()) < 0) best = entry->d_name;
  }
  closedir(dir);
  return best.value_or(part);
}

FileResult refused(FileStatus status) {
  return FileResult{status, 0};
}
FileResult refusedByErrno() {
  return refused(statusFromErrno(errno));
}

// Opens `path` and accepts only a regular file: anything else where the settings file should
// be is refused like a file without access.
FileResult openRegular(const std::string& path, int flags) {
  int fd;
  do {
    // O_NOCTTY keeps a terminal device at this path from becoming the controlling terminal. The
    // mode matters only with O_CREAT, and the umask narrows it.
    fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return refusedByErrno();
  struct stat info;
  // Asks the open descriptor, not the path, so the answer is about the very file that was opened.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      ((flags & O_ACCMODE) == O_WRONLY && (info.st_mode & 0222) == 0)) {
    // A file without any write permission bit is read-only for every user, root included.
    ::close(fd);
    return refused(FileStatus::AccessDenied);
  }
  return FileResult{FileStatus::Ok, static_cast<FileHandle>(fd)};
}

}  // namespace

bool PosixFileSystem::driveExists(char drive) {
  struct stat info;
  return drive == 'C' && stat(root_.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Walks the name part by part. For C:\WINDOWS\PROGMAN.INI it finds WINDOWS under root_, requires
// it to be a folder, then looks up PROGMAN.INI inside it. The last part need not exist, so that
// create() can use the path.
FileStatus PosixFileSystem::hostPath(const char* name, std::string& path) const {
  if (std::strncmp(name, "C:\\", 3) != 0) return FileStatus::UnknownUnit;
  std::string folder = root_;
  const char* part = name + 3;
  while (true) {
    const char* end = std::strchr(part, '\\');
    const std::string dosPart = end ? std::string(part, end) : std::string(part);
    path = folder;
    // A root_ of "/" already ends in a slash and gets no second one.
    if (path.empty() || path.back() != '/') path += '/';
    path += findEntry(folder, dosPart);
    if (end == nullptr) return FileStatus::Ok;
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      const FileStatus status = statusFromErrno(errno);
      // Something missing here is a folder of the path, not the file itself, hence the different
      // status.
      return status == FileStatus::FileNotFound ? FileStatus::PathNotFound : status;
    }
    if (!S_ISDIR(info.st_mode)) return FileStatus::PathNotFound;
    folder = path;
    part = end + 1;
  }
}

FileResult PosixFileSystem::opened(FileResult result, const std::string& path) {
  if (result.status == FileStatus::Ok) openPaths_[result.value] = path;
  return result;
}

FileResult PosixFileSystem::openExisting(const char* name, Access access) {
  std::string path;
  const FileStatus status = hostPath(name, path);
  if (status != FileStatus::Ok) return refused(status);
  return opened(openRegular(path, access == Access::Read ? O_RDONLY : O_WRONLY), path);
}

FileResult PosixFileSystem::create(const char* name) {
  std::string path;
  const FileStatus status = hostPath(name, path);
  if (status != FileStatus::Ok) return refused(status);
  return opened(openRegular(path, O_WRONLY | O_CREAT | O_TRUNC), path);
}

FileResult PosixFileSystem::read(FileHandle file, uint8_t* buffer, uint16_t capacity) {
  ssize_t got;
  do {
    // The capacity is at most 65535, so the count fits the 16-bit result. End of file is Ok with
    // 0.
    got = ::read(file, buffer, capacity);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return refusedByErrno();
  return FileResult{FileStatus::Ok, static_cast<uint16_t>(got)};
}

FileResult PosixFileSystem::write(FileHandle file, const uint8_t* bytes, uint16_t count) {
  // As in DOS, a write of no bytes sets the file's length to the current position.
  if (count == 0) {
    const off_t position = lseek(file, 0, SEEK_CUR);
    if (position < 0 || ftruncate(file, position) != 0) return refusedByErrno();
    return FileResult{FileStatus::Ok, 0};
  }
  uint16_t accepted = 0;
  while (accepted < count) {
    // The system may take fewer bytes than asked; the loop goes on after those it took.
    const ssize_t put = ::write(file, bytes + accepted, count - accepted);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // Bytes already accepted are reported as a short write.
      if (accepted != 0) break;
      return put < 0 ? refusedByErrno() : FileResult{FileStatus::Ok, 0};
    }
    accepted = static_cast<uint16_t>(accepted + put);
  }
  return FileResult{FileStatus::Ok, accepted};
}

FileStatus PosixFileSystem::close(FileHandle file) {
  // Forgotten before the close, since the system may give the same number to the next file opened.
  openPaths_.erase(file);
  // A close that reports EINTR has released the descriptor on Linux; it is not retried.
  if (::close(file) != 0 && errno != EINTR) return statusFromErrno(errno);
  return FileStatus::Ok;
}

FileResult PosixFileSystem::beginReplacement(FileHandle target) {
  const auto known = openPaths_.find(target);
  if (known == openPaths_.end()) return refused(FileStatus::Other);
  char* real = realpath(known->second.c_str(), nullptr);
  if (real == nullptr) return refusedByErrno();
  Replacement replacement;
  replacement.target = real;
  std::free(real);
  // realpath returns an absolute path, so a slash is always found. "/home/a/PROGMAN.INI" gives the
  // folder "/home/a" and the template "/home/a/.PROGMAN.INI.XXXXXX". The same folder matters
  // because rename cannot cross file systems.
  const size_t slash = replacement.target.rfind('/');
  replacement.folder = slash == 0 ? "/" : replacement.target.substr(0, slash);
  replacement.path = replacement.target.substr(0, slash + 1) + "." +
                     replacement.target.substr(slash + 1) + ".XXXXXX";

  struct stat info;
  if (fstat(target, &info) != 0) return refusedByErrno();
  // Created exclusively, readable and writable by its owner only.
  const int fd = mkostemp(replacement.path.data(), O_CLOEXEC);
  if (fd < 0) return refusedByErrno();
  // A new file that cannot have the old one's owner would change the owner: refused, so that
  // the file is rewritten in place instead.
  if (fchown(fd, info.st_uid, info.st_gid) != 0) {
    // Taken before unlink and close, which may change errno.
    const FileResult result = refusedByErrno();
    unlink(replacement.path.c_str());
    ::close(fd);
    return result;
  }
  replacements_[static_cast<FileHandle>(fd)] = replacement;
  return FileResult{FileStatus::Ok, static_cast<FileHandle>(fd)};
}

FileStatus PosixFileSystem::commitReplacement(FileHandle replacement, FileHandle target) {
  // A copy, because the entry is erased before the paths are last used. An unknown handle makes
  // at() throw.
  const Replacement made = replacements_.at(replacement);
  struct stat info;
  // The mode first, so that the flush makes it durable with the content.
  const bool ready = fstat(target, &info) == 0 && fchmod(replacement, info.st_mode & 07777) == 0 &&
                     fsync(replacement) == 0;
  // Saved because closing the target may overwrite errno.
  const int error = errno;
  // The target is closed whether or not the commit succeeds; its handle must not be used
  // afterwards.
  close(target);
  if (!ready) {
    abandonReplacement(replacement);
    return statusFromErrno(error);
  }
  replacements_.erase(replacement);
  // rename swaps the files in one step, so the name always leads to the old content or the new. On
  // failure the old file stays.
  if (::close(replacement) != 0 || rename(made.path.c_str(), made.target.c_str()) != 0) {
    const FileStatus status = statusFromErrno(errno);
    unlink(made.path.c_str());
    return status;
  }
  // Make the new entry of the folder durable too.
  const int folder = ::open(made.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // EINVAL means the file system cannot sync a folder and is accepted. Any other failure is
  // reported although the new file is already in place.
  const bool synced = folder >= 0 && (fsync(folder) == 0 || errno == EINVAL);
  const FileStatus status = synced ? FileStatus::Ok : statusFromErrno(errno);
  if (folder >= 0) ::close(folder);
  return status;
}

void PosixFileSystem::abandonReplacement(FileHandle replacement) {
  const auto made = replacements_.find(replacement);
  if (made == replacements_.end()) return;
  unlink(made->second.path.c_str());
  ::close(replacement);
  // Erased last: the path above is read through this entry.
  replacements_.erase(made);
}

}  // namespace pmwarden
