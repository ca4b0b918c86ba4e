#pragma once

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/terminal/terminal.h"

namespace pmwarden {

// The program's console on the process's standard streams: the dots, the failure report and
// the outcome's line on standard output and standard error, keys through the terminal, the
// outcome in the system log too where told to. A terminal counts as the console.
class StandardStreamsConsole final : public Console {
 public:
  // `scripted`: a run that a script asked for one thing: no stream counts as the console (so
  // nothing waits for a key), and the failure report goes to standard error, one line.
  StandardStreamsConsole(Terminal& terminal, bool scripted)
      : terminal_(terminal), scripted_(scripted) {}
  // A dot of the window; before the first, the keys the terminal sent so far are dropped.
  void writeConsoleChar(char c) override;
  void writeOutputByte(uint8_t byte) override;
  void writeReportByte(uint8_t byte) override;
  bool isConsole(Stream stream) override;
  // Half a second, asleep.
  void pauseBeforeKey() override;
  void discardPendingKeys() override { terminal_.discardPendingKeys(); }
  // Calls what beforeWaitingForKey() was given, then waits.
  void readKey() override {
    if (beforeKey_) beforeKey_();
    terminal_.readKey();
  }
  // When standard output is a terminal, ends the dots' line; then says in one line on
  // standard error what happened to which file (for a log too), unless told to be quiet, and,
  // where told to, the same in the system log when the file changed or was left for its LF
  // line ends.
  void tellOutcome(RunOutcome outcome) override;
  // The host path of the settings file, for the outcome's line.
  void nameTheFileWith(std::function<std::string()> name) { fileName_ = std::move(name); }
  void beQuiet() { quiet_ = true; }
  // A run of a script that forces the request: at its end one word and a line end on standard
  // output say what happened, for scripts to read without English: "changed", "unchanged",
  // "kept" (left as it was for its LF line ends) or, after a failure, kFailedWord.
  void answerWithAWord() { answersWithAWord_ = true; }
  // A run that only asks what it would do: the outcome's line says so ("would be locked"),
  // the word is the one the run would give, and nothing goes to the system log but a failure.
  void tellAsACheck() { checkOnly_ = true; }
  void logToTheSystem() { systemLog_ = true; }
  // Tells on standard error the line that explainFailureWith()'s function gives, if any; where
  // told to log, writes "failed: ", that line and the failure report to the system log.
  void explainFailure() override;
  void explainFailureWith(std::function<std::string()> explainer) {
    explainer_ = std::move(explainer);
  }
  void beforeWaitingForKey(std::function<void()> before) { beforeKey_ = std::move(before); }

 private:
  Terminal& terminal_;
  bool scripted_;
  std::string reportLine_;
  bool wroteDots_ = false;
  std::string report_;  // the failure report's line, once written
  std::function<std::string()> explainer_;
  std::function<void()> beforeKey_;
  std::function<std::string()> fileName_;
  bool quiet_ = false;
  bool systemLog_ = false;
  bool answersWithAWord_ = false;
  bool checkOnly_ = false;
};

// The word on standard output of a run that answers with one and failed.
inline constexpr char kFailedWord[] = "failed\n";

}  // namespace pmwarden
