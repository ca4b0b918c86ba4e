#include "platform/posix/host_messages.h"

#include <unistd.h>

#include "platform/posix/output.h"

namespace pmwarden {

std::string printable(std::string_view text) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte > 0x7E) {
      shown += "\\x";
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

void tellUser(const std::string& line) {
  const std::string whole = "pmwarden: " + line + "\n";
  writeOut(STDERR_FILENO, whole.data(), whole.size());
}

}  // namespace pmwarden
