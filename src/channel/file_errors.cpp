#include "channel/file_errors.h"

#include "base/contract.h"

namespace pmwarden {
namespace {

using E = ErrorNumber;
using S = FileStatus;

struct Row {
  FileStatus status;
  // Indexed by FileOperation: OpenForReading, OpenForWriting, Create, Reopen, Transfer.
  ErrorNumber byOperation[5];
};

// A sharing or lock violation is 70 wherever it shows; a device failure has the same number
// for every operation. No free handle is 67 wherever it shows, also for the replacement that
// a rewrite makes. Cells that cannot arise hold the number of a device failure.
constexpr Row kRows[] = {
    {S::FileNotFound,
     {E::FileNotFound, E::FileNotFound, E::TooManyFiles, E::FileNotFound, E::DeviceIoError}},
    {S::PathNotFound,
     {E::PathNotFound, E::PathNotFound, E::TooManyFiles, E::TooManyFiles, E::DeviceIoError}},
    {S::NoFreeHandle,
     {E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles}},
    {S::AccessDenied,
     {E::PathFileAccessError, E::PathFileAccessError, E::PathFileAccessError,
      E::PathFileAccessError, E::PathFileAccessError}},
    {S::SharingViolation,
     {E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied,
      E::PermissionDenied}},
    {S::DirectoryFull,
     {E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DeviceIoError}},
    {S::WriteProtected,
     {E::PermissionDenied, E::PermissionDenied, E::PermissionDenied, E::PermissionDenied,
      E::PermissionDenied}},
    {S::UnknownUnit,
     {E::DeviceUnavailable, E::DeviceUnavailable, E::DeviceUnavailable, E::DeviceUnavailable,
      E::DeviceUnavailable}},
    {S::DriveNotReady,
     {E::DiskNotReady, E::DiskNotReady, E::DiskNotReady, E::DiskNotReady, E::DiskNotReady}},
    {S::UnknownMedia,
     {E::DiskMediaError, E::DiskMediaError, E::DiskMediaError, E::DiskMediaError,
      E::DiskMediaError}},
    {S::WriteFault,
     {E::DeviceFault, E::DeviceFault, E::DeviceFault, E::DeviceFault, E::DeviceFault}},
    {S::DeviceError,
     {E::DeviceIoError, E::DeviceIoError, E::DeviceIoError, E::DeviceIoError, E::DeviceIoError}},
    {S::NoSpace, {E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DiskFull}},
    {S::Other,
     {E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DeviceIoError}},
};

}  // namespace

ErrorNumber errorNumberFor(FileStatus status, FileOperation operation) {
  PMWARDEN_REQUIRE(status != FileStatus::Ok);
  for (const Row& row : kRows) {
    if (row.status == status) return row.byOperation[static_cast<uint8_t>(operation)];
  }
  return ErrorNumber::DeviceIoError;
}

}  // namespace pmwarden
