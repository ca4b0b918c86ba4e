// The process of a run on a POSIX host: its interrupt keys and signals, and its end.
#pragma once

#include <string>

#include "platform/platform.h"
#include "platform/posix/terminal/terminal.h"

namespace pmwarden {

class PosixProcess final : public Process {
 public:
  explicit PosixProcess(Terminal& terminal) : terminal_(terminal) {}
  // The host has no separate break-checking setting.
  bool getBreakChecking() override { return false; }
  void setBreakChecking(bool) override {}
  // Ignores SIGINT, SIGQUIT and SIGTSTP, from the keyboard or from elsewhere, and quiets the
  // terminal. SIGTERM and SIGHUP restore the terminal before they end the process; SIGPIPE
  // and SIGXFSZ are ignored.
  void silenceKeyboard() override;
  // Gives the terminal back its keyboard mode and settings, then ends the process.
  [[noreturn]] void exitProcess(uint8_t code) override;

 private:
  Terminal& terminal_;
};

// Raises the stack's limit to what a run needs where it is set lower and the hard limit lets
// it; false, with a one-line problem, where it cannot be raised.
bool makeRoomForTheStack(std::string& problem);

}  // namespace pmwarden
