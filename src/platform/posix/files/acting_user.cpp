#include "platform/posix/files/acting_user.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "platform/posix/files/device_writers.h"
#include "platform/posix/files/user_database.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/posix_calls.h"
#include "platform/posix/stall_guard.h"

namespace pmwarden {
namespace {

// The group of a user that has no entry in the user database.
constexpr gid_t kNoGroup = 65534;

constexpr char kRefusalRule[] =
    "; run as root, pmwarden works only where root and at most one other user can change the "
    "folders on the way to the settings file";

std::string userName(uid_t user, const UserDatabase& users) {
  const std::optional<UserEntry> entry = users.findUser(user);
  return entry ? entry->name : "uid " + std::to_string(user);
}

std::string groupName(gid_t group, const UserDatabase& users) {
  const std::optional<GroupEntry> entry = users.findGroup(group);
  return entry ? entry->name : "gid " + std::to_string(group);
}

// Whether `group` is the private group of `owner`: named after them, their primary group,
// listing nobody else, and nobody else's primary group, on a machine whose accounts are all
// in the files.
bool isPrivateGroupOf(gid_t group, uid_t owner, const UserDatabase& users) {
  if (!users.accountsAreAllLocal()) return false;
  const std::optional<UserEntry> user = users.findUser(owner);
  if (!user || user->group != group) return false;
  const std::optional<GroupEntry> entry = users.findGroup(group);
  if (!entry || entry->name != user->name) return false;
  for (const std::string& member : entry->members) {
    if (member != user->name) return false;
  }
  return !users.groupIsPrimaryOfAnother(group, owner);
}

// Who a group that may write adds: nobody for root's group and the owner's private group;
// otherwise a refusal, since its members cannot be told for sure.
void addWritingGroup(gid_t group, uid_t owner, const UserDatabase& users, Changers& changers) {
  if (group == 0 || (owner != 0 && isPrivateGroupOf(group, owner, users))) return;
  changers.refusal = "the members of group " + groupName(group, users) + " may change";
  changers.remedy =
      "take the group's write away (chmod g-w), or give the folder to its owner's own group";
}

// The named users and groups that an access list (in the kernel's xattr layout: a 4-byte
// version, then 8-byte entries of tag, permissions and id, little-endian) lets write.
void addAclWriters(const std::string& acl, uid_t owner, const UserDatabase& database,
                   std::set<uid_t>& users, Changers& changers) {
  constexpr uint16_t kNamedUser = 0x02;
  constexpr uint16_t kNamedGroup = 0x08;
  constexpr uint16_t kWrite = 0x02;
  const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data());
  for (size_t at = 4; at + 8 <= acl.size(); at += 8) {
    const auto tag = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    const auto permissions = static_cast<uint16_t>(bytes[at + 2] | bytes[at + 3] << 8);
    uint32_t id = 0;
    for (int i = 3; i >= 0; --i) id = id << 8 | bytes[at + 4 + static_cast<size_t>(i)];
    if ((permissions & kWrite) == 0) continue;
    if (tag == kNamedUser) users.insert(id);
    if (tag == kNamedGroup) addWritingGroup(id, owner, database, changers);
  }
}

}  // namespace

std::optional<uid_t> mounterIn(const std::string& mountinfo, uint64_t mount) {
  const std::string id = std::to_string(mount) + " ";
  for (size_t at = 0; at < mountinfo.size();) {
    const size_t end = std::min(mountinfo.find('\n', at), mountinfo.size());
    const std::string line = mountinfo.substr(at, end - at);
    at = end + 1;
    if (line.rfind(id, 0) != 0) continue;
    // ID parent device root point options [fields...] - type source superoptions
    const size_t separator = line.find(" - ");
    if (separator == std::string::npos) return std::nullopt;
    const size_t options = line.rfind(' ');
    if (options == std::string::npos || options < separator) return std::nullopt;
    std::string super = ",";
    super.append(line, options + 1);
    super += ',';
    const size_t user = super.find(",user_id=");
    if (user == std::string::npos) return std::nullopt;
    const char* digits = super.c_str() + user + std::strlen(",user_id=");
    char* stop = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(digits, &stop, 10);
    if (stop == digits || *stop != ',' || errno != 0 || value > UINT32_MAX) return std::nullopt;
    return static_cast<uid_t>(value);
  }
  return std::nullopt;
}

Changers changersOf(const struct stat& folder, const std::string& acl, const UserDatabase& users) {
  Changers changers;
  std::set<uid_t> writers;
  if (folder.st_uid != 0) writers.insert(folder.st_uid);
  if ((folder.st_mode & S_ISVTX) == 0) {
    if ((folder.st_mode & S_IWOTH) != 0) {
      changers.refusal = "every user may change";
      changers.remedy = "take the others' write away (chmod o-w), or make it sticky (chmod +t)";
    }
    // With an access list the group bits are its mask: without write there, no entry may.
    // With write there, the owning group counts as a writer even when its own entry lacks
    // write: a refusal too many, never one too few.
    if ((folder.st_mode & S_IWGRP) != 0) {
      addWritingGroup(folder.st_gid, folder.st_uid, users, changers);
      addAclWriters(acl, folder.st_uid, users, writers, changers);
    }
  }
  writers.erase(0);
  if (writers.size() > 1 && changers.refusal.empty()) {
    changers.refusal = "more than one user may change";
    changers.remedy = "leave one user besides root who may change it (see getfacl)";
  }
  if (writers.size() == 1) changers.user = *writers.begin();
  return changers;
}

ActingUser::ActingUser(bool root, const SystemCalls& calls, const UserDatabase& users)
    : root_(root), calls_(calls), users_(users), fileSystems_(calls) {}

// The folder's access list; empty without one; nothing when it cannot be read (errno tells
// why).
std::optional<std::string> ActingUser::accessListOf(int folder) const {
  constexpr char kName[] = "system.posix_acl_access";
  // O_PATH descriptors have no attribute calls of their own: a descriptor for reading has,
  // and so has the /proc link of the O_PATH one, for a folder the run may not read.
  const UniqueFd readable(reopenFolderForReading(calls_, folder));
  const std::string link = "/proc/self/fd/" + std::to_string(folder);
  const auto get = [&](char* value, size_t size) {
    return readable.valid() ? calls_.fgetxattr(readable.get(), kName, value, size)
                            : calls_.getxattr(link.c_str(), kName, value, size);
  };
  const ssize_t size = get(nullptr, 0);
  if (size < 0) {
    if (errno == ENODATA || errno == ENOTSUP) return std::string();
    return std::nullopt;
  }
  std::string value(static_cast<size_t>(size), '\0');
  const ssize_t got = get(value.data(), value.size());
  if (got < 0) return std::nullopt;
  value.resize(static_cast<size_t>(got));
  return value;
}

HostStatus ActingUser::admitFolder(int folder, const struct stat& info, const std::string& path) {
  if (!root_) return {};
  std::optional<std::string> acl;
  // Only a mask that lets write makes the access list matter, and only where the folder is not
  // sticky (see changersOf).
  if ((info.st_mode & S_IWGRP) != 0 && (info.st_mode & S_ISVTX) == 0) {
    acl = accessListOf(folder);
    if (!acl) {
      const int error = errno;
      tellUser("the access list of " + shellQuoted(path) + " cannot be read (" +
               std::strerror(error) + ")" + kRefusalRule);
      return toldRefusal();
    }
  }
  Changers changers = changersOf(info, acl.value_or(std::string()), users_);
  if (HostStatus mounter = addMounter(folder, info, path, changers); !mounter.ok()) return mounter;
  if (HostStatus writers = addDeviceWriters(info, path, changers); !writers.ok()) return writers;
  return admit(changers, path);
}

bool ActingUser::onlyRootChanges(const struct stat& info) const {
  if (!root_) return false;
  // An access list matters only where the group may write in a folder that is not sticky.
  if ((info.st_mode & S_IWGRP) != 0 && (info.st_mode & S_ISVTX) == 0) return false;
  // Not on a file system that others change beneath the kernel's checks: another machine (a
  // network one), or a daemon that reports whatever it likes (FUSE).
  const std::optional<long> type = fileSystems_.known(info.st_dev);
  if (!type || mayNeverAnswer(*type)) return false;
  const auto writers = devices_.find(info.st_dev);
  if (writers == devices_.end() || writers->second.user || !writers->second.refusal.empty())
    return false;
  const Changers changers = changersOf(info, std::string(), users_);
  return !changers.user && changers.refusal.empty();
}

HostStatus ActingUser::addDeviceWriters(const struct stat& info, const std::string& path,
                                        Changers& changers) {
  auto known = devices_.find(info.st_dev);
  if (known == devices_.end()) {
    DeviceWriters writers;
    if (!withRootsRights([&] { writers = writersOfDevice(info.st_dev, calls_, users_); })) {
      const int error = errno;
      tellUser("cannot take root's rights to look at the device of " + shellQuoted(path) + " (" +
               std::strerror(error) + ")");
      return toldRefusal();
    }
    known = devices_.emplace(info.st_dev, writers).first;
  }
  const DeviceWriters& writers = known->second;
  if (!writers.refusal.empty()) {
    tellUser("the file system of " + shellQuoted(path) + " " + writers.refusal + kRefusalRule);
    return toldRefusal();
  }
  if (!writers.user || !changers.refusal.empty() || changers.user == writers.user) return {};
  if (changers.user) {
    changers.refusal = "more than one user (the owner, and " + userName(*writers.user, users_) +
                       ", who may write " + writers.what + ") may change";
  } else {
    changers.user = writers.user;
  }
  return {};
}

HostStatus ActingUser::addMounter(int folder, const struct stat& info, const std::string& path,
                                  Changers& changers) {
  const std::optional<long> type = fileSystems_.typeOf(folder, info);
  if (!type) {
    const int error = errno;
    tellUser("the file system of " + shellQuoted(path) + " does not say what it is (" +
             std::strerror(error) + ")" + kRefusalRule);
    return toldRefusal();
  }
  if (*type != kFuseMagic) return {};
  const std::optional<uid_t> mounter = fuseMounterOf(folder);
  if (!mounter) {
    tellUser("the file system of " + shellQuoted(path) +
             " reports whatever owners its daemon likes, and who mounted it cannot be told" +
             kRefusalRule);
    return toldRefusal();
  }
  if (*mounter == 0 || !changers.refusal.empty() || changers.user == mounter) return {};
  if (changers.user) {
    changers.refusal = "more than one user (the owner, and " + userName(*mounter, users_) +
                       ", who mounted its file system) may change";
  } else {
    changers.user = mounter;
  }
  return {};
}

std::optional<uid_t> ActingUser::fuseMounterOf(int folder) const {
  uint64_t mount = 0;
  if (calls_.mountIdOf(folder, &mount) != 0) return std::nullopt;
  return mounterIn(mountTable(calls_), mount);
}

HostStatus ActingUser::admitEntry(const struct stat& folder, const struct stat& entry,
                                  const std::string& path) {
  if (!root_ || (folder.st_mode & S_ISVTX) == 0 || entry.st_uid == 0) return {};
  Changers changers;
  changers.user = entry.st_uid;
  return admit(changers, path);
}

HostStatus ActingUser::admit(const Changers& changers, const std::string& path) {
  const std::string shown = shellQuoted(path);
  if (!changers.refusal.empty()) {
    const std::string remedy = changers.remedy.empty() ? "" : "; to run there, " + changers.remedy;
    tellUser(changers.refusal + " " + shown + kRefusalRule + remedy);
    return toldRefusal();
  }
  if (!changers.user || changers.user == actingAs_) return {};
  if (actingAs_) {
    tellUser(shown + " can be changed by " + userName(*changers.user, users_) +
             ", a folder before it by " + userName(*actingAs_, users_) + kRefusalRule);
    return toldRefusal();
  }
  return actAs(*changers.user, path);
}

// Only the effective ids change: every file operation from now on is that user's, while the
// real and saved ids stay root's, so that the user can neither signal nor trace the run.
HostStatus ActingUser::actAs(uid_t user, const std::string& path) {
  const std::optional<UserEntry> entry = users_.findUser(user);
  const gid_t group = entry ? entry->group : kNoGroup;
  std::vector<gid_t> supplementary;
  errno = EPERM;  // for a group file that cannot be read
  const bool listed = !entry || users_.groupsOf(entry->name, group, supplementary);
  const bool groups = listed && calls_.setgroups(supplementary.size(), supplementary.data()) == 0;
  const bool taken = groups && takeEffectiveIds(user, group);
  if (!taken) {
    const int error = errno;
    tellUser("cannot take the rights of " + userName(user, users_) + ", who may change " +
             shellQuoted(path) + " (" + std::strerror(error) + ")");
    return toldRefusal();
  }
  actingAs_ = user;
  actingGroup_ = group;
  return {};
}

bool ActingUser::takeEffectiveIds(uid_t user, gid_t group) {
  // Root's user first when going back to root, so that the group may change.
  if (user == 0 && calls_.setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0) {
    return false;
  }
  const bool changed =
      calls_.setresgid(static_cast<gid_t>(-1), group, static_cast<gid_t>(-1)) == 0 &&
      calls_.setresuid(static_cast<uid_t>(-1), user, static_cast<uid_t>(-1)) == 0;
  // Any change of ids (a part of one too) made the kernel forget that the run dies with its
  // watch.
  keepDyingWithTheWatch();
  if (!changed) return false;
  if (calls_.geteuid() != user || calls_.getegid() != group) {
    errno = EPERM;  // a change that the calls report as made but that did not take
    return false;
  }
  // The change made the process dumpable again where fs.suid_dumpable is 1; with root's
  // effective ids its memory is root's anyway.
  return user == 0 || calls_.forbidDumps() == 0;
}

}  // namespace pmwarden
