// What the DOS host makes of the answers of DOS and the BIOS, without DOS: the statuses of
// failed calls, the give-way of a full folder, the tick window and the cursor of the dots.
#include "platform/dos/dos_decisions.h"
#include "platform/window_setting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pmwarden::dos {
namespace {

FailedCall returned(uint16_t code) {
  return FailedCall{code, code, false, 0};
}

FailedCall deviceFailed(uint16_t code, uint8_t handlerCode) {
  return FailedCall{code, code, true, handlerCode};
}

TEST(DosFailures, ALockOrSharingViolationComesFirstThenTheDeviceThenTheCode) {
  const struct {
    FailedCall call;
    FileStatus status;
  } cases[] = {
      {returned(0x02), FileStatus::FileNotFound},
      {returned(0x03), FileStatus::PathNotFound},
      {returned(0x04), FileStatus::NoFreeHandle},
      {returned(0x05), FileStatus::AccessDenied},
      {returned(0x13), FileStatus::WriteProtected},
      {returned(0x15), FileStatus::DriveNotReady},
      {returned(0x1F), FileStatus::DeviceError},
      {returned(0x1C), FileStatus::Other},
      // The extended error names the violation where the code is a plain refusal.
      {FailedCall{0x05, 0x20, false, 0}, FileStatus::SharingViolation},
      {FailedCall{0x05, 0x21, true, 0x02}, FileStatus::SharingViolation},
      // The handler's code wins over the code the call returned.
      {deviceFailed(0x05, 0x00), FileStatus::WriteProtected},
      {deviceFailed(0x02, 0x02), FileStatus::DriveNotReady},
      {deviceFailed(0x02, 0x07), FileStatus::UnknownMedia},
      {deviceFailed(0x1D, 0x0A), FileStatus::WriteFault},
      {deviceFailed(0x02, 0x0C), FileStatus::DeviceError},  // FreeDOS: no diskette
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.call.code << ", extended "
                                    << c.call.extendedError << ", device " << c.call.deviceFailure);
    EXPECT_EQ(statusOfFailure(c.call), c.status);
  }
}

TEST(DosFailures, ANewFileRefusedInAFolderThatCannotGrowIsAWantOfAFolderEntry) {
  const struct {
    const char* what;
    FailedCall call;
    uint16_t freeClusters;
    FileStatus create;       // 3Ch
    FileStatus replacement;  // 5Bh, the replacement's create
  } cases[] = {
      {"MS-DOS: a full folder", returned(0x05), 10, FileStatus::DirectoryFull,
       FileStatus::DirectoryFull},
      {"FreeDOS: a full folder on a full disk", returned(0x1C), 0, FileStatus::DirectoryFull,
       FileStatus::DirectoryFull},
      {"disk full, told by the extended error", FailedCall{0x1D, 0x27, false, 0}, 0,
       FileStatus::DirectoryFull, FileStatus::DirectoryFull},
      {"disk full, yet the drive has free clusters", returned(0x1C), 3, FileStatus::Other,
       FileStatus::Other},
      {"disk full on a drive that cannot be asked", returned(0x1C), 0xFFFF, FileStatus::Other,
       FileStatus::Other},
      {"a failing disk on a full one", deviceFailed(0x1C, 0x0C), 0, FileStatus::DeviceError,
       FileStatus::DeviceError},
      {"a general failure on a full disk", returned(0x1F), 0, FileStatus::DeviceError,
       FileStatus::DeviceError},
      {"a lock violation", FailedCall{0x05, 0x21, false, 0}, 0, FileStatus::SharingViolation,
       FileStatus::SharingViolation},
      // DOSBox 0.74's answer for a full folder on a full disk.
      {"no folder", returned(0x02), 0, FileStatus::FileNotFound, FileStatus::ReplacementRefused},
      {"no path", returned(0x03), 5, FileStatus::PathNotFound, FileStatus::ReplacementRefused},
      {"not offered", returned(0x01), 5, FileStatus::Other, FileStatus::ReplacementRefused},
      {"not offered on a network drive", returned(0x32), 5, FileStatus::Other,
       FileStatus::ReplacementRefused},
      {"no folder, the drive not ready", deviceFailed(0x02, 0x02), 5, FileStatus::DriveNotReady,
       FileStatus::DriveNotReady},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int asked = 0;
    const auto freeClusters = [&] {
      ++asked;
      return c.freeClusters;
    };
    EXPECT_EQ(statusOfFailedCreate(c.call, freeClusters), c.create);
    EXPECT_EQ(statusOfFailedReplacementCreate(c.call, freeClusters), c.replacement);
    // The drive is asked only where DOS says it is full: a failing one is not asked again.
    EXPECT_EQ(asked > 0, saysTheDiskIsFull(c.call) && !c.call.deviceFailure && c.call.code != 0x1F);
  }
}

TEST(DosTickWindow, PollsAreSpreadOverTheTicksAlsoAcrossMidnight) {
  TickWindow window;
  window.setLength(0);
  EXPECT_TRUE(window.instant());
  window.setLength(2000);  // 36 ticks
  EXPECT_FALSE(window.instant());
  EXPECT_TRUE(window.isDue(0, 500));  // the first poll starts the window
  EXPECT_FALSE(window.isDue(10000, 517));
  EXPECT_TRUE(window.isDue(10000, 518));
  EXPECT_FALSE(window.isDue(19999, 534));
  EXPECT_TRUE(window.isDue(19999, 535));

  TickWindow overMidnight;
  overMidnight.setLength(2000);
  EXPECT_TRUE(overMidnight.isDue(0, kTicksPerDay - 5));
  EXPECT_FALSE(overMidnight.isDue(10000, kTicksPerDay - 1));
  EXPECT_FALSE(overMidnight.isDue(10000, 12));  // 17 ticks after the start
  EXPECT_TRUE(overMidnight.isDue(10000, 13));
  EXPECT_FALSE(overMidnight.isDue(19999, 29));
  EXPECT_TRUE(overMidnight.isDue(19999, 30));
}

// Where each of `count` characters goes, and how often the text area scrolls.
struct Written {
  std::vector<std::pair<int, int>> at;
  int scrolls = 0;
};

Written write(TextCursor& cursor, int count) {
  Written written;
  for (int i = 0; i < count; ++i) {
    const TextCursor::BeforeChar before = cursor.beforeChar();
    if (before.scroll) ++written.scrolls;
    written.at.emplace_back(cursor.row(), cursor.column());
    cursor.afterChar();
  }
  return written;
}

TEST(DosTextCursor, DotsWrapAtTheLastColumnAndScrollAboveTheKeptBottomRow) {
  TextCursor cursor;
  EXPECT_FALSE(cursor.start(0, 0, 10, 60));  // an old BIOS: 80 columns, 25 rows
  EXPECT_EQ(cursor.columns(), 80);
  EXPECT_EQ(cursor.lastTextRow(), 23);
  Written written = write(cursor, 40);
  EXPECT_EQ(written.at[19], std::make_pair(10, 79));
  EXPECT_EQ(written.at[20], std::make_pair(11, 0));
  EXPECT_EQ(written.at[39], std::make_pair(11, 19));
  EXPECT_EQ(written.scrolls, 0);

  // On the last row of the text area the rows above scroll, and the cursor stays on it.
  EXPECT_FALSE(cursor.start(80, 24, 23, 70));
  written = write(cursor, 40);
  EXPECT_EQ(written.at[9], std::make_pair(23, 79));
  EXPECT_EQ(written.at[10], std::make_pair(23, 0));
  EXPECT_EQ(written.scrolls, 1);

  // A character in the last column leaves the cursor there: nothing scrolls for it alone.
  EXPECT_FALSE(cursor.start(80, 24, 23, 40));
  written = write(cursor, 40);
  EXPECT_EQ(written.at[39], std::make_pair(23, 79));
  EXPECT_EQ(written.scrolls, 0);
  EXPECT_EQ(cursor.column(), 79);

  // A cursor on the kept row (or below it) makes room first.
  EXPECT_TRUE(cursor.start(40, 42, 42, 5));  // 40 columns, 43 rows
  EXPECT_EQ(cursor.row(), 41);
  EXPECT_EQ(cursor.column(), 5);
  written = write(cursor, 40);
  EXPECT_EQ(written.at[35], std::make_pair(41, 0));
  EXPECT_EQ(written.scrolls, 1);
}

TEST(DosUsage, OnlyAFirstWordOfSlashQuestionMarkAsksAndEveryLineFitsTheScreen) {
  for (const char* tail : {"/?", " /?", "\t/? more", " /? "})
    EXPECT_TRUE(asksForUsage(tail)) << tail;
  for (const char* tail : {"", " ", "/", "/?x", "-?", "x /?", "/H"}) {
    EXPECT_FALSE(asksForUsage(tail)) << tail;
  }
  for (const std::string& text : {std::string(kUsage), std::string(window_setting::kDosRefusal)}) {
    ASSERT_EQ(text.substr(text.size() - 2), "\r\n");
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
      EXPECT_LE(end - at, 79u) << text.substr(at, end - at);
      EXPECT_EQ(text.substr(at, end - at).find('\n'), std::string::npos);
    }
  }
  for (const char* word : {"Ctrl or Alt", "PMWARDEN_WINDOW_MS", "ERRORLEVEL 0", "255: failed",
                           "\\WINDOWS\\PROGMAN.INI of the current drive",
                           "the report line above the prompt says why"}) {
    EXPECT_NE(std::string(kUsage).find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace pmwarden::dos
