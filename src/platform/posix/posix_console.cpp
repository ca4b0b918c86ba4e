#include "platform/posix/posix_console.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace pmwarden {
namespace {

void writeByte(uint8_t byte) {
  while (::write(STDOUT_FILENO, &byte, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace

void PosixConsole::writeConsoleChar(char c) {
  writeByte(static_cast<uint8_t>(c));
}

void PosixConsole::writeOutputByte(uint8_t byte) {
  writeByte(byte);
}

bool PosixConsole::isConsole(Stream stream) {
  return isatty(stream == Stream::Input ? STDIN_FILENO : STDOUT_FILENO) == 1;
}

void PosixConsole::pauseBeforeKey() {
  timespec pause{0, 500'000'000};
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

void PosixConsole::discardPendingKeys() {
  tcflush(STDIN_FILENO, TCIFLUSH);
}

void PosixConsole::readKey() {
  termios saved;
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  uint8_t key;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void PosixProcess::ignoreInterruptKeys() {
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGTSTP, SIG_IGN);
}

void PosixProcess::exitProcess(uint8_t code) {
  _exit(code);
}

}  // namespace pmwarden
