// The program's host on MS-DOS: the BIOS shift byte, DOS console and process services, and
// DOS file handles.
#pragma once

#include "platform/platform.h"

namespace pmwarden {

class DosKeyboard final : public Keyboard {
 public:
  uint8_t readShiftState() override;
};

// The polls follow each other directly.
class DosPollClock final : public PollClock {
 public:
  void waitForPoll(uint16_t) override {}
};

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
  bool driveExists(char drive) override;
  FileResult openExisting(const char* name, Access access) override;
  FileResult create(const char* name) override;
  FileResult read(FileHandle file, uint8_t* buffer, uint16_t capacity) override;
  FileResult write(FileHandle file, const uint8_t* bytes, uint16_t count) override;
  FileStatus close(FileHandle file) override;
  // A file of a unique name in the same folder (function 5Ah). Committing renames the old
  // file to another unique name, the new one into its place, and deletes the old one, so
  // that one whole copy exists at every moment.
  FileResult beginReplacement(FileHandle target) override;
  FileStatus commitReplacement(FileHandle replacement, FileHandle target) override;
  void abandonReplacement(FileHandle replacement) override;

 private:
  static constexpr uint16_t kNameBytes = 80;
  // A unique file in the folder of `name_`; its full name in `unique`.
  FileResult createUnique(char (&unique)[kNameBytes]);

  char name_[kNameBytes] = {};  // of the file last opened for writing
  char replacementName_[kNameBytes] = {};
};

}  // namespace pmwarden
