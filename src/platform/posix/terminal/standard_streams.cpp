/*
 * Carries a run's output to standard output, standard error and, where told to, the system log.
 * Dots go out at once, while the failure report is also gathered into lines, the last non-empty
 * one being kept in report_. tellOutcome uses wroteDots_ to know whether a row of dots may be
 * open. explainFailure quotes report_, so the report must be written, up to its line feed, before
 * that call.
 */
#include "platform/posix/terminal/standard_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/posix/host_messages.h"
#include "platform/posix/output.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {
namespace {

void writeByte(uint8_t byte) {
  writeOut(STDOUT_FILENO, &byte, 1);
}

}  // namespace

void StandardStreamsConsole::writeConsoleChar(char c) {
  if (!wroteDots_) terminal_.dropKeysSoFar();
  wroteDots_ = true;
  writeByte(static_cast<uint8_t>(c));
}

namespace {

constexpr char kLineFeedsAdvice[] =
    " would drop the lines that share a line with a restriction marker; convert it to CR LF "
    "line ends first (sed -i 's/\\r*$/\\r/' PROGMAN.INI)";

// What the outcome's line says, for a run that did it or, with `checked`, one that only asked.
std::string wordsFor(RunOutcome outcome, bool checked) {
  // With `checked`, LockLeftForLineFeeds begins "would be left as it was: its lines end in LF
  // alone, and a lock would drop the lines"; without it, the same words start at "left".
  const std::string changed = checked ? "would be " : "";
  const std::string nothing = checked ? "nothing would change" : "nothing changed";
  const std::string left = changed + "left as it was: its lines end in LF alone, and ";
  switch (outcome) {
    case RunOutcome::Locked:
      return changed + "locked";
    case RunOutcome::AlreadyLocked:
      return "already locked; " + nothing;
    case RunOutcome::Unlocked:
      return changed + "unlocked";
    case RunOutcome::WasNotLocked:
      return "was not locked; " + nothing;
    case RunOutcome::LockLeftForLineFeeds:
      return left + "a lock" + kLineFeedsAdvice;
    case RunOutcome::UnlockLeftForLineFeeds:
      return left + "an unlock" + kLineFeedsAdvice;
  }
  return "";
}

// The outcome's word for scripts (see StandardStreamsConsole::answerWithAWord).
const char* wordFor(RunOutcome outcome) {
  switch (outcome) {
    case RunOutcome::Locked:
    case RunOutcome::Unlocked:
      return "changed\n";
    case RunOutcome::AlreadyLocked:
    case RunOutcome::WasNotLocked:
      return "unchanged\n";
    case RunOutcome::LockLeftForLineFeeds:
    case RunOutcome::UnlockLeftForLineFeeds:
      return "kept\n";
  }
  return "";
}

}  // namespace

void StandardStreamsConsole::tellOutcome(RunOutcome outcome) {
  // Without this the outcome would continue the row of dots on a terminal; redirected output gets
  // no extra line end.
  if (wroteDots_ && terminal_.isTerminal(STDOUT_FILENO)) writeByte('\n');
  const std::string words = wordsFor(outcome, checkOnly_);
  const std::string file = fileName_ ? shellQuoted(fileName_()) : std::string();
  const std::string line = file.empty() ? words : file + ": " + words;
  if (!quiet_) tellUser(line);
  if (answersWithAWord_) writeOut(STDOUT_FILENO, wordFor(outcome), std::strlen(wordFor(outcome)));
  // The log keeps what changed the file, or should have and could not.
  const bool unchanged =
      outcome == RunOutcome::AlreadyLocked || outcome == RunOutcome::WasNotLocked;
  // A quiet run still logs: quiet_ holds back only the line on standard error.
  if (systemLog_ && !unchanged && !checkOnly_) writeSystemLog(line);
}

void StandardStreamsConsole::writeOutputByte(uint8_t byte) {
  writeByte(byte);
}

void StandardStreamsConsole::writeReportByte(uint8_t byte) {
  if (!scripted_) writeByte(byte);
  if (byte == '\r') return;
  if (byte != '\n') {
    reportLine_.push_back(static_cast<char>(byte));
    return;
  }
  if (reportLine_.empty()) return;
  // Copied before the line feed goes on, because explainFailure puts report_ inside a longer line.
  // A later line replaces an earlier one; the test above keeps a blank line from doing so.
  report_ = reportLine_;
  reportLine_.push_back('\n');
  if (scripted_) writeOut(STDERR_FILENO, reportLine_.data(), reportLine_.size());
  reportLine_.clear();
}

void StandardStreamsConsole::explainFailure() {
  if (answersWithAWord_) writeOut(STDOUT_FILENO, kFailedWord, std::strlen(kFailedWord));
  const std::string why = explainer_ ? explainer_() : std::string();
  if (!why.empty()) tellUser(why);
  // With explanation A and report B the log gets "failed: A (B)"; without an explanation, "failed:
  // B".
  if (systemLog_) writeSystemLog("failed: " + (why.empty() ? report_ : why + " (" + report_ + ")"));
}

bool StandardStreamsConsole::isConsole(Stream stream) {
  if (scripted_) return false;
  // A keyboard that belongs to the foreground is not this run's to read.
  if (stream == Stream::Input && terminal_.inBackground()) return false;
  return terminal_.isTerminal(stream == Stream::Input ? STDIN_FILENO : STDOUT_FILENO);
}

void StandardStreamsConsole::pauseBeforeKey() {
  timespec pause{0, 500'000'000};
  // The second argument receives the time left, so a sleep that a signal cuts short after 200 ms
  // goes on for 300 ms, not for a fresh half second.
  retryOnEintr([&] { return nanosleep(&pause, &pause); });
}

}  // namespace pmwarden
