#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/case_names.h"
#include "unit/channel_fixture.h"

namespace pmwarden::testing {
namespace {

class WritingTest : public ChannelTest {
 protected:
  void SetUp() override { files.settings() = bytesOf("old content that is longer than the new"); }

  // Opens, writes the lines, and writes them again where the replacement gave way to the
  // file itself, as the rewrite does; the caller closes.
  void writeLines(const std::vector<std::string>& lines) {
    uint32_t bytes = 0;
    for (const std::string& line : lines) bytes += static_cast<uint32_t>(line.size() + 2);
    channel.openForWriting(kName, bytes, Site::RewriteOpen);
    for (int pass = 0; pass < 2; ++pass) {
      for (const std::string& line : lines) {
        channel.writeLine(reinterpret_cast<const uint8_t*>(line.data()),
                          static_cast<uint16_t>(line.size()), Site::RewriteLine);
      }
      if (!channel.writeHeldAndAskForSecondPass(Site::RewriteClose)) break;
    }
  }
  std::string settings() { return textOf(files.settings()); }
  // Only the settings file is left: no replacement stays behind.
  bool onlyTheSettingsFile() const { return files.files.size() == 1 && files.hasSettings(); }
};

TEST_F(WritingTest, LinesGoOutUnchangedEachFollowedByCrLf) {
  writeLines({"[Alpha]", "", std::string("a\x1a\0b\n", 5), "\xff"});
  channel.close(Site::RewriteClose);
  EXPECT_EQ(settings(), std::string("[Alpha]\r\n\r\na\x1a\0b\n\r\n\xff\r\n", 21));
  EXPECT_TRUE(onlyTheSettingsFile());
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
  EXPECT_EQ(area->freeSpace(), StringArea::kSize);
}

TEST_F(WritingTest, NothingWrittenLeavesAnEmptyFile) {
  writeLines({});
  channel.close(Site::RewriteClose);
  EXPECT_EQ(settings(), "");
}

TEST_F(WritingTest, AMissingFileIsCreatedThenOpenedAgain) {
  files.files.clear();
  writeLines({"x"});
  channel.close(Site::RewriteClose);
  EXPECT_EQ(settings(), "x\r\n");
  EXPECT_EQ(files.count(RequestKind::Create), 1);
  EXPECT_EQ(files.count(RequestKind::Open), 2);
}

// The write requests that reach the file system, for lines of the given lengths.
struct RequestCase {
  const char* what;
  std::vector<size_t> lineLengths;
  std::vector<uint16_t> replaced;  // through a replacement
  // Where no replacement can be made, over the 3 bytes of the old file: the bytes that go into
  // its room come first, on their own; 0 cuts the old content.
  std::vector<uint16_t> inPlace;
};

const RequestCase kRequestCases[] = {
    {"nothing", {}, {}, {0}},
    {"512 bytes in all", {510}, {512}, {3, 509}},
    {"513 bytes in all", {511}, {512, 1}, {3, 509, 1}},
    {"512 bytes as two lines", {254, 254}, {512}, {3, 509}},
    {"a piece of 512 or more after a block goes in one request",
     {100, 1200},
     {512, 790, 2},
     {3, 509, 790, 2}},
    {"a CR LF pair split by a block", {511, 3}, {512, 6}, {3, 509, 6}},
    {"exactly two blocks", {1022}, {512, 512}, {3, 509, 512}},
};

std::string describe(const RequestCase& c) {
  return c.what;
}
void PrintTo(const RequestCase& c, std::ostream* out) {
  *out << c.what;
}

class Requests : public WritingTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(Requests, AreBlocksOf512ARemainderAtCloseAndLargePiecesDirect) {
  for (const bool replacing : {true, false}) {
    files.requests.clear();
    files.settings() = bytesOf("old");
    files.folderRefusesNewFiles = !replacing;
    std::vector<std::string> lines;
    std::string expected;
    for (size_t length : GetParam().lineLengths) {
      lines.emplace_back(length, 'L');
      expected += lines.back() + "\r\n";
    }
    writeLines(lines);
    channel.close(Site::RewriteClose);
    EXPECT_EQ(files.writeCounts(), replacing ? GetParam().replaced : GetParam().inPlace)
        << (replacing ? "replaced" : "in place");
    EXPECT_EQ(settings(), expected);
    EXPECT_EQ(files.writesWentToReplacement(), replacing && !expected.empty());
    EXPECT_TRUE(onlyTheSettingsFile());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Requests, ::testing::ValuesIn(kRequestCases), CaseNames{});

TEST_F(WritingTest, AFullDiskLeavesTheOldContentAndNoReplacement) {
  const std::string before = settings();
  files.freeBytes = 700;
  EXPECT_RUN_ERROR(writeLines({std::string(600, 'a'), std::string(600, 'b')}),
                   ErrorNumber::DiskFull, Site::RewriteLine);
  files.requests.clear();
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
  channel.closeIfOpen();
  EXPECT_TRUE(files.requests.empty()) << "the failure closed the channel already";
  EXPECT_EQ(settings(), before);
  EXPECT_TRUE(onlyTheSettingsFile());
}

TEST_F(WritingTest, InPlaceAFullDiskLeavesTheBytesAccepted) {
  files.folderRefusesNewFiles = true;
  files.freeBytes = 100;
  EXPECT_RUN_ERROR(writeLines({std::string(600, 'a')}), ErrorNumber::DiskFull, Site::RewriteLine);
  // The file's own 39 bytes and the 100 left on the disk.
  EXPECT_EQ(settings(), std::string(139, 'a'));
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
}

// In place, shorter content: the file's last byte is cut off before anything is written (a
// drive that ignores cuts answers that cut with NoSpace, and the run fails with the file as it
// was), the new bytes go over the old ones, and the old end is cut off last; each change is
// committed on its own.
TEST_F(WritingTest, InPlaceShorterContentProvesTheCutFirstAndCutsTheOldEndLast) {
  const std::string old = "[Alpha]\r\nKey=old value\r\nMore=1\r\n";
  files.folderRefusesNewFiles = true;
  files.settings() = bytesOf(old);
  writeLines({"[Alpha]", "Key=new"});
  channel.close(Site::RewriteClose);
  EXPECT_EQ(settings(), "[Alpha]\r\nKey=new\r\n");
  EXPECT_EQ(files.writeCounts(), (std::vector<uint16_t>{0, 5, 0}));
  std::vector<RequestKind> changes;
  for (const Request& request : files.requests) {
    if (request.kind == RequestKind::Write || request.kind == RequestKind::Flush) {
      changes.push_back(request.kind);
    }
  }
  using enum RequestKind;
  EXPECT_EQ(changes, (std::vector<RequestKind>{Write, Flush, Write, Flush, Write, Flush}));

  files.settings() = bytesOf(old);
  files.requests.clear();
  files.failRequest(RequestKind::Write, 1, FileStatus::NoSpace);
  EXPECT_RUN_ERROR(writeLines({"[Alpha]", "Key=new"}), ErrorNumber::DiskFull, Site::RewriteClose);
  EXPECT_EQ(settings(), old);
}

// A replacement that cannot be made or written for want of a handle, room or a folder entry,
// or that the host refused: content no longer than the file goes to the file itself; the file
// is whole, and nothing is left behind.
TEST_F(WritingTest, AReplacementWithoutRoomGivesWayToTheFileWhenTheContentFits) {
  struct Case {
    RequestKind request;
    FileStatus status;
  };
  const Case cases[] = {
      {RequestKind::Begin, FileStatus::NoFreeHandle},
      {RequestKind::Begin, FileStatus::NoSpace},
      {RequestKind::Begin, FileStatus::DirectoryFull},
      {RequestKind::Begin, FileStatus::ReplacementRefused},
      {RequestKind::Write, FileStatus::NoSpace},
  };
  const std::string content = std::string(30, 'y') + "\r\n" + std::string(5, 'z') + "\r\n";
  for (const Case& c : cases) {
    files.settings() = bytesOf("old content that is longer than the new");
    files.failRequest(c.request, files.count(c.request) + 1, c.status);
    writeLines({std::string(30, 'y'), std::string(5, 'z')});
    channel.close(Site::RewriteClose);
    EXPECT_EQ(settings(), content);
    EXPECT_TRUE(onlyTheSettingsFile());
    EXPECT_EQ(area->freeSpace(), StringArea::kSize);
  }
  // A disk with less room than the new content: the replacement's writes come up short.
  files.settings() = bytesOf("old content that is longer than the new");
  files.freeBytes = 10;
  const int abandoned = files.count(RequestKind::Abandon);
  writeLines({std::string(30, 'y'), std::string(5, 'z')});
  channel.close(Site::RewriteClose);
  EXPECT_EQ(settings(), content);
  EXPECT_TRUE(onlyTheSettingsFile());
  EXPECT_EQ(files.count(RequestKind::Abandon), abandoned + 1);
}

// Content that fits in the file all the same: a device failure, a refusal that is no want of
// room and that the host did not mark as its own, or a file whose room cannot be told gives no
// way to it.
TEST_F(WritingTest, OtherFailuresGiveNoWayToTheFile) {
  struct Case {
    RequestKind request;
    FileStatus status;
    ErrorNumber expected;
  };
  const Case cases[] = {
      {RequestKind::Begin, FileStatus::AccessDenied, ErrorNumber::PathFileAccessError},
      {RequestKind::Begin, FileStatus::Other, ErrorNumber::DeviceIoError},
      {RequestKind::Begin, FileStatus::DriveNotReady, ErrorNumber::DiskNotReady},
      {RequestKind::Write, FileStatus::DeviceError, ErrorNumber::DeviceIoError},
      {RequestKind::Write, FileStatus::WriteFault, ErrorNumber::DeviceFault},
      {RequestKind::Write, FileStatus::WriteProtected, ErrorNumber::PermissionDenied},
      {RequestKind::Write, FileStatus::AccessDenied, ErrorNumber::PathFileAccessError},
  };
  const std::string before = settings();
  for (const Case& c : cases) {
    files.failRequest(c.request, files.count(c.request) + 1, c.status);
    const Site site = c.request == RequestKind::Begin ? Site::RewriteOpen : Site::RewriteClose;
    EXPECT_RUN_ERROR(
        {
          writeLines({"x"});
          channel.close(Site::RewriteClose);
        },
        c.expected, site);
    EXPECT_EQ(settings(), before);
    EXPECT_TRUE(onlyTheSettingsFile());
  }
  files.roomKnown = false;
  files.failRequest(RequestKind::Write, files.count(RequestKind::Write) + 1, FileStatus::NoSpace);
  EXPECT_RUN_ERROR(
      {
        writeLines({"x"});
        channel.close(Site::RewriteClose);
      },
      ErrorNumber::DiskFull, Site::RewriteClose);
  EXPECT_EQ(settings(), before);
  EXPECT_TRUE(onlyTheSettingsFile());
}

TEST_F(WritingTest, ClosingAfterAGiveWayWithoutWritingAgainStopsACheckedBuild) {
#if defined(PMWARDEN_CHECK_CONTRACTS)
  files.settings() = bytesOf(std::string(2000, 'o'));
  files.failRequest(RequestKind::Write, 1, FileStatus::NoSpace);
  const std::string line(600, 'a');
  EXPECT_DEATH(
      {
        channel.openForWriting(kName, 602, Site::RewriteOpen);
        channel.writeLine(reinterpret_cast<const uint8_t*>(line.data()), 600, Site::RewriteLine);
        channel.close(Site::RewriteClose);
      },
      "");
#else
  GTEST_SKIP() << "contracts are not checked in this build";
#endif
}

TEST_F(WritingTest, AReplacementThatGaveWayAfterAFullBlockStartsTheFileAfresh) {
  files.settings() = bytesOf(std::string(2000, 'o'));
  files.failRequest(RequestKind::Write, 2, FileStatus::NoSpace);
  writeLines({std::string(700, 'a'), std::string(700, 'b')});
  channel.close(Site::RewriteClose);
  EXPECT_EQ(settings(), std::string(700, 'a') + "\r\n" + std::string(700, 'b') + "\r\n");
  EXPECT_TRUE(onlyTheSettingsFile());
}

TEST_F(WritingTest, FailuresWhileReplacingLeaveTheFileAsItWas) {
  struct Case {
    RequestKind request;
    FileStatus status;
    ErrorNumber expected;
  };
  const Case cases[] = {
      {RequestKind::Begin, FileStatus::NoSpace, ErrorNumber::DiskFull},
      {RequestKind::Begin, FileStatus::NoFreeHandle, ErrorNumber::TooManyFiles},
      {RequestKind::Begin, FileStatus::DirectoryFull, ErrorNumber::DiskFull},
      {RequestKind::Begin, FileStatus::ReplacementRefused, ErrorNumber::DeviceIoError},
      {RequestKind::Write, FileStatus::NoSpace, ErrorNumber::DiskFull},
      {RequestKind::Write, FileStatus::DeviceError, ErrorNumber::DeviceIoError},
      {RequestKind::Write, FileStatus::WriteProtected, ErrorNumber::PermissionDenied},
      {RequestKind::Commit, FileStatus::DeviceError, ErrorNumber::DeviceIoError},
      {RequestKind::Commit, FileStatus::NoSpace, ErrorNumber::DiskFull},
  };
  // Content longer than the file: a replacement that fails cannot give way to it.
  const std::string before = settings();
  for (const Case& c : cases) {
    files.failRequest(c.request, files.count(c.request) + 1, c.status);
    const Site site = c.request == RequestKind::Begin ? Site::RewriteOpen : Site::RewriteClose;
    EXPECT_RUN_ERROR(
        {
          writeLines({std::string(60, 'x')});
          channel.close(Site::RewriteClose);
        },
        c.expected, site);
    EXPECT_EQ(channel.state(), TextChannel::State::Closed);
    EXPECT_EQ(settings(), before);
    EXPECT_TRUE(onlyTheSettingsFile());
    EXPECT_EQ(area->freeSpace(), StringArea::kSize);
  }
}

TEST_F(WritingTest, WritingALineToAChannelNotOpenForWritingStopsACheckedBuild) {
#if defined(PMWARDEN_CHECK_CONTRACTS)
  const uint8_t line[] = {'x'};
  EXPECT_DEATH(channel.writeLine(line, 1, Site::RewriteLine), "");
  channel.openForReading(kName, Site::ScanOpen);
  EXPECT_DEATH(channel.writeLine(line, 1, Site::RewriteLine), "");
  channel.close(Site::ScanClose);
#else
  GTEST_SKIP() << "contracts are not checked in this build";
#endif
}

TEST_F(WritingTest, ClosingIfOpenWhileWritingRemovesTheReplacement) {
  writeLines({"x"});
  channel.closeIfOpen();
  EXPECT_EQ(files.count(RequestKind::Abandon), 1);
  EXPECT_TRUE(onlyTheSettingsFile());
  EXPECT_EQ(settings(), "old content that is longer than the new");
}

struct OpenCase {
  RequestKind request;
  int nth;
  FileStatus status;
  ErrorNumber expected;
};

std::string describe(const OpenCase& c) {
  return std::string(nameOf(c.request)) + std::to_string(c.nth) + " " + nameOf(c.status);
}
void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << describe(c);
}

class OpenForWritingFailures : public WritingTest,
                               public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenForWritingFailures, MapEveryRefusal) {
  const OpenCase& c = GetParam();
  if (c.request != RequestKind::Open || c.nth != 1) files.files.clear();  // to be created
  files.failRequest(c.request, c.nth, c.status);
  EXPECT_RUN_ERROR(channel.openForWriting(kName, 3, Site::RewriteOpen), c.expected,
                   Site::RewriteOpen);
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
}

const OpenCase kOpenCases[] = {
    // Opening the existing file.
    {RequestKind::Open, 1, FileStatus::AccessDenied, ErrorNumber::PathFileAccessError},
    {RequestKind::Open, 1, FileStatus::SharingViolation, ErrorNumber::PermissionDenied},
    {RequestKind::Open, 1, FileStatus::WriteProtected, ErrorNumber::PermissionDenied},
    {RequestKind::Open, 1, FileStatus::NoFreeHandle, ErrorNumber::TooManyFiles},
    {RequestKind::Open, 1, FileStatus::PathNotFound, ErrorNumber::PathNotFound},
    {RequestKind::Open, 1, FileStatus::DriveNotReady, ErrorNumber::DiskNotReady},
    {RequestKind::Open, 1, FileStatus::Other, ErrorNumber::TooManyFiles},
    // Creating the missing file.
    {RequestKind::Create, 1, FileStatus::DirectoryFull, ErrorNumber::TooManyFiles},
    {RequestKind::Create, 1, FileStatus::AccessDenied, ErrorNumber::PathFileAccessError},
    {RequestKind::Create, 1, FileStatus::SharingViolation, ErrorNumber::PermissionDenied},
    {RequestKind::Create, 1, FileStatus::Other, ErrorNumber::TooManyFiles},
    // Opening it again once created.
    {RequestKind::Open, 2, FileStatus::FileNotFound, ErrorNumber::FileNotFound},
    {RequestKind::Open, 2, FileStatus::AccessDenied, ErrorNumber::PathFileAccessError},
    {RequestKind::Open, 2, FileStatus::SharingViolation, ErrorNumber::PermissionDenied},
    {RequestKind::Open, 2, FileStatus::Other, ErrorNumber::TooManyFiles},
};
INSTANTIATE_TEST_SUITE_P(Cases, OpenForWritingFailures, ::testing::ValuesIn(kOpenCases),
                         CaseNames{});

}  // namespace
}  // namespace pmwarden::testing
