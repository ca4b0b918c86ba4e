// The one kind of failure of a run, and the two ends every run finishes through.
#pragma once

#include <cstdint>

namespace pmwarden {

// Error numbers the program raises. The texts belong to the failure report.
enum class ErrorNumber : uint8_t {
  OutOfMemory = 7,
  OutOfStringSpace = 14,
  DeviceFault = 25,
  FileNotFound = 53,
  DeviceIoError = 57,
  DiskFull = 61,
  InputPastEndOfFile = 62,
  TooManyFiles = 67,
  DeviceUnavailable = 68,
  PermissionDenied = 70,
  DiskNotReady = 71,
  DiskMediaError = 72,
  PathFileAccessError = 75,
  PathNotFound = 76,
};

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
  // The normal end: closes the channel if open, exits with 0, writes nothing.
  [[noreturn]] void endRun() {
    endNormally();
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
  virtual void endNormally() = 0;
  virtual void endWithFailure(RunError error) = 0;
};

}  // namespace pmwarden
