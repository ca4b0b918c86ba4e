#include "platform/dos/dos_platform.h"

#include "platform/dos/dos_decisions.h"
#include "platform/dos/dos_services.h"

namespace pmwarden {
namespace {

using dos::int21;
using dos::offsetOf;
using dos::Registers;

// What DOS says of the call that just failed with `code`.
dos::FailedCall failedCall(uint16_t code) {
  dos::FailedCall call;
  call.code = code;
  call.extendedError = dos::extendedError();
  call.deviceFailure = dos::criticalErrorSeen();
  call.deviceFailureCode = dos::criticalErrorCode();
  return call;
}

FileStatus statusOfFailure(uint16_t code) {
  return dos::statusOfFailure(failedCall(code));
}

// A file service: clears the device-failure note, calls, and turns a failure into a status.
FileResult fileService(Registers in) {
  dos::clearCriticalError();
  const Registers out = int21(in);
  if (out.carry) return FileResult{statusOfFailure(out.ax), 0};
  return FileResult{FileStatus::Ok, out.ax};
}

void copyName(char* to, const char* from, uint16_t capacity) {
  uint16_t i = 0;
  for (; from[i] != '\0' && i + 1 < capacity; ++i) to[i] = from[i];
  to[i] = '\0';
}

FileStatus removeFile(const char* name) {
  Registers in;
  in.ax = 0x4100;
  in.dx = offsetOf(name);
  return fileService(in).status;
}

// Attributes of a file (function 43h); the others are kept as they are.
constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kArchive = 0x20;

FileResult attributesOf(const char* name) {
  Registers in;
  in.ax = 0x4300;
  in.dx = offsetOf(name);
  dos::clearCriticalError();
  const Registers out = int21(in);
  if (out.carry) return FileResult{statusOfFailure(out.ax), 0};
  return FileResult{FileStatus::Ok, static_cast<uint16_t>(out.cx & 0xFF)};
}

FileStatus setAttributes(const char* name, uint8_t attributes) {
  Registers in;
  in.ax = 0x4301;
  in.cx = attributes;
  in.dx = offsetOf(name);
  return fileService(in).status;
}

// Where the name after the last backslash begins.
uint16_t nameStart(const char* path) {
  uint16_t start = 0;
  for (uint16_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\') start = static_cast<uint16_t>(i + 1);
  }
  return start;
}

FileStatus renameFile(const char* from, const char* to) {
  Registers in;
  in.ax = 0x5600;
  in.dx = offsetOf(from);
  in.di = offsetOf(to);
  return fileService(in).status;
}

}  // namespace

uint8_t DosKeyboard::readShiftState() {
  return dos::biosShiftState();
}

void DosPollClock::waitForPoll(uint16_t poll) {
  if (window_.instant()) return;
  while (!window_.isDue(poll, dos::biosTicks())) dos::waitForInterrupt();
}

void DosConsole::writeConsoleChar(char c) {
  if (!decided_) {
    decided_ = true;
    onScreen_ = isConsole(Stream::Output);
    if (onScreen_) startOnScreen();
  }
  if (!onScreen_) {
    writeOutputByte(static_cast<uint8_t>(c));
    return;
  }
  const dos::TextCursor::BeforeChar before = cursor_.beforeChar();
  if (before.scroll) scrollTextArea();
  if (before.place) placeCursor();
  Registers in;
  in.ax = static_cast<uint16_t>(0x0A00 | static_cast<uint8_t>(c));  // keeps the attribute
  in.bx = static_cast<uint16_t>(page_ << 8);
  in.cx = 1;
  dos::int10(in);
  if (cursor_.afterChar()) placeCursor();
}

void DosConsole::startOnScreen() {
  constexpr uint16_t kColumns = 0x4A;
  constexpr uint16_t kLastRow = 0x84;  // EGA and later; 0 before
  constexpr uint16_t kActivePage = 0x62;
  page_ = dos::biosDataByte(kActivePage);
  Registers in;
  in.ax = 0x0300;
  in.bx = static_cast<uint16_t>(page_ << 8);
  const Registers out = dos::int10(in);
  if (cursor_.start(dos::biosDataByte(kColumns), dos::biosDataByte(kLastRow),
                    static_cast<uint8_t>(out.dx >> 8), static_cast<uint8_t>(out.dx))) {
    scrollTextArea();
    placeCursor();
  }
}

void DosConsole::scrollTextArea() {
  Registers in;
  in.ax = 0x0601;
  in.bx = 0x0700;  // the new row blank, grey on black
  in.cx = 0;
  in.dx = static_cast<uint16_t>(cursor_.lastTextRow() << 8 | (cursor_.columns() - 1));
  dos::int10(in);
}

void DosConsole::placeCursor() {
  Registers in;
  in.ax = 0x0200;
  in.bx = static_cast<uint16_t>(page_ << 8);
  in.dx = static_cast<uint16_t>(cursor_.row() << 8 | cursor_.column());
  dos::int10(in);
}

void DosConsole::writeOutputByte(uint8_t byte) {
  Registers in;
  in.ax = 0x0600;
  in.dx = byte;
  int21(in);
}

bool DosConsole::isConsole(Stream stream) {
  Registers in;
  in.ax = 0x4400;
  in.bx = stream == Stream::Input ? 0 : 1;
  const Registers out = int21(in);
  const bool device = (out.dx & 0x80) != 0;
  const bool consoleInOrOut = (out.dx & 0x03) != 0;
  return !out.carry && device && consoleInOrOut;
}

void DosConsole::pauseBeforeKey() {
  for (uint16_t pass = 0; pass < 200; ++pass) {
    for (uint16_t step = 0; step < 1000; ++step) asm volatile("");
  }
}

void DosConsole::discardPendingKeys() {
  Registers in;
  in.ax = 0x0C00;
  int21(in);
}

void DosConsole::readKey() {
  Registers in;
  in.ax = 0x0700;
  int21(in);
}

bool DosProcess::getBreakChecking() {
  Registers in;
  in.ax = 0x3300;
  return (int21(in).dx & 0xFF) != 0;
}

void DosProcess::setBreakChecking(bool on) {
  Registers in;
  in.ax = 0x3301;
  in.dx = on ? 1 : 0;
  int21(in);
}

void DosProcess::silenceKeyboard() {
  dos::installBreakHandler();
}

void DosProcess::exitProcess(uint8_t code) {
  Registers in;
  in.ax = static_cast<uint16_t>(0x4C00 | code);
  int21(in);
  __builtin_unreachable();
}

char DosFileSystem::currentDrive() {
  Registers in;
  in.ax = 0x1900;
  return static_cast<char>('A' + (int21(in).ax & 0xFF));
}

FileStatus DosFileSystem::checkDrive(char drive) {
  Registers in;
  in.ax = 0x3600;
  in.dx = static_cast<uint16_t>(drive - 'A' + 1);
  dos::clearCriticalError();
  if (int21(in).ax != 0xFFFF) return FileStatus::Ok;
  // A drive that is there but does not answer met the device-failure handler.
  return dos::criticalErrorSeen() ? statusOfFailure(0) : FileStatus::UnknownUnit;
}

FileResult DosFileSystem::openExisting(const char* name, Access access) {
  Registers in;
  // For writing, read and write: a rewrite in place reads the old bytes back.
  in.ax = access == Access::Read ? 0x3D00 : 0x3D02;
  in.dx = offsetOf(name);
  const FileResult opened = fileService(in);
  if (opened.status == FileStatus::Ok && access == Access::Write) {
    copyName(name_, name, kNameBytes);
    const FileResult attributes = attributesOf(name_);
    attributes_ = attributes.status == FileStatus::Ok ? static_cast<uint8_t>(attributes.value) : 0;
  }
  return opened;
}

FileResult DosFileSystem::create(const char* name) {
  Registers in;
  in.ax = 0x3C00;
  in.dx = offsetOf(name);
  dos::clearCriticalError();
  const Registers out = int21(in);
  if (!out.carry) return FileResult{FileStatus::Ok, out.ax};
  const dos::FailedCall call = failedCall(out.ax);
  const char drive = name[0];
  return FileResult{dos::statusOfFailedCreate(call, [drive] { return dos::freeClusters(drive); }),
                    0};
}

FileResult DosFileSystem::read(FileHandle file, uint8_t* buffer, uint16_t capacity) {
  Registers in;
  in.ax = 0x3F00;
  in.bx = file;
  in.cx = capacity;
  in.dx = offsetOf(buffer);
  return fileService(in);
}

FileResult DosFileSystem::write(FileHandle file, const uint8_t* bytes, uint16_t count) {
  Registers in;
  in.ax = 0x4000;
  in.bx = file;
  in.cx = count;
  in.dx = offsetOf(bytes);
  const FileResult written = fileService(in);
  if (count != 0 || written.status != FileStatus::Ok) return written;
  // A cut that some drives ignore: the file would keep its old end. The channel has written
  // nothing yet, so that fails with the file as it was.
  uint32_t position = 0;
  uint32_t length = 0;
  return seek(file, kFromHere, position) && seek(file, kFromTheEnd, length) && length == position
             ? written
             : FileResult{FileStatus::NoSpace, 0};
}

FileStatus DosFileSystem::seek(FileHandle file, uint32_t position) {
  Registers in;
  in.ax = kFromTheStart;
  in.bx = file;
  in.cx = static_cast<uint16_t>(position >> 16);
  in.dx = static_cast<uint16_t>(position & 0xFFFF);
  return fileService(in).status;
}

FileStatus DosFileSystem::flush(FileHandle file) {
  Registers version;
  version.ax = 0x3000;
  const uint16_t found = int21(version).ax;  // AL major, AH minor
  if ((found & 0xFF) < 3 || ((found & 0xFF) == 3 && (found >> 8) < 30)) return FileStatus::Ok;
  Registers in;
  in.ax = 0x6800;
  in.bx = file;
  dos::clearCriticalError();
  const Registers out = int21(in);
  // 01h: the call is not offered after all.
  if (!out.carry || (out.ax == 0x01 && !dos::criticalErrorSeen())) return FileStatus::Ok;
  return statusOfFailure(out.ax);
}

bool DosFileSystem::seek(FileHandle file, uint16_t from, uint32_t& position) {
  Registers in;
  in.ax = from;
  in.bx = file;
  const Registers out = int21(in);
  position = uint32_t{out.dx} << 16 | out.ax;
  return !out.carry;
}

FileStatus DosFileSystem::close(FileHandle file) {
  Registers in;
  in.ax = 0x3E00;
  in.bx = file;
  return fileService(in).status;
}

bool DosFileSystem::roomInTheFile(FileHandle file, uint32_t& bytes) {
  // To the end, then back to the start, where the file stands when it is asked.
  uint32_t start = 0;
  return seek(file, kFromTheEnd, bytes) && seek(file, kFromTheStart, start);
}

FileResult DosFileSystem::createUnique(char (&unique)[kNameBytes]) {
  // The folder of the file, with its backslash, and room for the 13 bytes DOS adds.
  copyName(unique, name_, kNameBytes - 13);
  unique[nameStart(unique)] = '\0';
  Registers in;
  in.ax = 0x5A00;
  in.cx = 0;
  in.dx = offsetOf(unique);
  dos::clearCriticalError();
  const Registers out = int21(in);
  if (!out.carry) return FileResult{FileStatus::Ok, out.ax};
  const dos::FailedCall call = failedCall(out.ax);
  const char drive = unique[0];
  return FileResult{
      dos::statusOfFailedUniqueCreate(call, [drive] { return dos::freeClusters(drive); }), 0};
}

bool DosFileSystem::unusedName(char (&unused)[kNameBytes]) {
  copyName(unused, name_, kNameBytes - 13);
  // Numbers from the clock, so that a name left behind by an earlier run is seldom probed.
  return dos::findUnusedBackupName(dos::biosTicks(), unused + nameStart(unused),
                                   [&unused] { return attributesOf(unused).status; });
}

FileResult DosFileSystem::beginReplacement(FileHandle) {
  return createUnique(replacementName_);
}

FileStatus DosFileSystem::commitReplacement(FileHandle replacement, FileHandle target) {
  // DOS writes a file's buffers out when it is closed; files are renamed closed.
  const FileStatus closedNew = close(replacement);
  close(target);
  // The new file keeps what the old one was (a read-only one was refused before), and is
  // marked as changed.
  const uint8_t attributes = static_cast<uint8_t>((attributes_ & ~kReadOnly) | kArchive);
  const FileStatus marked =
      closedNew == FileStatus::Ok ? setAttributes(replacementName_, attributes) : closedNew;
  if (marked != FileStatus::Ok) {
    removeFile(replacementName_);
    return marked;
  }
  char backup[kNameBytes];
  if (!unusedName(backup)) {
    removeFile(replacementName_);
    return FileStatus::Other;
  }
  const FileStatus moved = renameFile(name_, backup);
  if (moved != FileStatus::Ok) {
    removeFile(replacementName_);
    return moved;
  }
  const FileStatus placed = renameFile(replacementName_, name_);
  if (placed != FileStatus::Ok) {
    renameFile(backup, name_);
    removeFile(replacementName_);
    return placed;
  }
  // The new content is in place: the old file's removal can only be reported.
  setAttributes(backup, 0);
  if (removeFile(backup) != FileStatus::Ok && removeFile(backup) != FileStatus::Ok) {
    tellLeftBehind(backup);
  }
  return FileStatus::Ok;
}

void DosFileSystem::abandonReplacement(FileHandle replacement) {
  close(replacement);
  if (removeFile(replacementName_) != FileStatus::Ok) tellLeftBehind(replacementName_);
}

void DosFileSystem::tellLeftBehind(const char* name) {
  dos::writeStandardError("pmwarden: ");
  dos::writeStandardError(name);
  dos::writeStandardError(" is left behind; it can be deleted\r\n");
}

}  // namespace pmwarden
