// How a failed file service becomes an error number: the one table for every operation of
// the channel.
#pragma once

#include "base/run_error.h"
#include "platform/platform.h"

namespace pmwarden {

enum class FileOperation : uint8_t {
  OpenForReading,
  OpenForWriting,
  Create,      // creating a missing file before writing it
  Reopen,      // opening the file just created
  OnOpenFile,  // a request on an open file: read, write, close; making and committing a
               // replacement of it
};

// REQUIRES: status is not FileStatus::Ok.
ErrorNumber errorNumberFor(FileStatus status, FileOperation operation);

}  // namespace pmwarden
