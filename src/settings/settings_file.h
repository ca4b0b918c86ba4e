// The Program Manager's settings file and the three phases that work on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/run_state.h"

namespace pmwarden {

// A fixed text of the program: its bytes and their count, without the terminating NUL.
struct FixedText {
  template <size_t N>
  constexpr FixedText(const char (&literal)[N])
      : text(literal), length(static_cast<uint16_t>(N - 1)) {}
  const char* text;
  uint16_t length;
};

// Always opened from the root of the current drive.
inline constexpr char kSettingsFileName[] = "\\windows\\progman.ini";

// Reads the settings file to its end and closes it. Every line that holds a restriction
// marker in its upper-cased form is dropped and sets restrictionsFound; every other line is
// appended to the line store unchanged. A dropped line that holds an LF byte sets
// markedLineHoldsLineFeed and ends the scan there, the file closed.
// Fails with 14 when a text does not fit in the string area or a 501st line is to be kept.
void scanSettingsFile(RunState& state, const RunResources& run);

// Lowers lineCount past the blank lines (empty, or spaces only) that end the line store.
// Fails with 14 when the working copy of the blank test does not fit in the string area.
void trimTrailingBlankLines(RunState& state, const RunResources& run);

// Replaces the settings file with lines 1 to lineCount, each followed by CR LF, and, for
// Lock, the restriction block.
void rewriteSettingsFile(const RunState& state, const RunResources& run);

// Exposed for the tests: whether `marker` occurs in `line` at any position.
bool containsMarker(const uint8_t* line, uint16_t lineLength, const char* marker,
                    uint16_t markerLength);

}  // namespace pmwarden
