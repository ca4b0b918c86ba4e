// Whose rights the run uses while it looks up and changes files. Started as root on folders
// that another user may change (a kiosk user's emulator folder), the run takes that user's
// rights for every file operation before it looks inside them: then no link or entry that user
// swaps in can make the run read or write a file that the user could not change themselves.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/posix/files/device_writers.h"
#include "platform/posix/files/errno_status.h"
#include "platform/posix/files/system_calls.h"
#include "platform/posix/files/user_database.h"

namespace pmwarden {

// Who other than root may change the entries of a folder. `refusal` names, when set, who
// could besides the one user: several users, everyone, or a group whose members the user
// database cannot tell for sure (a process may hold a group it does not list).
struct Changers {
  std::optional<uid_t> user;
  std::string refusal;
  std::string remedy;  // with a refusal: what would let a run as root work there
};

// The owner (unless root); when the folder is not sticky, everyone if others may write, the
// group if it may write (unless it is root's group, or the owner's own private group: named
// after the owner, the owner's primary group, no other member, nobody else's primary group,
// as far as `users` tells), and the users and groups an access list lets write. `acl` is the
// folder's system.posix_acl_access attribute, empty without one.
Changers changersOf(const struct stat& folder, const std::string& acl, const UserDatabase& users);

// The user_id= of the mount `mount` in the text of /proc/self/mountinfo; nothing when that
// mount or its user_id cannot be found.
std::optional<uid_t> mounterIn(const std::string& mountinfo, uint64_t mount);

class ActingUser {
 public:
  // `root`: whether the process has root's rights; otherwise nothing ever changes. `calls`
  // and `users` must outlive the object.
  ActingUser(bool root, const SystemCalls& calls, const UserDatabase& users);

  // REQUIRES: `folder` is an open descriptor (O_PATH is enough) of the folder the run is about
  // to look an entry up in, `info` its fstat; `path` names it in messages.
  // Ok when nobody but root and the acting user can change the folder's entries, or when the
  // process has now taken the rights of the one user who can. AccessDenied, with one line on
  // standard error, when others could too, when the folder's access list cannot be read, or
  // when the rights cannot be taken.
  HostStatus admitFolder(int folder, const struct stat& info, const std::string& path);
  // Whether admitFolder() for a folder of fstat `info` would come to nobody but root, from what
  // the run knows already: its file system's type and its device's writers, each looked at
  // once per device. False wherever that takes another look (an access list, a device not yet
  // seen), counts another user, or the file system is a network or FUSE one; and in a run that
  // is not root's, which admits nothing.
  bool onlyRootChanges(const struct stat& info) const;
  // In a sticky folder, where others change only their own entries: the owner of the entry
  // found there counts too. Same results as admitFolder.
  HostStatus admitEntry(const struct stat& folder, const struct stat& entry,
                        const std::string& path);
  // Whether the process has root's rights.
  bool root() const { return root_; }
  // The type of the file system of `fd`, `info` its fstat (see FileSystemTypes).
  std::optional<long> fileSystemTypeOf(int fd, const struct stat& info) {
    return fileSystems_.typeOf(fd, info);
  }
  // REQUIRES: root(). Calls `step` with root's rights again (the run may have taken another
  // user's for its files), then takes that user's back; false, with errno set, where either
  // change fails.
  template <typename Step>
  bool withRootsRights(Step step) {
    if (actingAs_ && !takeEffectiveIds(0, 0)) return false;
    step();
    const int error = errno;
    if (actingAs_ && !takeEffectiveIds(*actingAs_, actingGroup_)) return false;
    errno = error;
    return true;
  }

 private:
  HostStatus admit(const Changers& changers, const std::string& path);
  HostStatus actAs(uid_t user, const std::string& path);
  std::optional<std::string> accessListOf(int folder) const;
  // On a file system whose owners its daemon reports (FUSE), the user who mounted it: it may
  // report whatever it likes. Nothing where the folder is on no such file system; a refusal,
  // told, where its mounter cannot be told, or the file system does not say what it is (a
  // daemon may fail the question to hide that it is one).
  HostStatus addMounter(int folder, const struct stat& info, const std::string& path,
                        Changers& changers);
  std::optional<uid_t> fuseMounterOf(int folder) const;
  // Whoever may write the block devices or the disk image the folder lies on (see
  // writersOfDevice); a refusal, told, where that cannot be told. Looked at once per device.
  HostStatus addDeviceWriters(const struct stat& info, const std::string& path, Changers& changers);
  // The effective group, then the effective user; false where either does not take.
  bool takeEffectiveIds(uid_t user, gid_t group);

  bool root_;
  const SystemCalls& calls_;
  const UserDatabase& users_;
  std::optional<uid_t> actingAs_;
  gid_t actingGroup_ = 0;
  std::map<dev_t, DeviceWriters> devices_;
  FileSystemTypes fileSystems_;
};

}  // namespace pmwarden
