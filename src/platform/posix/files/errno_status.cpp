/*
 * Builds the HostStatus values of the file layer, from a host error code through one constant
 * table or from the layer's own words.
 */
#include "platform/posix/files/errno_status.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace pmwarden {
namespace {

// The scan takes the first row that matches, so a second row for a code would have no effect.
constexpr ErrnoRow kErrnoRows[] = {
    {ENOENT, FileStatus::FileNotFound},
    {ENOTDIR, FileStatus::PathNotFound},
    {ENAMETOOLONG, FileStatus::PathNotFound},
    {ELOOP, FileStatus::PathNotFound},
    {EMFILE, FileStatus::NoFreeHandle},
    {ENFILE, FileStatus::NoFreeHandle},
    {EACCES, FileStatus::AccessDenied},
    {EPERM, FileStatus::AccessDenied},
    {EISDIR, FileStatus::AccessDenied},
    {EBADF, FileStatus::AccessDenied},
    {ETXTBSY, FileStatus::SharingViolation},
    {EBUSY, FileStatus::SharingViolation},
    {EROFS, FileStatus::WriteProtected},
    {ENXIO, FileStatus::UnknownUnit},
    {ENODEV, FileStatus::UnknownUnit},
    {ENOMEDIUM, FileStatus::DriveNotReady},
    {EMEDIUMTYPE, FileStatus::UnknownMedia},
    {EIO, FileStatus::DeviceError},
    {ENOSPC, FileStatus::NoSpace},
    {EDQUOT, FileStatus::NoSpace},
    {EFBIG, FileStatus::NoSpace},  // past the file-size limit
};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const ErrnoRow> errnoTable() {
  return kErrnoRows;
}

// Zero has no row either: it gives Other, not Ok, so call this only after a failure.
FileStatus statusFromErrno(int error) {
  for (const ErrnoRow& row : kErrnoRows) {
    if (row.error == error) return row.status;
  }
  return FileStatus::Other;
}

// The text is copied into the reason at once, as a later strerror call may overwrite its buffer.
HostStatus systemError(int error) {
  return HostStatus{statusFromErrno(error), std::strerror(error), false};
}

HostStatus refusal(FileStatus status, std::string reason) {
  return HostStatus{status, std::move(reason), false};
}

// FileLocator::walkTo passes a drive's AccessDenied on whole, which keeps `told` set; other drive
// failures are rebuilt there as UnknownUnit with `told` false.
HostStatus toldRefusal() {
  return HostStatus{FileStatus::AccessDenied, "refused to a run as root (told above)", true};
}

}  // namespace pmwarden
