// The one file channel of a run: opens a file by its DOS name, reads it line by line or
// writes it line by line through a 512-byte buffer, and closes it. Every failure ends the run
// through RunEnd::failRun with the site the caller passed; no operation returns after one.
#pragma once

#include <cstdint>

#include "base/run_error.h"
#include "base/string_area.h"
#include "channel/file_errors.h"
#include "platform/platform.h"

namespace pmwarden {

class TextChannel {
 public:
  enum class State : uint8_t { Closed, Reading, Writing };

  static constexpr uint16_t kBufferBytes = 512;
  // The channel's share of the string area while a file is open: its buffer and 52 bytes for
  // its record and the full file name. This build keeps the record in the object itself.
  static constexpr uint16_t kBlockBytes = 564;
  // Longest line piece gathered before it goes to the string area.
  static constexpr uint16_t kWorkAreaBytes = 255;

  TextChannel(FileSystem& files, StringArea& area, RunEnd& end)
      : files_(files), area_(area), end_(end) {}

  State state() const { return state_; }

  // REQUIRES: Closed. `name` begins with a backslash and is taken from the root of the current
  // drive. Opens the existing file for reading; nothing is read yet.
  void openForReading(const char* name, Site site);
  // REQUIRES: Reading. True when no byte is left before the end of the file or a 1Ah byte.
  bool atEnd(Site site);
  // REQUIRES: Reading. The next line without its line end, as a new text of the string area.
  // A CR, or CR LF, ends a line; LF bytes belong to the line; 00h is dropped; 1Ah ends the data.
  TextHandle readLine(Site site);

  // REQUIRES: Closed. `contentBytes`: how many bytes the lines to come take with their line
  // ends. Opens the file for writing, creating it when it is missing. The new content goes to
  // a replacement of the file, which close() puts in its place; where the host cannot make
  // one, to the file itself (in place). A replacement that cannot be made or written for want
  // of a handle, room or a folder entry, or that the host refused for a reason of its own,
  // gives way to the file itself when the content is no longer than the file (it then needs
  // neither); otherwise that is the run's failure.
  //
  // In place, the file's old bytes are read back and compared, and nothing is written while
  // they match. From the first byte that differs, the new bytes go over the old ones while the
  // file has room for them, then past its old end; the old content past the new end is cut
  // off last. Each of these changes is made durable before the next, and the file is made
  // durable before close() returns. Where the new content is shorter, the file's last byte is
  // cut off before anything is written, so that a drive that ignores the cut fails the run
  // with the file as it was. A power cut at any moment therefore leaves a part of the new
  // content (from its start) followed by the old bytes from there on, the last one perhaps cut
  // off: an unlock that only drops the end of the file is a single cut, a lock writes only the
  // block.
  void openForWriting(const char* name, uint32_t contentBytes, Site site);
  // REQUIRES: Writing. Writes the bytes unchanged and then CR LF.
  void writeLine(const uint8_t* bytes, uint16_t length, Site site);
  // REQUIRES: Writing, every line written. Writes what is held. True when the replacement
  // gave way to the file itself meanwhile: the caller writes the same lines once more, then
  // closes. False otherwise, and ever after.
  bool writeHeldAndAskForSecondPass(Site site);

  // Reading: releases the file. Writing: writes what is held, puts the replacement in the
  // file's place, then releases it. Closed: nothing. On failure the channel is Closed before
  // the error is reported, and an unfinished replacement is removed.
  void close(Site site);
  // Releases an open file without writing anything and without failing; an unfinished
  // replacement is removed.
  void closeIfOpen();

  static constexpr uint16_t kNameCapacity = 80;
  // The full name the system is handed for `name` on `drive`: the drive letter, a colon, and
  // `name` with a to z upper-cased, cut to fit.
  static void fullName(char drive, const char* name, char (&full)[kNameCapacity]);

 private:
  static constexpr int kNoByte = -1;

  [[noreturn]] void fail(ErrorNumber number, Site site);
  // Removes an unfinished replacement, releases the handle and the block.
  void releaseWithoutWriting();
  // releaseWithoutWriting(), then fails: nothing more reaches the file.
  [[noreturn]] void closeAndFail(ErrorNumber number, Site site);
  // The full name of `name` on the current drive. A drive that is not there or does not
  // answer fails the run.
  void resolveName(const char* name, char (&full)[kNameCapacity], FileOperation operation,
                   Site site);
  void takeBlock(FileHandle file, State state, Site site);
  void releaseFile();
  uint8_t* buffer() { return area_.data(block_); }

  int takeByte(Site site);
  void putBack() { --position_; }
  void appendToLine(uint8_t byte, Site site);
  void moveWorkAreaToGathered(Site site);
  TextHandle finishLine(Site site);

  void writePiece(const uint8_t* bytes, uint16_t length, Site site);
  // Hands `count` bytes that follow what was handed before to the replacement, or to the file
  // itself by the rule of a rewrite in place.
  void emit(const uint8_t* bytes, uint16_t count, Site site);
  // In place, while comparing: how many of `count` bytes equal the file's bytes from
  // `fileOffset_` on; reads them back through the work area.
  uint16_t sameAsTheFile(const uint8_t* bytes, uint16_t count, Site site);
  // In place: the file's position to `position`, when it stands elsewhere.
  void seekTo(uint32_t position, Site site);
  // In place: makes the change just made durable before the next one.
  void flushChange(Site site);
  // In place, every line written: writes what is held, and cuts off the old content past
  // the new end.
  void finishInPlace(Site site);
  // In place: writes `count` bytes at `fileOffset_` and commits them.
  void writeInPlace(const uint8_t* bytes, uint16_t count, Site site);
  // In place: cuts the file at `fileOffset_` and commits the cut, on its own.
  void cutInPlace(Site site);
  // In place, REQUIRES: the new content shorter than the file. Cuts off the file's last byte,
  // which the new content never keeps: a drive that ignores cuts fails the run before any byte
  // is written.
  void proveTheCut(Site site);
  // From now on the content goes to the file itself, compared from its start.
  void startInPlace();
  // Whether a replacement that failed with `status` gives way to the file itself.
  bool yieldsToTheFile(FileStatus status) const;
  // Removes the replacement; from now on the content goes to the file itself, from its start,
  // once the caller writes it again.
  void giveUpReplacement();
  bool replacing() const { return destination_ == Destination::Replacement; }
  void blockWrite(Site site);
  void writeRequest(const uint8_t* bytes, uint16_t count, Site site);
  // Puts the replacement in the file's place and releases both.
  void commitReplacement(Site site);

  FileSystem& files_;
  StringArea& area_;
  RunEnd& end_;

  State state_ = State::Closed;
  FileHandle handle_ = 0;
  TextHandle block_;
  uint16_t validCount_ = 0;
  uint16_t position_ = 0;
  bool endSeen_ = false;
  // Where the bytes handed over go while Writing.
  enum class Destination : uint8_t {
    None,         // none yet: not Writing, or the replacement not yet asked for
    Replacement,  // to the replacement, which close() puts in the file's place
    GaveWay,      // the replacement gave way: nothing goes anywhere until the second pass
    Comparing,    // in place, where no byte handed over differs from the file's yet; the
                  // file's position then stands at `filePosition_`
    Overwriting,  // in place, from the first byte that differed on
  };
  Destination destination_ = Destination::None;
  // In place: the old content ended at `filePosition_` while it was compared.
  bool oldEnded_ = false;
  uint32_t fileOffset_ = 0;  // in place: where the next byte handed over goes in the file
  uint32_t filePosition_ = 0;
  // The file's length when it was opened, when the host could tell it; in place, its length
  // now; and the new content's length.
  bool fileLengthKnown_ = false;
  uint32_t oldLength_ = 0;
  uint32_t fileLength_ = 0;
  uint32_t newLength_ = 0;
  FileHandle replacement_ = 0;
  bool fitsInTheFile_ = false;  // the content is no longer than the file

  // A line longer than the work area is gathered in a text that is one byte longer than
  // what it holds; the line is copied out of it once more when it is complete.
  uint8_t workArea_[kWorkAreaBytes];
  uint16_t workCount_ = 0;
  TextHandle gathered_;
  uint16_t gatheredLength_ = 0;
};

}  // namespace pmwarden
