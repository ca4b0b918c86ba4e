#pragma once

#include <map>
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
  // The replacement is a hidden file in the folder of the file a link at the name points to,
  // so that the link stays a link.
  FileResult beginReplacement(FileHandle target) override;
  FileStatus commitReplacement(FileHandle replacement, FileHandle target) override;
  void abandonReplacement(FileHandle replacement) override;

  // The host path a DOS name stands for, or the status that makes it unusable: a drive other
  // than C:, or a folder of the path that is missing or not a folder.
  FileStatus hostPath(const char* name, std::string& path) const;

 private:
  struct Replacement {
    std::string path;    // of the new file
    std::string target;  // the path it is to take, links followed
    std::string folder;
  };

  FileResult opened(FileResult result, const std::string& path);

  std::string root_;
  std::map<FileHandle, std::string> openPaths_;
  std::map<FileHandle, Replacement> replacements_;
};

}  // namespace pmwarden
