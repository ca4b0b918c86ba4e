// The keyboards a Linux machine has: its text console, an X display, its input devices, and
// the terminal the run is shown on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/terminal/terminal.h"

namespace pmwarden {

// The Ctrl and Alt bits of the shift-state byte from what each source reports.
// The console's shift state (1 << KG_SHIFT, KG_ALTGR, KG_CTRL, KG_ALT, ... KG_CTRLR).
uint8_t shiftStateFromConsole(uint8_t consoleState);
// A key-state bitmap of an input device, indexed by key code.
uint8_t shiftStateFromKeyBits(const uint8_t* bits, size_t size);
// An X server's 32-byte keymap, with the key codes of the Ctrl and Alt keys (0: no such key).
struct ModifierKeycodes {
  uint8_t ctrl[2];
  uint8_t alt[3];  // Alt_L, Alt_R, ISO_Level3_Shift (AltGr)
};
uint8_t shiftStateFromKeymap(const uint8_t (&keymap)[32], const ModifierKeycodes& codes);

// What a person at the keyboard can do that a source sees, least first.
enum class KeySight {
  Nothing,    // no key this person presses
  Maybe,      // keys held where the source looks (an X display under Wayland, this machine's
              // own keyboards in a remote session), which may not be where the person is
  Chords,     // Ctrl held with a letter, Alt with a key
  Modifiers,  // Ctrl or Alt held alone
};

// One place where held keys can be seen. A source that fails reports nothing held from
// then on.
class ShiftSource {
 public:
  virtual ~ShiftSource() = default;
  virtual uint8_t read() = 0;
  virtual KeySight sight() const { return KeySight::Modifiers; }
};

// Each returns nothing when this machine has no such source.
std::unique_ptr<ShiftSource> openConsoleSource();
std::unique_ptr<ShiftSource> openInputDeviceSource();
// The run's own terminal (Terminal::startKeyReading); reading it consumes the keys typed.
std::unique_ptr<ShiftSource> openTerminalSource(Terminal& terminal);

// What the X display may be given.
struct X11Access {
  // Whether its cookie is kept from a server that its reader could not reach: one read with
  // root's rights goes only to a local server of root's, as its peer credentials show.
  bool checkPeer = false;
};

// Every source this machine has, combined: a key held on any of them counts. Answers from a
// reading at most a millisecond old.
class AutoKeyboard final : public Keyboard {
 public:
  // The machine's console and input devices. In a remote session (ssh) the machine's own
  // keyboards and display count, but are not taken to see the person at the run.
  AutoKeyboard();
  explicit AutoKeyboard(std::vector<std::unique_ptr<ShiftSource>> sources)
      : sources_(std::move(sources)) {}
  // Adds the X display of DISPLAY, where it answers.
  void watchDisplay(const X11Access& access);
  // Adds the run's terminal, where no X display sees the person at it: none answers, the
  // desktop is Wayland, or the session is remote. Not a Linux virtual console.
  void watchTerminal(Terminal& terminal);
  // The most that any source sees of the person at the run.
  KeySight sight() const;
  uint8_t readShiftState() override;

 private:
  std::vector<std::unique_ptr<ShiftSource>> sources_;
  bool x11SeesThePerson_ = false;
  int64_t readAtNs_ = -1;
  uint8_t state_ = 0;
};

}  // namespace pmwarden
