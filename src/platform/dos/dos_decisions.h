// What the DOS host makes of the answers of DOS and the BIOS, as plain functions: freestanding
// and free of any DOS call, so that the host build tests them too.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pmwarden::dos {

// What DOS said of a failed call: the code in AX, the extended error of function 59h, and the
// device failure the INT 24h handler met during the call, if any.
struct FailedCall {
  uint16_t code = 0;
  uint16_t extendedError = 0;
  bool deviceFailure = false;
  uint8_t deviceFailureCode = 0;  // the low byte of DI the handler was given
};

// The status of a failed file service: a sharing or lock violation first, then the device
// failure, then the code; Other for a code of no meaning here.
FileStatus statusOfFailure(const FailedCall& call);

// Whether DOS says the disk is full: FreeDOS's 1Ch, or 27h, as the code or the extended error.
inline bool saysTheDiskIsFull(const FailedCall& call) {
  const auto full = [](uint16_t code) { return code == 0x1C || code == 0x27; };
  return full(call.code) || full(call.extendedError);
}

// The status of a failed create (3Ch) of a file that is not there: a want of a folder entry
// where DOS refuses access (MS-DOS's answer for a full folder), or where it says the disk is
// full and `freeClusters()` (function 36h, asked only then) finds no free cluster either, so
// that the folder cannot grow; otherwise as statusOfFailure. A failing disk is never a want of
// an entry.
template <typename FreeClusters>
FileStatus statusOfFailedCreate(const FailedCall& call, FreeClusters freeClusters) {
  const FileStatus status = statusOfFailure(call);
  if (status == FileStatus::AccessDenied) return FileStatus::DirectoryFull;
  if (status == FileStatus::Other && saysTheDiskIsFull(call) && freeClusters() == 0) {
    return FileStatus::DirectoryFull;
  }
  return status;
}

// Whether a failed create of the replacement (5Bh) in the folder of an open file is a refusal
// only: the call not offered on the drive (01h, 32h) or no folder found (02h, 03h), with no
// device failure.
bool isARefusalOnly(const FailedCall& call);

// The status of a failed create of the replacement: ReplacementRefused for a refusal only;
// otherwise as statusOfFailedCreate.
template <typename FreeClusters>
FileStatus statusOfFailedReplacementCreate(const FailedCall& call, FreeClusters freeClusters) {
  if (isARefusalOnly(call)) return FileStatus::ReplacementRefused;
  return statusOfFailedCreate(call, freeClusters);
}

// Whether the command tail (the text after the program's name, as DOS keeps it in the PSP)
// asks for the usage: its first word is /?. Any other word asks nothing.
bool asksForUsage(const char* tail);

// What PMWARDEN /? writes to standard output, in lines of at most 79 columns.
inline constexpr char kUsage[] =
    "Locks or unlocks Program Manager (\\WINDOWS\\PROGMAN.INI of the current drive).\r\n"
    "\r\n"
    "PMWARDEN\r\n"
    "\r\n"
    "Hold Ctrl or Alt while the 40 dots are shown to unlock; otherwise it locks.\r\n"
    "SET PMWARDEN_WINDOW_MS=0..60000 sets how long the dots take (default 2000 ms).\r\n"
    "ERRORLEVEL 0: done; 255: failed, and the report line above the prompt says why.\r\n";

// The BIOS tick count at 0040:006C goes back to 0 after this many ticks, at midnight.
inline constexpr uint32_t kTicksPerDay = 0x1800B0;

// The window's 20,000 polls spread over the BIOS ticks (18.2 a second): poll k is due k/20000
// of the window after the first poll. A window of 0 ticks has every poll due at once.
class TickWindow {
 public:
  // The window's length in ticks, rounded to the nearest.
  void setLength(uint16_t windowMs) { ticks_ = (uint32_t{windowMs} * 182 + 5000) / 10000; }
  bool instant() const { return ticks_ == 0; }
  // Whether `poll` is due at the tick count `now`; the first call starts the window. The count
  // may have gone back to 0 at midnight since the start.
  bool isDue(uint16_t poll, uint32_t now);

 private:
  uint32_t ticks_ = 0;
  uint32_t start_ = 0;
  bool started_ = false;
};

// The cursor of the dots on a text screen whose bottom row is kept: the rows above it scroll,
// and a character in the last column leaves the cursor there until the next character, which
// goes to the start of the next row.
class TextCursor {
 public:
  // From the BIOS data area: the columns (0 on an old BIOS: 80) and the last row (0 before
  // the EGA: 24), and the cursor where the BIOS has it. Returns true when the cursor stands on
  // the kept row or below: the text area must scroll once, and the cursor goes to its last
  // row.
  bool start(uint8_t columnsByte, uint8_t lastRowByte, uint8_t row, uint8_t column);

  // What comes before a character is written at the cursor.
  struct BeforeChar {
    bool scroll;  // the text area scrolls one row
    bool place;   // the cursor moves to row(), column()
  };
  BeforeChar beforeChar();
  // After a character is written at the cursor: true when the cursor moves on to row(),
  // column(); false when it stays in the last column.
  bool afterChar();

  uint8_t row() const { return row_; }
  uint8_t column() const { return column_; }
  uint8_t columns() const { return columns_; }
  uint8_t lastTextRow() const { return lastTextRow_; }

 private:
  bool wrapPending_ = false;
  uint8_t columns_ = 80;
  uint8_t lastTextRow_ = 23;
  uint8_t row_ = 0;
  uint8_t column_ = 0;
};

}  // namespace pmwarden::dos
