/*
 * Writes the run's dots, output, report and outcome, and decides whether a stream counts as a
 * console. writeConsoleChar() leaves a mark that tellOutcome() uses to end the dots' line. In
 * scripted mode the report is gathered into lines for standard error, and no stream is a console.
 */
#include "platform/posix/terminal/posix_console.h"

#include <syslog.h>
#include <unistd.h>

#include <cerrno>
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

void PosixConsole::writeConsoleChar(char c) {
  wroteDots_ = true;
  writeByte(static_cast<uint8_t>(c));
}

void PosixConsole::tellOutcome(RunOutcome outcome) {
  if (wroteDots_ && isatty(STDOUT_FILENO) == 1) writeByte('\n');
  const char* words = "";
  switch (outcome) {
    case RunOutcome::Locked:
      words = "locked";
      break;
    case RunOutcome::AlreadyLocked:
      words = "already locked; nothing changed";
      break;
    case RunOutcome::Unlocked:
      words = "unlocked";
      break;
    case RunOutcome::WasNotLocked:
      words = "was not locked; nothing changed";
      break;
    case RunOutcome::LeftForLineFeeds:
      words =
          "left as it was: its lines end in LF alone, and an unlock would drop the lines that "
          "share a line with a restriction marker; convert it to CR LF line ends first "
          "(sed -i 's/\\r*$/\\r/' PROGMAN.INI)";
      break;
  }
  // Without a file name the line is the words alone, such as "locked".
  const std::string file = fileName_ ? shellQuoted(fileName_()) : std::string();
  const std::string line = file.empty() ? words : file + ": " + words;
  // quiet_ silences only the message to the user; the system log still gets the line.
  if (!quiet_) tellUser(line);
  if (systemLog_) {
    openlog("pmwarden", LOG_PID, LOG_AUTH);
    // The "%s" keeps a percent sign in the file name from being read as a format.
    syslog(LOG_NOTICE, "%s", line.c_str());
    closelog();
  }
}

void PosixConsole::writeOutputByte(uint8_t byte) {
  writeByte(byte);
}

// When scripted, "A", CR, LF stores the A, drops the CR and sends "A" with a line feed. Empty
// lines are skipped, and text without a final LF stays in reportLine_.
void PosixConsole::writeReportByte(uint8_t byte) {
  if (!scripted_) {
    writeByte(byte);
    return;
  }
  if (byte == '\r') return;
  if (byte != '\n') {
    reportLine_.push_back(static_cast<char>(byte));
    return;
  }
  if (reportLine_.empty()) return;
  reportLine_.push_back('\n');
  writeOut(STDERR_FILENO, reportLine_.data(), reportLine_.size());
  reportLine_.clear();
}

bool PosixConsole::isConsole(Stream stream) {
  if (scripted_) return false;
  // A keyboard that belongs to the foreground is not this run's to read.
  if (stream == Stream::Input && terminal_.inBackground()) return false;
  return isatty(stream == Stream::Input ? STDIN_FILENO : STDOUT_FILENO) == 1;
}

void PosixConsole::pauseBeforeKey() {
  timespec pause{0, 500'000'000};
  // nanosleep stores the time left in the same variable, so a pause interrupted after 200 ms
  // sleeps only the other 300.
  retryOnEintr([&] { return nanosleep(&pause, &pause); });
}

}  // namespace pmwarden
