/*
 * Checks that blank lines at the end of the stored settings are dropped by lowering the line
 * count. The lines pass through a real scan first, so the trim works on texts held in the string
 * area. A line is blank when it is empty or holds only spaces.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "support/case_names.h"
#include "unit/channel_fixture.h"

namespace pmwarden::testing {
namespace {

class TrimTest : public ChannelTest {
 protected:
  SettingsState state;
  RunResources run{*area, channel, end};

  uint16_t trimmedCount(const std::vector<std::string>& lines) {
    std::string content;
    for (const std::string& line : lines) content += line + "\r\n";
    files.settings() = bytesOf(content);
    scanSettingsFile(state, run);
    // Has to follow the scan, which fills the state and closes the channel, giving its 566 bytes
    // back to the area.
    trimTrailingBlankLines(state, run);
    return state.lineCount;
  }
};

struct TrimCase {
  const char* what;
  std::vector<std::string> lines;
  uint16_t remaining;
};

const TrimCase kTrimCases[] = {
    {"no lines", {}, 0},
    {"only blank lines", {"", " ", "   "}, 0},
    {"blank lines after a line", {"Alpha=1", "", "   ", ""}, 1},
    {"a blank line between lines stays", {"a", "", "b", ""}, 3},
    {"a tab is no blank", {"a", "\t"}, 2},
    {"spaces and a tab are no blank", {"a", " \t"}, 2},
    {"a nonbreaking space is no blank", {"a", "\xa0"}, 2},
    {"200 spaces are blank", {"a", std::string(200, ' ')}, 1},
    {"a blank line before a line stays", {"", "a"}, 2},
};

std::string describe(const TrimCase& c) {
  return c.what;
}
void PrintTo(const TrimCase& c, std::ostream* out) {
  *out << c.what;
}

class Trim : public TrimTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(Trim, LowersTheCountPastTrailingBlankLinesOnly) {
  EXPECT_EQ(trimmedCount(GetParam().lines), GetParam().remaining);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trim, ::testing::ValuesIn(kTrimCases), CaseNames{});

// Three texts of this length just fit: 3 * 19,602 = 58,806 of 58,810 bytes. One more space makes
// it 3 * 19,604 = 58,812, so the next test fails.
TEST_F(TrimTest, ALineOf19600SpacesIsTrimmed) {
  EXPECT_EQ(trimmedCount({std::string(19600, ' ')}), 0);
}

TEST_F(TrimTest, ALineOf19601SpacesLeavesNoRoomForTheBlankTest) {
  EXPECT_RUN_ERROR(trimmedCount({std::string(19601, ' ')}), ErrorNumber::OutOfStringSpace,
                   Site::TrimBlankTest);
  // The line was stored and stays counted, so the failure came from the trim and not from the
  // scan.
  EXPECT_EQ(state.lineCount, 1);
}

}  // namespace
}  // namespace pmwarden::testing
