#include "platform/posix/files/folder_walk.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace pmwarden {
namespace {

constexpr char kMissingFolder[] = "a folder on the way is missing, is not a folder, or links loop";

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A part of the way that is missing or no folder is a missing folder.
HostStatus asFolderStatus(HostStatus status) {
  if (status.status == FileStatus::FileNotFound || status.status == FileStatus::PathNotFound) {
    return refusal(FileStatus::PathNotFound, kMissingFolder);
  }
  return status;
}

HostStatus folderError(int error) {
  return asFolderStatus(systemError(error));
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

HostStatus FolderWalk::pinRoot(const char* path, Folder& folder) {
  UniqueFd fd(calls_.openat(AT_FDCWD, path, O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (!fd.valid()) return folderError(errno);
  Folder pinned{std::move(fd), {}, path};
  if (calls_.fstat(pinned.fd.get(), &pinned.info) != 0) return systemError(errno);
  folder = std::move(pinned);
  return {};
}

HostStatus FolderWalk::pin(const Folder& folder, const std::string& name, Folder& pinned) {
  // O_PATH opens nothing for reading: a FIFO or a device pinned here does nothing of its own.
  const int flags = O_PATH | O_NOFOLLOW | O_CLOEXEC | (name == ".." ? O_DIRECTORY : 0);
  UniqueFd fd(calls_.openat(folder.fd.get(), name.c_str(), flags, 0));
  if (!fd.valid()) return systemError(errno);
  Folder found{std::move(fd), {}, joined(folder.path, name)};
  if (calls_.fstat(found.fd.get(), &found.info) != 0) return systemError(errno);
  pinned = std::move(found);
  return {};
}

HostStatus FolderWalk::openFolder(const std::string& path, Folder& folder) {
  std::string absolute = path;
  if (path.empty() || path[0] != '/') {
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) != nullptr) absolute = joined(here, path);
  }
  // A run with no one's rights but its own has nobody to admit on the way: the kernel walks
  // the path in one step.
  if (!user_.root()) {
    HostStatus status = pinRoot(path.empty() ? "." : path.c_str(), folder);
    folder.path = absolute;
    return status;
  }
  HostStatus status = pinRoot(absolute[0] == '/' ? "/" : ".", folder);
  if (!status.ok()) return status;
  return walk(folder, partsOf(absolute), nullptr);
}

HostStatus FolderWalk::enter(Folder& folder, const std::string& name) {
  return walk(folder, {name}, nullptr);
}

HostStatus FolderWalk::followLinks(Folder& folder, std::string& name, bool& present) {
  LastEntry last;
  HostStatus status = walk(folder, {name}, &last);
  if (status.ok()) {
    name = last.name;
    present = last.present;
  }
  return status;
}

bool FolderWalk::pinTheWay(Folder& folder, Passed& passed) {
  if (passed.way.empty()) return true;
  UniqueFd fd(calls_.openOnOneMount(folder.fd.get(), passed.way.c_str(),
                                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Folder pinned{std::move(fd), {}, joined(folder.path, passed.way)};
  // The folder looked at, reached again with no mount and no link on the way: so are the
  // folders before it (a folder has one folder above it).
  if (!pinned.fd.valid() || calls_.fstat(pinned.fd.get(), &pinned.info) != 0 ||
      pinned.info.st_dev != passed.info.st_dev || pinned.info.st_ino != passed.info.st_ino) {
    return false;
  }
  folder = std::move(pinned);
  passed = {};
  return true;
}

HostStatus FolderWalk::walk(Folder& folder, std::vector<std::string> pending, LastEntry* last) {
  Passed passed;
  // Cleared for the rest of the walk where a way passed cannot be pinned (a mount on it now, a
  // kernel without openat2): its parts are walked again, each pinned.
  bool mayPass = true;
  const auto walkTheWayAgain = [&](const std::string& part) {
    if (!part.empty()) pending.push_back(part);
    const std::vector<std::string> parts = partsOf(passed.way);
    pending.insert(pending.end(), parts.begin(), parts.end());
    passed = {};
    mayPass = false;
  };
  for (;;) {
    if (pending.empty()) {
      if (passed.way.empty()) return {};
      if (pinTheWay(folder, passed)) {
        return user_.admitFolder(folder.fd.get(), folder.info, folder.path);
      }
      walkTheWayAgain("");
      continue;
    }
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (++steps_ > kMostSteps) return refusal(FileStatus::PathNotFound, kMissingFolder);
    const bool final = last != nullptr && pending.empty();
    if (final && (part == "." || part == "..")) {
      return refusal(FileStatus::AccessDenied, "the name leads to a folder, not a file");
    }
    if (part == ".") continue;
    // Every folder pinned is admitted before anything in it is looked at.
    if (passed.way.empty()) {
      if (HostStatus admitted = user_.admitFolder(folder.fd.get(), folder.info, folder.path);
          !admitted.ok()) {
        return admitted;
      }
    }
    // In a folder that only root can change, a folder that only root can change, with more
    // steps after it, is passed without a pin: no other user can rename or replace anything on
    // the way from the folder pinned last to it. (Such a folder is root's: in a sticky folder
    // too, nobody else's entry is taken.) Nothing looked at on the way counts until the way is
    // pinned.
    if (mayPass && !final && part != ".." && !pending.empty() &&
        (!passed.way.empty() || user_.onlyRootChanges(folder.info))) {
      const std::string way = passed.way.empty() ? part : passed.way + "/" + part;
      struct stat entry {};
      if (calls_.fstatat(folder.fd.get(), way.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(entry.st_mode) && user_.onlyRootChanges(entry)) {
        passed = {way, entry};
        continue;
      }
    }
    // Any other step is taken from a folder pinned.
    if (!passed.way.empty()) {
      if (!pinTheWay(folder, passed)) {
        walkTheWayAgain(part);
        continue;
      }
      if (HostStatus admitted = user_.admitFolder(folder.fd.get(), folder.info, folder.path);
          !admitted.ok()) {
        return admitted;
      }
    }
    // The last part is only looked at, unless it is a link: whoever opens the entry judges
    // what is there then.
    if (final) {
      struct stat entry {};
      if (calls_.fstatat(folder.fd.get(), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing file is no failure of the walk: it may be made there.
        HostStatus looked = systemError(errno);
        if (looked.status != FileStatus::FileNotFound) return looked;
        *last = {part, false};
        return {};
      }
      if (!S_ISLNK(entry.st_mode)) {
        if (HostStatus admitted = user_.admitEntry(folder.info, entry, joined(folder.path, part));
            !admitted.ok()) {
          return admitted;
        }
        *last = {part, true};
        return {};
      }
    }
    Folder found;
    if (HostStatus pinned = pin(folder, part, found); !pinned.ok()) {
      const bool missing = pinned.status == FileStatus::FileNotFound;
      if (final && missing) *last = {part, false};
      if (final) return missing ? HostStatus{} : pinned;
      return asFolderStatus(pinned);
    }
    if (part != "..") {
      if (HostStatus admitted = user_.admitEntry(folder.info, found.info, found.path);
          !admitted.ok()) {
        return admitted;
      }
    }
    if (S_ISLNK(found.info.st_mode)) {
      char target[PATH_MAX];
      const ssize_t size = calls_.readlinkat(found.fd.get(), "", target, sizeof target);
      if (size < 0) return folderError(errno);
      if (size == 0 || static_cast<size_t>(size) == sizeof target) {
        return refusal(FileStatus::PathNotFound, kMissingFolder);
      }
      const std::string link(target, static_cast<size_t>(size));
      std::vector<std::string> parts = partsOf(link);
      if (parts.empty()) parts.emplace_back(".");  // the root folder itself
      pending.insert(pending.end(), parts.begin(), parts.end());
      if (link[0] == '/') {
        if (HostStatus root = pinRoot("/", folder); !root.ok()) return root;
      }
      continue;
    }
    if (final) {
      *last = {part, true};
      return {};
    }
    if (!S_ISDIR(found.info.st_mode)) return refusal(FileStatus::PathNotFound, kMissingFolder);
    folder = std::move(found);
  }
}

}  // namespace pmwarden
