// What a step of the file layer came to, with its reason: the one table that maps a host error
// code onto the status the program's file services report.
#pragma once

#include <span>
#include <string>

#include "platform/platform.h"

namespace pmwarden {

// The one mapping from a host error code to the status the program's file services report:
// the row of `error` in errnoTable(), Other for a code without one.
FileStatus statusFromErrno(int error);

struct ErrnoRow {
  int error;
  FileStatus status;
};
// Every host error code the program knows, each once, with the status it stands for.
std::span<const ErrnoRow> errnoTable();

// Ok, or the status a step failed with and why, in words for the person: the system's text
// for its error code, or the file layer's own. The reason travels with the status, so that
// nothing reads errno after the call that set it.
struct HostStatus {
  FileStatus status = FileStatus::Ok;
  std::string reason;
  bool told = false;  // a line on standard error has said why already

  bool ok() const { return status == FileStatus::Ok; }
};

// The status of a system call that failed with `error`, which the caller took from errno at
// once.
HostStatus systemError(int error);
// A failure in the file layer's own words.
HostStatus refusal(FileStatus status, std::string reason);
// A refusal of a run as root that a line on standard error has explained.
HostStatus toldRefusal();

}  // namespace pmwarden
