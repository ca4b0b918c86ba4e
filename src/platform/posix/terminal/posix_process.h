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

// The first step of a run: SIGPIPE is ignored (a display or a reader that goes away while
// something is written must not end it), and so are SIGTTIN and SIGTTOU (a program that takes
// the terminal's foreground must not stop it); the stack's limit is raised to what a run
// needs where it is set lower and the hard limit lets it. False, with a one-line problem,
// where the stack cannot have that room.
bool startProcess(std::string& problem);

}  // namespace pmwarden
