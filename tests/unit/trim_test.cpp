#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/settings_file.h"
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
    trimTrailingBlankLines(state, run);
    return state.lineCount;
  }
};

struct TrimCase {
  std::vector<std::string> lines;
  uint16_t remaining;
};

const TrimCase kTrimCases[] = {
    {{}, 0},
    {{"", " ", "   "}, 0},
    {{"Alpha=1", "", "   ", ""}, 1},
    {{"a", "", "b", ""}, 3},
    {{"a", "\t"}, 2},
    {{"a", " \t"}, 2},
    {{"a", "\xa0"}, 2},
    {{"a", std::string(200, ' ')}, 1},
    {{"", "a"}, 2},
};

class Trim : public TrimTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(Trim, LowersTheCountPastTrailingBlankLinesOnly) {
  EXPECT_EQ(trimmedCount(GetParam().lines), GetParam().remaining);
}

INSTANTIATE_TEST_SUITE_P(Cases, Trim, ::testing::ValuesIn(kTrimCases));

TEST_F(TrimTest, ALineOf19600SpacesIsTrimmed) {
  EXPECT_EQ(trimmedCount({std::string(19600, ' ')}), 0);
}

TEST_F(TrimTest, ALineOf19601SpacesLeavesNoRoomForTheBlankTest) {
  EXPECT_RUN_ERROR(trimmedCount({std::string(19601, ' ')}), ErrorNumber::OutOfStringSpace,
                   Site::TrimBlankTest);
  EXPECT_EQ(state.lineCount, 1);
}

}  // namespace
}  // namespace pmwarden::testing
