// The services the program asks of its host: the keyboard's shift state, the console, the
// file handle services and the process. Every host (POSIX, the tests' fake, DOS) implements
// these interfaces; the logic above this folder sees nothing else of the system.
#pragma once

#include <cstdint>

namespace pmwarden {

// Outcome of a file service. Ok, or a refusal reason of open and create, or a device failure.
// A host turns its own error codes into these in one place.
enum class FileStatus : uint8_t {
  Ok,
  // Refusals.
  FileNotFound,
  PathNotFound,
  NoFreeHandle,
  AccessDenied,
  SharingViolation,  // a sharing or lock violation
  DirectoryFull,     // create: the folder has no room for another entry
  // beginReplacement: no replacement that keeps everything of the file can be made here; the
  // caller rewrites the file in place, whatever the new content's length.
  ReplacementUnavailable,
  // beginReplacement: the host refused the new file, with no want of room and no device
  // failure; the caller rewrites the file in place only when the new content fits in it, and
  // fails otherwise.
  ReplacementRefused,
  // Device failures.
  WriteProtected,
  UnknownUnit,
  DriveNotReady,
  UnknownMedia,
  WriteFault,
  DeviceError,  // any other device failure
  NoSpace,      // a write found no room left on the medium
  Other,
};

using FileHandle = uint16_t;

// A status and, when it is Ok, a value: the handle of an open or create, the byte count of
// a read or write.
struct FileResult {
  FileStatus status;
  uint16_t value;
};

enum class Access : uint8_t { Read, Write };

// File services by handle, in the shape of the DOS services. Names are full DOS names such as
// "C:\WINDOWS\PROGMAN.INI", NUL-terminated, upper case.
class FileSystem {
 public:
  // The letter of the current drive, upper case.
  virtual char currentDrive() = 0;
  // Ok when the drive with this letter is there and answers; UnknownUnit when there is no
  // such drive; the device failure met (DriveNotReady, say) when it does not answer.
  virtual FileStatus checkDrive(char drive) = 0;
  // Opens an existing file positioned at byte 0, its content unchanged: for reading, or for
  // writing, when it can be read back too.
  virtual FileResult openExisting(const char* name, Access access) = 0;
  // Creates a new empty file (or empties an existing one) and opens it for writing.
  virtual FileResult create(const char* name) = 0;
  // Reads up to `capacity` bytes from the current position; 0 bytes at the end of the file.
  virtual FileResult read(FileHandle file, uint8_t* buffer, uint16_t capacity) = 0;
  // Writes `count` bytes at the current position and reports how many were accepted.
  // A count of 0 sets the file's length to the current position.
  virtual FileResult write(FileHandle file, const uint8_t* bytes, uint16_t count) = 0;
  // Moves the position of an open file to `position` bytes from its start.
  virtual FileStatus seek(FileHandle file, uint32_t position) = 0;
  // Makes every change written to the open file durable: on the medium, not only in the
  // host's buffers, so that a power cut from now on keeps it. Ok where the host has no such
  // service (it writes a file out when it is closed).
  virtual FileStatus flush(FileHandle file) = 0;
  // Releases the handle; the file keeps every byte written.
  virtual FileStatus close(FileHandle file) = 0;
  // How many bytes an open file can take in place without a byte more of the medium, its
  // position unchanged: its length, where a write of 0 bytes cuts a file short. False when
  // that cannot be told.
  virtual bool roomInTheFile(FileHandle file, uint32_t& bytes) = 0;
  // REQUIRES: `file` is open for writing and about to be rewritten in place with `bytes`
  // bytes. Makes sure, before any byte changes, that the medium has room for them: Ok, or
  // NoSpace where it has not (or another status on failure). A host that cannot tell
  // answers Ok.
  virtual FileStatus reserveRoom(FileHandle file, uint32_t bytes) {
    (void)file;
    (void)bytes;
    return FileStatus::Ok;
  }

  // A replacement takes the new content of a file that is open for writing, so that the file
  // keeps its old content until the new one is complete.
  //
  // Creates the replacement of the open file `target`: a new empty file beside it, with a name
  // nobody can predict, which only the program can reach until it is committed. Returns its
  // handle; ReplacementUnavailable when the folder refuses a new file or the new file cannot
  // be given what `target` has (its owner, say), so that no replacement is ever possible there;
  // ReplacementRefused when the host refused this one for a reason that is no want of room and
  // no device failure; another status on failure (no free handle, no room, a folder with no
  // free entry), with nothing left behind.
  virtual FileResult beginReplacement(FileHandle target) = 0;
  // Makes the replacement's content durable, gives it the mode of `target`, puts it in the
  // place of `target` at once, and makes that durable. Releases both handles, also on
  // failure. On a failure before the replacement is in place it is removed and the file is
  // as it was.
  virtual FileStatus commitReplacement(FileHandle replacement, FileHandle target) = 0;
  // Removes an uncommitted replacement and releases its handle.
  virtual void abandonReplacement(FileHandle replacement) = 0;

 protected:
  ~FileSystem() = default;
};

// The keyboard flag byte in the layout of the PC BIOS data area (0040:0017).
namespace shift_state {
inline constexpr uint8_t kCtrl = 0x04;
inline constexpr uint8_t kAlt = 0x08;
}  // namespace shift_state

class Keyboard {
 public:
  // The shift state at the moment of the call. Never waits, consumes no keystroke and
  // cannot fail; a source that stops answering reports nothing held.
  virtual uint8_t readShiftState() = 0;

 protected:
  ~Keyboard() = default;
};

// How many times the sampling window polls the keyboard, spread over its time.
inline constexpr uint16_t kPollsInWindow = 20000;

// Paces the sampling window: when its polls are made.
class PollClock {
 public:
  // Returns when poll `poll` (0 to kPollsInWindow - 1) is due; the dot of a cycle is due
  // with the cycle's first poll. Returns at once when the window is not paced.
  virtual void waitForPoll(uint16_t poll) = 0;

 protected:
  ~PollClock() = default;
};

// The most bytes a rewrite's new content has beyond twice the length of the old file (where
// each lone CR becomes CR LF): the restriction block and one more line end. (The rewrite
// checks it against its block.)
inline constexpr uint32_t kMostBytesARewriteAdds = 53;

enum class Stream : uint8_t { Input, Output };

// What a run that ends normally did with the settings file.
enum class RunOutcome : uint8_t {
  Locked,
  AlreadyLocked,
  Unlocked,
  WasNotLocked,
  // A marker line holds LF bytes: dropping it would lose the lines in it, so the file stays.
  LockLeftForLineFeeds,
  UnlockLeftForLineFeeds,
};

class Console {
 public:
  // Writes one character of the sampling window at the cursor, or to standard output when
  // that is redirected. Any outcome of the write is ignored.
  virtual void writeConsoleChar(char c) = 0;
  // Writes one byte to standard output, wherever it points; bytes arrive in order and before
  // any wait that follows.
  virtual void writeOutputByte(uint8_t byte) = 0;
  // Writes one byte of the failure report: to standard output, unless the host shows the
  // report elsewhere (a run from a script, whose standard output carries only its answer).
  virtual void writeReportByte(uint8_t byte) { writeOutputByte(byte); }
  // Whether the standard stream is the console (the keyboard or the screen itself).
  virtual bool isConsole(Stream stream) = 0;
  // The pause of the closing prompt, before pending keys are thrown away.
  virtual void pauseBeforeKey() = 0;
  // Throws away every keystroke that waits to be read.
  virtual void discardPendingKeys() = 0;
  // Waits for one keystroke without echo; the interrupt keys are ordinary keys here.
  virtual void readKey() = 0;
  // At a normal end: the host may tell the person what happened, apart from standard output's
  // bytes (which stay exactly the dots). Any outcome of the telling is ignored.
  virtual void tellOutcome(RunOutcome outcome) = 0;
  // After the failure report: the host may add, apart from standard output, what it knows of
  // the file request that failed (its own path, the system's reason).
  virtual void explainFailure() = 0;

 protected:
  ~Console() = default;
};

class Process {
 public:
  virtual bool getBreakChecking() = 0;
  virtual void setBreakChecking(bool on) = 0;
  // For the rest of the process: the interrupt keys do nothing, and keys typed are not echoed
  // (they stay pending for whatever runs next). Every end undoes what the host changed.
  virtual void silenceKeyboard() = 0;
  // Ends the process with the exit code; nothing runs after it.
  [[noreturn]] virtual void exitProcess(uint8_t code) = 0;

 protected:
  ~Process() = default;
};

// The host a run works on.
struct Platform {
  Keyboard& keyboard;
  PollClock& pollClock;
  Console& console;
  FileSystem& files;
  Process& process;
};

}  // namespace pmwarden
