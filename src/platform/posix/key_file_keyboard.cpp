/*
 * Takes the shift state from the first byte of a file that open() leaves open between polls. A
 * failed read closes the file and makes fd_ negative, after which every read gives 0.
 */
#include "platform/posix/key_file_keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pmwarden {

KeyFileKeyboard::~KeyFileKeyboard() {
  if (fd_ >= 0) ::close(fd_);
}

bool KeyFileKeyboard::open(const std::string& path, std::string& problem) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd_ < 0) {
    problem = "PMWARDEN_KEYS names " + path + ", which cannot be opened (" + std::strerror(errno) +
              "); it takes auto, none, or the path of a key file";
    return false;
  }
  return true;
}

uint8_t KeyFileKeyboard::readShiftState() {
  if (fd_ < 0) return 0;
  uint8_t state = 0;
  ssize_t got;
  do {
    // Reading at offset 0 leaves no file position to rewind between polls.
    got = pread(fd_, &state, 1, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    ::close(fd_);
    fd_ = -1;
    return 0;
  }
  return got == 1 ? state : 0;
}

}  // namespace pmwarden
