#pragma once

#include "platform/platform.h"

namespace pmwarden {

// The one mapping from a host error code to the status the program's file services report.
FileStatus statusFromErrno(int error);

}  // namespace pmwarden
