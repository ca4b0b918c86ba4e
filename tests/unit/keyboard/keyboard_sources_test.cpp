// The keyboards of a Linux machine: how each source's report maps onto Ctrl and Alt, and the
// paced window that reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "driver/sampling_window.h"
#include "platform/posix/keyboard/keyboard_sources.h"
#include "platform/posix/keyboard/poll_clock.h"
#include "platform/posix/monotonic_clock.h"
#include "support/fake_platform.h"

namespace pmwarden {
namespace {

TEST(KeyboardSources, TheConsoleShiftStateMapsOntoCtrlAndAlt) {
  // Bits of the console's state: 0 Shift, 1 AltGr, 2 Ctrl, 3 Alt, 4/5 left and right Shift,
  // 6/7 left and right Ctrl.
  const std::pair<uint8_t, uint8_t> rows[] = {
      {0x00, 0},
      {0x01, 0},
      {0x30, 0},
      {0x04, shift_state::kCtrl},
      {0x40, shift_state::kCtrl},
      {0x80, shift_state::kCtrl},
      {0x08, shift_state::kAlt},
      {0x02, shift_state::kAlt},
      {0x0C, shift_state::kCtrl | shift_state::kAlt},
  };
  // 0x0C sets bits 2 and 3 and so gives both Ctrl and Alt, while 0x30 sets only the two sided
  // Shift bits and gives nothing.
  for (const auto& [console, expected] : rows) {
    EXPECT_EQ(shiftStateFromConsole(console), expected) << int(console);
  }
}

TEST(KeyboardSources, InputDeviceKeyBitsMapOntoCtrlAndAlt) {
  // Key codes: 29 left Ctrl, 97 right Ctrl, 56 left Alt, 100 right Alt (AltGr), 42 left Shift.
  const std::pair<std::vector<unsigned>, uint8_t> rows[] = {
      {{}, 0},
      {{42, 54, 58}, 0},
      {{29}, shift_state::kCtrl},
      {{97}, shift_state::kCtrl},
      {{56}, shift_state::kAlt},
      {{100}, shift_state::kAlt},
      {{29, 100}, shift_state::kCtrl | shift_state::kAlt},
  };
  for (const auto& [keys, expected] : rows) {
    uint8_t bits[96] = {};
    // Key k is bit k % 8 of byte k / 8: 29 is bit 5 of byte 3, and 100 is bit 4 of byte 12.
    for (unsigned key : keys) bits[key / 8] |= static_cast<uint8_t>(1u << (key % 8));
    EXPECT_EQ(shiftStateFromKeyBits(bits, sizeof bits), expected);
  }
  // Four bytes cover keys 0 to 31. Looking up left Alt, 56, would need byte 7, so the given size
  // has to bound each lookup.
  const uint8_t shortMap[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(shiftStateFromKeyBits(shortMap, sizeof shortMap), shift_state::kCtrl)
      << "key 29 is in the fourth byte; 56 and above are beyond this map";
}

TEST(KeyboardSources, AnXKeymapMapsTheModifierKeyCodes) {
  // The first list holds the codes that count as Ctrl, the second those that count as Alt. The
  // codes are passed in rather than fixed in the mapping.
  const ModifierKeycodes codes{{37, 105}, {64, 108, 92}};
  const std::pair<std::vector<unsigned>, uint8_t> rows[] = {
      {{}, 0},
      {{50, 62, 66}, 0},
      {{37}, shift_state::kCtrl},
      {{105}, shift_state::kCtrl},
      {{64}, shift_state::kAlt},
      {{92}, shift_state::kAlt},
      {{105, 108}, shift_state::kCtrl | shift_state::kAlt},
  };
  for (const auto& [keys, expected] : rows) {
    // An X keymap has one bit for each of 256 key codes, in the same layout as above: 105 is bit 1
    // of byte 13.
    uint8_t keymap[32] = {};
    for (unsigned key : keys) keymap[key / 8] |= static_cast<uint8_t>(1u << (key % 8));
    EXPECT_EQ(shiftStateFromKeymap(keymap, codes), expected);
  }
  const ModifierKeycodes unmapped{{0, 0}, {0, 0, 0}};
  uint8_t all[32];
  // Bit 0 is set as well, so a mapping that looked up code 0 like any other would report both Ctrl
  // and Alt here.
  std::fill(std::begin(all), std::end(all), 0xFF);
  EXPECT_EQ(shiftStateFromKeymap(all, unmapped), 0) << "key code 0 stands for no such key";
}

// Ctrl held on a source for 20 ms of the monotonic clock, from `fromNs` on.
class BriefPress final : public ShiftSource {
 public:
  explicit BriefPress(int64_t fromNs) : fromNs_(fromNs) {}
  uint8_t read() override {
    const int64_t now = monotonicNs();
    // The answer depends on the time of the read, not on how many reads there were. A window that
    // leaves a gap of more than 20 ms between reads can miss the press.
    return now >= fromNs_ && now < fromNs_ + 20'000'000 ? shift_state::kCtrl : 0;
  }

 private:
  int64_t fromNs_;
};

TEST(KeyboardSources, AKeyHeldFor20MillisecondsAnywhereInThePacedWindowIsSeen) {
  // The presses last from 5 to 25, 97 to 117 and 181 to 201 ms, near the start, the middle and the
  // end of the 200 ms window. The last one runs slightly past 200, so the sampling must go on
  // almost to the end to catch it.
  for (const int64_t atMs : {5, 97, 181}) {
    std::vector<std::unique_ptr<ShiftSource>> sources;
    // The start is counted from just before the keyboard and clock are made, so their setup takes
    // a little off the time before the press.
    sources.push_back(std::make_unique<BriefPress>(monotonicNs() + atMs * 1'000'000));
    AutoKeyboard keyboard(std::move(sources));
    PacedPollClock clock(200);
    std::vector<std::string> events;
    testing::FakeConsole console(events);
    RunState state;
    runSamplingWindow(state, WindowDevices{keyboard, clock, console});
    // Ctrl alone asks for an unlock, so this result shows that the press was seen.
    EXPECT_EQ(state.lockRequest, LockRequest::Unlock) << "held at " << atMs << " ms";
  }
}

TEST(KeyboardSources, TheRealConsoleAndInputDevicesAnswerWhereThereAreAny) {
  const auto console = openConsoleSource();
  const auto devices = openInputDeviceSource();
  // One source is enough to go on; each one present is then checked by itself.
  if (!console && !devices) {
    GTEST_SKIP() << "this machine shows no virtual console and no readable input device";
  }
  // Nobody holds a key during the tests.
  if (console) {
    EXPECT_EQ(console->read(), 0);
  }
  if (devices) {
    EXPECT_EQ(devices->read(), 0);
  }
}

}  // namespace
}  // namespace pmwarden
