#include "platform/posix/files/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/posix/files/errno_status.h"

namespace pmwarden {
namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

FileStatus folderStatus(int error) {
  const FileStatus status = statusFromErrno(error);
  return status == FileStatus::FileNotFound ? FileStatus::PathNotFound : status;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

FileStatus openRoot(const char* path, Folder& folder) {
  UniqueFd fd(::open(path, O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return folderStatus(errno);
  folder = Folder{std::move(fd), path};
  return FileStatus::Ok;
}

}  // namespace

std::vector<std::string> partsOf(const std::string& path) {
  std::vector<std::string> parts;
  size_t end = path.size();
  while (end > 0) {
    const size_t slash = path.rfind('/', end - 1);
    const size_t begin = slash == std::string::npos ? 0 : slash + 1;
    if (end > begin) parts.push_back(path.substr(begin, end - begin));
    if (slash == std::string::npos) break;
    end = slash;
  }
  return parts;
}

FileStatus FolderWalk::openFolder(const std::string& path, Folder& folder) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) absolute = joined(here, path);
  }
  const FileStatus status = openRoot(absolute[0] == '/' ? "/" : ".", folder);
  if (status != FileStatus::Ok) return status;
  return walk(folder, partsOf(absolute), nullptr);
}

FileStatus FolderWalk::enter(Folder& folder, const std::string& name) {
  Folder next{UniqueFd(::dup(folder.fd.get())), folder.path};
  if (!next.fd.valid()) return statusFromErrno(errno);
  const FileStatus status = walk(next, {name}, nullptr);
  if (status == FileStatus::Ok) folder = std::move(next);
  return status;
}

FileStatus FolderWalk::followLinks(Folder& folder, std::string& name) {
  std::string last;
  const FileStatus status = walk(folder, {name}, &last);
  if (status == FileStatus::Ok) name = last;
  return status;
}

FileStatus FolderWalk::walk(Folder& folder, std::vector<std::string> pending, std::string* last) {
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    const bool final = last != nullptr && pending.empty();
    if (final && part == "..") return FileStatus::AccessDenied;  // a folder, not a file
    if (FileStatus admitted = user_.admitFolder(folder.fd.get(), folder.path);
        admitted != FileStatus::Ok) {
      return admitted;
    }
    if (part == "..") {
      UniqueFd up(::openat(folder.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!up.valid()) return folderStatus(errno);
      folder = Folder{std::move(up), joined(folder.path, part)};
      continue;
    }
    struct stat entry;
    if (fstatat(folder.fd.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (final && errno == ENOENT) {
        *last = part;
        return FileStatus::Ok;
      }
      return final ? statusFromErrno(errno) : folderStatus(errno);
    }
    struct stat here;
    if (fstat(folder.fd.get(), &here) != 0) return statusFromErrno(errno);
    if (FileStatus admitted = user_.admitEntry(here, entry, joined(folder.path, part));
        admitted != FileStatus::Ok) {
      return admitted;
    }
    if (S_ISLNK(entry.st_mode)) {
      char target[PATH_MAX];
      const ssize_t size = readlinkat(folder.fd.get(), part.c_str(), target, sizeof target);
      if (++links_ > kMostLinks || size <= 0 || static_cast<size_t>(size) == sizeof target) {
        return size < 0 ? folderStatus(errno) : FileStatus::PathNotFound;
      }
      const std::string link(target, static_cast<size_t>(size));
      std::vector<std::string> parts = partsOf(link);
      // A link whose last part is . or .. names a folder: the walk must not end on it.
      if (last != nullptr && pending.empty() &&
          (parts.empty() || parts.front() == "." || parts.front() == "..")) {
        return FileStatus::AccessDenied;
      }
      pending.insert(pending.end(), parts.begin(), parts.end());
      if (link[0] == '/') {
        const FileStatus status = openRoot("/", folder);
        if (status != FileStatus::Ok) return status;
      }
      continue;
    }
    if (final) {
      *last = part;
      return FileStatus::Ok;
    }
    if (!S_ISDIR(entry.st_mode)) return FileStatus::PathNotFound;
    UniqueFd next(::openat(folder.fd.get(), part.c_str(), kFolderFlags));
    if (!next.valid()) return folderStatus(errno);
    folder = Folder{std::move(next), joined(folder.path, part)};
  }
  return last != nullptr ? FileStatus::AccessDenied : FileStatus::Ok;
}

}  // namespace pmwarden
