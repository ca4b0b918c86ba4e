// What a terminal sends while the dots run, as Ctrl and Alt: the key events of the
// progressive keyboard-enhancement protocol (kitty's), and, from any terminal, the bytes a
// key chord sends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pmwarden {

// Reads the byte stream from a terminal, in pieces of any size: an escape sequence may be
// split across them. Recognised:
// - a key event `CSI code[:...] [; modifiers[:event]] u` (or `CSI 1;modifiers X` for a
//   function key): an event of Left/Right Ctrl counts as Ctrl, one of Left/Right Alt or
//   AltGr (ISO_Level3_Shift) as Alt; a press or repeat holds the key until its release, and
//   any event says the key was down at that moment (a release of a key held from before
//   the run counts too). A press of another key with Ctrl or Alt among its modifiers counts
//   as that modifier.
// - a chord: a control character (00h, 01h-1Ah but Tab, LF, CR and Backspace, 1Ch-1Fh) as
//   Ctrl; ESC and a printable byte (not `[` or `O`, which start cursor and function keys)
//   as Alt. A lone ESC (one that endLoneEscape() ends), cursor and function keys and plain
//   text count as nothing.
// - the answers to the flags query `CSI ? u` and to the primary device attributes `CSI c`.
class TerminalKeyParser {
 public:
  void feed(const uint8_t* bytes, size_t size);
  // The shift-state bits (Ctrl 4, Alt 8) of the keys held now or down at any moment since
  // the last call; clears the second part.
  uint8_t takeShiftState();
  bool answeredFlagsQuery() const { return flagsAnswered_; }
  // How many device attribute answers have come so far.
  unsigned attributeAnswers() const { return attributeAnswers_; }
  // Whether the last byte fed left an escape sequence unfinished.
  bool midSequence() const { return state_ != State::Ground; }
  // Whether the last byte fed was an ESC that may begin a sequence or an Alt chord.
  bool afterEscape() const { return state_ == State::Escape; }
  // The ESC fed last was the Escape key alone: what follows is read afresh.
  void endLoneEscape() {
    if (state_ == State::Escape) state_ = State::Ground;
  }

 private:
  enum class State { Ground, Escape, Csi, Ss3 };
  void feedByte(uint8_t byte);
  void groundByte(uint8_t byte);
  void finishCsi(uint8_t final);
  void keyEvent(unsigned code, unsigned modifiers, unsigned event, bool functionKey);

  State state_ = State::Ground;
  static constexpr size_t kLongestCsi = 64;
  char csi_[kLongestCsi] = {};
  size_t csiLength_ = 0;
  bool csiTooLong_ = false;
  // Left Ctrl, right Ctrl, left Alt, right Alt, AltGr.
  bool held_[5] = {};
  uint8_t seen_ = 0;
  bool flagsAnswered_ = false;
  unsigned attributeAnswers_ = 0;
};

}  // namespace pmwarden
