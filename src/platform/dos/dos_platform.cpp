/*
 * Carries out the platform interfaces by loading registers and calling DOS or the BIOS. Where a
 * failure is to be classed, the device-failure note is cleared before the call and read after it,
 * so that the status speaks of that call alone. Opening a file for writing records its attributes
 * and the names for its replacement, which the begin, commit and abandon steps then use; it must
 * therefore come before them. The console decides at its first dot between screen and standard
 * output, and keeps to that choice.
 */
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
  // Asked before any other DOS call, since a later one could replace the extended error.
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
  // Without this, a device failure noted during an earlier call would be taken for the cause of
  // this one's failure.
  dos::clearCriticalError();
  const Registers out = int21(in);
  if (out.carry) return FileResult{statusOfFailure(out.ax), 0};
  // AX is a handle after an open and a byte count after a read or write; for services that return
  // nothing in it, callers take only the status.
  return FileResult{FileStatus::Ok, out.ax};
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
  // Does not go through fileService(), because this service returns its answer in CX and not in
  // AX.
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

FileStatus renameFile(const char* from, const char* to) {
  Registers in;
  in.ax = 0x5600;
  in.dx = offsetOf(from);
  in.di = offsetOf(to);
  return fileService(in).status;
}

// The folder steps of a replacement, by the DOS services.
class DosFolder final : public dos::FolderServices {
 public:
  // Asking for the attributes shows whether the name is there without opening the file, so it
  // takes no handle.
  FileStatus look(const char* name) override { return attributesOf(name).status; }
  FileStatus setAttributes(const char* name, uint8_t attributes) override {
    return pmwarden::setAttributes(name, attributes);
  }
  FileStatus rename(const char* from, const char* to) override { return renameFile(from, to); }
  FileStatus remove(const char* name) override { return removeFile(name); }
  // Function 0Dh writes the disk buffers out and reports no error, so there is no status to hand
  // back.
  void writeOut() override {
    Registers in;
    in.ax = 0x0D00;
    int21(in);
  }
};

// One line on standard error: a file of the program's own stays in the folder, and `why`.
constexpr char kCanBeDeleted[] = " is left behind; it can be deleted\r\n";
constexpr char kNotPutRight[] = " is left from a rewrite cut short and could not be put right\r\n";
void tellLeftBehind(const char* name, const char* why) {
  dos::writeStandardError("pmwarden: ");
  dos::writeStandardError(name);
  dos::writeStandardError(why);
}

}  // namespace

uint8_t DosKeyboard::readShiftState() {
  return dos::biosShiftState();
}

// Poll 0 starts the window and is due at once. A poll that is already late returns without
// halting, so the polls catch up after each tick.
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
  // Carries out a wrap left over from the previous dot. Scrolling comes first, so that the cursor
  // is then placed on the freshly blanked row.
  const dos::TextCursor::BeforeChar before = cursor_.beforeChar();
  if (before.scroll) scrollTextArea();
  if (before.place) placeCursor();
  Registers in;
  in.ax = static_cast<uint16_t>(0x0A00 | static_cast<uint8_t>(c));  // keeps the attribute
  in.bx = static_cast<uint16_t>(page_ << 8);
  in.cx = 1;
  dos::int10(in);
  // Function 0Ah leaves the cursor where it was, so it has to be moved here. After the last column
  // it stays, and the next dot wraps.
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
  // Function 03h returns the cursor's row in DH and its column in DL.
  if (cursor_.start(dos::biosDataByte(kColumns), dos::biosDataByte(kLastRow),
                    static_cast<uint8_t>(out.dx >> 8), static_cast<uint8_t>(out.dx))) {
    // With the cursor on row 24 of 25, the text moves up one row and the cursor goes to row 23 in
    // the same column, so it still follows the same text.
    scrollTextArea();
    placeCursor();
  }
}

void DosConsole::scrollTextArea() {
  Registers in;
  in.ax = 0x0601;
  in.bx = 0x0700;  // the new row blank, grey on black
  in.cx = 0;
  // The lower right corner, row in DH and column in DL: 80 columns with last text row 23 give
  // 174Fh. The kept bottom row lies outside the scrolled area.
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
  // Function 06h does not check for Ctrl+C while writing, unlike function 02h.
  in.ax = 0x0600;
  in.dx = byte;
  int21(in);
}

bool DosConsole::isConsole(Stream stream) {
  Registers in;
  in.ax = 0x4400;
  in.bx = stream == Stream::Input ? 0 : 1;
  const Registers out = int21(in);
  // Bit 7 tells a device from a file. For a file the low bits hold the drive number, so one on B:
  // has bit 0 set as well; the console bits count only together with bit 7.
  const bool device = (out.dx & 0x80) != 0;
  const bool consoleInOrOut = (out.dx & 0x03) != 0;
  return !out.carry && device && consoleInOrOut;
}

void DosConsole::pauseBeforeKey() {
  for (uint16_t pass = 0; pass < 200; ++pass) {
    // The empty asm statement keeps the compiler from removing a loop that computes nothing.
    for (uint16_t step = 0; step < 1000; ++step) asm volatile("");
  }
}

void DosConsole::discardPendingKeys() {
  Registers in;
  // AL is 0, which names no input function to go on with, so the call only empties the buffer.
  in.ax = 0x0C00;
  int21(in);
}

void DosConsole::readKey() {
  Registers in;
  // Function 07h waits for a key, without echo and without a Ctrl+C check. A function or arrow key
  // gives 0 first and leaves its second byte waiting.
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
  // DOS counts from 0 here, so 2 becomes 'C'.
  return static_cast<char>('A' + (int21(in).ax & 0xFF));
}

FileStatus DosFileSystem::checkDrive(char drive) {
  Registers in;
  in.ax = 0x3600;
  // This service counts drives from 1, as 0 means the current drive: 'C' gives 3. The letter must
  // be a capital.
  in.dx = static_cast<uint16_t>(drive - 'A' + 1);
  dos::clearCriticalError();
  // Failure shows as FFFFh in AX, with no error code, so the status below is worked out from code
  // 0 and what else DOS noted.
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
  // Opening for reading leaves the recorded names and attributes alone. If the attributes cannot
  // be read, the open still succeeds and 0 is kept for them.
  if (opened.status == FileStatus::Ok && access == Access::Write) {
    replacement_ = dos::replacementNamesOf(name);
    const FileResult attributes = attributesOf(replacement_.target);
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
  // Gathered before the free clusters are asked for, because that is another DOS call and could
  // replace the extended error.
  const dos::FailedCall call = failedCall(out.ax);
  // The name must start with its drive letter.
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
  // A count below the capacity is still Ok, and 0 means the end of the file.
  return fileService(in);
}

FileResult DosFileSystem::write(FileHandle file, const uint8_t* bytes, uint16_t count) {
  Registers in;
  in.ax = 0x4000;
  in.bx = file;
  in.cx = count;
  in.dx = offsetOf(bytes);
  // DOS sets no carry when the disk fills up during a write; the returned count is then lower than
  // asked, and the caller has to compare the two.
  const FileResult written = fileService(in);
  if (count != 0 || written.status != FileStatus::Ok) return written;
  // A cut that some drives ignore: the file would keep its old end. The channel has written
  // nothing yet, so that fails with the file as it was.
  uint32_t position = 0;
  // After a cut that worked, the end of the file is where it stands: cut at 99, a file of 100
  // bytes has length 99. If the length is still 100, the cut was ignored. When both agree, the
  // second seek has not moved the position.
  uint32_t length = 0;
  return seek(file, kFromHere, position) && seek(file, kFromTheEnd, length) && length == position
             ? written
             : FileResult{FileStatus::NoSpace, 0};
}

FileStatus DosFileSystem::seek(FileHandle file, uint32_t position) {
  Registers in;
  in.ax = kFromTheStart;
  in.bx = file;
  // The position is split into CX (high) and DX (low): 12345h gives 1 and 2345h.
  in.cx = static_cast<uint16_t>(position >> 16);
  in.dx = static_cast<uint16_t>(position & 0xFFFF);
  return fileService(in).status;
}

FileStatus DosFileSystem::flush(FileHandle file) {
  Registers version;
  version.ax = 0x3000;
  const uint16_t found = int21(version).ax;  // AL major, AH minor
  // Version 3.20 returns Ok here without a commit, while 3.30 goes on to the call.
  if ((found & 0xFF) < 3 || ((found & 0xFF) == 3 && (found >> 8) < 30)) return FileStatus::Ok;
  Registers in;
  in.ax = 0x6800;
  in.bx = file;
  // Calls DOS directly, because code 01h has to count as success here and fileService() would turn
  // it into a failure status.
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
  // After a refusal this is not a position, since AX then holds an error code; callers must look
  // at the result first.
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
  // The position at the end is the file's present size. If the first seek fails, the second is not
  // tried.
  return seek(file, kFromTheEnd, bytes) && seek(file, kFromTheStart, start);
}

FileResult DosFileSystem::beginReplacement(FileHandle) {
  Registers in;
  in.ax = 0x5B00;
  in.cx = 0;
  // The name comes from the last open for writing, not from the handle passed in.
  in.dx = offsetOf(replacement_.fresh);
  dos::clearCriticalError();
  const Registers out = int21(in);
  if (!out.carry) return FileResult{FileStatus::Ok, out.ax};
  const dos::FailedCall call = failedCall(out.ax);
  const char drive = replacement_.fresh[0];
  return FileResult{
      dos::statusOfFailedReplacementCreate(call, [drive] { return dos::freeClusters(drive); }), 0};
}

FileStatus DosFileSystem::commitReplacement(FileHandle replacement, FileHandle target) {
  // DOS writes a file's buffers out when it is closed; files are renamed closed.
  const FileStatus closedNew = close(replacement);
  // Both files are closed before the result is tested, so the early return leaves no handle open.
  // The result of this close is not used.
  close(target);
  // A failed close can mean that the new content did not all reach the disk, so the old file keeps
  // its place and the new one goes.
  if (closedNew != FileStatus::Ok) {
    removeNewFile();
    return closedNew;
  }
  // The new file keeps what the old one was (a read-only one was refused before), and is
  // marked as changed.
  const uint8_t attributes = static_cast<uint8_t>((attributes_ & ~kReadOnly) | kArchive);
  DosFolder folder;
  const dos::FolderOutcome placed = dos::placeReplacement(folder, replacement_, attributes);
  // Reported whatever the status is, since a file can stay behind even when the replacement
  // succeeded.
  if (placed.remains != nullptr) tellLeftBehind(placed.remains, kCanBeDeleted);
  return placed.status;
}

void DosFileSystem::abandonReplacement(FileHandle replacement) {
  // Closed first, because removeNewFile() expects a closed file. The target's handle is not
  // touched.
  close(replacement);
  removeNewFile();
}

void DosFileSystem::removeNewFile() {
  if (removeFile(replacement_.fresh) != FileStatus::Ok) {
    tellLeftBehind(replacement_.fresh, kCanBeDeleted);
  }
}

bool DosFileSystem::repairInterruptedReplacement(const char* settingsFile) {
  DosFolder folder;
  // Works the names out itself, so no earlier open for writing is needed.
  replacement_ = dos::replacementNamesOf(settingsFile);
  const dos::FolderOutcome repaired = dos::repairInterruptedReplacement(folder, replacement_);
  if (repaired.status == FileStatus::Ok) return true;
  tellLeftBehind(repaired.remains, kNotPutRight);
  return false;
}

}  // namespace pmwarden
