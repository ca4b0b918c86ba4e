/*
 * Finds the login cookie for a display in two independent steps: readX11AuthorityFile() loads the
 * bytes of the file the environment points to, and findX11Cookie() walks them record by record. A
 * record is a 16-bit family followed by four counted strings: address, display number, name and
 * data. RecordReader keeps the position and checks each count against the bytes left, so a damaged
 * count ends the search instead of reading past the end.
 */
#include "platform/posix/keyboard/x11_authority.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/posix/posix_calls.h"

namespace pmwarden {
namespace {

constexpr off_t kLargestFile = 1 << 20;

// Reads a big-endian 16-bit count and that many bytes; false at the end of the bytes.
class RecordReader {
 public:
  explicit RecordReader(const std::string& bytes) : bytes_(bytes) {}
  bool atEnd() const { return at_ == bytes_.size(); }
  bool number(uint16_t& value) {
    // at_ never passes the size, so this subtraction cannot wrap.
    if (bytes_.size() - at_ < 2) return false;
    // The bytes 0x01 0x00 give 256, the local family; the uint8_t casts keep bytes from 0x80 up
    // from being sign-extended.
    value = static_cast<uint16_t>(static_cast<uint8_t>(bytes_[at_]) << 8 |
                                  static_cast<uint8_t>(bytes_[at_ + 1]));
    at_ += 2;
    return true;
  }
  bool text(std::string& value) {
    uint16_t size = 0;
    if (!number(size) || bytes_.size() - at_ < size) return false;
    value.assign(bytes_, at_, size);
    at_ += size;
    return true;
  }

 private:
  // Not a copy: the string must outlive the reader.
  const std::string& bytes_;
  size_t at_ = 0;
};

}  // namespace

std::optional<X11Cookie> findX11Cookie(const std::string& file, uint16_t family,
                                       const std::string& address, const std::string& number) {
  RecordReader reader(file);
  while (!reader.atEnd()) {
    uint16_t entryFamily = 0;
    std::string entryAddress;
    std::string entryNumber;
    X11Cookie cookie;
    if (!reader.number(entryFamily) || !reader.text(entryAddress) || !reader.text(entryNumber) ||
        !reader.text(cookie.name) || !reader.text(cookie.data)) {
      return std::nullopt;
    }
    const bool forAddress =
        entryFamily == kX11FamilyWild || (entryFamily == family && entryAddress == address);
    const bool forDisplay = entryNumber.empty() || entryNumber == number;
    if (forAddress && forDisplay && cookie.name == "MIT-MAGIC-COOKIE-1") return cookie;
  }
  return std::nullopt;
}

std::optional<std::string> readX11AuthorityFile() {
  std::string path;
  if (const char* named = std::getenv("XAUTHORITY"); named != nullptr && *named != '\0') {
    path = named;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    path = std::string(home) + "/.Xauthority";
  } else {
    return std::nullopt;
  }
  const UniqueFd fd(
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  // Checked on the open descriptor, so the file that passes is the one read even if the path is
  // replaced meanwhile.
  struct stat status {};
  if (!fd.valid() || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_size > kLargestFile) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(status.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t done =
        retryOnEintr([&] { return ::read(fd.get(), bytes.data() + got, bytes.size() - got); });
    if (done <= 0) break;
    got += static_cast<size_t>(done);
  }
  // A file that shrank or failed midway keeps just the bytes that arrived.
  bytes.resize(got);
  return bytes;
}

}  // namespace pmwarden
