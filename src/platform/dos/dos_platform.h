// The program's host on MS-DOS: the BIOS shift byte, DOS console and process services, and
// DOS file handles.
#pragma once

#include "platform/dos/dos_decisions.h"
#include "platform/dos/replacement_steps.h"
#include "platform/platform.h"

namespace pmwarden {

class DosKeyboard final : public Keyboard {
 public:
  uint8_t readShiftState() override;
};

// Spreads the polls over the window by the BIOS tick count (18.2 a second, so they come in
// bunches), the processor halted until the next interrupt while none is due. A machine too
// slow for the polls takes longer. A window of 0 ms: the polls follow each other directly.
class DosPollClock final : public PollClock {
 public:
  // REQUIRES: before the first poll.
  void setWindow(uint16_t windowMs) { window_.setLength(windowMs); }
  void waitForPoll(uint16_t poll) override;

 private:
  dos::TickWindow window_;
};

// On the text screen the dots go through the BIOS and keep its bottom row: the rows above
// it scroll, and a dot in the last column is followed by one at the start of the next row.
// Redirected, they go to standard output.
class DosConsole final : public Console {
 public:
  void writeConsoleChar(char c) override;
  void writeOutputByte(uint8_t byte) override;
  bool isConsole(Stream stream) override;
  // A busy countdown of 200 passes of 1,000 steps.
  void pauseBeforeKey() override;
  void discardPendingKeys() override;
  void readKey() override;
  // DOS has no second stream to tell it on: the dots say all.
  void tellOutcome(RunOutcome) override {}
  void explainFailure() override {}

 private:
  // Reads the screen's size and the cursor; makes room above the bottom row when the cursor
  // stands on it.
  void startOnScreen();
  void scrollTextArea();
  void placeCursor();

  bool decided_ = false;  // whether standard output was looked at yet
  bool onScreen_ = false;
  uint8_t page_ = 0;
  dos::TextCursor cursor_;
};

class DosProcess final : public Process {
 public:
  bool getBreakChecking() override;
  void setBreakChecking(bool on) override;
  void silenceKeyboard() override;
  [[noreturn]] void exitProcess(uint8_t code) override;
};

// DOS file handles. Device failures reach the program through its INT 24h handler, which
// answers "fail"; the failing service then reports the failure's status.
class DosFileSystem final : public FileSystem {
 public:
  char currentDrive() override;
  FileStatus checkDrive(char drive) override;
  FileResult openExisting(const char* name, Access access) override;
  FileResult create(const char* name) override;
  FileResult read(FileHandle file, uint8_t* buffer, uint16_t capacity) override;
  FileStatus close(FileHandle file) override;
  FileStatus seek(FileHandle file, uint32_t position) override;
  // Commits the file (function 68h) where DOS offers it (3.30 and later); an older DOS writes
  // it out when it is closed, and a DOS that refuses the call is no failure either.
  FileStatus flush(FileHandle file) override;
  bool roomInTheFile(FileHandle file, uint32_t& bytes) override;
  // A write of 0 bytes that does not cut the file at its position fails with NoSpace: the
  // file cannot take shorter content in place (DOSBox 0.74's FAT images ignore the cut).
  // The channel's first cut, of the file's last byte, comes before it writes anything else, so
  // the file is then as it was.
  FileResult write(FileHandle file, const uint8_t* bytes, uint16_t count) override;
  // The new file, PMWARDEN.NEW in the same folder (function 5Bh, which refuses a name that is
  // taken). Committing gives it the file's attributes (hidden, system; archive set) and puts
  // it in the file's place by the steps of placeReplacement(), which need no handle, no folder
  // entry and no room on the disk. An old file that cannot be removed is named on standard
  // error.
  FileResult beginReplacement(FileHandle target) override;
  FileStatus commitReplacement(FileHandle replacement, FileHandle target) override;
  void abandonReplacement(FileHandle replacement) override;

  // REQUIRES: the device-failure handler is installed; nothing written yet. Puts right what a
  // power cut during an earlier run's replacement of `settingsFile` (a full name) left, by
  // repairInterruptedReplacement(). False when a file of the program's own stays, which is
  // named on standard error.
  bool repairInterruptedReplacement(const char* settingsFile);

 private:
  // Moves the file's position by 0 bytes from the start, from where it stands or from the end
  // (function 42h) and gives the new position; false when DOS refuses.
  static constexpr uint16_t kFromTheStart = 0x4200;
  static constexpr uint16_t kFromHere = 0x4201;
  static constexpr uint16_t kFromTheEnd = 0x4202;
  bool seek(FileHandle file, uint16_t from, uint32_t& position);
  // Removes the closed new file; one that stays is named on standard error.
  void removeNewFile();

  // Of the file last opened for writing: its name and those of its replacement.
  dos::ReplacementNames replacement_ = {};
  uint8_t attributes_ = 0;  // of the file last opened for writing, as it was opened
};

}  // namespace pmwarden
