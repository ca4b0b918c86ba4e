#pragma once

#include <termios.h>

#include <csignal>
#include <functional>

#include "platform/platform.h"

namespace pmwarden {

// The terminal of the run, when standard input or standard output is one. While the program
// runs it neither echoes keys nor turns the interrupt keys into signals; keys typed meanwhile
// stay pending for whatever runs next. Every end gives it back its settings as they were. A run
// in the background (not in the terminal's foreground process group) leaves it alone.
class Terminal {
 public:
  // Finds the terminal and notes its settings; changes nothing.
  Terminal();
  // No echo and no signals from the keyboard, for the rest of the run.
  void quiet();
  // Reads one key, raw: every byte of it (a cursor or function key sends several), the
  // interrupt keys included. Does nothing without a terminal.
  void readKey();
  void discardPendingKeys();
  // Back to the settings found at start. Safe in a signal handler.
  void restore();
  // Whether the process was started in the background of its terminal.
  bool inBackground() const { return background_; }

 private:
  int fd_ = -1;
  bool background_ = false;
  // Set once the settings have been changed; read by the signal handler too.
  volatile sig_atomic_t changed_ = 0;
  termios found_{};
  termios quiet_{};
};

// Standard output and standard input of the process; a terminal counts as the console.
class PosixConsole final : public Console {
 public:
  explicit PosixConsole(Terminal& terminal) : terminal_(terminal) {}
  void writeConsoleChar(char c) override;
  void writeOutputByte(uint8_t byte) override;
  bool isConsole(Stream stream) override;
  // Half a second, asleep.
  void pauseBeforeKey() override;
  void discardPendingKeys() override { terminal_.discardPendingKeys(); }
  void readKey() override { terminal_.readKey(); }
  // When standard output is a terminal, ends the dots' line; when standard error is one, says
  // in one line what happened. Nothing when they are redirected.
  void tellOutcome(RunOutcome outcome) override;
  // Calls what explainFailureWith() was given.
  void explainFailure() override {
    if (explainer_) explainer_();
  }
  void explainFailureWith(std::function<void()> explainer) { explainer_ = std::move(explainer); }

 private:
  Terminal& terminal_;
  bool wroteDots_ = false;
  std::function<void()> explainer_;
};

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
  // Restores the terminal, then ends the process.
  [[noreturn]] void exitProcess(uint8_t code) override;

 private:
  Terminal& terminal_;
};

}  // namespace pmwarden
