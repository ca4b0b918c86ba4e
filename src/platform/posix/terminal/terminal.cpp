#include "platform/posix/terminal/terminal.h"

#include <linux/tiocl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/posix/end_signals.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/output.h"
#include "platform/posix/posix_calls.h"

namespace pmwarden {
namespace {

// The terminal that SIGTERM and SIGHUP restore before they end the process.
Terminal* terminalOfRun = nullptr;

// The bytes of one key arrive together; a gap this long ends the key.
constexpr int kRestOfKeyMs = 50;
constexpr int64_t kRestOfKeyNs = int64_t{kRestOfKeyMs} * 1'000'000;
// How long a terminal may take to answer the first query, counted from the query: every
// terminal answers it, and a loaded machine or a slow link still gets one. The dots do not
// wait for it; the end of key reading waits for what is left of this bound, and so does an
// end by a signal, for the answer to the question it asks. The last query, which only a
// terminal that answered the first is asked, gets three times as long as the first answer
// took, within the last two bounds; its answer ends that wait too.
constexpr int64_t kFirstAnswerMostMs = 1000;
constexpr int64_t kLastAnswerLeastMs = 1000;
constexpr int64_t kLastAnswerMostMs = 3000;

// The protocol's requests: its flags, then the primary device attributes, which every
// terminal answers (so the first answer missing says the protocol is not spoken).
constexpr char kQuery[] = "\x1b[?u\x1b[c";
// Disambiguate (1), report event types (2), report all keys as escape codes (8).
constexpr char kPushEvents[] = "\x1b[>11u";
constexpr char kPopEvents[] = "\x1b[<u";
constexpr char kAskAttributes[] = "\x1b[c";

void setTerminal(int fd, const termios& settings) {
  retryOnEintr([&] { return tcsetattr(fd, TCSANOW, &settings); });
}

// Safe in a signal handler.
void send(const char* text) {
  writeOut(STDOUT_FILENO, text, std::strlen(text));
}

bool isLinuxConsole(int fd) {
  char request = TIOCL_GETSHIFTSTATE;
  return ioctl(fd, TIOCLINUX, &request) == 0;
}

// `settings` with every byte passed on as it comes (Ctrl+C, Ctrl+S and Ctrl+Z among them),
// unechoed; a read waits for `fewest` bytes (0: never waits).
termios everyByte(termios settings, cc_t fewest) {
  settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | ISIG | IEXTEN));
  settings.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
  settings.c_cc[VMIN] = fewest;
  settings.c_cc[VTIME] = 0;
  return settings;
}

bool sameTerminal(int first, int second) {
  struct stat a {};
  struct stat b {};
  return fstat(first, &a) == 0 && fstat(second, &b) == 0 && a.st_rdev == b.st_rdev &&
         S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode);
}

// Reads and drops what the terminal sends until the end of a device attributes answer
// (CSI ? ... c), or the monotonic clock reaches `deadline`. Safe in a signal handler.
void dropUntilAnAnswer(int fd, int64_t deadline) {
  bool inAnswer = false;
  uint8_t previous[2] = {0, 0};
  for (;;) {
    const int64_t left = (deadline - monotonicNs()) / 1'000'000;
    pollfd input{fd, POLLIN, 0};
    if (left <= 0 || poll(&input, 1, static_cast<int>(left)) != 1) return;
    uint8_t bytes[64];
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got <= 0) return;
    for (ssize_t i = 0; i < got; ++i) {
      const uint8_t byte = bytes[i];
      if (previous[0] == 0x1b && previous[1] == '[' && byte == '?') inAnswer = true;
      if (inAnswer && byte == 'c') return;
      previous[0] = previous[1];
      previous[1] = byte;
    }
  }
}

}  // namespace

Terminal::Terminal()
    : inputIsTerminal_(isatty(STDIN_FILENO) == 1), outputIsTerminal_(isatty(STDOUT_FILENO) == 1) {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    if (!isTerminal(fd)) continue;
    // A run in the background leaves the terminal to the foreground's programs.
    // (A terminal that is not the process's controlling one has no foreground group to ask.)
    const pid_t foreground = tcgetpgrp(fd);
    if (foreground > 0 && foreground != getpgrp()) {
      background_ = true;
      return;
    }
    if (tcgetattr(fd, &found_) == 0) {
      fd_ = fd;
      quiet_ = found_;
      return;
    }
  }
}

void Terminal::guardEnds() {
  terminalOfRun = this;
  installEndSignals([] { terminalOfRun->restore(); });
}

void Terminal::quiet() {
  if (fd_ < 0 || keyReading_ != KeyReading::None) return;  // key reading is quiet already
  quiet_.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ISIG));
  // Nobody at the keyboard stops the run's output with Ctrl-S.
  quiet_.c_iflag &= static_cast<tcflag_t>(~IXON);
  // Noted first: a signal that comes while the settings change restores them all the same.
  changed_ = 1;
  setTerminal(fd_, quiet_);
}

Terminal::KeyReading Terminal::startKeyReading() {
  if (fd_ != STDIN_FILENO || keyReading_ != KeyReading::None || !isTerminal(STDOUT_FILENO) ||
      !sameTerminal(STDIN_FILENO, STDOUT_FILENO) || isLinuxConsole(fd_)) {
    return KeyReading::None;
  }
  guardEnds();
  quiet_ = everyByte(found_, 0);
  changed_ = 1;
  setTerminal(fd_, quiet_);
  // Keys typed before the run are no keys held in its window: they go.
  tcflush(fd_, TCIFLUSH);
  keyReading_ = KeyReading::Chords;
  {
    const EndSignalsWait wait;
    askedNs_ = monotonicNs();
    awaitingAnswer_ = 1;
  }
  send(kQuery);
  return keyReading_;
}

void Terminal::pushKeyEvents() {
  const EndSignalsWait wait;
  pushed_ = 1;
  send(kPushEvents);
  keyReading_ = KeyReading::Events;
}

uint8_t Terminal::readKeyShiftState() {
  if (keyReading_ == KeyReading::None) return 0;
  readAvailable();
  // The answer switches to key events whenever it comes.
  if (keyReading_ == KeyReading::Chords && keys_.answeredFlagsQuery()) pushKeyEvents();
  return keys_.takeShiftState();
}

void Terminal::dropKeysSoFar() {
  readKeyShiftState();
}

void Terminal::finishKeyReading() {
  if (keyReading_ == KeyReading::None) return;
  // A first answer still on its way is awaited (a window shorter than the bound), so that it
  // is not left for the next program.
  readUntil([this] { return keys_.attributeAnswers() > 0; },
            (askedNs_ + kFirstAnswerMostMs * 1'000'000 - monotonicNs()) / 1'000'000);
  awaitingAnswer_ = 0;
  keyReading_ = KeyReading::None;
  {
    const EndSignalsWait wait;
    if (pushed_ != 0) send(kPopEvents);
    pushed_ = 0;
  }
  // A terminal that answers is asked once more: its answer comes after every event it sent
  // before it took the pop.
  const unsigned answers = keys_.attributeAnswers();
  if (answers > 0) send(kAskAttributes);
  int64_t waitMs = kLastAnswerLeastMs;
  if (answerDelayNs_ > 0) {
    waitMs =
        std::clamp<int64_t>(3 * answerDelayNs_ / 1'000'000, kLastAnswerLeastMs, kLastAnswerMostMs);
  }
  readUntil(
      [&] { return (answers == 0 || keys_.attributeAnswers() > answers) && !keys_.midSequence(); },
      waitMs);
}

void Terminal::readAvailable() {
  const int64_t now = monotonicNs();
  if (keys_.afterEscape() && now - lastByteNs_ > kRestOfKeyNs) keys_.endLoneEscape();
  // At most a few kilobytes at a time, so that a flood cannot hold up the dots.
  for (int chunk = 0; chunk < 16; ++chunk) {
    uint8_t bytes[256];
    const ssize_t got = retryOnEintr([&] { return ::read(fd_, bytes, sizeof bytes); });
    if (got <= 0) break;
    lastByteNs_ = now;
    keys_.feed(bytes, static_cast<size_t>(got));
  }
  if (answerDelayNs_ < 0 && keys_.attributeAnswers() > 0) {
    answerDelayNs_ = now - askedNs_;
    awaitingAnswer_ = 0;
  }
}

template <typename Done>
void Terminal::readUntil(Done done, int64_t ms) {
  const int64_t deadline = monotonicNs() + int64_t{ms} * 1'000'000;
  while (!done()) {
    const int64_t left = (deadline - monotonicNs() + 999'999) / 1'000'000;
    if (left <= 0) return;
    pollfd pending{fd_, POLLIN, 0};
    const int ready = poll(&pending, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return;
    if (ready > 0) {
      if ((pending.revents & POLLIN) == 0) return;  // hung up
      readAvailable();
    }
  }
}

void Terminal::readKey() {
  if (fd_ != STDIN_FILENO) return;
  finishKeyReading();
  setTerminal(fd_, everyByte(quiet_, 1));
  uint8_t byte;
  ssize_t got = retryOnEintr([&] { return ::read(fd_, &byte, 1); });
  // The rest of a key that sends several bytes.
  pollfd pending{fd_, POLLIN, 0};
  while (got == 1 && poll(&pending, 1, kRestOfKeyMs) == 1) {
    uint8_t rest[64];
    got = ::read(fd_, rest, sizeof rest) > 0 ? 1 : 0;
  }
  setTerminal(fd_, quiet_);
}

void Terminal::discardPendingKeys() {
  if (fd_ == STDIN_FILENO) tcflush(fd_, TCIFLUSH);
}

void Terminal::restore() {
  if (pushed_ != 0) {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    if (poll(&output, 1, 0) == 1 && (output.revents & POLLOUT) != 0) {
      send(kPopEvents);
      // Events still on their way when the pop went out would reach the next program as
      // text: the answer to one more question comes after them all.
      send(kAskAttributes);
      dropUntilAnAnswer(fd_, monotonicNs() + kFirstAnswerMostMs * 1'000'000);
    }
    tcflush(fd_, TCIFLUSH);
    pushed_ = 0;
  } else if (awaitingAnswer_ != 0) {
    // The answer to the first query, not in yet, would reach the next program as text.
    dropUntilAnAnswer(fd_, askedNs_ + kFirstAnswerMostMs * 1'000'000);
    tcflush(fd_, TCIFLUSH);
  }
  awaitingAnswer_ = 0;
  if (changed_ != 0) setTerminal(fd_, found_);
  changed_ = 0;
}

}  // namespace pmwarden
