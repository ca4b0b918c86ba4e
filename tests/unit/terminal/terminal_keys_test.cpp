// What the terminal's bytes count as: key events of the keyboard-enhancement protocol,
// chords, and the answers to the queries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/terminal/terminal_keys.h"

namespace pmwarden {
namespace {

constexpr uint8_t kNothing = 0;
constexpr uint8_t kCtrl = shift_state::kCtrl;
constexpr uint8_t kAlt = shift_state::kAlt;

struct KeyCase {
  const char* name;
  // Pieces fed one after the other, as separate reads.
  std::vector<std::string> pieces;
  // The shift state of a single poll taken after the last piece, not one per piece.
  uint8_t expected;
};

// Feeds the pieces in order and polls once at the end. An empty list polls without new input,
// which shows what the parser still holds from earlier calls.
uint8_t stateAfter(TerminalKeyParser& parser, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    parser.feed(reinterpret_cast<const uint8_t*>(piece.data()), piece.size());
  }
  return parser.takeShiftState();
}

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

class Keys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(Keys, CountAsCtrlOrAltOrNothing) {
  TerminalKeyParser parser;
  EXPECT_EQ(stateAfter(parser, GetParam().pieces), GetParam().expected);
  // Each case must leave the parser between sequences, even after garbage; a leftover would
  // swallow the start of the next input.
  EXPECT_FALSE(parser.midSequence());
}

// An event reads ESC [ key ; modifiers : type u. The modifier field is 1 plus a sum of bits, with
// Shift 1, Alt 2, Ctrl 4 and Super 8, so 5 means Ctrl, 3 means Alt and 7 means both. Type 2 is a
// repeat, 3 a release, and a missing type is a press. Tab, LF, CR and backspace are control bytes
// too, but have keys of their own and so do not count as Ctrl chords.
const KeyCase kKeyCases[] = {
    // Protocol events: left and right Ctrl and Alt, AltGr; press, repeat, release.
    {"left_ctrl_pressed", {"\x1b[57442;5u"}, kCtrl},
    {"right_ctrl_pressed", {"\x1b[57448;5u"}, kCtrl},
    {"left_alt_pressed", {"\x1b[57443;3u"}, kAlt},
    {"right_alt_pressed", {"\x1b[57449;3u"}, kAlt},
    {"altgr_pressed", {"\x1b[57453u"}, kAlt},
    {"ctrl_repeated", {"\x1b[57442;5:2u"}, kCtrl},
    {"ctrl_pressed_and_released_in_one_read", {"\x1b[57442;5u\x1b[57442;1:3u"}, kCtrl},
    {"ctrl_held_from_before_and_released", {"\x1b[57442;1:3u"}, kCtrl},
    {"event_split_across_reads", {"\x1b", "[5744", "2;", "5u"}, kCtrl},
    {"ctrl_and_alt", {"\x1b[57442;5u\x1b[57443;7u"}, kCtrl | kAlt},
    {"a_letter_with_ctrl", {"\x1b[97;5u"}, kCtrl},
    {"a_letter_with_alt", {"\x1b[97;3u"}, kAlt},
    {"a_function_key_with_ctrl", {"\x1b[1;5P"}, kCtrl},
    {"a_cursor_key_with_alt", {"\x1b[1;3A"}, kAlt},
    {"a_letter_with_alternates_and_text", {"\x1b[97:65;5;97u"}, kCtrl},
    {"shift_alone", {"\x1b[57441;2u", "\x1b[57441;2:3u"}, kNothing},
    {"a_letter_with_shift", {"\x1b[97;2u"}, kNothing},
    {"a_letter_released_with_ctrl", {"\x1b[97;5:3u"}, kNothing},
    {"super_and_caps_lock", {"\x1b[57444;9u\x1b[57358;65u"}, kNothing},
    {"a_plain_letter", {"\x1b[97u"}, kNothing},
    // Chords, from a terminal that does not speak the protocol.
    {"ctrl_a", {"\x01"}, kCtrl},
    {"ctrl_z", {"\x1a"}, kCtrl},
    {"ctrl_space", {std::string(1, '\0')}, kCtrl},
    {"ctrl_backslash", {"\x1c"}, kCtrl},
    {"ctrl_underscore", {"\x1f"}, kCtrl},
    {"alt_x", {"\x1bx"}, kAlt},
    {"alt_x_split", {"\x1b", "x"}, kAlt},
    {"alt_space", {"\x1b "}, kAlt},
    {"alt_tilde", {"\x1b~"}, kAlt},
    {"ctrl_alt_a", {"\x1b\x01"}, kCtrl},
    {"tab_lf_cr_backspace", {"\t\n\r\b"}, kNothing},
    {"delete", {"\x7f"}, kNothing},
    {"plain_text", {"hello, world"}, kNothing},
    {"utf8_text", {"\xc3\xa9"}, kNothing},
    {"cursor_up", {"\x1b[A"}, kNothing},
    {"cursor_up_application_mode", {"\x1bOA"}, kNothing},
    {"f5", {"\x1b[15~"}, kNothing},
    {"escape_then_a_cursor_key", {"\x1b\x1b[A"}, kNothing},
    // Answers and garbage count as nothing.
    {"flags_answer", {"\x1b[?0u"}, kNothing},
    {"attributes_answer", {"\x1b[?62;22c"}, kNothing},
    {"another_private_form", {"\x1b[>57442;5u"}, kNothing},
    {"overlong_sequence", {"\x1b[" + std::string(200, '5') + ";5u"}, kNothing},
    // Its first bytes would read as a held Ctrl.
    {"overlong_ctrl_event", {"\x1b[57442;5" + std::string(100, ':') + "u"}, kNothing},
    {"sequence_broken_by_a_newline", {"\x1b[57442\n;5u"}, kNothing},
};

INSTANTIATE_TEST_SUITE_P(Table, Keys, ::testing::ValuesIn(kKeyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Two kinds of state meet here: keys known to be down, which persist from poll to poll, and keys
// seen since the last poll, which taking the state clears.
TEST(TerminalKeys, AHeldKeyCountsUntilItsReleaseAndASeenOneOnlyOnce) {
  TerminalKeyParser parser;
  EXPECT_EQ(stateAfter(parser, {"\x1b[57442;5u"}), kCtrl);
  EXPECT_EQ(stateAfter(parser, {}), kCtrl);  // still held
  // The right Ctrl goes down before the left one comes up. The parser has to track the two
  // separately, or the release of the left would end the hold.
  EXPECT_EQ(stateAfter(parser, {"\x1b[57448;5u", "\x1b[57442;5:3u"}), kCtrl);
  EXPECT_EQ(stateAfter(parser, {}), kCtrl);  // the right one is still down
  // A release still counts for the poll that sees it, so a tap that begins and ends between two
  // polls is not missed. The poll after it reports nothing.
  EXPECT_EQ(stateAfter(parser, {"\x1b[57448;1:3u"}), kCtrl);
  EXPECT_EQ(stateAfter(parser, {}), kNothing);
  EXPECT_EQ(stateAfter(parser, {"\x01"}), kCtrl);  // a chord counts at that poll only
  EXPECT_EQ(stateAfter(parser, {}), kNothing);
}

// An ESC byte may be the Escape key or the start of a chord or sequence, and the parser cannot
// tell until more arrives. The caller settles it with endLoneEscape(); without that call the q
// would complete an Alt chord, as in alt_x_split.
TEST(TerminalKeys, AnEscapeKeyAloneAndALetterLaterAreNoAltChord) {
  TerminalKeyParser parser;
  EXPECT_EQ(stateAfter(parser, {"\x1b"}), kNothing);
  EXPECT_TRUE(parser.afterEscape());
  parser.endLoneEscape();
  EXPECT_FALSE(parser.midSequence());
  EXPECT_EQ(stateAfter(parser, {"q"}), kNothing);
}

// Both answers start with ESC [ ? and differ in the final letter: u answers the flags query, c the
// attributes query. Neither may count as a key, even when split between reads or mixed with typed
// text.
TEST(TerminalKeys, TheAnswersAreToldApartFromKeys) {
  TerminalKeyParser parser;
  EXPECT_EQ(stateAfter(parser, {"\x1b[?62;", "22c"}), kNothing);
  EXPECT_FALSE(parser.answeredFlagsQuery());
  EXPECT_EQ(parser.attributeAnswers(), 1u);
  EXPECT_EQ(stateAfter(parser, {"x\x1b[?1", "5u\x1b[?62c"}), kNothing);
  EXPECT_TRUE(parser.answeredFlagsQuery());
  // The count runs on across polls, so taking the shift state does not reset it.
  EXPECT_EQ(parser.attributeAnswers(), 2u);
  // The poll's result does not matter here; the point is that an unfinished answer leaves the
  // parser in the middle of a sequence.
  stateAfter(parser, {"\x1b[?6"});
  EXPECT_TRUE(parser.midSequence());
}

}  // namespace
}  // namespace pmwarden
