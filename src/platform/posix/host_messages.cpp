/*
 * Turns arbitrary bytes into text that stays on one line, and sends lines to standard error and
 * the system log. printable() escapes text for reading, shellQuoted() for pasting into a shell.
 * Neither is applied by tellUser() or writeSystemLog(), so text from outside has to be escaped
 * before it is passed in.
 */
#include "platform/posix/host_messages.h"

#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/output.h"

namespace pmwarden {

std::string printable(std::string_view text) {
  constexpr char kDigits[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    // char may be signed: uncast, byte E9h would be negative and index kDigits out of range.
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

bool needsNoQuotes(char c) {
  // strchr also finds the string's own terminator, so a NUL byte has to be ruled out first.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("/._-+,:@%", c) != nullptr);
}

bool isPrintable(char c) {
  return c >= 0x20 && c <= 0x7E;
}

// A byte outside 20h to 7Eh as an escape of $'…'.
std::string escaped(unsigned char byte) {
  if (byte == '\n') return "\\n";
  if (byte == '\t') return "\\t";
  // Always three digits, so that a digit following in the name is not read as part of the escape:
  // E9h becomes \351.
  std::string octal = "\\";
  octal += static_cast<char>('0' + (byte >> 6));
  octal += static_cast<char>('0' + ((byte >> 3) & 7));
  octal += static_cast<char>('0' + (byte & 7));
  return octal;
}

}  // namespace

std::string shellQuoted(std::string_view path) {
  if (!path.empty() && std::all_of(path.begin(), path.end(), needsNoQuotes)) {
    return std::string(path);
  }
  enum class Quote { None, Plain, Escapes } open = Quote::None;
  std::string shown;
  // Switches quoting style, closing the open quote first. For a'b the pieces are 'a, then ' and
  // \', then 'b and the final ', which gives 'a'\''b'.
  const auto enter = [&](Quote wanted) {
    if (open == wanted) return;
    if (open != Quote::None) shown += '\'';
    if (wanted != Quote::None) shown += wanted == Quote::Escapes ? "$'" : "'";
    open = wanted;
  };
  for (const char c : path) {
    if (!isPrintable(c)) {
      enter(Quote::Escapes);
      shown += escaped(static_cast<unsigned char>(c));
    } else if (c == '\'') {
      enter(Quote::None);
      shown += "\\'";
    } else {
      enter(Quote::Plain);
      shown += c;
    }
  }
  if (open == Quote::None && shown.empty()) shown += "''";
  if (open != Quote::None) shown += '\'';
  return shown;
}

void tellUser(const std::string& line) {
  lastTold() = line;
  const std::string whole = "pmwarden: " + line + "\n";
  writeOut(STDERR_FILENO, whole.data(), whole.size());
}

// The reference is to the stored line itself, so the next tellUser() changes what it shows.
const std::string& lastToldLine() {
  return lastTold();
}

void writeSystemLog(const std::string& line) {
  openlog("pmwarden", LOG_PID, LOG_AUTH);
  syslog(LOG_NOTICE, "%s", line.c_str());
  closelog();
}

}  // namespace pmwarden
