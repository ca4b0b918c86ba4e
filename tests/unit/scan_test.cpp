/*
 * Checks the scan that reads the settings file line by line, drops lines holding a restriction
 * marker and stores the others in the string area. A test hands over the file's content, runs the
 * scan once, then looks at the stored lines and at the flags in the state. The later tests probe
 * the limits: 500 stored lines, and the bytes that the channel, the stored texts and the line
 * being read share in one area. A scan that runs out of either keeps the lines stored so far.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/settings_file.h"
#include "support/case_names.h"
#include "unit/channel_fixture.h"

namespace pmwarden::testing {
namespace {

class ScanTest : public ChannelTest {
 protected:
  SettingsState state;
  // Built from the fixture's members while the test object is constructed, so area must already
  // point to a StringArea by then; SetUp would be too late.
  RunResources run{*area, channel, end};

  // Copies the texts out of the area, since a later allocation may move them. The explicit length
  // keeps LF bytes and empty lines intact.
  std::vector<std::string> stored() const {
    std::vector<std::string> lines;
    for (uint16_t i = 0; i < state.lineCount; ++i) {
      const TextHandle line = state.lineStore[i];
      lines.emplace_back(reinterpret_cast<const char*>(area->data(line)), area->length(line));
    }
    return lines;
  }

  // Does not reset state, so a second call in one test would start from the results of the first.
  void scan(const std::string& content) {
    files.settings() = bytesOf(content);
    scanSettingsFile(state, run);
  }
};

// A marker counts anywhere in the line and in either case, but must match byte for byte otherwise.
// NoFileMenu=10 is dropped because it contains NoFileMenu=1, while a space before the equals sign
// or a 0 before the 1 keeps the line.
struct MarkerCase {
  const char* line;
  bool dropped;
};

const MarkerCase kMarkerCases[] = {
    {"NoFileMenu = 1", false},
    {"NoFileMenu=0", false},
    {"NoSaveSettings=01", false},
    {"[Restrictions ]", false},
    {"NoFileMen=1", false},
    {"", false},
    {"nofilemenu=1", true},
    {"NoFileMenu=10", true},
    {"; NoFileMenu=1", true},
    {"  [restrictions]", true},
    {"xNoSaveSettings=1 ; note", true},
    {"[RESTRICTIONS]", true},
    {"[ReStRiCtIoNs]", true},
    {"NoFileMenu=1 NoSaveSettings=1", true},
    // Only a to z are folded: { and } (20h above [ and ]) stay as they are.
    {"{restrictions}", false},
    {"[restrictions}", false},
};

std::string describe(const MarkerCase& c) {
  return c.line;
}
void PrintTo(const MarkerCase& c, std::ostream* out) {
  *out << shown(c.line);
}

class Markers : public ScanTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(Markers, DecideWhetherALineIsDropped) {
  scan(std::string("[Alpha]\r\n") + GetParam().line + "\r\nBeta=2\r\n");
  const bool dropped = GetParam().dropped;
  // The flag must rise exactly when the line is dropped; the neighbours on both sides show that
  // nothing else goes with it.
  EXPECT_EQ(state.restrictionsFound, dropped);
  std::vector<std::string> expected{"[Alpha]"};
  if (!dropped) expected.push_back(GetParam().line);
  expected.push_back("Beta=2");
  EXPECT_EQ(stored(), expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, Markers, ::testing::ValuesIn(kMarkerCases), CaseNames{});

TEST(MarkerSearch, AMarkerMustFitInTheLine) {
  const uint8_t line[] = {'N', 'O', 'F', 'I', 'L', 'E', 'M', 'E', 'N', 'U', '=', '1'};
  EXPECT_TRUE(containsMarker(line, sizeof line, "NOFILEMENU=1", 12));
  // The twelfth byte is still in the array, so a search that ignored the length of 11 would find
  // the marker here.
  EXPECT_FALSE(containsMarker(line, 11, "NOFILEMENU=1", 12));
}

TEST_F(ScanTest, StoresLinesUnchangedAndDropsTheRestrictionSection) {
  scan("[Groups]\r\nGroup1=C:\\WINDOWS\\MAIN.GRP\r\n[Restrictions]\r\nAlpha=1\r\n\r\n  \t\r\n");
  EXPECT_TRUE(state.restrictionsFound);
  EXPECT_EQ(stored(), (std::vector<std::string>{"[Groups]", "Group1=C:\\WINDOWS\\MAIN.GRP",
                                                "Alpha=1", "", "  \t"}));
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
}

TEST_F(ScanTest, TheSpaceLineOfAnEarlierLockIsStoredLast) {
  scan("[Alpha]\r\n \r\n[restrictions]\r\nNoFileMenu=1\r\nNoSaveSettings=1\r\n");
  EXPECT_TRUE(state.restrictionsFound);
  EXPECT_EQ(stored(), (std::vector<std::string>{"[Alpha]", " "}));
}

TEST_F(ScanTest, EveryLineWithAMarkerLeavesNothingStored) {
  scan("[restrictions]\r\nNoFileMenu=1\r\nNoSaveSettings=1\r\n");
  EXPECT_TRUE(state.restrictionsFound);
  EXPECT_EQ(state.lineCount, 0);
}

// Lone LFs do not end lines, so everything up to the first CR is one line. Dropping it would lose
// Window=1 along with the marker, so the scan raises a flag and stops instead.
TEST_F(ScanTest, AMarkerLineThatHoldsAnLfStopsTheScan) {
  // Two lines: the first holds LF bytes and a marker, the second is never read.
  scan("[Settings]\nWindow=1\n[restrictions]\nNoFileMenu=1\r\nLater=1\r\n");
  EXPECT_TRUE(state.restrictionsFound);
  EXPECT_TRUE(state.markedLineHoldsLineFeed);
  EXPECT_EQ(state.lineCount, 0);
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
}

TEST_F(ScanTest, AnLfLineWithoutAMarkerIsStoredWhole) {
  scan("[Settings]\nWindow=1\n");
  EXPECT_FALSE(state.markedLineHoldsLineFeed);
  EXPECT_EQ(stored(), (std::vector<std::string>{"[Settings]\nWindow=1\n"}));
}

std::string linesOf(int count, size_t length) {
  std::string content;
  for (int i = 0; i < count; ++i) content += std::string(length, 'k') + "\r\n";
  return content;
}

// With 566 bytes held by the channel, 58,244 are left. The 476 stored lines take 476 * 122 =
// 58,072, so 172 remain; the next line costs 122 and still fails, because the scan needs room
// beyond the stored lines.
TEST_F(ScanTest, Lines477Of120BytesDoNotFit) {
  EXPECT_RUN_ERROR(scan(linesOf(500, 120)), ErrorNumber::OutOfStringSpace, Site::ScanReadLine);
  EXPECT_EQ(state.lineCount, 476);
}

TEST_F(ScanTest, Lines476Of120BytesFit) {
  scan(linesOf(476, 120));
  EXPECT_EQ(state.lineCount, 476);
}

// Space is no issue here, as 501 one-byte lines cost 4 bytes each. The limit is the number of
// lines, so the same error number comes from ScanStore and not from ScanReadLine.
TEST_F(ScanTest, A501stKeptLineFailsWith14) {
  EXPECT_RUN_ERROR(scan(linesOf(501, 1)), ErrorNumber::OutOfStringSpace, Site::ScanStore);
  EXPECT_EQ(state.lineCount, 500);
}

TEST_F(ScanTest, FiveHundredLinesAndDroppedOnesFit) {
  scan(linesOf(500, 3) + "NoFileMenu=1\r\n");
  EXPECT_EQ(state.lineCount, 500);
}

TEST_F(ScanTest, AFirstLineOf29119BytesFillsTheAreaExactly) {
  scan(std::string(29119, 'q') + "\r\n\r\n");
  EXPECT_EQ(stored().at(0), std::string(29119, 'q'));
  EXPECT_EQ(stored().at(1), "");
  EXPECT_EQ(area->freeSpace(), StringArea::kSize - 29122) << "only the stored line is held";
}

// The stored line leaves 58,244 - 29,122 = 29,122 bytes, yet one byte finds no room: a second text
// of that size is still held while the next line is read. An empty line costs nothing and passes,
// as above.
TEST_F(ScanTest, AfterA29119ByteLineANonEmptyLineDoesNotFit) {
  EXPECT_RUN_ERROR(scan(std::string(29119, 'q') + "\r\nx\r\n"), ErrorNumber::OutOfStringSpace,
                   Site::ScanReadLine);
  EXPECT_EQ(state.lineCount, 1);
}

// Once stored, 29,120 bytes would cost the same 29,122 as 29,119, so it is the reading that sets
// this limit.
TEST_F(ScanTest, AFirstLineOf29120BytesDoesNotFit) {
  EXPECT_RUN_ERROR(scan(std::string(29120, 'q')), ErrorNumber::OutOfStringSpace,
                   Site::ScanReadLine);
  EXPECT_EQ(state.lineCount, 0);
}

TEST_F(ScanTest, ALineThatCannotFitFailsBeforeTheRestOfTheFileIsRead) {
  files.settings() = Bytes(10'000'000, 'w');
  EXPECT_RUN_ERROR(scanSettingsFile(state, run), ErrorNumber::OutOfStringSpace, Site::ScanReadLine);
  // Allows 64 requests; reading the whole file would take more than 19,000. Growth must therefore
  // fail while the line is being gathered, not after.
  EXPECT_LE(files.count(RequestKind::Read) * 512, 32 * 1024);
}

TEST_F(ScanTest, ALineOfNulsOnlyIsEmpty) {
  scan(std::string(3000, '\0') + "\r\nA");
  EXPECT_EQ(stored(), (std::vector<std::string>{"", "A"}));
}

}  // namespace
}  // namespace pmwarden::testing
