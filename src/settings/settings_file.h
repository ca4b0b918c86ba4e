// The Program Manager's settings file and the three phases that work on it.
#pragma once

#include <cstdint>

#include "base/string_area.h"

namespace pmwarden {

inline constexpr uint16_t kLineStoreSlots = 500;

// What the scan learns of the settings file, and what the trim and the rewrite work on.
struct SettingsState {
  // Set to true by the scan when a line with a restriction marker was dropped; a run sets it
  // back to false before each scan.
  bool restrictionsFound = false;
  // Set by the scan when a dropped line holds an LF byte: such a file was stored with LF line
  // ends, its marker line holds other lines too, and a rewrite would lose them.
  bool markedLineHoldsLineFeed = false;
  // lineStore[0 .. lineCount-1] are the kept lines in file order, without their line ends.
  TextHandle lineStore[kLineStoreSlots];
  uint16_t lineCount = 0;
  // The scan's last line, stored or not; held in the string area until the run ends.
  TextHandle currentLine;
};

// The run's shared resources that the phases work with.
class TextChannel;
class RunEnd;
struct RunResources {
  StringArea& area;
  TextChannel& channel;
  RunEnd& end;
};

// Always opened from the root of the current drive.
inline constexpr char kSettingsFileName[] = "\\windows\\progman.ini";

// Reads the settings file to its end and closes it. Every line that holds a restriction
// marker in its upper-cased form is dropped and sets restrictionsFound; every other line is
// appended to the line store unchanged. A dropped line that holds an LF byte sets
// markedLineHoldsLineFeed and ends the scan there, the file closed.
// Fails with 14 when a text does not fit in the string area or a 501st line is to be kept.
void scanSettingsFile(SettingsState& state, const RunResources& run);

// Lowers lineCount past the blank lines (empty, or spaces only) that end the line store.
// Fails with 14 when the working copy of the blank test does not fit in the string area.
void trimTrailingBlankLines(SettingsState& state, const RunResources& run);

// Replaces the settings file with lines 1 to lineCount, each followed by CR LF, and, with
// `addRestrictionBlock` (a Lock), the restriction block.
void rewriteSettingsFile(const SettingsState& state, bool addRestrictionBlock,
                         const RunResources& run);

// Exposed for the tests: whether `marker` occurs in `line` at any position.
bool containsMarker(const uint8_t* line, uint16_t lineLength, const char* marker,
                    uint16_t markerLength);

}  // namespace pmwarden
