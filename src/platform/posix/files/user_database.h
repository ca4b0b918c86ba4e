// The users and groups of this machine, as /etc/passwd and /etc/group list them.
//
// pmwarden is one static binary, so it reads these files itself instead of loading the C
// library's name-service modules (which would bring a second C library into the process).
// Users and groups that only a directory service knows are not seen: a user without an
// entry gets no supplementary groups, and a group without one is taken as shared. Where the
// machine takes accounts from elsewhere too (accountsAreAllLocal), no group counts as one
// user's own.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace pmwarden {

struct UserEntry {
  uid_t uid = 0;
  gid_t group = 0;  // the primary group
  std::string name;
};

struct GroupEntry {
  gid_t gid = 0;
  std::string name;
  std::vector<std::string> members;
};

// Where the accounts are read from: the machine's files, or a test's.
struct UserDatabase {
  std::string passwdFile = "/etc/passwd";
  std::string groupFile = "/etc/group";
  std::string nsswitchFile = "/etc/nsswitch.conf";

  // The first entry with this id; nothing when there is none or the file cannot be read.
  std::optional<UserEntry> findUser(uid_t uid) const;
  std::optional<GroupEntry> findGroup(gid_t gid) const;

  // Whether nsswitch.conf takes users and groups from the files (and systemd's own
  // accounts) alone, and the files have no NIS lines (+name, -name): then the files list
  // every member of a group. False when the answer is not certain.
  bool accountsAreAllLocal() const;

  // Whether a user other than `except` has `group` as primary group. True when the file
  // cannot be read, since then nobody can be ruled out.
  bool groupIsPrimaryOfAnother(gid_t group, uid_t except) const;

  // `primary` and every group that lists `name` as a member; false when the group file
  // cannot be read.
  bool groupsOf(const std::string& name, gid_t primary, std::vector<gid_t>& groups) const;
};

// Whether a line of nsswitch.conf ("passwd: files systemd") lists no source but the files
// and systemd's own accounts; actions in brackets do not count.
bool nsswitchLineIsLocal(const std::string& line);

}  // namespace pmwarden
