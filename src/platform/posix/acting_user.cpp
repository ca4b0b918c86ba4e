/*
 * For a run as root, works out which other users could change each folder on a path and gives up
 * root for the rights of the single one found. Folders and entries are turned into a set of
 * possible changers, and one common decision admits them, refuses them or switches user. The user
 * taken on is remembered between calls, so a whole path may involve one such user at most. Without
 * root every check passes at once.
 */
#include "platform/posix/acting_user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <set>

#include "platform/posix/host_messages.h"

namespace pmwarden {
namespace {

// The group of a user that has no entry in the user database.
constexpr gid_t kNoGroup = 65534;

constexpr char kRefusalRule[] =
    "; run as root, pmwarden works only where root and at most one other user can change the "
    "folders on the way to the settings file";

// The group's entry lists only members added by name. Users who have it as their primary group are
// found by going through the whole user database. The set absorbs those met both ways.
void addMembersOf(gid_t group, std::set<uid_t>& users) {
  if (const struct group* entry = getgrgid(group)) {
    for (char** name = entry->gr_mem; name != nullptr && *name != nullptr; ++name) {
      if (const passwd* member = getpwnam(*name)) users.insert(member->pw_uid);
    }
  }
  setpwent();
  while (const passwd* user = getpwent()) {
    if (user->pw_gid == group) users.insert(user->pw_uid);
  }
  endpwent();
}

// The named users and groups that an access list (in the kernel's xattr layout: a 4-byte
// version, then 8-byte entries of tag, permissions and id, little-endian) lets write.
void addAclWriters(const std::string& acl, std::set<uid_t>& users) {
  constexpr uint16_t kNamedUser = 0x02;
  constexpr uint16_t kNamedGroup = 0x08;
  constexpr uint16_t kWrite = 0x02;
  const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data());
  // An empty list has no room for an entry and adds nobody. The bytes 02 00 06 00 E8 03 00 00 give
  // tag 2, permissions 6 (read and write) and id 1000, so user 1000 is added.
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    const auto tag = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    const auto permissions = static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
    uint32_t id = 0;
    for (int i = 3; i >= 0; --i) id = id << 8 | bytes[at + 4 + static_cast<size_t>(i)];
    if ((permissions & kWrite) == 0) continue;
    if (tag == kNamedUser) users.insert(id);
    if (tag == kNamedGroup) addMembersOf(id, users);
  }
}

std::string userName(uid_t user) {
  const passwd* entry = getpwuid(user);
  return entry != nullptr ? entry->pw_name : "uid " + std::to_string(user);
}

// An empty string stands for a folder without an access list, and addAclWriters() then finds no
// entries.
std::string accessListOf(int folder) {
  // O_PATH descriptors have no attribute calls of their own; their /proc link does.
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  char value[4096];
  const ssize_t size = getxattr(link.c_str(), "system.posix_acl_access", value, sizeof value);
  return size > 0 ? std::string(value, static_cast<size_t>(size)) : std::string();
}

}  // namespace

// The owner counts whatever the mode says, since an owner can change the mode. In a sticky folder
// write permission does not let users rename or remove the entries of others, so the write bits
// are passed over and admitEntry() looks at the entry's owner instead. Mode 1777 owned by root
// thus gives no changers.
Changers changersOf(const struct stat& folder, const std::string& acl) {
  Changers changers;
  std::set<uid_t> users;
  if (folder.st_uid != 0) users.insert(folder.st_uid);
  if ((folder.st_mode & S_ISVTX) == 0) {
    changers.everyone = (folder.st_mode & S_IWOTH) != 0;
    // With an access list the group bits are its mask: without write there, no entry may.
    if ((folder.st_mode & S_IWGRP) != 0) {
      addMembersOf(folder.st_gid, users);
      addAclWriters(acl, users);
    }
  }
  // Root may have come in as a group member and must not count as a second user.
  users.erase(0);
  changers.severalUsers = users.size() > 1;
  if (users.size() == 1) changers.user = *users.begin();
  return changers;
}

ActingUser::ActingUser(bool root) : root_(root) {}

// The mode and owner come from the open descriptor; `path` serves only the messages.
FileStatus ActingUser::admitFolder(int folder, const std::string& path) {
  if (!root_) return FileStatus::Ok;
  struct stat info;
  if (fstat(folder, &info) != 0) return FileStatus::AccessDenied;
  return admit(changersOf(info, accessListOf(folder)), path);
}

// Covers what changersOf() leaves out for sticky folders: the owner of an entry can still replace
// it. An entry of user 1000 in such a folder makes 1000 the changer.
FileStatus ActingUser::admitEntry(const struct stat& folder, const struct stat& entry,
                                  const std::string& path) {
  if (!root_ || (folder.st_mode & S_ISVTX) == 0 || entry.st_uid == 0) return FileStatus::Ok;
  Changers changers;
  changers.user = entry.st_uid;
  return admit(changers, path);
}

FileStatus ActingUser::admit(const Changers& changers, const std::string& path) {
  const std::string shown = printable(path);
  if (changers.everyone || changers.severalUsers) {
    tellUser((changers.everyone ? "every user may change " : "more than one user may change ") +
             shown + kRefusalRule);
    return FileStatus::AccessDenied;
  }
  // Nobody but root, or the user already acted for, needs no further step.
  if (!changers.user || changers.user == actingAs_) return FileStatus::Ok;
  // A second user is refused even though each folder alone has only one. With 1000 taken on, a
  // folder of 1000 passes and one of 1001 ends here.
  if (actingAs_) {
    tellUser(shown + " can be changed by " + userName(*changers.user) + ", a folder before it by " +
             userName(*actingAs_) + kRefusalRule);
    return FileStatus::AccessDenied;
  }
  return actAs(*changers.user, path);
}

// `user` is never 0, as both callers of admit() leave root out; the final check below relies on
// that.
FileStatus ActingUser::actAs(uid_t user, const std::string& path) {
  const passwd* entry = getpwuid(user);
  const gid_t group = entry != nullptr ? entry->pw_gid : kNoGroup;
  // Groups go first, because changing them needs the root rights that setresuid() gives up. A user
  // without an entry gets no supplementary groups at all.
  const bool groups =
      (entry != nullptr ? initgroups(entry->pw_name, group) : setgroups(0, nullptr)) == 0;
  // Setting the real, effective and saved ids together leaves none to return to. The last call
  // tries to become root again and has to fail for the drop to count.
  const bool dropped = groups && setresgid(group, group, group) == 0 &&
                       setresuid(user, user, user) == 0 && geteuid() == user &&
                       getegid() == group && setresuid(0, 0, 0) != 0;
  if (!dropped) {
    tellUser("cannot take the rights of " + userName(user) + ", who may change " + printable(path) +
             " (" + std::strerror(errno) + ")");
    return FileStatus::AccessDenied;
  }
  // Recorded only after every check has passed, so admit() compares later folders with a user
  // whose rights are really in force.
  actingAs_ = user;
  return FileStatus::Ok;
}

}  // namespace pmwarden
