#pragma once

#include <string>

#include "platform/platform.h"

namespace pmwarden {

// No key is ever held.
class NoKeyboard final : public Keyboard {
 public:
  uint8_t readShiftState() override { return 0; }
};

// The shift state is the first byte of a file, read afresh at every poll; an empty file is 0.
// Write the file in place (the same file, not a new one renamed over it) to change the state
// during a run.
class KeyFileKeyboard final : public Keyboard {
 public:
  ~KeyFileKeyboard();
  // Opens the file; false with a one-line reason in `problem` when it is not a regular file or
  // cannot be opened. With `root` (a run as root), that reason is the same whatever the path.
  bool open(const std::string& path, bool root, std::string& problem);
  // A read that fails counts as nothing held, from then on. On a file system that may never
  // answer, a read that does not end ends the run (see StallGuard).
  uint8_t readShiftState() override;

 private:
  int fd_ = -1;
  bool mayStall_ = false;
};

}  // namespace pmwarden
