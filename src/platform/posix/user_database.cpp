/*
 * Answers questions about users and groups by reading /etc/passwd and /etc/group from the start on
 * each call, so accounts known only to other name services are not found. Each function opens its
 * own file, which File closes on every way out. The two find functions return the first match, and
 * give the same empty result for an unreadable file as for no match.
 */
#include "platform/posix/user_database.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace pmwarden {
namespace {

struct CloseFile {
  void operator()(FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<FILE, CloseFile>;

File openDatabase(const char* path) {
  // The `e` opens the file close-on-exec, so a program started meanwhile does not inherit it.
  return File(std::fopen(path, "re"));
}

GroupEntry groupEntryOf(const group& entry) {
  GroupEntry found{entry.gr_gid, entry.gr_name, {}};
  for (char** member = entry.gr_mem; member != nullptr && *member != nullptr; ++member) {
    found.members.emplace_back(*member);
  }
  return found;
}

}  // namespace

std::optional<UserEntry> findUser(uid_t uid) {
  const File file = openDatabase("/etc/passwd");
  if (!file) return std::nullopt;
  while (const passwd* entry = fgetpwent(file.get())) {
    if (entry->pw_uid == uid) return UserEntry{entry->pw_uid, entry->pw_gid, entry->pw_name};
  }
  return std::nullopt;
}

std::optional<GroupEntry> findGroup(gid_t gid) {
  const File file = openDatabase("/etc/group");
  if (!file) return std::nullopt;
  while (const group* entry = fgetgrent(file.get())) {
    if (entry->gr_gid == gid) return groupEntryOf(*entry);
  }
  return std::nullopt;
}

bool groupIsPrimaryOfAnother(gid_t group, uid_t except) {
  const File file = openDatabase("/etc/passwd");
  // When the users cannot be read, the group is taken to be shared.
  if (!file) return true;
  while (const passwd* entry = fgetpwent(file.get())) {
    if (entry->pw_gid == group && entry->pw_uid != except) return true;
  }
  return false;
}

// The primary group comes first, even on failure, when it is the only one in the list.
bool groupsOf(const std::string& name, gid_t primary, std::vector<gid_t>& groups) {
  groups.assign(1, primary);
  const File file = openDatabase("/etc/group");
  if (!file) return false;
  while (const group* entry = fgetgrent(file.get())) {
    const GroupEntry found = groupEntryOf(*entry);
    const bool member =
        std::find(found.members.begin(), found.members.end(), name) != found.members.end();
    // A group listed twice, or one that is also the primary, is added once.
    if (member && std::find(groups.begin(), groups.end(), found.gid) == groups.end()) {
      groups.push_back(found.gid);
    }
  }
  return true;
}

}  // namespace pmwarden
