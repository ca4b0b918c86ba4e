// The POSIX file layer against entries changed between its steps, against other runs, and
// against folders other users may change.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/files/acting_user.h"
#include "platform/posix/files/posix_files.h"

namespace pmwarden {
namespace {

namespace fs = std::filesystem;

constexpr char kName[] = "C:\\WINDOWS\\PROGMAN.INI";

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

class FileLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("pmwarden-files-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "WINDOWS");
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path settings() const { return root / "WINDOWS" / "PROGMAN.INI"; }
  // Reads the file as the scan does: opened, then closed again.
  void scan(PosixFileSystem& files) {
    const FileResult opened = files.openExisting(kName, Access::Read);
    ASSERT_EQ(opened.status, FileStatus::Ok);
    EXPECT_EQ(files.close(opened.value), FileStatus::Ok);
  }
  fs::path root;
};

TEST_F(FileLayer, TheFileThatWasReadMayBeOpenedForWriting) {
  PosixFileSystem files(root.string());
  scan(files);
  const FileResult opened = files.openExisting(kName, Access::Write);
  ASSERT_EQ(opened.status, FileStatus::Ok);
  files.close(opened.value);
}

TEST_F(FileLayer, AFileSwappedOrRemovedAfterTheScanIsNotWritten) {
  for (const bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "removed" : "swapped");
    PosixFileSystem files(root.string());
    scan(files);
    if (remove) {
      fs::remove(settings());
    } else {
      std::ofstream(root / "WINDOWS" / "OTHER", std::ios::binary) << "other";
      fs::rename(root / "WINDOWS" / "OTHER", settings());
    }
    EXPECT_EQ(files.openExisting(kName, Access::Write).status, FileStatus::SharingViolation);
    EXPECT_EQ(files.create(kName).status, FileStatus::SharingViolation);
    EXPECT_EQ(fs::exists(settings()), !remove);
    if (!remove) {
      EXPECT_EQ(contentOf(settings()), "other");
    }
  }
}

TEST_F(FileLayer, EveryStepWorksInTheFolderTheFirstLookupFound) {
  PosixFileSystem files(root.string());
  scan(files);
  fs::rename(root / "WINDOWS", root / "MOVED");
  fs::create_directories(root / "WINDOWS");
  const FileResult opened = files.openExisting(kName, Access::Write);
  ASSERT_EQ(opened.status, FileStatus::Ok);
  const FileResult replacement = files.beginReplacement(opened.value);
  ASSERT_EQ(replacement.status, FileStatus::Ok);
  const uint8_t content[] = {'n', 'e', 'w'};
  EXPECT_EQ(files.write(replacement.value, content, 3).value, 3);
  EXPECT_EQ(files.commitReplacement(replacement.value, opened.value), FileStatus::Ok);
  EXPECT_EQ(contentOf(root / "MOVED" / "PROGMAN.INI"), "new");
  EXPECT_TRUE(fs::is_empty(root / "WINDOWS"));
}

TEST_F(FileLayer, ASecondRunWaitsForTheFirstAndGivesUpInTime) {
  auto first = std::make_unique<PosixFileSystem>(root.string());
  scan(*first);
  PosixFileOptions impatient;
  impatient.lockWaitMs = 50;
  PosixFileSystem second(root.string(), impatient);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.openExisting(kName, Access::Read).status, FileStatus::SharingViolation);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50))
      << "the second run gave up without waiting";
  first.reset();
  PosixFileSystem third(root.string(), impatient);
  scan(third);
}

// Writes "new" through a replacement and commits it; the status of the commit.
FileStatus rewriteThroughAReplacement(PosixFileSystem& files) {
  const FileResult opened = files.openExisting(kName, Access::Write);
  if (opened.status != FileStatus::Ok) return opened.status;
  const FileResult replacement = files.beginReplacement(opened.value);
  if (replacement.status != FileStatus::Ok) return replacement.status;
  const uint8_t content[] = {'n', 'e', 'w'};
  files.write(replacement.value, content, 3);
  return files.commitReplacement(replacement.value, opened.value);
}

// Mode changes that succeed before one fails.
int modesBeforeFailure = 0;
int changeModeThenFail(int fd, mode_t mode) {
  if (modesBeforeFailure-- > 0) return ::fchmod(fd, mode);
  errno = EIO;
  return -1;
}

// Closes that succeed before one fails (a close that fails has released the descriptor all
// the same).
int closesBeforeFailure = 0;
int closeThenFail(int fd) {
  ::close(fd);
  if (closesBeforeFailure-- > 0) return 0;
  errno = EIO;
  return -1;
}

TEST_F(FileLayer, EveryFailedStepOfTheCommitLeavesTheFileWholeAndNothingBehind) {
  struct Case {
    const char* step;
    void (*breakStep)(FileCalls&);
  };
  const Case cases[] = {
      {"the replacement's mode at commit",
       [](FileCalls& calls) {
         modesBeforeFailure = 1;  // the one that tells whether modes can be set at all
         calls.changeMode = changeModeThenFail;
       }},
      {"the replacement's flush",
       [](FileCalls& calls) { calls.flushFile = [](int) { return errno = EIO, -1; }; }},
      {"closing the file read",
       [](FileCalls& calls) {
         closesBeforeFailure = 1;  // the scan's
         calls.close = closeThenFail;
       }},
      {"closing the replacement",
       [](FileCalls& calls) {
         closesBeforeFailure = 2;  // the scan's and the file read's
         calls.close = closeThenFail;
       }},
      {"the rename",
       [](FileCalls& calls) {
         calls.rename = [](int, const char*, int, const char*) { return errno = EIO, -1; };
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    PosixFileOptions options;
    c.breakStep(options.calls);
    PosixFileSystem files(root.string(), options);
    scan(files);
    EXPECT_EQ(rewriteThroughAReplacement(files), FileStatus::DeviceError);
    EXPECT_EQ(contentOf(settings()), "[Alpha]\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "WINDOWS"), {}), 1);
  }
}

TEST_F(FileLayer, WhereTheModeCannotBeSetTheFileIsRewrittenInPlace) {
  PosixFileOptions options;
  options.calls.changeMode = [](int, mode_t) { return errno = ENOSYS, -1; };
  PosixFileSystem files(root.string(), options);
  scan(files);
  const FileResult opened = files.openExisting(kName, Access::Write);
  ASSERT_EQ(opened.status, FileStatus::Ok);
  EXPECT_EQ(files.beginReplacement(opened.value).status, FileStatus::ReplacementUnavailable);
  files.close(opened.value);
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "WINDOWS"), {}), 1);
}

TEST_F(FileLayer, ANameThatCannotTakeARenameGetsTheContentCopiedIn) {
  for (const int error : {EBUSY, EXDEV}) {
    SCOPED_TRACE(error);
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    struct stat before {};
    stat(settings().c_str(), &before);
    PosixFileOptions options;
    options.calls.rename =
        error == EBUSY ? [](int, const char*, int, const char*) { return errno = EBUSY, -1; }
                       : [](int, const char*, int, const char*) { return errno = EXDEV, -1; };
    PosixFileSystem files(root.string(), options);
    scan(files);
    EXPECT_EQ(rewriteThroughAReplacement(files), FileStatus::Ok);
    EXPECT_EQ(contentOf(settings()), "new");
    struct stat after {};
    stat(settings().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
    EXPECT_EQ(std::distance(fs::directory_iterator(root / "WINDOWS"), {}), 1);
  }
}

TEST_F(FileLayer, AFailedFlushOfTheFolderAfterTheRenameIsNoFailure) {
  PosixFileOptions options;
  options.calls.flushFolder = [](int) { return errno = EIO, -1; };
  PosixFileSystem files(root.string(), options);
  scan(files);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rewriteThroughAReplacement(files), FileStatus::Ok);
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("holds the new content"), std::string::npos) << told;
  EXPECT_EQ(contentOf(settings()), "new");
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "WINDOWS"), {}), 1);
}

// An access list in the kernel's attribute layout.
std::string accessList(const std::vector<std::array<uint32_t, 3>>& entries) {
  std::string acl = {2, 0, 0, 0};
  for (const auto& [tag, permissions, id] : entries) {
    for (uint32_t value : {tag, permissions}) {
      acl += static_cast<char>(value & 0xFF);
      acl += static_cast<char>(value >> 8);
    }
    for (int shift = 0; shift < 32; shift += 8) acl += static_cast<char>((id >> shift) & 0xFF);
  }
  return acl;
}

TEST(ChangersOf, OwnerGroupOthersStickyAndAccessList) {
  // (The lookups share static buffers: each answer is used before the next question.)
  const passwd* daemon = getpwuid(1);
  const bool daemonHasItsGroup =
      daemon != nullptr && daemon->pw_gid == 1 && std::string(daemon->pw_name) == "daemon" &&
      getgrgid(1) != nullptr && std::string(getgrgid(1)->gr_name) == "daemon";
  const passwd* nobody = getpwuid(65534);
  const bool nobodyHasNogroup = nobody != nullptr && nobody->pw_gid == 65534 &&
                                getgrgid(65534) != nullptr &&
                                std::string(getgrgid(65534)->gr_name) == "nogroup";
  if (!daemonHasItsGroup || !nobodyHasNogroup) {
    GTEST_SKIP() << "the cases need Debian's users daemon (1:1) and nobody (65534:65534)";
  }
  constexpr uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10,
                     kOther = 0x20;
  constexpr uint32_t kRwx = 7, kRx = 5;
  constexpr gid_t kUnknownGroup = 64999;  // no such group: who holds it cannot be told
  const auto writers = [&](uint32_t tag, uint32_t id) {
    return accessList({{kUserObj, kRwx, 0},
                       {tag, kRwx, id},
                       {kGroupObj, kRx, 0},
                       {kMask, kRwx, 0},
                       {kOther, kRx, 0}});
  };
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;
    const char* refusal;  // "" when none
    std::optional<uid_t> user;
  };
  // The user database of a Debian system: daemon (uid 1) has the private group daemon (gid
  // 1); nobody (uid 65534) has the shared group nogroup.
  const Case cases[] = {
      {"root's folder", 0, 0, 040755, "", "", std::nullopt},
      {"root's group may write", 0, 0, 040775, "", "", std::nullopt},
      {"sticky, everyone may write", 0, 0, 041777, "", "", std::nullopt},
      {"everyone may write", 0, 0, 040777, "", "every user may change", std::nullopt},
      {"a user's folder", 65534, 65534, 040755, "", "", 65534},
      {"a user's sticky folder", 65534, 65534, 041777, "", "", 65534},
      {"a user's private group may write", 1, 1, 040775, "", "", 1},
      {"a shared group may write", 65534, 65534, 040775, "", "members of group nogroup", 65534},
      {"a group nobody lists may write", 0, kUnknownGroup, 040775, "", "members of group gid",
       std::nullopt},
      {"an access list lets a user write", 0, 0, 040775, writers(kUser, 1234), "", 1234},
      {"... but its mask does not", 0, 0, 040755, writers(kUser, 1234), "", std::nullopt},
      {"an access list lets a group write", 0, 0, 040775, writers(kGroup, kUnknownGroup),
       "members of group", std::nullopt},
      {"owner and a listed user", 1, 1, 040775, writers(kUser, 1234), "more than one user",
       std::nullopt},
  };
  for (const Case& c : cases) {
    struct stat folder {};
    folder.st_uid = c.owner;
    folder.st_gid = c.group;
    folder.st_mode = c.mode;
    const Changers changers = changersOf(folder, c.acl);
    if (*c.refusal == '\0') {
      EXPECT_EQ(changers.refusal, "") << c.name;
      EXPECT_EQ(changers.user, c.user) << c.name;
    } else {
      EXPECT_NE(changers.refusal.find(c.refusal), std::string::npos)
          << c.name << ": " << changers.refusal;
    }
  }
}

}  // namespace
}  // namespace pmwarden
