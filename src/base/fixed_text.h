// A text fixed in the program: its bytes and their count, without the terminating NUL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pmwarden {

struct FixedText {
  template <size_t N>
  constexpr FixedText(const char (&literal)[N])
      : text(literal), length(static_cast<uint16_t>(N - 1)) {}
  const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(text); }
  const char* text;
  uint16_t length;
};

}  // namespace pmwarden
