// Writing through the channel: opening for writing, line writes and the 512-byte blocks.
#include "base/contract.h"
#include "channel/file_errors.h"
#include "channel/text_channel.h"

namespace pmwarden {

namespace {

// A want of a handle, of room on the medium or of a folder entry: what the file itself, given
// content no longer than it, does not need.
bool isWantOfRoom(FileStatus status) {
  return status == FileStatus::NoFreeHandle || status == FileStatus::DirectoryFull ||
         status == FileStatus::NoSpace;
}

}  // namespace

void TextChannel::openForWriting(const char* name, uint32_t contentBytes, Site site) {
  PMWARDEN_REQUIRE(state_ == State::Closed);
  char full[kNameCapacity];
  resolveName(name, full, FileOperation::OpenForWriting, site);
  FileResult opened = files_.openExisting(full, Access::Write);
  if (opened.status == FileStatus::FileNotFound) {
    const FileResult created = files_.create(full);
    if (created.status != FileStatus::Ok) {
      fail(errorNumberFor(created.status, FileOperation::Create), site);
    }
    const FileStatus closed = files_.close(created.value);
    if (closed != FileStatus::Ok) fail(errorNumberFor(closed, FileOperation::OnOpenFile), site);
    opened = files_.openExisting(full, Access::Write);
    if (opened.status != FileStatus::Ok) {
      fail(errorNumberFor(opened.status, FileOperation::Reopen), site);
    }
  } else if (opened.status != FileStatus::Ok) {
    fail(errorNumberFor(opened.status, FileOperation::OpenForWriting), site);
  }
  takeBlock(opened.value, State::Writing, site);
  uint32_t fileBytes = 0;
  fileLengthKnown_ = files_.roomInTheFile(handle_, fileBytes);
  fitsInTheFile_ = fileLengthKnown_ && contentBytes <= fileBytes;
  oldLength_ = fileBytes;
  newLength_ = contentBytes;
  // The new content goes to a replacement when the host can make one, so that the file
  // keeps its old content until the new one is complete; otherwise to the file itself.
  const FileResult replacement = files_.beginReplacement(handle_);
  if (replacement.status == FileStatus::Ok) {
    destination_ = Destination::Replacement;
    replacement_ = replacement.value;
  } else if (replacement.status == FileStatus::ReplacementUnavailable ||
             yieldsToTheFile(replacement.status)) {
    // A full disk fails the rewrite in place before its first change, not halfway.
    const FileStatus room = files_.reserveRoom(handle_, contentBytes);
    if (room != FileStatus::Ok) closeAndFail(errorNumberFor(room, FileOperation::OnOpenFile), site);
    startInPlace();
  } else {
    closeAndFail(errorNumberFor(replacement.status, FileOperation::OnOpenFile), site);
  }
}

bool TextChannel::yieldsToTheFile(FileStatus status) const {
  return fitsInTheFile_ && (isWantOfRoom(status) || status == FileStatus::ReplacementRefused);
}

void TextChannel::startInPlace() {
  destination_ = Destination::Comparing;
  oldEnded_ = false;
  fileOffset_ = 0;
  filePosition_ = 0;  // the file was opened at its start and has not been read or written
  fileLength_ = oldLength_;
}

void TextChannel::giveUpReplacement() {
  files_.abandonReplacement(replacement_);
  startInPlace();
  destination_ = Destination::GaveWay;
  position_ = 0;
}

bool TextChannel::writeHeldAndAskForSecondPass(Site site) {
  PMWARDEN_REQUIRE(state_ == State::Writing);
  // What is held may be what makes the replacement give way.
  if (destination_ != Destination::GaveWay) blockWrite(site);
  if (destination_ != Destination::GaveWay) return false;
  destination_ = Destination::Comparing;
  position_ = 0;
  return true;
}

void TextChannel::writeLine(const uint8_t* bytes, uint16_t length, Site site) {
  PMWARDEN_REQUIRE(state_ == State::Writing);
  static constexpr uint8_t kLineEnd[2] = {0x0D, 0x0A};
  writePiece(bytes, length, site);
  writePiece(kLineEnd, sizeof kLineEnd, site);
}

void TextChannel::writePiece(const uint8_t* bytes, uint16_t length, Site site) {
  while (length != 0 && destination_ != Destination::GaveWay) {
    if (position_ == kBufferBytes) {
      blockWrite(site);
      if (destination_ == Destination::GaveWay) return;
      if (length >= kBufferBytes) {
        emit(bytes, length, site);
        return;
      }
    }
    const uint16_t room = static_cast<uint16_t>(kBufferBytes - position_);
    const uint16_t count = length < room ? length : room;
    __builtin_memcpy(buffer() + position_, bytes, count);
    position_ = static_cast<uint16_t>(position_ + count);
    bytes += count;
    length = static_cast<uint16_t>(length - count);
  }
}

void TextChannel::blockWrite(Site site) {
  const uint16_t held = position_;
  position_ = 0;
  if (held != 0) emit(buffer(), held, site);
}

void TextChannel::emit(const uint8_t* bytes, uint16_t count, Site site) {
  if (replacing()) {
    writeRequest(bytes, count, site);
    return;
  }
  if (destination_ == Destination::Comparing) {
    const uint16_t same = sameAsTheFile(bytes, count, site);
    fileOffset_ += same;
    if (same == count) return;
    destination_ = Destination::Overwriting;
    bytes += same;
    count = static_cast<uint16_t>(count - same);
    if (fileLengthKnown_ && fileLength_ > newLength_) proveTheCut(site);
  }
  // The bytes that go into room the file already has come first, so that the file's length
  // grows only by bytes written after them; each part is committed before the next.
  const uint32_t room =
      fileLengthKnown_ && fileLength_ > fileOffset_ ? fileLength_ - fileOffset_ : 0;
  const uint16_t inRoom = room < count ? static_cast<uint16_t>(room) : count;
  writeInPlace(bytes, inRoom, site);
  writeInPlace(bytes + inRoom, static_cast<uint16_t>(count - inRoom), site);
}

void TextChannel::writeInPlace(const uint8_t* bytes, uint16_t count, Site site) {
  if (count == 0) return;
  seekTo(fileOffset_, site);
  writeRequest(bytes, count, site);
  flushChange(site);
  fileOffset_ += count;
  filePosition_ = fileOffset_;
  if (fileOffset_ > fileLength_) fileLength_ = fileOffset_;
}

void TextChannel::cutInPlace(Site site) {
  seekTo(fileOffset_, site);
  // The file services cut a file at its position on a write of no bytes.
  const FileResult cut = files_.write(handle_, nullptr, 0);
  if (cut.status != FileStatus::Ok) {
    closeAndFail(errorNumberFor(cut.status, FileOperation::OnOpenFile), site);
  }
  flushChange(site);
  fileLength_ = fileOffset_;
}

void TextChannel::proveTheCut(Site site) {
  const uint32_t offset = fileOffset_;
  fileOffset_ = fileLength_ - 1;
  cutInPlace(site);
  fileOffset_ = offset;
}

uint16_t TextChannel::sameAsTheFile(const uint8_t* bytes, uint16_t count, Site site) {
  uint16_t same = 0;
  while (same < count && !oldEnded_) {
    seekTo(fileOffset_ + same, site);
    const uint16_t rest = static_cast<uint16_t>(count - same);
    const uint16_t asked = rest < kWorkAreaBytes ? rest : kWorkAreaBytes;
    // The work area gathers lines only while a file is read.
    const FileResult got = files_.read(handle_, workArea_, asked);
    if (got.status != FileStatus::Ok) {
      closeAndFail(errorNumberFor(got.status, FileOperation::OnOpenFile), site);
    }
    filePosition_ += got.value;
    if (got.value < asked) oldEnded_ = true;
    for (uint16_t i = 0; i < got.value; ++i) {
      if (workArea_[i] != bytes[same + i]) return static_cast<uint16_t>(same + i);
    }
    same = static_cast<uint16_t>(same + got.value);
  }
  return same;
}

void TextChannel::seekTo(uint32_t position, Site site) {
  if (filePosition_ == position) return;
  const FileStatus moved = files_.seek(handle_, position);
  if (moved != FileStatus::Ok) closeAndFail(errorNumberFor(moved, FileOperation::OnOpenFile), site);
  filePosition_ = position;
}

void TextChannel::flushChange(Site site) {
  const FileStatus flushed = files_.flush(handle_);
  if (flushed != FileStatus::Ok) {
    closeAndFail(errorNumberFor(flushed, FileOperation::OnOpenFile), site);
  }
}

void TextChannel::finishInPlace(Site site) {
  blockWrite(site);
  // The old content past the new end is cut off last, once every byte before it is committed.
  if (!fileLengthKnown_ || fileLength_ > fileOffset_) cutInPlace(site);
}

void TextChannel::writeRequest(const uint8_t* bytes, uint16_t count, Site site) {
  const bool toReplacement = replacing();
  const FileResult written = files_.write(toReplacement ? replacement_ : handle_, bytes, count);
  // A write that takes fewer bytes than it was given found the medium full.
  const FileStatus failure = written.status != FileStatus::Ok ? written.status
                             : written.value < count          ? FileStatus::NoSpace
                                                              : FileStatus::Ok;
  if (failure == FileStatus::Ok) return;
  if (toReplacement && yieldsToTheFile(failure)) {
    giveUpReplacement();
    return;
  }
  closeAndFail(errorNumberFor(failure, FileOperation::OnOpenFile), site);
}

void TextChannel::commitReplacement(Site site) {
  const FileStatus committed = files_.commitReplacement(replacement_, handle_);
  releaseFile();
  if (committed != FileStatus::Ok) fail(errorNumberFor(committed, FileOperation::OnOpenFile), site);
}

}  // namespace pmwarden
