#include "channel/file_errors.h"

#include "base/contract.h"

namespace pmwarden {
namespace {

using E = ErrorNumber;
using S = FileStatus;

struct Row {
  FileStatus status;
  // Indexed by FileOperation: OpenForReading, OpenForWriting, Create, Reopen, OnOpenFile.
  ErrorNumber byOperation[5];
};

// A sharing or lock violation is 70 wherever it shows, and so is a write-protected medium;
// no free handle is 67 wherever it shows, also for the replacement a rewrite makes, and a
// folder with no free entry for that replacement is 61, as a full disk is; any other
// device failure has the same number for every operation. Any other status gets its
// operation's number for "any other reason": 53 when opening to read, 67 when opening,
// creating or reopening to write, 57 on an open file. (File not found when opening to write
// never reaches this table, since the channel then creates the file; its cell keeps 53.)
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
     {E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DiskFull}},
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
    {S::ReplacementUnavailable,
     {E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DeviceIoError}},
    {S::ReplacementRefused,
     {E::FileNotFound, E::TooManyFiles, E::TooManyFiles, E::TooManyFiles, E::DeviceIoError}},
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
