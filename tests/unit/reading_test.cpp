/*
 * Checks how a text channel turns a file's bytes into lines, and which error number and call site
 * a failure reports. The tests drive the fixture's channel against file services that log their
 * requests and can be told to fail one of them. The usual path sets the bytes of the settings
 * file, opens the channel, reads its lines and closes it. An open channel takes its room from the
 * string area, so some tests also compare the free space there before and after.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/case_names.h"
#include "unit/channel_fixture.h"

namespace pmwarden::testing {
namespace {

// The rules the table pins down: a CR ends a line and swallows an LF right after it, while an LF
// on its own is data and makes a CR right after it data too. A NUL is dropped but still separates
// its neighbours, so in LF NUL CR the CR ends the line again. 1Ah ends the data and, with nothing
// before it on its line, adds no line.
struct ReadingCase {
  const char* what;
  // A std::string and not a C string, because some cases hold NUL bytes; those rows pass an
  // explicit length, or the literal would stop at its first NUL.
  std::string bytes;
  std::vector<std::string> lines;
};

// A and B stand for ordinary bytes.
const ReadingCase kReadingCases[] = {
    {"empty file", "", {}},
    {"CR LF ends lines, no empty line at the end", "A\r\nB\r\n", {"A", "B"}},
    {"last line without terminator", "A\r\nB", {"A", "B"}},
    {"CR LF CR LF gives an empty second line", "A\r\n\r\n", {"A", ""}},
    {"LF alone belongs to the line", "A\nB\n", {"A\nB\n"}},
    {"CR alone ends lines", "A\rB\r", {"A", "B"}},
    {"a CR after LFs belongs to the line", std::string("A\n\rB\r\n"), {"A\n\rB"}},
    {"a dropped NUL between LF and CR", std::string("A\n\0\rB", 5), {"A\n", "B"}},
    {"CR CR LF", "A\r\r\nB", {"A", "", "B"}},
    {"NUL dropped inside a line", std::string("A\0B\r\n", 5), {"AB"}},
    {"1Ah ends the data",
     "A\x1a"
     "B\r\n",
     {"A"}},
    {"1Ah first",
     "\x1a"
     "A\r\n",
     {}},
    {"CR then 1Ah", "A\r\x1a", {"A"}},
    {"a NUL after the last line end gives an empty line", std::string("A\r\n\0", 4), {"A", ""}},
    {"a run of LFs and a CR, then more", "A\n\n\n\rB\nC\r\n", {"A\n\n\n\rB\nC"}},
    {"bytes 80h to FFh unchanged", "\x80\xff\xe9\r\n", {"\x80\xff\xe9"}},
};

std::string describe(const ReadingCase& c) {
  return c.what;
}
// GoogleTest finds PrintTo through the namespace of its argument, so it has to stay beside the
// struct; without it a failed case would be printed as raw bytes.
void PrintTo(const ReadingCase& c, std::ostream* out) {
  *out << c.what;
}

class Reading : public ChannelTest, public ::testing::WithParamInterface<ReadingCase> {};

TEST_P(Reading, DeliversTheLinesOfTheFile) {
  EXPECT_EQ(readAll(bytesOf(GetParam().bytes)), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, Reading, ::testing::ValuesIn(kReadingCases), CaseNames{});

TEST_F(ChannelTest, ReadsInRequestsOf512BytesAndOneMoreThatFindsTheEnd) {
  const std::string line600(600, 'x');
  EXPECT_EQ(readAll(bytesOf(line600 + "\r\n" + std::string(500, 'y'))),
            (std::vector<std::string>{line600, std::string(500, 'y')}));
  // 1,102 bytes: three requests deliver them, a fourth finds the end.
  EXPECT_EQ(files.count(RequestKind::Read), 4);
  // Opens and closes are logged in the same list, hence the filter. The 1,102 bytes arrive as 512
  // + 512 + 78, and the request that meets the end still asks for a full 512.
  for (const Request& r : files.requests) {
    if (r.kind == RequestKind::Read) {
      EXPECT_EQ(r.count, 512);
    }
  }
}

// The first request ends exactly on the CR, so the channel must fetch the next block to learn
// whether an LF follows. If it did not look there, the second line would come out as LF B.
TEST_F(ChannelTest, TheLookAheadOfACrRefillsTheBuffer) {
  // CR is byte 512 of the file and LF byte 513.
  const std::string first(511, 'a');
  EXPECT_EQ(readAll(bytesOf(first + "\r\nB")), (std::vector<std::string>{first, "B"}));
}

// Opening an empty file succeeds; the error comes from the first attempt to read a line.
TEST_F(ChannelTest, NoByteLeftFailsWith62) {
  files.settings() = bytesOf("");
  channel.openForReading(kName, Site::ScanOpen);
  EXPECT_RUN_ERROR(channel.readLine(Site::ScanReadLine), ErrorNumber::InputPastEndOfFile,
                   Site::ScanReadLine);
}

TEST_F(ChannelTest, CloseOnAClosedChannelDoesNothing) {
  channel.close(Site::ScanClose);
  channel.closeIfOpen();
  EXPECT_TRUE(files.requests.empty());
  EXPECT_EQ(area->freeSpace(), StringArea::kSize);
}

TEST_F(ChannelTest, AnOpenFileTakes566BytesOfTheStringArea) {
  files.settings() = bytesOf("A");
  channel.openForReading(kName, Site::ScanOpen);
  // 566 is the cost of one 564-byte text: 564 plus the 2 bytes that each non-empty text costs on
  // top.
  EXPECT_EQ(area->freeSpace(), StringArea::kSize - 566);
  channel.close(Site::ScanClose);
  EXPECT_EQ(area->freeSpace(), StringArea::kSize);
}

TEST_F(ChannelTest, NoRoomForTheChannelFailsWith7AndReleasesTheFile) {
  files.settings() = bytesOf("A");
  // 504 bytes are left free.
  ASSERT_TRUE(area->allocate(29000).valid());
  // Two texts of 29,002 and one of 302 take 58,306 of the 58,810 bytes, which leaves 504, short of
  // the 566 an open channel needs.
  ASSERT_TRUE(area->allocate(29000).valid());
  ASSERT_TRUE(area->allocate(300).valid());
  EXPECT_RUN_ERROR(channel.openForReading(kName, Site::RewriteOpen), ErrorNumber::OutOfMemory,
                   Site::RewriteOpen);
  // The file was already open when the allocation failed, so the channel has to close it itself;
  // otherwise the handle would leak.
  EXPECT_EQ(files.count(RequestKind::Close), 1);
  EXPECT_EQ(channel.state(), TextChannel::State::Closed);
}

TEST_F(ChannelTest, TheFullNameIsTheCurrentDriveAndTheUpperCasedName) {
  files.settings() = bytesOf("");
  channel.openForReading(kName, Site::ScanOpen);
  EXPECT_EQ(files.requests.at(0).name, "C:\\WINDOWS\\PROGMAN.INI");
}

// A name too long for the 80 bytes is cut to 79 characters and its NUL, the last byte: not
// one past it.
TEST(FullName, ALongNameIsCutToFitWithItsNulInside) {
  // The char after the buffer acts as a guard: both members are char-sized, so no padding
  // separates them and a write one past the end lands in it.
  struct {
    char full[TextChannel::kNameCapacity];
    char after;
  } held{};
  // The drive and colon add 2 characters: 77 gives 79 and just fits, 78 gives 80 and is the first
  // to be cut, by one.
  for (size_t length : {77u, 78u, 79u, 200u}) {
    SCOPED_TRACE(length);
    held.after = 'G';
    std::string name(length, 'a');
    name[0] = '\\';
    TextChannel::fullName('C', name.c_str(), held.full);
    // The count of length + 2 covers drive, colon and name; the first three characters are then
    // replaced by the root, which already includes the name's leading backslash.
    std::string expected(length + 2, 'A');
    expected.replace(0, 3, "C:\\");
    expected.resize(std::min<size_t>(expected.size(), 79));
    // strnlen keeps the comparison inside the buffer even if the NUL is absent.
    EXPECT_EQ(std::string(held.full, strnlen(held.full, sizeof held.full)), expected);
    EXPECT_EQ(held.after, 'G');
  }
}

// Every refusal and device failure of the file services, by the operation it meets.
struct FailureCase {
  RequestKind request;
  // Counts requests of this kind alone, starting at 1.
  int nth;
  FileStatus status;
  ErrorNumber expected;
};

std::string describe(const FailureCase& c) {
  return std::string(nameOf(c.request)) + std::to_string(c.nth) + " " + nameOf(c.status);
}
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << describe(c);
}

class ReadFailures : public ChannelTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ReadFailures, EndTheScanWithTheNumberOfTheFailure) {
  const FailureCase& c = GetParam();
  files.failRequest(c.request, c.nth, c.status);
  EXPECT_RUN_ERROR(readAll(bytesOf(std::string(700, 'z'))), c.expected, Site::ScanOpen);
}

// Sharing and write-protect refusals share one error number, while a plain access refusal has its
// own. Other counts as a missing file here; opening for writing maps it to TooManyFiles instead.
const FailureCase kOpenForReadingFailures[] = {
    {RequestKind::Open, 1, FileStatus::FileNotFound, ErrorNumber::FileNotFound},
    {RequestKind::Open, 1, FileStatus::PathNotFound, ErrorNumber::PathNotFound},
    {RequestKind::Open, 1, FileStatus::NoFreeHandle, ErrorNumber::TooManyFiles},
    {RequestKind::Open, 1, FileStatus::AccessDenied, ErrorNumber::PathFileAccessError},
    {RequestKind::Open, 1, FileStatus::SharingViolation, ErrorNumber::PermissionDenied},
    {RequestKind::Open, 1, FileStatus::WriteProtected, ErrorNumber::PermissionDenied},
    {RequestKind::Open, 1, FileStatus::UnknownUnit, ErrorNumber::DeviceUnavailable},
    {RequestKind::Open, 1, FileStatus::DriveNotReady, ErrorNumber::DiskNotReady},
    {RequestKind::Open, 1, FileStatus::UnknownMedia, ErrorNumber::DiskMediaError},
    {RequestKind::Open, 1, FileStatus::WriteFault, ErrorNumber::DeviceFault},
    {RequestKind::Open, 1, FileStatus::DeviceError, ErrorNumber::DeviceIoError},
    {RequestKind::Open, 1, FileStatus::Other, ErrorNumber::FileNotFound},
};
INSTANTIATE_TEST_SUITE_P(Open, ReadFailures, ::testing::ValuesIn(kOpenForReadingFailures),
                         CaseNames{});

struct TransferCase {
  RequestKind request;
  FileStatus status;
  ErrorNumber expected;
  Site site;
};

std::string describe(const TransferCase& c) {
  return std::string(nameOf(c.request)) + " " + nameOf(c.status);
}
void PrintTo(const TransferCase& c, std::ostream* out) {
  *out << describe(c);
}

class TransferFailures : public ChannelTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(TransferFailures, CarryTheSiteOfTheCall) {
  const TransferCase& c = GetParam();
  // The first read delivers 512 of the 700 bytes without a line end, so the second falls inside
  // the same readLine call. Failing the first close lets the whole line be read before the error
  // appears.
  files.failRequest(c.request, c.request == RequestKind::Read ? 2 : 1, c.status);
  EXPECT_RUN_ERROR(readAll(bytesOf(std::string(700, 'z'))), c.expected, c.site);
}

const TransferCase kTransferFailures[] = {
    // The second read request is made while the 700-byte line is read.
    {RequestKind::Read, FileStatus::DeviceError, ErrorNumber::DeviceIoError, Site::ScanReadLine},
    {RequestKind::Read, FileStatus::AccessDenied, ErrorNumber::PathFileAccessError,
     Site::ScanReadLine},
    {RequestKind::Read, FileStatus::DriveNotReady, ErrorNumber::DiskNotReady, Site::ScanReadLine},
    {RequestKind::Read, FileStatus::SharingViolation, ErrorNumber::PermissionDenied,
     Site::ScanReadLine},
    {RequestKind::Close, FileStatus::DeviceError, ErrorNumber::DeviceIoError, Site::ScanClose},
};
INSTANTIATE_TEST_SUITE_P(Requests, TransferFailures, ::testing::ValuesIn(kTransferFailures),
                         CaseNames{});

// The drive's state is checked ahead of the file, so the request log must stay empty. The second
// round reuses the channel, which a failed open has to leave ready for another try.
TEST_F(ChannelTest, AMissingDriveFailsWith68AndOneNotReadyWith71BeforeAnyOpen) {
  for (const auto& [drive, expected] :
       {std::pair{FileStatus::UnknownUnit, ErrorNumber::DeviceUnavailable},
        std::pair{FileStatus::DriveNotReady, ErrorNumber::DiskNotReady}}) {
    files.drive = drive;
    EXPECT_RUN_ERROR(channel.openForReading(kName, Site::ScanOpen), expected, Site::ScanOpen);
    EXPECT_TRUE(files.requests.empty());
  }
}

}  // namespace
}  // namespace pmwarden::testing
