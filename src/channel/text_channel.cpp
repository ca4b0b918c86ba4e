/*
 * Opens a text file for reading on the current drive, hands out its lines as texts of the string
 * area, and closes a file opened either way. Bytes come through takeByte(), which refills the
 * block's buffer and lets its caller step back one byte. readLine() collects them in the work
 * area, which spills into a gathered text whenever it is full, and finishLine() copies the result
 * out. The handle, block and position also serve writing, so one file is open at a time.
 */
#include "channel/text_channel.h"

#include "base/contract.h"
#include "channel/file_errors.h"

namespace pmwarden {
namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kNul = 0x00;
constexpr uint8_t kEndOfData = 0x1A;

static_assert(StringArea::costOf(TextChannel::kBlockBytes) == 566);

}  // namespace

void TextChannel::fail(ErrorNumber number, Site site) {
  end_.failRun(runError(number, site));
}

void TextChannel::releaseFile() {
  area_.release(block_);
  block_ = TextHandle{};
  state_ = State::Closed;
  destination_ = Destination::None;
}

void TextChannel::releaseWithoutWriting() {
  // Must come before releaseFile(), which resets the destination that replacing() tests.
  if (replacing()) files_.abandonReplacement(replacement_);
  files_.close(handle_);
  releaseFile();
}

void TextChannel::closeAndFail(ErrorNumber number, Site site) {
  releaseWithoutWriting();
  fail(number, site);
}

void TextChannel::resolveName(const char* name, char (&full)[kNameCapacity],
                              FileOperation operation, Site site) {
  const char drive = files_.currentDrive();
  const FileStatus there = files_.checkDrive(drive);
  if (there != FileStatus::Ok) fail(errorNumberFor(there, operation), site);
  fullName(drive, name, full);
}

void TextChannel::fullName(char drive, const char* name, char (&full)[kNameCapacity]) {
  full[0] = drive;
  full[1] = ':';
  uint16_t length = 2;
  // Stops at 79 characters so that the terminating NUL still fits; drive C and \a.bas give
  // C:\A.BAS.
  for (; *name != '\0' && length + 1 < kNameCapacity; ++name) {
    const char c = *name;
    full[length++] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c;
  }
  full[length] = '\0';
}

void TextChannel::takeBlock(FileHandle file, State state, Site site) {
  handle_ = file;
  block_ = area_.allocate(kBlockBytes);
  if (!block_.valid()) {
    // state_ is still Closed here, so closeIfOpen() would not release this handle later.
    files_.close(file);
    fail(ErrorNumber::OutOfMemory, site);
  }
  state_ = state;
  position_ = 0;
}

void TextChannel::openForReading(const char* name, Site site) {
  PMWARDEN_REQUIRE(state_ == State::Closed);
  char full[kNameCapacity];
  resolveName(name, full, FileOperation::OpenForReading, site);
  const FileResult opened = files_.openExisting(full, Access::Read);
  if (opened.status != FileStatus::Ok) {
    fail(errorNumberFor(opened.status, FileOperation::OpenForReading), site);
  }
  takeBlock(opened.value, State::Reading, site);
  // Equal to position_, which makes the first takeByte() read from the file.
  validCount_ = 0;
  endSeen_ = false;
}

int TextChannel::takeByte(Site site) {
  if (endSeen_) return kNoByte;
  if (position_ == validCount_) {
    const FileResult got = files_.read(handle_, buffer(), kBufferBytes);
    if (got.status != FileStatus::Ok)
      fail(errorNumberFor(got.status, FileOperation::OnOpenFile), site);
    if (got.value == 0) {
      endSeen_ = true;
      return kNoByte;
    }
    validCount_ = got.value < kBufferBytes ? got.value : kBufferBytes;
    position_ = 0;
  }
  const uint8_t byte = buffer()[position_++];
  if (byte == kEndOfData) {
    // The 1Ah stays unread and endSeen_ is kept, so every later call reports the end without
    // another read.
    putBack();
    endSeen_ = true;
    return kNoByte;
  }
  return byte;
}

bool TextChannel::atEnd(Site site) {
  PMWARDEN_REQUIRE(state_ == State::Reading);
  if (takeByte(site) == kNoByte) return true;
  // Safe even right after a refill: takeByte() has just moved the position to at least 1.
  putBack();
  return false;
}

// Appends the work area to the gathered text. The first 255 bytes make a text of 256, the next 255
// grow it to 511.
void TextChannel::moveWorkAreaToGathered(Site site) {
  const uint16_t length = static_cast<uint16_t>(gatheredLength_ + workCount_);
  const uint16_t textLength = static_cast<uint16_t>(length + 1);
  if (!gathered_.valid()) {
    gathered_ = area_.allocate(textLength);
    if (!gathered_.valid()) fail(ErrorNumber::OutOfStringSpace, site);
  } else if (!area_.grow(gathered_, textLength)) {
    fail(ErrorNumber::OutOfStringSpace, site);
  }
  // The finished line is copied out once more and is at least this long: fail now rather
  // than after reading on.
  if (area_.freeSpace() < StringArea::costOf(length)) fail(ErrorNumber::OutOfStringSpace, site);
  __builtin_memcpy(area_.data(gathered_) + gatheredLength_, workArea_, workCount_);
  gatheredLength_ = length;
  workCount_ = 0;
}

void TextChannel::appendToLine(uint8_t byte, Site site) {
  workArea_[workCount_++] = byte;
  // Emptied as soon as it is full, so the next byte always has a place.
  if (workCount_ == kWorkAreaBytes) moveWorkAreaToGathered(site);
}

TextHandle TextChannel::finishLine(Site site) {
  const bool gathered = gathered_.valid();
  // A line of exactly 255 bytes has already been moved, leaving nothing to add here.
  if (gathered && workCount_ != 0) moveWorkAreaToGathered(site);
  const uint16_t length = gathered ? gatheredLength_ : workCount_;
  const TextHandle line = area_.allocate(length);
  if (!line.valid()) fail(ErrorNumber::OutOfStringSpace, site);
  const uint8_t* from = gathered ? area_.data(gathered_) : workArea_;
  __builtin_memcpy(area_.data(line), from, length);
  if (gathered) {
    area_.release(gathered_);
    gathered_ = TextHandle{};
    gatheredLength_ = 0;
  }
  workCount_ = 0;
  return line;
}

TextHandle TextChannel::readLine(Site site) {
  PMWARDEN_REQUIRE(state_ == State::Reading);
  int byte = takeByte(site);
  // Only a call with no byte left fails; a last line without a CR is still returned.
  if (byte == kNoByte) fail(ErrorNumber::InputPastEndOfFile, site);
  while (byte != kNoByte) {
    if (byte == kCr) {
      const int next = takeByte(site);
      // A lone CR ends the line too, and the byte after it starts the next one. At the end of data
      // there is nothing to put back.
      if (next != kNoByte && next != kLf) putBack();
      break;
    }
    if (byte == kLf) {
      // A run of LFs belongs to the line, and so does one CR right after it.
      do {
        appendToLine(kLf, site);
        byte = takeByte(site);
      } while (byte == kLf);
      // This CR does not end the line: A LF CR LF B CR yields one line, A LF CR LF B.
      if (byte == kCr) {
        appendToLine(kCr, site);
        byte = takeByte(site);
      }
      continue;
    }
    if (byte != kNul) appendToLine(static_cast<uint8_t>(byte), site);
    byte = takeByte(site);
  }
  return finishLine(site);
}

void TextChannel::close(Site site) {
  if (state_ == State::Closed) return;
  if (state_ == State::Writing) {
    // writeHeldAndAskForSecondPass() was asked
    PMWARDEN_REQUIRE(destination_ != Destination::GaveWay);
    if (replacing()) {
      blockWrite(site);
      commitReplacement(site);
      return;
    }
    finishInPlace(site);
  }
  const FileStatus closed = files_.close(handle_);
  // Released before the status is examined, so the channel is Closed even when closing failed.
  releaseFile();
  if (closed != FileStatus::Ok) fail(errorNumberFor(closed, FileOperation::OnOpenFile), site);
}

void TextChannel::closeIfOpen() {
  if (state_ != State::Closed) releaseWithoutWriting();
}

}  // namespace pmwarden
