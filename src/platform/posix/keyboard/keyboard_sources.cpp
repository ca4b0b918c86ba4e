/*
 * Finds the places where held Ctrl and Alt keys can be seen and merges them into one shift state.
 * The open functions probe for a source and return null where there is none; AutoKeyboard keeps
 * those found and ORs their readings. Each source translates its own format through the
 * shiftStateFrom functions, except the terminal, which delivers a finished state. Sources that may
 * be looking at the wrong place are wrapped, so their keys still count but sight() reports less.
 * watchDisplay() has to run before watchTerminal(), which depends on its finding.
 */
#include "platform/posix/keyboard/keyboard_sources.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/keyboard.h>
#include <linux/tiocl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/posix/keyboard/x11_source.h"
#include "platform/posix/monotonic_clock.h"

namespace pmwarden {
namespace {

constexpr uint8_t kCtrl = shift_state::kCtrl;
constexpr uint8_t kAlt = shift_state::kAlt;

// An index past the end counts as not set. KEY_RIGHTCTRL, 97, is bit 1 of byte 12.
bool bitSet(const uint8_t* bits, size_t size, unsigned index) {
  return index / 8 < size && (bits[index / 8] & (1u << (index % 8))) != 0;
}

// The shift state of the virtual console on one of the standard streams or /dev/tty.
class ConsoleSource final : public ShiftSource {
 public:
  explicit ConsoleSource(int fd) : fd_(fd) {}
  static bool answers(int fd, uint8_t& state) {
    // One byte serves both ways: it carries the subcode in, and the kernel writes the shift state
    // over it.
    char request = TIOCL_GETSHIFTSTATE;
    if (ioctl(fd, TIOCLINUX, &request) != 0) return false;
    state = static_cast<uint8_t>(request);
    return true;
  }
  uint8_t read() override {
    uint8_t state = 0;
    if (fd_ < 0 || !answers(fd_, state)) {
      // Once the console stops answering it is not asked again.
      fd_ = -1;
      return 0;
    }
    return shiftStateFromConsole(state);
  }

 private:
  int fd_;
};

// The Ctrl and Alt keys of every input device that has them.
class InputDeviceSource final : public ShiftSource {
 public:
  explicit InputDeviceSource(std::vector<int> devices) : devices_(std::move(devices)) {}
  ~InputDeviceSource() override {
    for (int fd : devices_) ::close(fd);
  }
  uint8_t read() override {
    uint8_t state = 0;
    for (auto it = devices_.begin(); it != devices_.end();) {
      uint8_t keys[KEY_MAX / 8 + 1] = {};
      // A device that fails, as one unplugged does, is dropped for good. erase() already returns
      // the next element, so only the other path advances the iterator.
      if (ioctl(*it, EVIOCGKEY(sizeof keys), keys) < 0) {
        ::close(*it);
        it = devices_.erase(it);
        continue;
      }
      state |= shiftStateFromKeyBits(keys, sizeof keys);
      ++it;
    }
    return state;
  }

 private:
  std::vector<int> devices_;
};

// The keys the run's terminal sends.
class TerminalSource final : public ShiftSource {
 public:
  TerminalSource(Terminal& terminal, Terminal::KeyReading reading)
      : terminal_(terminal), reading_(reading) {}
  uint8_t read() override { return terminal_.readKeyShiftState(); }
  KeySight sight() const override {
    return reading_ == Terminal::KeyReading::Events ? KeySight::Modifiers : KeySight::Chords;
  }

 private:
  Terminal& terminal_;
  Terminal::KeyReading reading_;
};

// A source whose keys count, but which may not see the person at this run: an X display
// under Wayland (a key held in a Wayland window, the terminal among them, is not shown to X
// clients), or the machine's own keyboards and display in a remote session.
class UnsureSource final : public ShiftSource {
 public:
  explicit UnsureSource(std::unique_ptr<ShiftSource> source) : source_(std::move(source)) {}
  uint8_t read() override { return source_->read(); }
  KeySight sight() const override { return KeySight::Maybe; }

 private:
  std::unique_ptr<ShiftSource> source_;
};

// A variable set to an empty string counts as not set.
bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

bool underWayland() {
  return isSet("WAYLAND_DISPLAY");
}

// A shell reached over ssh: the person sits at another machine.
bool inRemoteSession() {
  return isSet("SSH_CONNECTION") || isSet("SSH_CLIENT") || isSet("SSH_TTY");
}

// The X display that ssh -X or -Y forwards from the person's own machine: DISPLAY names a
// display from 10 on at this machine's loopback, where sshd listens for it.
bool displayIsForwardedBySsh() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || !inRemoteSession()) return false;
  const std::string named = display;
  // The last colon is the one before the display number, since an IPv6 host has colons too: ::1:10
  // splits into ::1 and 10.
  const size_t colon = named.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = named.substr(0, colon);
  if (host != "localhost" && host != "127.0.0.1" && host != "::1") return false;
  // atoi stops at the dot of the screen number, so localhost:10.0 gives 10 and passes, while
  // localhost:0 does not.
  return std::atoi(named.c_str() + colon + 1) >= 10;
}

}  // namespace

uint8_t shiftStateFromConsole(uint8_t consoleState) {
  // The KG_ values are bit numbers. The plain, left and right Ctrl bits make C4h, Alt and AltGr
  // make 0Ah, so a console state of 02h yields kAlt.
  constexpr uint8_t kConsoleCtrl = (1 << KG_CTRL) | (1 << KG_CTRLL) | (1 << KG_CTRLR);
  constexpr uint8_t kConsoleAlt = (1 << KG_ALT) | (1 << KG_ALTGR);
  return static_cast<uint8_t>(((consoleState & kConsoleCtrl) ? kCtrl : 0) |
                              ((consoleState & kConsoleAlt) ? kAlt : 0));
}

uint8_t shiftStateFromKeyBits(const uint8_t* bits, size_t size) {
  const bool ctrl = bitSet(bits, size, KEY_LEFTCTRL) || bitSet(bits, size, KEY_RIGHTCTRL);
  const bool alt = bitSet(bits, size, KEY_LEFTALT) || bitSet(bits, size, KEY_RIGHTALT);
  return static_cast<uint8_t>((ctrl ? kCtrl : 0) | (alt ? kAlt : 0));
}

uint8_t shiftStateFromKeymap(const uint8_t (&keymap)[32], const ModifierKeycodes& codes) {
  uint8_t state = 0;
  for (uint8_t code : codes.ctrl) {
    // Code 0 marks an absent key and must not be looked up as bit 0. The highest code, 255, falls
    // in byte 31, the last of the keymap.
    if (code != 0 && bitSet(keymap, sizeof keymap, code)) state |= kCtrl;
  }
  for (uint8_t code : codes.alt) {
    if (code != 0 && bitSet(keymap, sizeof keymap, code)) state |= kAlt;
  }
  return state;
}

std::unique_ptr<ShiftSource> openConsoleSource() {
  uint8_t ignored;
  // The streams already open are tried first; /dev/tty covers a run whose three streams are all
  // redirected.
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (ConsoleSource::answers(fd, ignored)) return std::make_unique<ConsoleSource>(fd);
  }
  const int tty = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (tty >= 0 && ConsoleSource::answers(tty, ignored)) {
    return std::make_unique<ConsoleSource>(tty);
  }
  if (tty >= 0) ::close(tty);
  return nullptr;
}

std::unique_ptr<ShiftSource> openInputDeviceSource() {
  std::vector<int> devices;
  DIR* folder = opendir("/dev/input");
  if (folder == nullptr) return nullptr;
  while (const dirent* entry = readdir(folder)) {
    if (std::string(entry->d_name).rfind("event", 0) != 0) continue;
    const std::string path = std::string("/dev/input/") + entry->d_name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A device this user may not open is passed over, and if none remains the source is absent.
    if (fd < 0) continue;
    uint8_t keys[KEY_MAX / 8 + 1] = {};
    // EVIOCGBIT tells which keys the device has, not which are held. The bitmap is laid out like
    // that of EVIOCGKEY, so the same function shows whether there is a Ctrl or Alt at all; a mouse
    // without them is closed again.
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys) >= 0 &&
        shiftStateFromKeyBits(keys, sizeof keys) != 0) {
      devices.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  closedir(folder);
  if (devices.empty()) return nullptr;
  return std::make_unique<InputDeviceSource>(std::move(devices));
}

// The source keeps a reference, so the terminal has to outlive the keyboard that holds it.
std::unique_ptr<ShiftSource> openTerminalSource(Terminal& terminal) {
  const Terminal::KeyReading reading = terminal.startKeyReading();
  if (reading == Terminal::KeyReading::None) return nullptr;
  return std::make_unique<TerminalSource>(terminal, reading);
}

AutoKeyboard::AutoKeyboard() {
  // A console is found only through the run's own streams or controlling terminal, so it is not
  // wrapped as unsure, unlike the input devices below.
  if (auto console = openConsoleSource()) sources_.push_back(std::move(console));
  if (std::unique_ptr<ShiftSource> devices = openInputDeviceSource()) {
    sources_.push_back(inRemoteSession() ? std::make_unique<UnsureSource>(std::move(devices))
                                         : std::move(devices));
  }
}

void AutoKeyboard::watchDisplay(const X11Access& access) {
  if (std::unique_ptr<ShiftSource> x11 = openX11Source(access)) {
    // In an ssh session DISPLAY=localhost:10.0 is taken as the person's own display, but :0 as
    // this machine's, which is then only a maybe. Under Wayland the answer is false in either
    // case.
    x11SeesThePerson_ = !underWayland() && (!inRemoteSession() || displayIsForwardedBySsh());
    sources_.push_back(x11SeesThePerson_ ? std::move(x11)
                                         : std::make_unique<UnsureSource>(std::move(x11)));
  }
}

void AutoKeyboard::watchTerminal(Terminal& terminal) {
  // Returning before startKeyReading() leaves the terminal's input alone when the display already
  // suffices.
  if (x11SeesThePerson_) return;
  // (A Linux console is never read as a terminal.)
  if (auto keys = openTerminalSource(terminal)) sources_.push_back(std::move(keys));
}

KeySight AutoKeyboard::sight() const {
  KeySight most = KeySight::Nothing;
  for (const auto& source : sources_) {
    // The comparison relies on KeySight being declared from least to most; with no sources the
    // result stays Nothing.
    if (source->sight() > most) most = source->sight();
  }
  return most;
}

uint8_t AutoKeyboard::readShiftState() {
  constexpr int64_t kFreshNs = 1'000'000;
  const int64_t now = monotonicNs();
  // A call 0.9 ms after a reading gets the same state, one at 1 ms reads again. This also matters
  // for the terminal, where a reading uses up the keys typed. A negative readAtNs_ means nothing
  // has been read yet.
  if (readAtNs_ >= 0 && now - readAtNs_ < kFreshNs) return state_;
  readAtNs_ = now;
  state_ = 0;
  // Every source is read even once both bits are set, and state_ starts from 0, so a released key
  // does not linger.
  for (const auto& source : sources_) state_ |= source->read();
  return state_;
}

}  // namespace pmwarden
