/*
 * Turns a terminal's bytes into Ctrl and Alt bits with a state machine that keeps its place
 * between calls. Control characters and Alt chords set seen_ directly; the parameters of a CSI
 * sequence gather in csi_ until the final byte, when finishCsi notes an answer or passes a key
 * event to keyEvent. held_ lasts until a key's release, seen_ until the next takeShiftState. Bytes
 * alone cannot tell the Escape key from the start of a sequence, so the caller has to time that
 * and call endLoneEscape.
 */
#include "platform/posix/terminal/terminal_keys.h"

#include "platform/platform.h"

namespace pmwarden {
namespace {

constexpr uint8_t kEsc = 0x1b;

// The protocol's codes of the modifier keys it reports, and the bit each stands for.
struct ModifierKey {
  unsigned code;
  uint8_t bit;
};
// An entry's index is also its key's place in held_, so the order and the count of five must match
// there and in the loops.
constexpr ModifierKey kModifierKeys[5] = {{57442, shift_state::kCtrl},
                                          {57448, shift_state::kCtrl},
                                          {57443, shift_state::kAlt},
                                          {57449, shift_state::kAlt},
                                          {57453, shift_state::kAlt}};
// The protocol's modifier bits (after its offset of 1 is taken off).
constexpr unsigned kAltModifier = 2;
constexpr unsigned kCtrlModifier = 4;
constexpr unsigned kPress = 1;
// Only a release is told apart: a repeat, like any other event number, counts as a press.
constexpr unsigned kRelease = 3;

bool isChordControl(uint8_t byte) {
  if (byte == '\t' || byte == '\n' || byte == '\r' || byte == '\b') return false;
  return byte <= 0x1a || (byte >= 0x1c && byte <= 0x1f);
}

// The number at the start of `text`, up to `end`; `fallback` when there is none.
unsigned numberAt(const char* text, const char* end, unsigned fallback) {
  unsigned value = 0;
  bool any = false;
  for (; text < end && *text >= '0' && *text <= '9'; ++text) {
    any = true;
    // Growth stops at a million, so the value stays below 10,000,000 and cannot overflow, while
    // the remaining digits are still passed over.
    if (value < 1'000'000) value = value * 10 + static_cast<unsigned>(*text - '0');
  }
  return any ? value : fallback;
}

}  // namespace

void TerminalKeyParser::feed(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) feedByte(bytes[i]);
}

uint8_t TerminalKeyParser::takeShiftState() {
  uint8_t state = seen_;
  for (size_t key = 0; key < 5; ++key) {
    if (held_[key]) state |= kModifierKeys[key].bit;
  }
  // held_ stays as it is, so a key still down is reported again by the next call.
  seen_ = 0;
  return state;
}

void TerminalKeyParser::feedByte(uint8_t byte) {
  switch (state_) {
    case State::Ground:
      groundByte(byte);
      return;
    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        csiLength_ = 0;
        csiTooLong_ = false;
      } else if (byte == 'O') {
        state_ = State::Ss3;
      } else if (byte >= 0x20 && byte <= 0x7e) {
        seen_ |= shift_state::kAlt;
        state_ = State::Ground;
      } else {
        // ESC alone, then whatever came next.
        state_ = State::Ground;
        // The byte is read afresh, so a second ESC can start a sequence and a control character
        // still counts as Ctrl.
        groundByte(byte);
      }
      return;
    case State::Csi:
      if (byte >= 0x20 && byte <= 0x3f) {
        if (csiLength_ < kLongestCsi) {
          csi_[csiLength_++] = static_cast<char>(byte);
        } else {
          // Reading goes on to the final byte, so that the tail of an overlong sequence is not
          // taken for keys.
          csiTooLong_ = true;
        }
      } else if (byte >= 0x40 && byte <= 0x7e) {
        state_ = State::Ground;
        if (!csiTooLong_) finishCsi(byte);
      } else {
        // Broken off: the sequence counts as nothing.
        state_ = State::Ground;
        groundByte(byte);
      }
      return;
    case State::Ss3:
      state_ = State::Ground;
      return;
  }
}

void TerminalKeyParser::groundByte(uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::Escape;
  } else if (isChordControl(byte)) {
    seen_ |= shift_state::kCtrl;
  }
}

void TerminalKeyParser::finishCsi(uint8_t final) {
  const char* begin = csi_;
  const char* end = csi_ + csiLength_;
  if (begin < end && *begin == '?') {
    if (final == 'u') flagsAnswered_ = true;
    if (final == 'c') ++attributeAnswers_;
    return;
  }
  if (begin < end && (*begin < '0' || *begin > ';')) return;  // another private form
  const bool keyCode = final == 'u';
  const bool functionKey = final == '~' || (final >= 'A' && final <= 'H') || final == 'P' ||
                           final == 'Q' || final == 'S';
  if (!keyCode && !functionKey) return;
  // code[:alternates] ; modifiers[:event] ; text
  const char* field = begin;
  // For `97;5:3u` this gives code 97, then modifiers 5 and event 3, a release. Missing fields fall
  // back to code 1, no modifiers and a press.
  const unsigned code = numberAt(field, end, 1);
  while (field < end && *field != ';') ++field;
  unsigned modifiers = 1;
  unsigned event = kPress;
  if (field < end) {
    ++field;
    modifiers = numberAt(field, end, 1);
    while (field < end && *field != ';' && *field != ':') ++field;
    if (field < end && *field == ':') event = numberAt(field + 1, end, kPress);
  }
  keyEvent(code, modifiers, event, functionKey);
}

void TerminalKeyParser::keyEvent(unsigned code, unsigned modifiers, unsigned event,
                                 bool functionKey) {
  // A function key's number is not a key code of the protocol, so it is never looked up among the
  // modifier keys.
  if (!functionKey) {
    for (size_t key = 0; key < 5; ++key) {
      if (kModifierKeys[key].code != code) continue;
      seen_ |= kModifierKeys[key].bit;
      held_[key] = event != kRelease;
      return;
    }
  }
  // A modifier field of 0 would wrap around in the unsigned subtraction below.
  if (event == kRelease || modifiers == 0) return;
  // Modifiers 7 give 6, which is Ctrl (4) and Alt (2) together.
  const unsigned held = modifiers - 1;
  if ((held & kCtrlModifier) != 0) seen_ |= shift_state::kCtrl;
  if ((held & kAltModifier) != 0) seen_ |= shift_state::kAlt;
}

}  // namespace pmwarden
