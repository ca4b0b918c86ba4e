#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/channel_fixture.h"

namespace pmwarden::testing {
namespace {

class WritingTest : public ChannelTest {
 protected:
  void SetUp() override { files.settings() = bytesOf("old content that is longer than the new"); }

  void writeLines(const std::vector<std::string>& lines) {
    channel.openForWriting(kName, Site::RewriteOpen);
    for (const std::string& line : lines) {
      channel.writeLine(reinterpret_cast<const uint8_t*>(line.data()),
                        static_cast<uint16_t>(line.size()), Site::RewriteLine);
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
  std::vector<uint16_t> inPlace;   // where no replacement can be made: 0 cuts the old content
};

const RequestCase kRequestCases[] = {
    {"nothing", {}, {}, {0}},
    {"512 bytes in all", {510}, {512}, {0, 512}},
    {"513 bytes in all", {511}, {512, 1}, {0, 512, 1}},
    {"512 bytes as two lines", {254, 254}, {512}, {0, 512}},
    {"a piece of 512 or more after a block goes in one request",
     {100, 1200},
     {512, 790, 2},
     {0, 512, 790, 2}},
    {"a CR LF pair split by a block", {511, 3}, {512, 6}, {0, 512, 6}},
    {"exactly two blocks", {1022}, {512, 512}, {0, 512, 512}},
};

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
    if (expected.size() <= 512) {
      EXPECT_TRUE(files.writeCounts().empty()) << "written before close";
      EXPECT_NE(settings(), expected);
    }
    channel.close(Site::RewriteClose);
    EXPECT_EQ(files.writeCounts(), replacing ? GetParam().replaced : GetParam().inPlace)
        << (replacing ? "replaced" : "in place");
    EXPECT_EQ(settings(), expected);
    EXPECT_EQ(files.writesWentToReplacement(), replacing && !expected.empty());
    EXPECT_TRUE(onlyTheSettingsFile());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Requests, ::testing::ValuesIn(kRequestCases));

TEST_F(WritingTest, AFullDiskLeavesTheOldContentAndNoReplacement) {
  const std::string before = settings();
  files.writeBudget = 700;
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
  files.writeBudget = 100;
  EXPECT_RUN_ERROR(writeLines({std::string(600, 'a')}), ErrorNumber::DiskFull, Site::RewriteLine);
  EXPECT_EQ(settings(), std::string(100, 'a'));
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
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
      {RequestKind::Write, FileStatus::NoSpace, ErrorNumber::DiskFull},
      {RequestKind::Write, FileStatus::DeviceError, ErrorNumber::DeviceIoError},
      {RequestKind::Write, FileStatus::WriteProtected, ErrorNumber::PermissionDenied},
      {RequestKind::Commit, FileStatus::DeviceError, ErrorNumber::DeviceIoError},
      {RequestKind::Commit, FileStatus::NoSpace, ErrorNumber::DiskFull},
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

class OpenForWritingFailures : public WritingTest,
                               public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpenForWritingFailures, MapEveryRefusal) {
  const OpenCase& c = GetParam();
  if (c.request != RequestKind::Open || c.nth != 1) files.files.clear();  // to be created
  files.failRequest(c.request, c.nth, c.status);
  EXPECT_RUN_ERROR(channel.openForWriting(kName, Site::RewriteOpen), c.expected, Site::RewriteOpen);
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
INSTANTIATE_TEST_SUITE_P(Cases, OpenForWritingFailures, ::testing::ValuesIn(kOpenCases));

}  // namespace
}  // namespace pmwarden::testing
