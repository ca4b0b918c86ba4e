#pragma once

#include <string>

#include "platform/platform.h"

namespace pmwarden {

// Drive C: is a folder of the host. A DOS name's parts are looked up in it without regard to
// ASCII letter case: an exact upper-case match first, then the first match in byte order,
// and when nothing matches, the upper-case name itself.
class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(std::string driveRoot) : root_(std::move(driveRoot)) {}

  char currentDrive() override { return 'C'; }
  bool driveExists(char drive) override;
  FileResult openExisting(const char* name, Access access) override;
  FileResult create(const char* name) override;
  FileResult read(FileHandle file, uint8_t* buffer, uint16_t capacity) override;
  FileResult write(FileHandle file, const uint8_t* bytes, uint16_t count) override;
  FileStatus close(FileHandle file) override;

  // The host path a DOS name stands for, or the status that makes it unusable: a drive other
  // than C:, or a folder of the path that is missing or not a folder.
  FileStatus hostPath(const char* name, std::string& path) const;

 private:
  std::string root_;
};

}  // namespace pmwarden
