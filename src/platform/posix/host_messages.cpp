#include "platform/posix/host_messages.h"

#include <syslog.h>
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

namespace {

std::string& lastTold() {
  static std::string line;
  return line;
}

}  // namespace

void tellUser(const std::string& line) {
  lastTold() = line;
  const std::string whole = "pmwarden: " + line + "\n";
  writeOut(STDERR_FILENO, whole.data(), whole.size());
}

const std::string& lastToldLine() {
  return lastTold();
}

void writeSystemLog(const std::string& line) {
  openlog("pmwarden", LOG_PID, LOG_AUTH);
  syslog(LOG_NOTICE, "%s", line.c_str());
  closelog();
}

}  // namespace pmwarden
