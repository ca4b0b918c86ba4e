#include "platform/dos/dos_platform.h"

#include "platform/dos/dos_services.h"

namespace pmwarden {
namespace {

using dos::int21;
using dos::offsetOf;
using dos::Registers;

// What a failed file service met: a sharing or lock violation first, then a device failure,
// then the error code the service returned.
FileStatus statusOfFailure(uint16_t errorCode) {
  const uint16_t extended = dos::extendedError();
  if (extended == 0x20 || extended == 0x21) return FileStatus::SharingViolation;
  if (dos::criticalErrorSeen()) {
    switch (dos::criticalErrorCode()) {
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
  switch (errorCode) {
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

void DosConsole::writeConsoleChar(char c) {
  writeOutputByte(static_cast<uint8_t>(c));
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

bool DosFileSystem::driveExists(char drive) {
  Registers in;
  in.ax = 0x3600;
  in.dx = static_cast<uint16_t>(drive - 'A' + 1);
  return int21(in).ax != 0xFFFF;
}

FileResult DosFileSystem::openExisting(const char* name, Access access) {
  Registers in;
  in.ax = access == Access::Read ? 0x3D00 : 0x3D01;
  in.dx = offsetOf(name);
  const FileResult opened = fileService(in);
  if (opened.status == FileStatus::Ok && access == Access::Write) {
    copyName(name_, name, kNameBytes);
  }
  return opened;
}

FileResult DosFileSystem::create(const char* name) {
  Registers in;
  in.ax = 0x3C00;
  in.dx = offsetOf(name);
  const FileResult created = fileService(in);
  // The file does not exist, so a refused access is a folder with no free entry.
  if (created.status == FileStatus::AccessDenied) return FileResult{FileStatus::DirectoryFull, 0};
  return created;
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
  return fileService(in);
}

FileStatus DosFileSystem::close(FileHandle file) {
  Registers in;
  in.ax = 0x3E00;
  in.bx = file;
  return fileService(in).status;
}

FileResult DosFileSystem::createUnique(char (&unique)[kNameBytes]) {
  // The folder of the file, with its backslash, and room for the 13 bytes DOS adds.
  copyName(unique, name_, kNameBytes - 13);
  uint16_t end = 0;
  for (uint16_t i = 0; unique[i] != '\0'; ++i) {
    if (unique[i] == '\\') end = static_cast<uint16_t>(i + 1);
  }
  unique[end] = '\0';
  Registers in;
  in.ax = 0x5A00;
  in.cx = 0;
  in.dx = offsetOf(unique);
  return fileService(in);
}

FileResult DosFileSystem::beginReplacement(FileHandle) {
  const FileResult made = createUnique(replacementName_);
  // A folder that refuses a new file: the file is rewritten in place.
  if (made.status == FileStatus::AccessDenied) return {FileStatus::ReplacementUnavailable, 0};
  return made;
}

FileStatus DosFileSystem::commitReplacement(FileHandle replacement, FileHandle target) {
  // DOS writes a file's buffers out when it is closed; files are renamed closed.
  const FileStatus closedNew = close(replacement);
  close(target);
  if (closedNew != FileStatus::Ok) {
    removeFile(replacementName_);
    return closedNew;
  }
  char backup[kNameBytes];
  const FileResult made = createUnique(backup);
  if (made.status != FileStatus::Ok) {
    removeFile(replacementName_);
    return made.status;
  }
  close(made.value);
  removeFile(backup);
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
  removeFile(backup);
  return FileStatus::Ok;
}

void DosFileSystem::abandonReplacement(FileHandle replacement) {
  close(replacement);
  removeFile(replacementName_);
}

}  // namespace pmwarden
