// The process around a run: start-up, the normal end and the failure end. It owns the run's
// state, its string area and its channel.
#pragma once

#include <cstdint>

#include "base/run_error.h"
#include "base/string_area.h"
#include "channel/text_channel.h"
#include "driver/run_state.h"
#include "platform/platform.h"

namespace pmwarden {

class Frame final : public RunEnd {
 public:
  explicit Frame(const Platform& platform)
      : platform_(platform), channel_(platform.files, area_, *this) {}

  // Switches the interrupt keys off, classes the standard streams, saves and clears break
  // checking, then runs the main sequence. Never returns.
  [[noreturn]] void run();
  // As run(), but without the window: the request is `request`. An unlock that leaves the file
  // locked (its marker line holds LF bytes) exits with 1. With `checkOnly`, the file is not
  // rewritten: the run ends as the rewrite would have ended it.
  [[noreturn]] void runWithRequest(LockRequest request, bool checkOnly = false);
  // As run(), but only reads the settings file: writes "locked" or "unlocked" and a line end
  // to standard output and exits with 0 when locked, 1 when not; a failure ends as any does.
  [[noreturn]] void runStatus();

  // RunEnd::endRun and RunEnd::failRun end the run.

 private:
  void startUp();
  RunResources resources() { return RunResources{area_, channel_, *this}; }
  void endNormally(RunOutcome outcome) override;
  // Writes the failure report to standard output, lets the host explain it, closes the
  // channel, shows the closing prompt when both standard streams are the console, and exits
  // with 255.
  void endWithFailure(RunError error) override;
  void writeText(const char* text);
  // The failure report's text and numbers (see Console::writeReportByte).
  void writeReportText(const char* text);
  void writeReportHex(uint16_t value);
  void writeReport(RunError error);
  void closingPrompt();
  [[noreturn]] void exitWith(uint8_t code);

  Platform platform_;
  StringArea area_;
  TextChannel channel_;
  RunState state_;
  // Until start-up has classed the streams, neither counts as the console.
  bool stdoutRedirected_ = true;
  bool stdinRedirected_ = true;
  bool savedBreakChecking_ = false;
  bool forced_ = false;  // the request came from the caller, not from the window
};

}  // namespace pmwarden
