#pragma once

#include <functional>

#include "platform/platform.h"
#include "platform/posix/terminal.h"

namespace pmwarden {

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
  // Gives the terminal back its keyboard mode and settings, then ends the process.
  [[noreturn]] void exitProcess(uint8_t code) override;

 private:
  Terminal& terminal_;
};

}  // namespace pmwarden
