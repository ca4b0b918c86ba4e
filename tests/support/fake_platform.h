// An in-memory host for the tests: files, console, keyboard and process. It records every
// file request and every frame event, and fails any request on command.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "platform/platform.h"
#include "support/medium.h"

namespace pmwarden::testing {

inline Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}
inline std::string textOf(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Thrown by FakeProcess::exitProcess: the test's view of the process ending.
struct ProcessExit {
  uint8_t code;
};

enum class RequestKind { Open, Create, Read, Write, Seek, Flush, Close, Begin, Commit, Abandon };

struct Request {
  RequestKind kind;
  std::string name;            // open and create
  uint16_t count = 0;          // read: capacity; write: bytes handed over
  bool toReplacement = false;  // write
};

class FakeFileSystem final : public FileSystem {
 public:
  static constexpr char kSettingsName[] = "C:\\WINDOWS\\PROGMAN.INI";

  struct File {
    Bytes content;
    bool readOnly = false;
  };

  std::map<std::string, File> files;
  std::vector<Request> requests;
  // What checking the drive answers.
  FileStatus drive = FileStatus::Ok;
  // Whether the room a file has in itself can be told (a drive that cannot cut files).
  bool roomKnown = true;
  // The folder refuses new files: no replacement can be made.
  bool folderRefusesNewFiles = false;
  // Fails the n-th request (counted from 1) of a kind with a status.
  void failRequest(RequestKind kind, int nth, FileStatus status) {
    failures_.push_back({kind, nth, status});
  }
  // Room left on the disk, when set: a write that makes a file longer takes from it, one that
  // cuts a file short and removing a replacement give it back; a write takes what room is
  // left.
  std::optional<size_t> freeBytes;
  // Where closing a file is noted among the frame's events, when set.
  std::vector<std::string>* events = nullptr;

  // What a power cut keeps: every write and cut waits there until a flush of its file, a new
  // replacement and a removal for ever (the folder is flushed only by a commit). A committed
  // replacement is durable at once, as the hosts promise: they flush it, rename it and flush
  // the folder before the commit returns. Call medium.start() with the files first.
  Medium medium;
  // Notes a moment of the medium before each request.
  bool recordMoments = false;
  Medium::Files contents() const;

  Bytes& settings() { return files[kSettingsName].content; }
  bool hasSettings() const { return files.count(kSettingsName) != 0; }
  int count(RequestKind kind) const;
  std::vector<uint16_t> writeCounts() const;

  char currentDrive() override { return 'C'; }
  FileStatus checkDrive(char drive) override {
    return drive == 'C' ? this->drive : FileStatus::UnknownUnit;
  }
  FileResult openExisting(const char* name, Access access) override;
  FileResult create(const char* name) override;
  FileResult read(FileHandle file, uint8_t* buffer, uint16_t capacity) override;
  FileResult write(FileHandle file, const uint8_t* bytes, uint16_t count) override;
  FileStatus seek(FileHandle file, uint32_t position) override;
  FileStatus flush(FileHandle file) override;
  FileStatus close(FileHandle file) override;
  bool roomInTheFile(FileHandle file, uint32_t& bytes) override;
  // A replacement is a file of its own, named after its handle, until it is committed.
  FileResult beginReplacement(FileHandle target) override;
  FileStatus commitReplacement(FileHandle replacement, FileHandle target) override;
  void abandonReplacement(FileHandle replacement) override;

  // Whether a write request went to a replacement rather than to the file itself.
  bool writesWentToReplacement() const;

 private:
  struct Failure {
    RequestKind kind;
    int nth;
    FileStatus status;
  };
  struct OpenFile {
    std::string name;
    size_t position = 0;
  };
  std::optional<FileStatus> injected(RequestKind kind);
  // Notes the request (and, when asked, the moment before it).
  void note(Request request);
  std::vector<Failure> failures_;
  FileResult openHandle(const std::string& name);
  std::map<FileHandle, OpenFile> open_;
  std::map<FileHandle, std::string> replacements_;
  FileHandle nextHandle_ = 5;
};

// A shift state scripted per poll (polls counted from 0).
class FakeKeyboard final : public Keyboard {
 public:
  std::function<uint8_t(int poll)> script = [](int) { return uint8_t{0}; };
  int polls = 0;
  uint8_t readShiftState() override { return script(polls++); }
};

// Counts the waits it was asked for and notes the poll of the last one.
class FakePollClock final : public PollClock {
 public:
  int waits = 0;
  uint16_t lastPoll = 0;
  void waitForPoll(uint16_t poll) override {
    ++waits;
    lastPoll = poll;
  }
};

// Console and process share one event log, so tests can check the order of the end steps.
class FakeConsole final : public Console {
 public:
  explicit FakeConsole(std::vector<std::string>& events) : events_(events) {}
  std::string output;
  bool inputIsConsole = false;
  bool outputIsConsole = false;
  // Invoked before each dot is written.
  std::function<void()> onDot;

  void writeConsoleChar(char c) override;
  // How many events had happened when the first byte went to standard output.
  std::optional<size_t> eventsAtFirstOutput;

  void writeOutputByte(uint8_t byte) override {
    if (!eventsAtFirstOutput) eventsAtFirstOutput = events_.size();
    output.push_back(static_cast<char>(byte));
  }
  bool isConsole(Stream stream) override;
  void pauseBeforeKey() override { events_.push_back("pause"); }
  void discardPendingKeys() override { events_.push_back("discard"); }
  void readKey() override { events_.push_back("readKey"); }
  std::optional<RunOutcome> outcome;
  void tellOutcome(RunOutcome told) override { outcome = told; }
  int explanations = 0;
  void explainFailure() override { ++explanations; }

 private:
  std::vector<std::string>& events_;
};

class FakeProcess final : public Process {
 public:
  explicit FakeProcess(std::vector<std::string>& events) : events_(events) {}
  bool breakChecking = true;
  bool getBreakChecking() override;
  void setBreakChecking(bool on) override;
  void silenceKeyboard() override { events_.push_back("silenceKeyboard"); }
  [[noreturn]] void exitProcess(uint8_t code) override;

 private:
  std::vector<std::string>& events_;
};

// The whole fake host, ready to hand to a Frame.
struct FakeHost {
  FakeHost() { files.events = &events; }
  std::vector<std::string> events;
  FakeFileSystem files;
  FakeKeyboard keyboard;
  FakePollClock pollClock;
  FakeConsole console{events};
  FakeProcess process{events};
  Platform platform() { return Platform{keyboard, pollClock, console, files, process}; }
};

struct RunResult {
  int exitCode;
  std::string output;
};

// Runs the whole program once on the fake host.
RunResult runProgram(FakeHost& host);

// A RunEnd for testing one module: failRun throws the RunError, endRun throws NormalEnd.
struct NormalEnd {
  RunOutcome outcome;
};
class ThrowingRunEnd final : public RunEnd {
 private:
  void endNormally(RunOutcome outcome) override { throw NormalEnd{outcome}; }
  void endWithFailure(RunError error) override { throw error; }
};

}  // namespace pmwarden::testing
