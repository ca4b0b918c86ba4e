// The DOS host itself (dos_platform.cpp) on the fake DOS services: what it asks of DOS and
// what it makes of the answers.
#include "platform/dos/dos_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/dos/fake_dos.h"

namespace pmwarden {
namespace {

using dos::fake::Call;
using dos::fake::dos;

constexpr char kSettings[] = "C:\\WINDOWS\\PROGMAN.INI";

class DosHost : public ::testing::Test {
 protected:
  void SetUp() override { dos::fake::reset(); }
  // Makes every call of function `ah` fail with `code`; with `deviceCode`, after the INT 24h
  // handler met a device failure of that code.
  static void failing(uint8_t ah, uint16_t code, int deviceCode = -1) {
    dos().answer = [ah, code, deviceCode](const Call& call, dos::Registers& out) {
      if (call.in.ax >> 8 != ah) return false;
      out.carry = true;
      out.ax = code;
      if (deviceCode >= 0) {
        dos().deviceFailure = true;
        dos().deviceFailureCode = static_cast<uint8_t>(deviceCode);
      }
      return true;
    };
  }
  DosFileSystem files;
};

// Commit (68h) is asked after every change from DOS 3.30 on; before it DOS writes the file out
// when it is closed. A commit not offered on a drive (01h, a network redirector's answer) is
// no failure; any other refusal or a device failure is.
TEST_F(DosHost, AFileIsCommittedWhereDosOffersItAndANotOfferedCommitIsNoFailure) {
  const struct {
    const char* what;
    uint16_t version;
    int code;  // -1: the commit succeeds
    int deviceCode;
    bool asked;
    FileStatus status;
  } cases[] = {
      {"DOS 3.30", 0x1E03, -1, -1, true, FileStatus::Ok},
      {"DOS 5.0", 0x0005, -1, -1, true, FileStatus::Ok},
      {"DOS 3.20", 0x1403, -1, -1, false, FileStatus::Ok},
      {"DOS 2.11", 0x0B02, -1, -1, false, FileStatus::Ok},
      {"not offered on the drive", 0x1E03, 0x01, -1, true, FileStatus::Ok},
      {"a refusal", 0x1E03, 0x06, -1, true, FileStatus::AccessDenied},
      {"a write fault", 0x1E03, 0x01, 0x0A, true, FileStatus::WriteFault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    dos::fake::reset();
    dos().version = c.version;
    if (c.code >= 0) failing(0x68, static_cast<uint16_t>(c.code), c.deviceCode);
    EXPECT_EQ(files.flush(7), c.status);
    const std::vector<Call> commits = dos().callsOf(0x68);
    ASSERT_EQ(commits.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(commits[0].in.bx, 7);
    }
  }
}

// A new settings file (3Ch) refused in a folder that cannot grow is a want of a folder entry,
// as the replacement's is.
TEST_F(DosHost, ANewSettingsFileInAFullFolderOnAFullDiskWantsAFolderEntry) {
  for (const uint8_t create : {uint8_t{0x3C}, uint8_t{0x5B}}) {
    SCOPED_TRACE(create == 0x3C ? "the settings file" : "the replacement");
    dos::fake::reset();
    failing(create, 0x1C);  // FreeDOS: the disk is full
    dos().freeClusters = 0;
    files.openExisting(kSettings, Access::Write);
    const FileResult created = create == 0x3C ? files.create(kSettings) : files.beginReplacement(5);
    EXPECT_EQ(created.status, FileStatus::DirectoryFull);
    dos().freeClusters = 3;
    const FileResult roomy = create == 0x3C ? files.create(kSettings) : files.beginReplacement(5);
    EXPECT_EQ(roomy.status, FileStatus::Other);
  }
}

// A device failure that one call met is not the next call's: every file service starts with
// the note cleared, so a later plain refusal is reported as itself.
TEST_F(DosHost, EveryFileServiceForgetsAnEarlierDeviceFailure) {
  const struct {
    const char* what;
    uint8_t ah;
    std::function<FileStatus(DosFileSystem&)> call;
  } services[] = {
      {"open", 0x3D,
       [](DosFileSystem& f) { return f.openExisting(kSettings, Access::Read).status; }},
      {"create", 0x3C, [](DosFileSystem& f) { return f.create(kSettings).status; }},
      {"read", 0x3F,
       [](DosFileSystem& f) {
         uint8_t buffer[4];
         return f.read(5, buffer, sizeof buffer).status;
       }},
      {"write", 0x40,
       [](DosFileSystem& f) {
         const uint8_t byte = 'x';
         return f.write(5, &byte, 1).status;
       }},
      {"seek", 0x42, [](DosFileSystem& f) { return f.seek(5, 10); }},
      {"commit", 0x68, [](DosFileSystem& f) { return f.flush(5); }},
      {"close", 0x3E, [](DosFileSystem& f) { return f.close(5); }},
      {"the replacement", 0x5B, [](DosFileSystem& f) { return f.beginReplacement(5).status; }},
  };
  for (const auto& service : services) {
    SCOPED_TRACE(service.what);
    dos::fake::reset();
    files.openExisting(kSettings, Access::Write);
    dos().deviceFailure = true;  // met by an earlier call, whose failure was dealt with
    dos().deviceFailureCode = 0x02;
    failing(service.ah, 0x05);
    // For a new file, the plain refusal is MS-DOS's answer for a full folder.
    const bool creates = service.ah == 0x3C || service.ah == 0x5B;
    EXPECT_EQ(service.call(files), creates ? FileStatus::DirectoryFull : FileStatus::AccessDenied);
  }
}

// The new file that cannot take the settings file's name: the old one gets its name back.
TEST_F(DosHost, AReplacementThatCannotTakeTheNameGivesTheOldFileItsNameBack) {
  files.openExisting(kSettings, Access::Write);
  ASSERT_EQ(files.beginReplacement(5).status, FileStatus::Ok);
  dos().answer = [](const Call& call, dos::Registers& out) {
    if (call.in.ax >> 8 != 0x56 || call.name != "C:\\WINDOWS\\PMWARDEN.NEW") return false;
    out.carry = true;
    out.ax = 0x05;
    return true;
  };
  EXPECT_EQ(files.commitReplacement(6, 5), FileStatus::AccessDenied);
  std::vector<std::string> renamed;
  for (const Call& call : dos().callsOf(0x56)) renamed.push_back(call.name);
  EXPECT_EQ(renamed, (std::vector<std::string>{kSettings, "C:\\WINDOWS\\PMWARDEN.NEW",
                                               "C:\\WINDOWS\\PMWARDEN.OLD"}));
  EXPECT_EQ(dos().callsOf(0x41).back().name, "C:\\WINDOWS\\PMWARDEN.NEW");
}

// Dots that wrap on the last row above the kept bottom one scroll the rows above it, and go on
// at the start of that row.
TEST_F(DosHost, DotsThatWrapOnTheLastTextRowScrollIt) {
  dos().answer = [](const Call& call, dos::Registers& out) {
    if (call.in.ax != 0x4400) return false;
    out.dx = 0x83;  // a device, the console
    return true;
  };
  dos().biosData[0x4A] = 80;
  dos().biosData[0x84] = 24;  // rows 0 to 24; 24 is kept
  dos().cursor.dx = 23 << 8 | 78;
  DosConsole console;
  for (int dot = 0; dot < 3; ++dot) console.writeConsoleChar('.');
  std::vector<uint16_t> asked;
  for (const dos::Registers& call : dos().video) {
    if (call.ax >> 8 != 0x03)
      asked.push_back(
          static_cast<uint16_t>(call.ax >> 8 == 0x02 ? 0x0200 | (call.dx >> 8) : call.ax));
  }
  // The first two dots at columns 78 and 79 of row 23; the third after a scroll of rows 0 to
  // 23, at column 0 of row 23.
  EXPECT_EQ(asked, (std::vector<uint16_t>{0x0A2E, 0x0200 | 23, 0x0A2E, 0x0601, 0x0200 | 23, 0x0A2E,
                                          0x0200 | 23}));
  for (const dos::Registers& call : dos().video) {
    if (call.ax == 0x0601) {
      EXPECT_EQ(call.dx, 23 << 8 | 79) << "rows 0 to 23 scroll";
    }
  }
}

}  // namespace
}  // namespace pmwarden
