// Lookups that go from one open folder to the next, so that each step is made once, on the
// folder the step before found, and is admitted by the acting user first.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/posix/files/acting_user.h"
#include "platform/posix/files/errno_status.h"
#include "platform/posix/files/system_calls.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {

// A folder reached by a lookup: an O_PATH descriptor, what its fstat said when it was pinned,
// and the host path it was reached by (for messages only; nothing is looked up by it).
struct Folder {
  UniqueFd fd;
  struct stat info {};
  std::string path;
};

// Each step pins what it finds first, as an O_PATH|O_NOFOLLOW descriptor, and judges only the
// fstat of that descriptor: a name is never looked at twice, so nothing swapped in between a
// look and an open can be taken. Every step counts against one limit, so that neither a link
// loop nor a long chain of links costs more than a bounded walk.
class FolderWalk {
 public:
  FolderWalk(ActingUser& user, const SystemCalls& calls) : user_(user), calls_(calls) {}

  // Opens the folder at the host path `path`, from / (a relative path is taken from the
  // working folder), following links. In a run as root, every folder on the way is admitted
  // before it is looked into; any other run opens the path in one step. PathNotFound when a
  // part is missing or not a folder.
  HostStatus openFolder(const std::string& path, Folder& folder);
  // REQUIRES: `folder` is open. Steps into its entry `name`, following a link in its place.
  // PathNotFound when the entry is missing or not a folder; `folder` is then wherever the
  // walk stopped.
  HostStatus enter(Folder& folder, const std::string& name);
  // REQUIRES: `folder` is open. Follows links in the place of its entry `name` until an entry
  // that is no link, or none: afterwards `folder` and `name` say where that entry is, and
  // `present` whether it was there. PathNotFound when a folder on a link's way is missing;
  // AccessDenied when the last part of a link names a folder.
  HostStatus followLinks(Folder& folder, std::string& name, bool& present);

  // Most steps of one walk: far more than any real path to a settings file takes.
  static constexpr int kMostSteps = 256;

 private:
  struct LastEntry {
    std::string name;
    bool present = false;
  };
  // Walks the parts of a path (the next one at the back) from `folder`. With `last`, the
  // last part that is no link stays unwalked and is put there, with whether it is there.
  HostStatus walk(Folder& folder, std::vector<std::string> pending, LastEntry* last);
  // Folders the walk went through without pinning them: the way from the folder pinned last
  // to the one the walk is in, through folders only root can change; `info` is that folder's
  // fstat. Empty while the walk is in the folder pinned.
  struct Passed {
    std::string way;
    struct stat info {};
  };
  // Pins `name` of `folder` (or the folder above it for ..) into `pinned`.
  HostStatus pin(const Folder& folder, const std::string& name, Folder& pinned);
  // Pins the folder at the end of the way passed, if any, into `folder`, and empties the way:
  // only where the way crosses no mount and no link now, and leads to the very folder looked
  // at. False, with nothing changed, otherwise.
  bool pinTheWay(Folder& folder, Passed& passed);
  HostStatus pinRoot(const char* path, Folder& folder);

  ActingUser& user_;
  const SystemCalls& calls_;
  int steps_ = 0;
};

// The parts of a path between slashes, the first at the back.
std::vector<std::string> partsOf(const std::string& path);

}  // namespace pmwarden
