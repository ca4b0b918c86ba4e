// The one kind of failure of a run, and the two ends every run finishes through.
#pragma once

#include <cstdint>

#include "platform/platform.h"  // RunOutcome

namespace pmwarden {

// Every error the program raises: its name, its number and the text of its failure report.
// Adding an error is adding a row here.
#define PMWARDEN_ERRORS(ROW)                             \
  ROW(OutOfMemory, 7, "Out of memory")                   \
  ROW(OutOfStringSpace, 14, "Out of string space")       \
  ROW(DeviceFault, 25, "Device fault")                   \
  ROW(FileNotFound, 53, "File not found")                \
  ROW(DeviceIoError, 57, "Device I/O error")             \
  ROW(DiskFull, 61, "Disk full")                         \
  ROW(InputPastEndOfFile, 62, "Input past end of file")  \
  ROW(TooManyFiles, 67, "Too many files")                \
  ROW(DeviceUnavailable, 68, "Device unavailable")       \
  ROW(PermissionDenied, 70, "Permission denied")         \
  ROW(DiskNotReady, 71, "Disk not ready")                \
  ROW(DiskMediaError, 72, "Disk-media error")            \
  ROW(PathFileAccessError, 75, "Path/File access error") \
  ROW(PathNotFound, 76, "Path not found")

enum class ErrorNumber : uint8_t {
#define PMWARDEN_ERROR_NUMBER(name, number, text) name = (number),
  PMWARDEN_ERRORS(PMWARDEN_ERROR_NUMBER)
#undef PMWARDEN_ERROR_NUMBER
};

// The text of the failure report for an error number; "Unprintable error" for one without.
constexpr const char* errorText(uint8_t errorNumber) {
#define PMWARDEN_ERROR_TEXT(name, number, text) \
  if (errorNumber == (number)) return text;
  PMWARDEN_ERRORS(PMWARDEN_ERROR_TEXT)
#undef PMWARDEN_ERROR_TEXT
  return "Unprintable error";
}

// Where a failing operation was called: one offset for every call of a fallible operation in
// the run's phases. A call that runs many times reports the same site each time.
enum class Site : uint16_t {
  ScanOpen = 0x00A7,
  ScanAtEnd = 0x00B4,
  ScanReadLine = 0x00C1,
  ScanMarkerCopy = 0x00D9,
  ScanStore = 0x00F2,
  ScanClose = 0x0110,
  TrimBlankTest = 0x0143,
  RewriteOpen = 0x0187,
  RewriteLine = 0x01A0,
  RewriteBlockLine = 0x01BE,
  RewriteClose = 0x01D3,
};

// The base of every site in the report; the same for the whole run.
inline constexpr uint16_t kSiteBase = 0x1E5C;

struct RunError {
  uint8_t errorNumber;
  Site site;
};

inline constexpr RunError runError(ErrorNumber number, Site site) {
  return RunError{static_cast<uint8_t>(number), site};
}

// The two ways a run ends. Neither returns.
class RunEnd {
 public:
  // The normal end: closes the channel if open, lets the host tell the outcome, exits with 0.
  [[noreturn]] void endRun(RunOutcome outcome) {
    endNormally(outcome);
    __builtin_trap();
  }
  // The failure end: the report, closing the channel, the closing prompt, exit with 255.
  [[noreturn]] void failRun(RunError error) {
    endWithFailure(error);
    __builtin_trap();
  }

 protected:
  ~RunEnd() = default;

 private:
  // Implementations end the process and never return.
  virtual void endNormally(RunOutcome outcome) = 0;
  virtual void endWithFailure(RunError error) = 0;
};

}  // namespace pmwarden
