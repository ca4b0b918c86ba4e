/*
 * Wraps a run between start-up and the exit of the process. Each entry point calls startUp()
 * first, because exitWith() puts back the break checking saved there and closingPrompt() relies on
 * how it classed the streams. The phases get this object through resources() and end the run
 * through it, so control comes back here in endNormally() or endWithFailure(). Both close the
 * channel before they leave by exitWith().
 */
#include "frame/frame.h"

#include "driver/main_sequence.h"
#include "settings/settings_file.h"

namespace pmwarden {
namespace {

constexpr char kModuleName[] = "PMWARDEN";
constexpr char kPrompt[] = "Hit any key to return to system";
constexpr uint8_t kFailureExitCode = 255;

}  // namespace

void Frame::startUp() {
  platform_.process.silenceKeyboard();
  stdoutRedirected_ = !platform_.console.isConsole(Stream::Output);
  stdinRedirected_ = !platform_.console.isConsole(Stream::Input);
  savedBreakChecking_ = platform_.process.getBreakChecking();
  platform_.process.setBreakChecking(false);
}

void Frame::run() {
  startUp();
  runMainSequence(state_, resources(),
                  WindowDevices{platform_.keyboard, platform_.pollClock, platform_.console});
}

void Frame::runWithRequest(LockRequest request, bool checkOnly) {
  startUp();
  // Set before the request is applied: endNormally() reads it to choose the exit code, and the run
  // may end inside that call.
  forced_ = true;
  state_.lockRequest = request;
  applyLockRequest(state_, resources(), checkOnly);
}

void Frame::runStatus() {
  startUp();
  scanSettingsFile(state_, resources());
  writeText(state_.restrictionsFound ? "locked\n" : "unlocked\n");
  exitWith(state_.restrictionsFound ? 0 : 1);
}

void Frame::writeText(const char* text) {
  for (; *text != '\0'; ++text) platform_.console.writeOutputByte(static_cast<uint8_t>(*text));
}

void Frame::writeReportText(const char* text) {
  for (; *text != '\0'; ++text) platform_.console.writeReportByte(static_cast<uint8_t>(*text));
}

void Frame::writeReportHex(uint16_t value) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  // Takes four bits at a time from the top and keeps leading zeros, so 0x00A7 comes out as 00A7.
  for (int shift = 12; shift >= 0; shift -= 4) {
    platform_.console.writeReportByte(static_cast<uint8_t>(kDigits[(value >> shift) & 0xF]));
  }
}

// A missing file at ScanOpen, for example, ends the line with "in module PMWARDEN at address
// 1E5C:00A7".
void Frame::writeReport(RunError error) {
  writeReportText("\r\n");
  writeReportText(errorText(error.errorNumber));
  writeReportText(" in ");
  writeReportText("module ");
  writeReportText(kModuleName);
  writeReportText(" at address ");
  writeReportHex(kSiteBase);
  writeReportText(":");
  writeReportHex(static_cast<uint16_t>(error.site));
  writeReportText("\r\n");
}

void Frame::closingPrompt() {
  // One redirected stream is enough to skip the prompt, so a run in a pipe or with input from a
  // file does not wait for a key.
  if (stdinRedirected_ || stdoutRedirected_) return;
  writeText("\r\n");
  writeText(kPrompt);
  platform_.console.pauseBeforeKey();
  // Drops keys typed during the run, so that readKey() waits for a new one; the second call drops
  // what that key left behind.
  platform_.console.discardPendingKeys();
  platform_.console.readKey();
  platform_.console.discardPendingKeys();
  writeText("\r\n");
}

void Frame::exitWith(uint8_t code) {
  platform_.process.setBreakChecking(savedBreakChecking_);
  platform_.process.exitProcess(code);
  __builtin_trap();  // exitProcess never returns
}

void Frame::endNormally(RunOutcome outcome) {
  channel_.closeIfOpen();
  platform_.console.tellOutcome(outcome);
  // A forced unlock that had to leave the file locked has not done what was asked.
  const bool stillLocked = forced_ && outcome == RunOutcome::UnlockLeftForLineFeeds;
  exitWith(stillLocked ? 1 : 0);
}

void Frame::endWithFailure(RunError error) {
  writeReport(error);
  platform_.console.explainFailure();
  channel_.closeIfOpen();
  closingPrompt();
  exitWith(kFailureExitCode);
}

}  // namespace pmwarden
