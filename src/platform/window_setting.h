// PMWARDEN_WINDOW_MS, the one setting both hosts read: how long the 40 dots take. Freestanding,
// for the DOS build as for the POSIX one.
#pragma once

#include <cstdint>

namespace pmwarden::window_setting {

inline constexpr const char* kName = "PMWARDEN_WINDOW_MS";
inline constexpr uint16_t kDefaultMs = 2000;
inline constexpr uint16_t kLongestMs = 60000;
// What the Linux host's refusal of a bad value says after `PMWARDEN_WINDOW_MS is "value"`.
inline constexpr const char* kRule =
    "\"; it takes a whole number of milliseconds from 0 to 60000 (default 2000)";
// PMWARDEN.COM's refusal of a bad value: one line, in the voice of DOS.
inline constexpr char kDosRefusal[] =
    "Invalid PMWARDEN_WINDOW_MS: give a number of milliseconds from 0 to 60000\r\n";

// A whole number of decimal digits (leading zeros allowed), no sign, no spaces, at most
// kLongestMs; false for anything else, `ms` then undefined.
inline bool parse(const char* text, uint16_t& ms) {
  if (*text == '\0') return false;
  uint32_t value = 0;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
    value = value * 10 + static_cast<uint32_t>(*text - '0');
    if (value > kLongestMs) return false;
  }
  ms = static_cast<uint16_t>(value);
  return true;
}

}  // namespace pmwarden::window_setting
