// The state of one run, handed to each phase. Nothing of it outlives the run.
#pragma once

#include <cstdint>

#include "driver/string_area.h"

namespace pmwarden {

enum class LockRequest : uint8_t { Lock, Unlock };

inline constexpr uint16_t kLineStoreSlots = 500;

struct RunState {
  // Only the sampling window changes it, and only from Lock to Unlock.
  LockRequest lockRequest = LockRequest::Lock;
  // Only the scan sets it, and only to true: a line with a restriction marker was dropped.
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

}  // namespace pmwarden
