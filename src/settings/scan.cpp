/*
 * Reads the settings file line by line and keeps the lines without a restriction marker. Each line
 * goes through an upper-cased working copy, which is searched for the markers and released, so
 * what is stored has its letter case unchanged. A marked line is not stored but noted in the
 * state, and one that also holds an LF ends the loop early. Both ways out of the loop lead to the
 * close.
 */
#include "channel/text_channel.h"
#include "settings/restrictions.h"
#include "settings/settings_file.h"

namespace pmwarden {
namespace {

constexpr uint8_t kLf = 0x0A;

// An upper-cased copy of `line` (bytes a to z only) in the string area.
TextHandle upperCasedCopy(TextHandle line, const RunResources& run) {
  const uint16_t length = run.area.length(line);
  const TextHandle copy = run.area.allocate(length);
  if (!copy.valid()) run.end.failRun(runError(ErrorNumber::OutOfStringSpace, Site::ScanMarkerCopy));
  const uint8_t* from = run.area.data(line);
  uint8_t* to = run.area.data(copy);
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t byte = from[i];
    to[i] = (byte >= 'a' && byte <= 'z') ? static_cast<uint8_t>(byte - 0x20) : byte;
  }
  return copy;
}

bool holdsMarker(TextHandle line, const RunResources& run) {
  const TextHandle upper = upperCasedCopy(line, run);
  bool found = false;
  for (const FixedText& marker : kRestrictionMarkers) {
    if (containsMarker(run.area.data(upper), run.area.length(upper), marker.text, marker.length)) {
      found = true;
    }
  }
  run.area.release(upper);
  return found;
}

bool holdsLineFeed(TextHandle line, const RunResources& run) {
  const uint8_t* bytes = run.area.data(line);
  for (uint16_t i = 0; i < run.area.length(line); ++i) {
    if (bytes[i] == kLf) return true;
  }
  return false;
}

void storeLine(SettingsState& state, const RunResources& run) {
  const uint16_t length = run.area.length(state.currentLine);
  // A full store leaves the handle empty, so a 501st line fails by the same check as a lack of
  // string space.
  const TextHandle stored =
      state.lineCount < kLineStoreSlots ? run.area.allocate(length) : TextHandle{};
  if (!stored.valid()) run.end.failRun(runError(ErrorNumber::OutOfStringSpace, Site::ScanStore));
  __builtin_memcpy(run.area.data(stored), run.area.data(state.currentLine), length);
  state.lineStore[state.lineCount++] = stored;
}

}  // namespace

bool containsMarker(const uint8_t* line, uint16_t lineLength, const char* marker,
                    uint16_t markerLength) {
  if (lineLength < markerLength) return false;
  // The last start tried is lineLength - markerLength: a 14-byte marker in a 16-byte line is tried
  // at 0, 1 and 2.
  for (uint16_t start = 0; start + markerLength <= lineLength; ++start) {
    uint16_t matched = 0;
    while (matched < markerLength &&
           line[start + matched] == static_cast<uint8_t>(marker[matched])) {
      ++matched;
    }
    if (matched == markerLength) return true;
  }
  return false;
}

void scanSettingsFile(SettingsState& state, const RunResources& run) {
  run.channel.openForReading(kSettingsFileName, Site::ScanOpen);
  while (!run.channel.atEnd(Site::ScanAtEnd)) {
    const TextHandle line = run.channel.readLine(Site::ScanReadLine);
    // The old line is released only after the next is read, so both need room in the string area
    // at once.
    if (state.currentLine.valid()) run.area.release(state.currentLine);
    state.currentLine = line;
    if (!holdsMarker(line, run)) {
      storeLine(state, run);
    } else {
      state.restrictionsFound = true;
      if (holdsLineFeed(line, run)) {
        state.markedLineHoldsLineFeed = true;
        break;
      }
    }
  }
  run.channel.close(Site::ScanClose);
}

}  // namespace pmwarden
