/*
 * Turns raw answers of DOS and the BIOS into statuses, due times and cursor moves. The failure
 * functions keep nothing between calls, while TickWindow and TextCursor do. The cursor therefore
 * needs start() first, then beforeChar() and afterChar() around each character.
 */
#include "platform/dos/dos_decisions.h"

namespace pmwarden::dos {

FileStatus statusOfFailure(const FailedCall& call) {
  // Looked at first, so a sharing or lock violation wins even when a device failure was noted in
  // the same call.
  if (call.extendedError == 0x20 || call.extendedError == 0x21) {
    return FileStatus::SharingViolation;
  }
  if (call.deviceFailure) {
    switch (call.deviceFailureCode) {
      case 0x00:
        return FileStatus::WriteProtected;
      case 0x01:
        return FileStatus::UnknownUnit;
      case 0x02:
        return FileStatus::DriveNotReady;
      case 0x07:
        return FileStatus::UnknownMedia;
      case 0x0A:
        return FileStatus::WriteFault;
      default:
        return FileStatus::DeviceError;
    }
  }
  switch (call.code) {
    case 0x02:
      return FileStatus::FileNotFound;
    case 0x03:
      return FileStatus::PathNotFound;
    case 0x04:
      return FileStatus::NoFreeHandle;
    case 0x05:
    case 0x06:
    case 0x0C:
      return FileStatus::AccessDenied;
    case 0x13:
      return FileStatus::WriteProtected;
    case 0x15:
      return FileStatus::DriveNotReady;
    case 0x1F:
    case 0x53:
      return FileStatus::DeviceError;
    default:
      return FileStatus::Other;
  }
}

bool isARefusalOnly(const FailedCall& call) {
  const uint16_t code = call.code;
  const bool notOffered = code == 0x01 || code == 0x32;
  const bool noFolder = code == 0x02 || code == 0x03;
  return !call.deviceFailure && (notOffered || noFolder);
}

bool asksForUsage(const char* tail) {
  while (*tail == ' ' || *tail == '\t') ++tail;
  // The tests stop at the first mismatch, so nothing past the closing zero is read. "/?x" does not
  // count.
  return tail[0] == '/' && tail[1] == '?' && (tail[2] == '\0' || tail[2] == ' ' || tail[2] == '\t');
}

bool TickWindow::isDue(uint16_t poll, uint32_t now) {
  if (!started_) {
    start_ = now;
    started_ = true;
  }
  // A window of 2000 ms is 36 ticks, so poll 10000 is due after 18 ticks and the last, 19999,
  // after 35.
  const uint32_t due = ticks_ * poll / uint32_t{kPollsInWindow};
  // A start 10 ticks before midnight and a count of 5 now give 15 elapsed ticks.
  const uint32_t elapsed = now >= start_ ? now - start_ : now + kTicksPerDay - start_;
  return elapsed >= due;
}

bool TextCursor::start(uint8_t columnsByte, uint8_t lastRowByte, uint8_t row, uint8_t column) {
  columns_ = columnsByte != 0 ? columnsByte : 80;
  // With a last row of 24 the text area ends at row 23; row 24 is the kept one.
  lastTextRow_ = static_cast<uint8_t>((lastRowByte != 0 ? lastRowByte : 24) - 1);
  row_ = row;
  column_ = column;
  wrapPending_ = false;
  if (row_ <= lastTextRow_) return false;
  row_ = lastTextRow_;
  return true;
}

TextCursor::BeforeChar TextCursor::beforeChar() {
  if (!wrapPending_) return BeforeChar{false, false};
  wrapPending_ = false;
  column_ = 0;
  // On the last text row the row number stays, because the text moves up instead.
  const bool scroll = row_ == lastTextRow_;
  if (!scroll) ++row_;
  return BeforeChar{scroll, true};
}

bool TextCursor::afterChar() {
  if (column_ + 1 < columns_) {
    ++column_;
    return true;
  }
  wrapPending_ = true;
  return false;
}

}  // namespace pmwarden::dos
