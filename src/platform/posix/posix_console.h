#pragma once

#include "platform/platform.h"

namespace pmwarden {

// Standard output and standard input of the process; a terminal counts as the console.
class PosixConsole final : public Console {
 public:
  void writeConsoleChar(char c) override;
  void writeOutputByte(uint8_t byte) override;
  bool isConsole(Stream stream) override;
  void pauseBeforeKey() override;
  void discardPendingKeys() override;
  void readKey() override;
};

class PosixProcess final : public Process {
 public:
  // The host has no separate break-checking setting.
  bool getBreakChecking() override { return false; }
  void setBreakChecking(bool) override {}
  void ignoreInterruptKeys() override;
  [[noreturn]] void exitProcess(uint8_t code) override;
};

}  // namespace pmwarden
