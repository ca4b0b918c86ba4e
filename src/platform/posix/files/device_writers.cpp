#include "platform/posix/files/device_writers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/files/acting_user.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {
namespace {

// How many devices deep a file system may lie: an image on a partition of a mapped device.
constexpr int kMostDepth = 8;

// The text of a small file of sysfs, its last line end dropped; nothing where it cannot be read.
// sysfs gives such a file whole to a read that has room for it: a read that fills less than its
// block is the last.
std::optional<std::string> readSmall(const SystemCalls& calls, int folder, const char* name) {
  const UniqueFd file(calls.openat(folder, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  if (!file.valid()) return std::nullopt;
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t got = calls.read(file.get(), block, sizeof block);
    if (got <= 0) break;
    text.append(block, static_cast<size_t>(got));
    if (static_cast<size_t>(got) < sizeof block || text.size() >= 65536) break;
  }
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

bool groupHasNoUsers(gid_t group, const UserDatabase& users) {
  if (!users.accountsAreAllLocal()) return false;
  const std::optional<GroupEntry> entry = users.findGroup(group);
  return entry && entry->members.empty() && !users.groupIsPrimaryOfAnother(group, 0);
}

class Search {
 public:
  Search(const SystemCalls& calls, const UserDatabase& users) : calls_(calls), users_(users) {}

  void device(dev_t number, int depth) {
    if (!found_.refusal.empty()) return;
    if (depth > kMostDepth)
      return refuse(
          "lies on more devices than pmwarden follows, so who may write them cannot be told");
    const std::string name =
        "/sys/dev/block/" + std::to_string(major(number)) + ":" + std::to_string(minor(number));
    const UniqueFd sys(calls_.openat(AT_FDCWD, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (!sys.valid()) {
      if (errno != ENOENT)
        refuse("lies on a device that cannot be looked at, so who may write it cannot be told");
      else if (major(number) == 0)
        anonymous(number, depth);
      return;  // no block device
    }
    const std::string nodePath = node(sys.get(), number);
    if (std::optional<std::string> image = readSmall(calls_, sys.get(), "loop/backing_file"))
      backingFile(*image, nodePath, number, depth);
    // A partition's disk.
    struct stat partition {};
    if (calls_.fstatat(sys.get(), "partition", &partition, 0) == 0) {
      dev_t disk = 0;
      if (!numberIn(sys.get(), "../dev", disk))
        return refuse(
            "lies on a partition of a disk that cannot be found, so who may write it cannot be "
            "told");
      device(disk, depth + 1);
    }
    parts(sys.get(), depth);
  }

  DeviceWriters result() const { return found_; }

 private:
  void refuse(const std::string& why) {
    if (found_.refusal.empty()) found_.refusal = why;
  }

  bool numberIn(int folder, const char* name, dev_t& number) {
    const std::optional<std::string> text = readSmall(calls_, folder, name);
    unsigned int high = 0;
    unsigned int low = 0;
    if (!text || std::sscanf(text->c_str(), "%u:%u", &high, &low) != 2) return false;
    number = makedev(high, low);
    return true;
  }

  // A file system whose device number is its own, not a disk's: nothing where it has no store
  // a user could write (memory, the kernel's own, FUSE and network ones, whose owners are
  // judged by their mounts), the disk it names where that is a block device (btrfs), and
  // otherwise a refusal (an overlay, whose layers are not followed).
  void anonymous(dev_t number, int depth) {
    const std::optional<Mount> mount = mountOf(number);
    if (!mount)
      return refuse(
          "lies on a file system not found among the mounts, so who may write it "
          "cannot be told");
    static constexpr const char* kNoDisk[] = {
        "tmpfs",   "ramfs",   "proc",   "sysfs",     "devtmpfs",   "devpts",
        "cgroup",  "cgroup2", "mqueue", "hugetlbfs", "securityfs", "debugfs",
        "tracefs", "pstore",  "bpf",    "configfs",  "efivarfs",   "binfmt_misc",
        "fusectl", "autofs",  "nsfs",   "nfs",       "nfs4",       "cifs",
        "smb3",    "9p",      "ceph",   "fuse",      "fuseblk"};
    for (const char* type : kNoDisk) {
      if (mount->type == type) return;
    }
    if (mount->type.rfind("fuse.", 0) == 0) return;
    struct stat source {};
    if (mount->source.rfind("/dev/", 0) == 0 &&
        calls_.fstatat(AT_FDCWD, mount->source.c_str(), &source, 0) == 0 &&
        S_ISBLK(source.st_mode)) {
      return device(source.st_rdev, depth + 1);
    }
    refuse("lies on a file system (" + shellQuoted(mount->type) +
           ") whose disks pmwarden does not follow, so who may write them cannot be told");
  }

  struct Mount {
    std::string type;
    std::string source;
  };

  // The type and source of the mount of the device `number`, from /proc/self/mountinfo.
  std::optional<Mount> mountOf(dev_t number) {
    const std::string text = mountTable(calls_);
    const std::string wanted = std::to_string(major(number)) + ":" + std::to_string(minor(number));
    for (size_t at = 0; at < text.size();) {
      const size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      at = end + 1;
      // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE SUPER
      std::vector<std::string> fields;
      for (size_t from = 0; from <= line.size();) {
        const size_t space = std::min(line.find(' ', from), line.size());
        fields.push_back(line.substr(from, space - from));
        from = space + 1;
      }
      if (fields.size() < 3 || fields[2] != wanted) continue;
      for (size_t i = 6; i + 2 < fields.size(); ++i) {
        if (fields[i] == "-") return Mount{fields[i + 1], fields[i + 2]};
      }
    }
    return std::nullopt;
  }

  // The devices a mapped or assembled device is made of.
  void parts(int sys, int depth) {
    const UniqueFd listing(
        calls_.openat(sys, "slaves", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK, 0));
    if (!listing.valid()) return;
    alignas(dirent64) char buffer[4096];
    std::vector<std::string> names;
    for (ssize_t got; (got = calls_.getdents(listing.get(), buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
        at += entry->d_reclen;
        if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
      }
    }
    for (const std::string& part : names) {
      dev_t number = 0;
      if (!numberIn(listing.get(), (part + "/dev").c_str(), number))
        return refuse(
            "lies on a device whose parts cannot be found, so who may write them cannot be told");
      device(number, depth + 1);
    }
  }

  // The device's node in /dev, as its uevent names it: its path, empty where it was refused.
  std::string node(int sys, dev_t number) {
    const std::optional<std::string> uevent = readSmall(calls_, sys, "uevent");
    const size_t at = uevent ? uevent->find("DEVNAME=") : std::string::npos;
    if (at == std::string::npos) {
      refuse("lies on a device without a name, so who may write it cannot be told");
      return {};
    }
    const std::string name = uevent->substr(at + 8, uevent->find('\n', at) - at - 8);
    std::string path = "/dev/" + name;
    const UniqueFd file(
        name.find("..") != std::string::npos
            ? -1
            : calls_.openat(AT_FDCWD, path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat info {};
    if (!file.valid() || calls_.fstat(file.get(), &info) != 0 || !S_ISBLK(info.st_mode) ||
        info.st_rdev != number) {
      refuse("lies on " + shellQuoted(path) +
             ", which is not found where its name says, so who may write it cannot be told");
      return {};
    }
    // A group nobody is in gives nobody the device (disk, as most machines have it).
    if (info.st_gid != 0 && groupHasNoUsers(info.st_gid, users_))
      info.st_mode &= ~static_cast<mode_t>(S_IWGRP);
    count(info, file.get(), shellQuoted(path));
    return path;
  }

  // The image that the loop device `number` (its node at `nodePath`) reads, named `path` by
  // sysfs. The name only leads to it: the file counted is the one of the device and inode that
  // the loop device itself tells, looked at through one descriptor, so that folders swapped
  // on the way to the name lead to nothing else.
  void backingFile(const std::string& path, const std::string& nodePath, dev_t number, int depth) {
    if (nodePath.empty()) return;  // refused already
    const std::string named = "the disk image " + shellQuoted(path);
    const UniqueFd loop(calls_.openat(AT_FDCWD, nodePath.c_str(),
                                      O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat loopInfo {};
    dev_t imageDevice = 0;
    ino_t imageInode = 0;
    if (!loop.valid() || calls_.fstat(loop.get(), &loopInfo) != 0 || !S_ISBLK(loopInfo.st_mode) ||
        loopInfo.st_rdev != number ||
        calls_.loopBackingFile(loop.get(), &imageDevice, &imageInode) != 0) {
      return refuse("lies on " + named +
                    ", which its loop device does not name, so who may write it cannot be told");
    }
    const UniqueFd file(
        path.empty() || path[0] != '/'
            ? -1
            : calls_.openat(AT_FDCWD, path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0));
    struct stat info {};
    if (!file.valid() || calls_.fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_dev != imageDevice || info.st_ino != imageInode) {
      return refuse("lies on " + named +
                    ", which is no longer found where it was, so who may write it cannot be told");
    }
    count(info, file.get(), named);
    device(info.st_dev, depth + 1);
  }

  // The node or the image open as `file` (with `info` its fstat), as a file that its writers
  // may change; `what` names it in messages.
  void count(struct stat info, int file, const std::string& what) {
    info.st_mode &= ~static_cast<mode_t>(S_ISVTX);
    std::string acl;
    if ((info.st_mode & S_IWGRP) != 0) {
      char value[4096];
      // A descriptor opened with O_PATH takes no fgetxattr; its /proc link leads to the very file.
      const std::string link = "/proc/self/fd/" + std::to_string(file);
      const ssize_t got =
          calls_.getxattr(link.c_str(), "system.posix_acl_access", value, sizeof value);
      if (got < 0 && errno != ENODATA && errno != ENOTSUP)
        return refuse("lies on " + what +
                      ", whose access list cannot be read, so who may write it cannot be told");
      if (got > 0) acl.assign(value, static_cast<size_t>(got));
    }
    const Changers changers = changersOf(info, acl, users_);
    if (!changers.refusal.empty()) return refuse("lies on " + what + ", which " + changers.refusal);
    if (!changers.user) return;
    if (found_.user && found_.user != changers.user)
      return refuse("lies on devices that more than one user may write");
    found_.user = changers.user;
    found_.what = what;
  }

  const SystemCalls& calls_;
  const UserDatabase& users_;
  DeviceWriters found_;
};

}  // namespace

DeviceWriters writersOfDevice(dev_t device, const SystemCalls& calls, const UserDatabase& users) {
  Search search(calls, users);
  search.device(device, 0);
  return search.result();
}

}  // namespace pmwarden
