// The terminal of the run: its settings, the closing prompt's key, and the keys of the dots
// where the terminal itself is the keyboard that can be seen.
#pragma once

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "platform/posix/terminal/terminal_keys.h"

namespace pmwarden {

// The terminal of the run, when standard input or standard output is one. While the program
// runs it neither echoes keys nor turns the interrupt keys into signals; keys typed meanwhile
// stay pending for whatever runs next, unless the dots read them (startKeyReading). Every end
// gives it back its settings and keyboard mode as they were. A run in the background (not in
// the terminal's foreground process group) leaves it alone.
class Terminal {
 public:
  // How the keys of the dots are read from this terminal.
  enum class KeyReading {
    None,    // not from this terminal
    Chords,  // the bytes that key chords send
    Events,  // press and release events of every key, Ctrl and Alt alone among them
  };

  // Finds the terminal and notes its settings; changes nothing.
  Terminal();
  // From now on SIGTERM and SIGHUP give the terminal back its settings and keyboard mode
  // before they end the process.
  void guardEnds();
  // No echo, no signals from the keyboard and no flow control (Ctrl-S), for the rest of the
  // run.
  void quiet();
  // When standard input and output are this terminal, in the foreground, and it is not a
  // Linux virtual console: takes its keys for the dots (no line editing, no echo, no signals
  // from the keyboard), drops the keys typed before, and asks whether it speaks the
  // keyboard-enhancement protocol, without waiting for the answer (every terminal gives one,
  // within a second); Chords until it comes.
  // Returns None, changing nothing, elsewhere. Called at most once.
  KeyReading startKeyReading();
  // The Ctrl and Alt bits from what the terminal sent since the last call (held now, or
  // down at any moment since); never waits. An answer that says the protocol is spoken has
  // the terminal report every key's press and release from then on. 0 once key reading has
  // finished.
  uint8_t readKeyShiftState();
  // Before the first dot: reads what the terminal sent so far, answers and all, and counts
  // its keys for nothing (keys typed before the window are no keys held in it).
  void dropKeysSoFar();
  // Ends key reading: a first answer not in yet is awaited until a second after the query,
  // the keyboard mode goes back to what it was, and what the terminal sent until then is
  // read and dropped, so that no key event, answer or unfinished escape sequence is left for
  // the next program. A terminal that answered is asked once more and its answer awaited:
  // three times as long as its first answer took, from 1 s to 3 s.
  // Nothing when keys were never read.
  void finishKeyReading();
  // Reads one key, raw: every byte of it (a cursor or function key sends several), the
  // interrupt keys included. Finishes key reading first. Does nothing without a terminal.
  void readKey();
  void discardPendingKeys();
  // Back to the keyboard mode and the settings found at start. Safe in a signal handler. A
  // terminal that speaks the protocol is asked once more after the pop, and what it sends is
  // dropped until its answer, at most the second a first answer may take, so that no key
  // event on its way is left for the next program; one that takes no output now keeps the
  // keyboard mode. While the first answer is awaited, what comes is dropped until it, at
  // most a second after the query. Then the pending input goes.
  void restore();
  // Whether the process was started in the background of its terminal.
  bool inBackground() const { return background_; }
  // Whether standard input or output (`fd`: STDIN_FILENO or STDOUT_FILENO) was a terminal when
  // the run started; neither is replaced by one during a run.
  bool isTerminal(int fd) const {
    return fd == STDIN_FILENO ? inputIsTerminal_ : outputIsTerminal_;
  }

 private:
  // Reads what the terminal sent; an ESC that nothing followed for 50 ms is taken as the
  // Escape key alone first.
  void readAvailable();
  // Reads until `done` holds, or `ms` have passed.
  template <typename Done>
  void readUntil(Done done, int64_t ms);
  // Sends the push, noted as it goes out, so that SIGTERM and SIGHUP pop it exactly once.
  void pushKeyEvents();

  int fd_ = -1;
  bool background_ = false;
  bool inputIsTerminal_ = false;
  bool outputIsTerminal_ = false;
  // Set once the settings have been changed, and while the keyboard mode is pushed; read by
  // the signal handler too.
  volatile sig_atomic_t changed_ = 0;
  volatile sig_atomic_t pushed_ = 0;
  // From the first query until its answer.
  volatile sig_atomic_t awaitingAnswer_ = 0;
  termios found_{};
  termios quiet_{};
  KeyReading keyReading_ = KeyReading::None;
  TerminalKeyParser keys_;
  int64_t lastByteNs_ = 0;
  int64_t askedNs_ = 0;         // read by the signal handler too, set with the end signals held
  int64_t answerDelayNs_ = -1;  // of the first device attributes answer
};

}  // namespace pmwarden
