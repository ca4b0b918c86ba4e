// The POSIX file layer: how host error codes and folders become what the channel understands,
// and what the user database tells.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "platform/posix/files/errno_status.h"
#include "platform/posix/files/posix_files.h"
#include "platform/posix/files/user_database.h"

namespace pmwarden {
namespace {

namespace fs = std::filesystem;

// Checks UserDatabase, systemError and PosixFileSystem on input made by the tests: single lines,
// small account files and folder trees in the temporary folder. HostPathTest gives each of its
// tests an empty root that serves as drive C. Its resolve method builds a new PosixFileSystem,
// returns the host path without the root and leaves the status in a member, so a test lays out its
// folders first, resolves, and then looks at both. Tests that open files keep a PosixFileSystem of
// their own, because the failure reason is asked of the object that failed.
TEST(UserDatabase, OnlyTheFilesAndSystemdCountAsLocalAccounts) {
  // A bracketed action such as [SUCCESS=merge] is no source of its own: before systemd the line
  // stays local, before ldap it does not. Spaces, a tab or nothing at all may follow the colon.
  const struct {
    const char* line;
    bool local;
  } kLines[] = {
      {"passwd:         files systemd", true},
      {"group:files", true},
      {"group: files [SUCCESS=merge] systemd", true},
      {"passwd: files sss", false},
      {"group: files [SUCCESS=merge] ldap", false},
      {"passwd: compat", false},
      {"group:\tfiles winbind", false},
  };
  for (const auto& entry : kLines) {
    EXPECT_EQ(nsswitchLineIsLocal(entry.line), entry.local) << entry.line;
  }
}

TEST(UserDatabase, AccountsAreAllLocalOnlyWhenNoFileOrLineTakesThemFromElsewhere) {
  // The process id keeps test programs that run side by side apart; the prefix keeps this test
  // apart from the next one.
  const fs::path folder =
      fs::temp_directory_path() / ("pmwarden-accounts-" + std::to_string(getpid()));
  fs::create_directories(folder);
  UserDatabase users;
  users.passwdFile = (folder / "passwd").string();
  users.groupFile = (folder / "group").string();
  users.nsswitchFile = (folder / "nsswitch.conf").string();
  struct Case {
    const char* name;
    const char* passwd;
    const char* group;
    const char* nsswitch;
    bool local;
  };
  // Each case after the first brings in one foreign thing and is otherwise local, so a wrong
  // answer points to that one thing. The last case shows that blanks before "passwd:" do not hide
  // the line.
  const Case cases[] = {
      {"the files alone", "kiosk:x:1001:1001::/:/bin/sh\n", "kiosk:x:1001:\n",
       "passwd: files\ngroup: files\n", true},
      {"an NIS line that adds accounts", "+::::::\n", "kiosk:x:1001:\n",
       "passwd: files\ngroup: files\n", false},
      {"an NIS line that takes them away", "-staff::::::\n", "kiosk:x:1001:\n",
       "passwd: files\ngroup: files\n", false},
      {"an NIS line among the groups", "kiosk:x:1001:1001::/:/bin/sh\n", "+:::\n",
       "passwd: files\ngroup: files\n", false},
      {"groups from a directory", "kiosk:x:1001:1001::/:/bin/sh\n", "kiosk:x:1001:\n",
       "passwd: files\ngroup: files ldap\n", false},
      {"an indented line", "kiosk:x:1001:1001::/:/bin/sh\n", "kiosk:x:1001:\n",
       "  passwd: files ldap\ngroup: files\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Opening empties the file, so nothing of the case before is left, and each stream is closed
    // before the database reads.
    std::ofstream(users.passwdFile) << c.passwd;
    std::ofstream(users.groupFile) << c.group;
    std::ofstream(users.nsswitchFile) << c.nsswitch;
    EXPECT_EQ(users.accountsAreAllLocal(), c.local);
  }
  fs::remove_all(folder);
}

TEST(UserDatabase, EntriesAreReadAsTheCLibraryReadsThem) {
  const fs::path folder =
      fs::temp_directory_path() / ("pmwarden-entries-" + std::to_string(getpid()));
  fs::create_directories(folder);
  UserDatabase users;
  users.passwdFile = (folder / "passwd").string();
  users.groupFile = (folder / "group").string();
  // The lines that must not become users stand among good ones, so a reader that stops at the
  // first bad line would miss staff at the end. That last line has no line end and must count all
  // the same.
  std::ofstream(users.passwdFile) << "# a comment\n\n  kiosk:x:1001:1001::/:/bin/sh\n"
                                  << "broken:x:12a:1\n+::::::\nshort:x:7\n"
                                  << "again:x:1001:5::/:/bin/sh\nstaff:x:1002:1001";  // no line end
  std::ofstream(users.groupFile) << "kiosk:x:1001:\nlab:x:1004:staff,,kiosk\nwheel:x:10:kiosk\n";
  // Stops the test if there is no entry, because the lines below use the result without asking
  // again.
  ASSERT_TRUE(users.findUser(1001));
  EXPECT_EQ(users.findUser(1001)->name, "kiosk") << "the first entry counts";
  EXPECT_EQ(users.findUser(1001)->group, 1001u);
  EXPECT_EQ(users.findUser(1002)->name, "staff");
  // The id field is 12a: reading the digits up to the letter would wrongly give user 12.
  EXPECT_FALSE(users.findUser(12)) << "a malformed id";
  EXPECT_FALSE(users.findUser(7)) << "a line without its group";
  // The empty name between the two commas is dropped.
  EXPECT_EQ(users.findGroup(1004)->members, (std::vector<std::string>{"staff", "kiosk"}));
  std::vector<gid_t> groups;
  ASSERT_TRUE(users.groupsOf("kiosk", 1001, groups));
  // The primary group comes first, then the groups that list kiosk in the order of the file: lab's
  // 1004 before wheel's 10, not sorted by number.
  EXPECT_EQ(groups, (std::vector<gid_t>{1001, 1004, 10}));
  // The second argument is the user who does not count as another. Staff, id 1002, has 1001 in the
  // group field, so that group is not kiosk's alone.
  EXPECT_TRUE(users.groupIsPrimaryOfAnother(1001, 1001)) << "staff's primary group";
  // Staff is listed as a member of 1004, but no passwd line has it as primary group, and only that
  // is asked here.
  EXPECT_FALSE(users.groupIsPrimaryOfAnother(1004, 1001));
  fs::remove(users.groupFile);
  // A missing group file is a failure, not an empty list; a run as root relies on the difference
  // to refuse instead of going on with too few groups.
  EXPECT_FALSE(users.groupsOf("kiosk", 1001, groups));
  fs::remove_all(folder);
}

TEST(ErrnoStatus, EachKnownHostErrorHasOneStatusAndTheSystemsOwnReason) {
  // Collects the codes that have a row. The insert fails on a repeated code, and the end of the
  // test uses the set again.
  std::set<int> seen;
  for (const ErrnoRow& row : errnoTable()) {
    SCOPED_TRACE(std::strerror(row.error));
    EXPECT_TRUE(seen.insert(row.error).second) << "a second row for it is never read";
    EXPECT_NE(row.status, FileStatus::Ok);
    EXPECT_NE(row.status, FileStatus::Other) << "the status of every code without a row";
    const HostStatus status = systemError(row.error);
    EXPECT_EQ(status.status, row.status);
    EXPECT_EQ(status.reason, std::strerror(row.error));
    EXPECT_FALSE(status.told);
  }
  // Codes without a row: a failure of the program's own, reported with the system's reason.
  for (const int error : {EINVAL, EAGAIN}) {
    // Makes sure that the two codes really have no row; if one were given a row, this line would
    // say so before the status check does.
    EXPECT_EQ(seen.count(error), 0u);
    EXPECT_EQ(systemError(error).status, FileStatus::Other);
    EXPECT_EQ(systemError(error).reason, std::strerror(error));
  }
}

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("pmwarden-path-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an ended process with the same id would otherwise add names to this test.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  std::string resolve(const char* name) {
    // A new object each time, so no result depends on what an earlier call found.
    PosixFileSystem files(root.string());
    std::string path;
    status = files.hostPath(name, path);
    // Cuts off the root, so expected paths begin with "/" and do not contain the temporary folder.
    // On failure the result is empty and `status` tells why.
    return status == FileStatus::Ok ? path.substr(root.string().size()) : std::string();
  }
  fs::path root;
  FileStatus status = FileStatus::Ok;
};

TEST_F(HostPathTest, FindsNamesWithoutRegardToLetterCase) {
  fs::create_directories(root / "windows");
  std::ofstream(root / "windows" / "Progman.Ini");
  EXPECT_EQ(resolve("C:\\WINDOWS\\PROGMAN.INI"), "/windows/Progman.Ini");
  EXPECT_EQ(status, FileStatus::Ok);
}

// Byte order puts "Windows" before "wINDOWS", as W is 0x57 and w is 0x77. Once "WINDOWS" exists it
// wins. No PROGMAN.INI exists here, and that is still Ok: the path then ends in the DOS name
// itself.
TEST_F(HostPathTest, PrefersTheUpperCaseNameThenTheFirstInByteOrder) {
  fs::create_directories(root / "Windows");
  fs::create_directories(root / "wINDOWS");
  EXPECT_EQ(resolve("C:\\WINDOWS\\PROGMAN.INI"), "/Windows/PROGMAN.INI");
  fs::create_directories(root / "WINDOWS");
  EXPECT_EQ(resolve("C:\\WINDOWS\\PROGMAN.INI"), "/WINDOWS/PROGMAN.INI");
}

// Only the last name may be missing. A missing folder before it, or a plain file where the folder
// should be, gives PathNotFound.
TEST_F(HostPathTest, AMissingFolderOrAFileInItsPlaceIsPathNotFound) {
  resolve("C:\\WINDOWS\\PROGMAN.INI");
  EXPECT_EQ(status, FileStatus::PathNotFound);
  std::ofstream(root / "WINDOWS");
  resolve("C:\\WINDOWS\\PROGMAN.INI");
  EXPECT_EQ(status, FileStatus::PathNotFound);
}

TEST_F(HostPathTest, LinkLoopsAndLongChainsOfLinksEndAsAMissingFolder) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
  };
  const Case cases[] = {
      {"a link to itself",
       [](const fs::path& root) { fs::create_symlink("WINDOWS", root / "WINDOWS"); }},
      {"two links to each other",
       [](const fs::path& root) {
         fs::create_symlink("OTHER", root / "WINDOWS");
         fs::create_symlink("WINDOWS", root / "OTHER");
       }},
      {"a chain of links, each with many steps",
       [](const fs::path& root) {
         fs::create_directories(root / "a");
         std::string steps;
         // Each "a/../" goes into a folder and out again, two steps that lead nowhere. A link
         // holds 40 of them and the next link's name, 81 steps, so the fourth link already goes
         // past 256.
         for (int i = 0; i < 40; ++i) steps += "a/../";
         const auto link = [](int number) {
           std::string name = "L";
           name += std::to_string(number);
           return name;
         };
         for (int number = 0; number < 40; ++number) {
           fs::create_symlink(steps + link(number + 1), root / link(number));
         }
         // The chain does end in a real folder, so it is the count of steps and not a missing name
         // that stops it.
         fs::create_directories(root / "L40");
         fs::create_symlink("L0", root / "WINDOWS");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the links of the case before, as each case creates its own WINDOWS.
    fs::remove_all(root);
    fs::create_directories(root);
    c.arrange(root);
    resolve("C:\\WINDOWS\\PROGMAN.INI");
    EXPECT_EQ(status, FileStatus::PathNotFound);
  }
}

TEST_F(HostPathTest, EveryStepCountsAgainstOneLimitOf256) {
  // The folder "a" has to exist, or "a/.." would fail as a missing folder whatever the limit.
  fs::create_directories(root / "a");
  fs::create_directories(root / "real");
  // 126 pairs make 255 steps and pass, 127 make 257 and fail. The three beside the pairs are
  // WINDOWS, real and PROGMAN.INI.
  for (const int pairs : {126, 127}) {  // 2 * pairs + 3 steps in all
    SCOPED_TRACE(pairs);
    std::string target;
    for (int i = 0; i < pairs; ++i) target += "a/../";
    // Removes the link itself, not the folder it leads to; on the first pass there is nothing to
    // remove, which is no error.
    fs::remove(root / "WINDOWS");
    fs::create_symlink(target + "real", root / "WINDOWS");
    resolve("C:\\WINDOWS\\PROGMAN.INI");
    EXPECT_EQ(status, pairs == 126 ? FileStatus::Ok : FileStatus::PathNotFound);
  }
}

TEST_F(HostPathTest, ALinkToAFolderInTheFilesPlaceIsRefused) {
  fs::create_directories(root / "WINDOWS");
  fs::create_directories(root / "WINDOWS" / "SUB");
  // These targets end in a dot name or, for "/", in no name at all, so there is no last name that
  // could be taken for a file's.
  for (const char* target : {".", "/", "..", "../WINDOWS/.", "SUB/..", "../WINDOWS/.."}) {
    SCOPED_TRACE(target);
    fs::remove(root / "WINDOWS" / "PROGMAN.INI");
    fs::create_symlink(target, root / "WINDOWS" / "PROGMAN.INI");
    PosixFileSystem files(root.string());
    EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read).status,
              FileStatus::AccessDenied);
    // Refused as the settings file's name, not as the folder the link leads to.
    EXPECT_EQ(files.lastFailureReason(), "the name leads to a folder, not a file");
    EXPECT_EQ(files.foundPath(), "");
    // Creating must be refused too, or a new file could be asked for where the link leads to a
    // folder.
    EXPECT_EQ(files.create("C:\\WINDOWS\\PROGMAN.INI").status, FileStatus::AccessDenied);
  }
}

// One neighbour is longer than the name asked for and one is shorter. Neither may be taken, so the
// result is the DOS name as for a missing file.
TEST_F(HostPathTest, ANameThatOnlyBeginsLikeTheDosNameIsNoMatch) {
  fs::create_directories(root / "WINDOWS");
  std::ofstream(root / "WINDOWS" / "PROGMAN.INI.BAK");
  std::ofstream(root / "WINDOWS" / "progman.in");
  EXPECT_EQ(resolve("C:\\WINDOWS\\PROGMAN.INI"), "/WINDOWS/PROGMAN.INI");
}

TEST_F(HostPathTest, AFolderOrADeviceWhereTheFileShouldBeIsRefused) {
  fs::create_directories(root / "WINDOWS" / "PROGMAN.INI");
  PosixFileSystem files(root.string());
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read).status,
            FileStatus::AccessDenied);
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Write).status,
            FileStatus::AccessDenied);
  fs::remove(root / "WINDOWS" / "PROGMAN.INI");
  // The link is judged by what it leads to. Reading /dev/zero would never reach an end.
  fs::create_symlink("/dev/zero", root / "WINDOWS" / "PROGMAN.INI");
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read).status,
            FileStatus::AccessDenied);
}

TEST_F(HostPathTest, AFileIsReadUpToTheBoundWhateverSizeItClaims) {
  fs::create_directories(root / "WINDOWS");
  const fs::path file = root / "WINDOWS" / "PROGMAN.INI";
  for (const bool grownAfterTheOpen : {false, true}) {
    SCOPED_TRACE(grownAfterTheOpen ? "grown after the open" : "15 TiB at the open");
    // Emptying the file also undoes the size of the pass before, so both passes start from 9
    // bytes.
    std::ofstream(file, std::ios::trunc) << "[Alpha]\r\n";
    if (!grownAfterTheOpen) fs::resize_file(file, 15ull << 40);  // NULs that cost nothing
    PosixFileSystem files(root.string());
    const FileResult opened = files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read);
    ASSERT_EQ(opened.status, FileStatus::Ok);
    // The size seen at the open is 9 bytes here, so a check made only then would let the 4 MiB
    // through.
    if (grownAfterTheOpen) fs::resize_file(file, 4u << 20);
    uint8_t buffer[512];
    // Starts with a value other than zero, since zero means the end of the file and would keep the
    // loop from running.
    FileResult got{FileStatus::Ok, 1};
    uintmax_t bytes = 0;
    // At 512 bytes a read, the bound of 1048576 is reached after 2048 reads. The cap of 10'000
    // ends the loop even if no bound were kept, where 15 TiB would go on for ages.
    for (int reads = 0; got.status == FileStatus::Ok && got.value != 0 && reads < 10'000; ++reads) {
      got = files.read(opened.value, buffer, sizeof buffer);
      bytes += got.value;
    }
    EXPECT_EQ(got.status, FileStatus::AccessDenied);
    // Exactly the bound was handed out: the read that was refused added nothing.
    EXPECT_EQ(bytes, uintmax_t{1} << 20);
    EXPECT_NE(files.lastFailureReason().find("more than 1048576 bytes read"), std::string::npos)
        << files.lastFailureReason();
    files.close(opened.value);
  }
}

TEST_F(HostPathTest, AFileWithoutWriteBitsIsReadOnlyForEveryone) {
  fs::create_directories(root / "WINDOWS");
  std::ofstream(root / "WINDOWS" / "PROGMAN.INI") << "x";
  // The system lets root write whatever the mode bits say, so for root this refusal has to come
  // from the file layer.
  fs::permissions(root / "WINDOWS" / "PROGMAN.INI", fs::perms::owner_read | fs::perms::group_read);
  PosixFileSystem files(root.string());
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Write).status,
            FileStatus::AccessDenied);
  // Any write bit makes it writable to someone: then the system decides.
  fs::permissions(root / "WINDOWS" / "PROGMAN.INI", fs::perms::owner_read | fs::perms::group_read |
                                                        fs::perms::group_write |
                                                        fs::perms::others_read);
  // Only root is asked: for the file's owner the owner bits count, and they allow reading only,
  // even though the group may write.
  if (geteuid() == 0) {
    const FileResult writable = files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Write);
    EXPECT_EQ(writable.status, FileStatus::Ok);
    files.close(writable.value);
  }
  const FileResult opened = files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read);
  EXPECT_EQ(opened.status, FileStatus::Ok);
  files.close(opened.value);
}

TEST_F(HostPathTest, OnlyDriveCExistsAndOnlyWhileItsFolderDoes) {
  PosixFileSystem files(root.string());
  EXPECT_EQ(files.checkDrive('C'), FileStatus::Ok);
  EXPECT_EQ(files.checkDrive('D'), FileStatus::UnknownUnit);
  // Its folder is not there, so drive C does not exist for this object.
  PosixFileSystem missing((root / "nothing").string());
  EXPECT_EQ(missing.checkDrive('C'), FileStatus::UnknownUnit);
  // A drive a run as root refuses (every user may change it) is there: its files are refused.
  fs::create_directories(root / "open" / "WINDOWS");
  std::ofstream(root / "open" / "WINDOWS" / "PROGMAN.INI") << "[Alpha]\r\n";
  // Opens the drive's folder to everyone without the sticky bit, the one kind of mode that
  // changersOf refuses as open to every user.
  fs::permissions(root / "open", fs::perms::all);
  PosixFileOptions asRoot;
  // Asks for the rules of a run as root whoever runs the test. The refusal comes before any rights
  // would be taken.
  asRoot.root = true;
  PosixFileSystem refused((root / "open").string(), asRoot);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(refused.checkDrive('C'), FileStatus::Ok);
  EXPECT_EQ(refused.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read).status,
            FileStatus::AccessDenied);
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("every user may change"), std::string::npos) << told;
}

}  // namespace
}  // namespace pmwarden
