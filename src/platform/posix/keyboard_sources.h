// The keyboards a Linux machine has: its text console, an X display, and its input devices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/platform.h"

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

// One place where held keys can be seen. A source that fails reports nothing held from
// then on.
class ShiftSource {
 public:
  virtual ~ShiftSource() = default;
  virtual uint8_t read() = 0;
};

// Each returns nothing when this machine has no such source.
std::unique_ptr<ShiftSource> openConsoleSource();
std::unique_ptr<ShiftSource> openX11Source();
std::unique_ptr<ShiftSource> openInputDeviceSource();

// Every source this machine has, combined: a key held on any of them counts. Answers from a
// reading at most a millisecond old.
class AutoKeyboard final : public Keyboard {
 public:
  // Every source this machine has.
  AutoKeyboard();
  explicit AutoKeyboard(std::vector<std::unique_ptr<ShiftSource>> sources)
      : sources_(std::move(sources)) {}
  bool seesAnything() const { return !sources_.empty(); }
  uint8_t readShiftState() override;

 private:
  std::vector<std::unique_ptr<ShiftSource>> sources_;
  int64_t readAtNs_ = -1;
  uint8_t state_ = 0;
};

}  // namespace pmwarden
