// Lookups that go from one open folder to the next, so that each step is made once, on the
// folder the step before found, and is admitted by the acting user first.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/files/acting_user.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {

// A folder reached by a lookup: an O_PATH descriptor, and the host path it was reached by
// (for messages only; nothing is looked up by it).
struct Folder {
  UniqueFd fd;
  std::string path;
};

class FolderWalk {
 public:
  explicit FolderWalk(ActingUser& user) : user_(user) {}

  // Opens the folder at the host path `path`, from / (a relative path is taken from the
  // working folder), following links. Every folder on the way is admitted before it is
  // looked into. PathNotFound when a part is missing or not a folder.
  FileStatus openFolder(const std::string& path, Folder& folder);
  // REQUIRES: `folder` is open. Steps into its entry `name`, following a link in its place.
  // PathNotFound when the entry is missing or not a folder; `folder` is then unchanged.
  FileStatus enter(Folder& folder, const std::string& name);
  // REQUIRES: `folder` is open. Follows links in the place of its entry `name` until an entry
  // that is no link, or none: afterwards `folder` and `name` say where that entry is.
  // PathNotFound when a folder on a link's way is missing; AccessDenied when the last part
  // of a link names a folder.
  FileStatus followLinks(Folder& folder, std::string& name);

 private:
  // Walks the parts of a path (the next one at the back) from `folder`. With `last`, the
  // last part that is no link stays unwalked and is put there.
  FileStatus walk(Folder& folder, std::vector<std::string> pending, std::string* last);

  static constexpr int kMostLinks = 40;
  ActingUser& user_;
  int links_ = 0;
};

// The parts of a path between slashes, the first at the back.
std::vector<std::string> partsOf(const std::string& path);

}  // namespace pmwarden
