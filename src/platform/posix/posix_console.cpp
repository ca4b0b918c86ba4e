#include "platform/posix/posix_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>

#include "platform/posix/end_signals.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {
namespace {

// The terminal that SIGTERM and SIGHUP restore before they end the process.
Terminal* terminalOfRun = nullptr;

// The bytes of one key arrive together; a gap this long ends the key.
constexpr int kRestOfKeyMs = 50;

void writeByte(uint8_t byte) {
  retryOnEintr([&] { return ::write(STDOUT_FILENO, &byte, 1); });
}

void setTerminal(int fd, const termios& settings) {
  retryOnEintr([&] { return tcsetattr(fd, TCSANOW, &settings); });
}

}  // namespace

Terminal::Terminal() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (isatty(fd) != 1) continue;
    // A run in the background leaves the terminal to the foreground's programs.
    // (A terminal that is not the process's controlling one has no foreground group to ask.)
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground > 0 && foreground != getpgrp()) {
      background_ = true;
      return;
    }
    if (tcgetattr(fd, &found_) == 0) {
      fd_ = fd;
      return;
    }
  }
}

void Terminal::quiet() {
  if (fd_ < 0) return;
  quiet_ = found_;
  quiet_.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ISIG));
  // Noted first: a signal that comes while the settings change restores them all the same.
  changed_ = 1;
  setTerminal(fd_, quiet_);
}

void Terminal::readKey() {
  if (fd_ != STDIN_FILENO) return;
  termios raw = changed_ != 0 ? quiet_ : found_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  setTerminal(fd_, raw);
  uint8_t byte;
  ssize_t got = retryOnEintr([&] { return ::read(fd_, &byte, 1); });
  // The rest of a key that sends several bytes.
  pollfd pending{fd_, POLLIN, 0};
  while (got == 1 && poll(&pending, 1, kRestOfKeyMs) == 1) {
    uint8_t rest[64];
    got = ::read(fd_, rest, sizeof rest) > 0 ? 1 : 0;
  }
  setTerminal(fd_, changed_ != 0 ? quiet_ : found_);
}

void Terminal::discardPendingKeys() {
  if (fd_ == STDIN_FILENO) tcflush(fd_, TCIFLUSH);
}

void Terminal::restore() {
  if (changed_ != 0) setTerminal(fd_, found_);
  changed_ = 0;
}

void PosixConsole::writeConsoleChar(char c) {
  wroteDots_ = true;
  writeByte(static_cast<uint8_t>(c));
}

void PosixConsole::tellOutcome(RunOutcome outcome) {
  if (wroteDots_ && isatty(STDOUT_FILENO) == 1) writeByte('\n');
  if (isatty(STDERR_FILENO) != 1) return;
  switch (outcome) {
    case RunOutcome::Locked:
      tellUser("locked");
      break;
    case RunOutcome::AlreadyLocked:
      tellUser("already locked; nothing changed");
      break;
    case RunOutcome::Unlocked:
      tellUser("unlocked");
      break;
    case RunOutcome::WasNotLocked:
      tellUser("was not locked; nothing changed");
      break;
    case RunOutcome::LeftForLineFeeds:
      tellUser(
          "left as it was: its lines end in LF alone, and an unlock would drop the lines that "
          "share a line with a restriction marker; convert it to CR LF line ends first "
          "(sed -i 's/\\r*$/\\r/' PROGMAN.INI)");
      break;
  }
}

void PosixConsole::writeOutputByte(uint8_t byte) {
  writeByte(byte);
}

bool PosixConsole::isConsole(Stream stream) {
  // A keyboard that belongs to the foreground is not this run's to read.
  if (stream == Stream::Input && terminal_.inBackground()) return false;
  return isatty(stream == Stream::Input ? STDIN_FILENO : STDOUT_FILENO) == 1;
}

void PosixConsole::pauseBeforeKey() {
  timespec pause{0, 500'000'000};
  retryOnEintr([&] { return nanosleep(&pause, &pause); });
}

void PosixProcess::silenceKeyboard() {
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU}) std::signal(signal, SIG_IGN);
  terminalOfRun = &terminal_;
  installEndSignals([] { terminalOfRun->restore(); });
  terminal_.quiet();
}

void PosixProcess::exitProcess(uint8_t code) {
  terminal_.restore();
  _exit(code);
}

}  // namespace pmwarden
