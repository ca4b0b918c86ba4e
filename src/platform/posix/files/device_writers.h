// Who may change a file system beneath the kernel's checks of its owners: whoever may write the
// block device it lies on, and for a loop device (a disk image) whoever may write the image.
// Such a user can write any owner into it, so a run as root counts them as able to change
// every folder on it, as it counts the user who mounted a FUSE file system.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/posix/files/system_calls.h"
#include "platform/posix/files/user_database.h"

namespace pmwarden {

// What the devices beneath a file system come to.
struct DeviceWriters {
  std::optional<uid_t> user;  // the one user besides root who may write them
  std::string what;           // the device or image that user may write, as messages name it
  std::string refusal;        // set where others may too, or where it cannot be told
};

// REQUIRES: root's rights (the devices and the images are read as root). `device` is the
// st_dev of a folder. Nothing for a file system on no block device (tmpfs, FUSE, network);
// otherwise the device's node in /dev (found through /sys/dev/block), the devices it is made
// of (a partition's disk, a mapped device's parts), and the backing file of a loop device
// and the device that file lies on (only the file of the device and inode that the loop
// device tells, its name refused where it leads elsewhere). The node or image counts as a file: its
// owner unless root, everyone where others may write it, and a group that may write it unless
// root's, the owner's own or, for a node, a group the user database lists nobody in.
DeviceWriters writersOfDevice(dev_t device, const SystemCalls& calls, const UserDatabase& users);

}  // namespace pmwarden
