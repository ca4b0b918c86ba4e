// Who may change a folder, by its owner, mode, access list and the user database; and what a
// run as root does about it: act as the one user who may, or refuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/posix/files/acting_user.h"
#include "unit/files/call_hooks.h"

namespace pmwarden {
namespace {

namespace fs = std::filesystem;

// Hands made-up folder facts to changersOf and ActingUser and checks which user, if any, a run as
// root ends up acting as. UserFiles writes small account files into a temporary folder and points
// a UserDatabase at them. RootRun adds hooks that record the ids asked for and report them back,
// so the test process keeps its own; FuseFolder replaces the file system answer and the mount
// table. A test sets its hooks before it admits a folder, then reads actingAs, group and groups.
// The hooks are shared by the whole test program, so a scope member clears them around each test.
constexpr uint32_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10, kOther = 0x20;
// The right to write is the 2 in 7 (4 + 2 + 1), which 5 (4 + 1) lacks.
constexpr uint32_t kRwx = 7, kRx = 5;

// An access list in the kernel's attribute layout.
std::string accessList(const std::vector<std::array<uint32_t, 3>>& entries) {
  // Four header bytes, then eight per entry: tag and permissions in two bytes each, the id in
  // four, low byte first. The five entries of aclWith thus make 4 + 5 * 8 = 44 bytes.
  std::string acl = {2, 0, 0, 0};
  for (const auto& [tag, permissions, id] : entries) {
    for (uint32_t value : {tag, permissions}) {
      acl += static_cast<char>(value & 0xFF);
      acl += static_cast<char>(value >> 8);
    }
    // Id 1234 is 0x4D2 and becomes the bytes D2 04 00 00.
    for (int shift = 0; shift < 32; shift += 8) acl += static_cast<char>((id >> shift) & 0xFF);
  }
  return acl;
}

// Owner rwx, one entry `tag` for `id` with `permissions`, group r-x, mask rwx, others r-x.
std::string aclWith(uint32_t tag, uint32_t id, uint32_t permissions = kRwx) {
  // The owner's group has r-x here although most callers pass mode 0775: with an access list, the
  // group bits of a mode show the mask, not what the group may do. So only the entry for `tag` can
  // add someone who may write.
  return accessList({{kUserObj, kRwx, 0},
                     {tag, permissions, id},
                     {kGroupObj, kRx, 0},
                     {kMask, kRwx, 0},
                     {kOther, kRx, 0}});
}

// A user database of the test's own:
//   kiosk (1001) has the private group kiosk (1001);
//   staff (1002) has the group staff (1002), which lists kiosk as a member too;
//   lab (1004) has the group lab (1004), which helper (1006) has as primary group too.
class UserFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() /
             ("pmwarden-users-" + std::to_string(::getpid()) + "-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder);
    users.passwdFile = (folder / "passwd").string();
    users.groupFile = (folder / "group").string();
    users.nsswitchFile = (folder / "nsswitch.conf").string();
    // The stream is a temporary, closed at the end of the statement, so the text is in the file
    // before the code under test opens it.
    std::ofstream(users.passwdFile) << "root:x:0:0:root:/root:/bin/sh\n"
                                       "kiosk:x:1001:1001::/home/kiosk:/bin/sh\n"
                                       "staff:x:1002:1002::/home/staff:/bin/sh\n"
                                       "lab:x:1004:1004::/home/lab:/bin/sh\n"
                                       "helper:x:1006:1004::/home/helper:/bin/sh\n";
    std::ofstream(users.groupFile) << "root:x:0:\nkiosk:x:1001:\nstaff:x:1002:kiosk\nlab:x:1004:\n";
    // Needs nsswitchFile to be set already, as it writes to that path.
    accountsFrom("files");
  }
  void TearDown() override { fs::remove_all(folder); }
  void accountsFrom(const std::string& sources) {
    // Opening the file empties it, so a later call replaces the sources instead of adding to them.
    std::ofstream(users.nsswitchFile) << "passwd: " << sources << "\ngroup: " << sources << "\n";
  }
  fs::path folder;
  UserDatabase users;
};

// The device of the folders the tests make up: a file system of memory (see RootRun), unless
// a test's own mount table says otherwise.
const dev_t kFolderDevice = makedev(0, 50);

// Facts about a folder that need not exist: the tests can name any owner without the right to
// chown. Fields not set here stay zero.
struct stat folderInfo(uid_t owner, gid_t group, mode_t mode) {
  struct stat info {};
  info.st_dev = kFolderDevice;
  info.st_uid = owner;
  info.st_gid = group;
  info.st_mode = S_IFDIR | mode;
  return info;
}

TEST_F(UserFiles, WhoMayChangeAFolder) {
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::string acl;
    const char* refusal;  // "" when none
    // Empty when no user besides root may change the folder.
    std::optional<uid_t> user;
    const char* sources = "files";
  };
  // In each list the mask entry says rwx, so the case whose mask forbids writing says so through
  // its mode: the group bits of 0755 are r-x, and user 1234 drops out. With 0775 the same list
  // lets that user write.
  const Case cases[] = {
      {"root's folder", 0, 0, 0755, "", "", std::nullopt},
      {"root's group may write", 0, 0, 0775, "", "", std::nullopt},
      {"sticky, everyone may write", 0, 0, 01777, "", "", std::nullopt},
      {"everyone may write", 0, 0, 0777, "", "every user may change", std::nullopt},
      {"a user's folder", 1001, 1001, 0755, "", "", 1001},
      {"a user's sticky folder", 1001, 1001, 01777, "", "", 1001},
      {"a user's private group may write", 1001, 1001, 0775, "", "", 1001},
      {"a private group with systemd's accounts beside the files", 1001, 1001, 0775, "", "", 1001,
       "files systemd"},
      {"a group that lists another member", 1002, 1002, 0775, "", "members of group staff",
       std::nullopt},
      {"a group that is another user's primary group", 1004, 1004, 0775, "", "members of group lab",
       std::nullopt},
      {"a group of the files while accounts come from a directory too", 1001, 1001, 0775, "",
       "members of group kiosk", std::nullopt, "files ldap"},
      {"a group nobody lists", 0, 64999, 0775, "", "members of group gid 64999", std::nullopt},
      {"an access list lets a user write", 0, 0, 0775, aclWith(kUser, 1234), "", 1234},
      {"an access list lets a user read only", 0, 0, 0775, aclWith(kUser, 1234, kRx), "",
       std::nullopt},
      {"an access list lets a user write, but its mask does not", 0, 0, 0755, aclWith(kUser, 1234),
       "", std::nullopt},
      {"an access list lets a group write", 0, 0, 0775, aclWith(kGroup, 1002),
       "members of group staff", std::nullopt},
      {"an access list lets a group read only", 0, 0, 0775, aclWith(kGroup, 1002, kRx), "",
       std::nullopt},
      {"the owner and a listed user", 1001, 1001, 0775, aclWith(kUser, 1234), "more than one user",
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written again for each case, so that "files ldap" does not carry over into the cases after
    // it.
    accountsFrom(c.sources);
    const Changers changers = changersOf(folderInfo(c.owner, c.group, c.mode), c.acl, users);
    // The user is compared only where no refusal is expected; the std::nullopt in the refusal rows
    // is not checked.
    if (*c.refusal == '\0') {
      EXPECT_EQ(changers.refusal, "");
      EXPECT_EQ(changers.user, c.user);
    } else {
      EXPECT_NE(changers.refusal.find(c.refusal), std::string::npos) << changers.refusal;
    }
  }
}

// A run as root, with the calls that would take another user's rights recorded instead.
class RootRun : public UserFiles {
 protected:
  void SetUp() override {
    // Goes first: it creates the folder that is opened next and the account files the tests read.
    UserFiles::SetUp();
    fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    testing::CallHooks& hooks = testing::callHooks();
    hooks.setgroups = [this](size_t count, const gid_t* list) {
      // Copies the list, as the pointer is the caller's and the test looks at the groups after the
      // call is over.
      groups = std::vector<gid_t>(list, list + count);
      return 0;
    };
    // The comma stores the effective id and then returns 0 for success. The real and saved ids are
    // not recorded.
    hooks.setresgid = [this](gid_t, gid_t effective, gid_t) { return group = effective, 0; };
    hooks.setresuid = [this](uid_t, uid_t effective, uid_t) { return actingAs = effective, 0; };
    // Reports the recorded id, or 0 before any change. ActingUser refuses when this does not show
    // the user it asked for, so the hook has to follow setresuid.
    hooks.geteuid = [this] { return actingAs.value_or(0); };
    hooks.getegid = [this] { return group; };
    // The folders' device is a tmpfs, which no disk lies beneath.
    const fs::path table = folder / "mountinfo";
    // The device 0:50 must match kFolderDevice, or the line would not describe the folders of
    // folderInfo.
    std::ofstream(table) << "77 28 0:50 / /srv/c rw - tmpfs tmpfs rw\n";
    // Only the mount table is swapped; other names reach the real openat. The path is captured by
    // value because the hook outlives SetUp.
    hooks.openat = [table](int at, const char* name, int flags, mode_t mode) {
      return std::string(name) == "/proc/self/mountinfo"
                 ? ::open(table.c_str(), O_RDONLY | O_CLOEXEC)
                 : ::openat(at, name, flags, mode);
    };
  }
  void TearDown() override {
    ::close(fd);
    UserFiles::TearDown();
  }
  // Whatever the folder's access list is read by, it answers `acl`.
  void folderAccessList(const std::string& acl, int error = 0) {
    // Both calls get the same answer for whatever attribute is asked. A test that does not call
    // this leaves them to the system.
    testing::callHooks().fgetxattr = [acl, error](int, const char*, void* value, size_t size) {
      return answer(acl, error, value, size);
    };
    testing::callHooks().getxattr = [acl, error](const char*, const char*, void* value,
                                                 size_t size) {
      return answer(acl, error, value, size);
    };
  }
  // Admitting a folder of `info` is refused, with a line on standard error that holds `told`.
  static void expectRefused(ActingUser& user, int folder, const struct stat& info,
                            const std::string& told) {
    ::testing::internal::CaptureStderr();
    // The refusal must show in the status as well as in the text, so a message alone does not
    // pass.
    EXPECT_EQ(user.admitFolder(folder, info, "c").status, FileStatus::AccessDenied);
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(told), std::string::npos) << said;
  }
  // Answers in the manner of getxattr: the length of the list, with the bytes copied only when
  // there is a buffer that holds them. A null buffer thus serves to ask for the size first, and a
  // nonzero `error` becomes errno and -1.
  static ssize_t answer(const std::string& acl, int error, void* value, size_t size) {
    if (error != 0) return errno = error, -1;
    if (value != nullptr && size >= acl.size()) std::memcpy(value, acl.data(), acl.size());
    return static_cast<ssize_t>(acl.size());
  }

  // Built before SetUp and destroyed after TearDown, so hooks that captured this fixture are not
  // left for the next test.
  testing::CallHooksScope scope;
  // Each entry looks up its hook when it is called, so a test may set or replace hooks after this
  // table was made.
  SystemCalls calls = testing::hookedCalls();
  int fd = -1;
  // Stays empty until setresuid is called, which tells "no rights taken" from "took the rights of
  // id 0".
  std::optional<uid_t> actingAs;
  gid_t group = 0;
  std::optional<std::vector<gid_t>> groups;  // as setgroups was given them
};

// Root owns the folder and its group has only r-x in the list, which leaves user 1001. Group 1001
// comes from kiosk's line in the passwd file, not from the folder, whose group is 0.
TEST_F(RootRun, TakesTheRightsOfTheOneUserTheAccessListLetsWrite) {
  folderAccessList(aclWith(kUser, 1001));
  ActingUser user(true, calls, users);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(user.admitFolder(fd, folderInfo(0, 0, 0775), "c").ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(actingAs, 1001u);
  EXPECT_EQ(group, 1001u);
}

TEST_F(RootRun, RefusesAFolderWhoseAccessListCannotBeRead) {
  folderAccessList("", EIO);
  ActingUser user(true, calls, users);
  expectRefused(user, fd, folderInfo(0, 0, 0775), "the access list of c cannot be read");
  // The refusal has to come before any change of ids.
  EXPECT_EQ(actingAs, std::nullopt);
}

// In a sticky folder, write permission for everyone does not let users replace each other's files,
// so the folder itself names no user and the entry's owner decides.
TEST_F(RootRun, InAStickyFolderTheOwnerOfTheEntryCounts) {
  ActingUser user(true, calls, users);
  struct stat entry {};
  entry.st_uid = 1001;
  EXPECT_TRUE(user.admitEntry(folderInfo(0, 0, 01777), entry, "c/WINDOWS/PROGMAN.INI").ok());
  EXPECT_EQ(actingAs, 1001u);
  // A second user's entry after that is refused: the run acts for one user only.
  entry.st_uid = 1002;
  ::testing::internal::CaptureStderr();
  // The same ActingUser still remembers kiosk from the first entry, which is why the message names
  // both users.
  EXPECT_EQ(user.admitEntry(folderInfo(0, 0, 01777), entry, "c/WINDOWS/progman.ini").status,
            FileStatus::AccessDenied);
  const std::string told = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(told.find("can be changed by staff, a folder before it by kiosk"), std::string::npos)
      << told;
}

TEST(MounterIn, FindsTheUserIdOfTheMountInTheMountTable) {
  const std::string table =
      "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
      "77 28 0:50 / /srv/c rw,nosuid shared:9 - fuse.sshfs kiosk@host: rw,user_id=1001,"
      "group_id=1001,allow_other\n"
      "78 28 0:51 / /srv/d rw - fuse.bindfs /srv/x rw,group_id=0\n";
  // The first line has the optional field shared:9 before the lone dash and the others have none,
  // so counting fields from the left does not lead to the options.
  EXPECT_EQ(mounterIn(table, 77), 1001u);
  EXPECT_EQ(mounterIn(table, 78), std::nullopt) << "no user_id";
  EXPECT_EQ(mounterIn(table, 7), std::nullopt) << "no such mount (7 is no prefix of 77)";
  EXPECT_EQ(mounterIn(table, 22), std::nullopt);
}

// A folder that a FUSE daemon reports as root's, on a mount whose table line is `line`.
class FuseFolder : public RootRun {
 protected:
  // Call it before admitting a folder. It overwrites the mount table of RootRun, and `line` must
  // begin with 77, the id that the mountIdOf hook gives.
  void onFuse(const std::string& line) {
    const fs::path table = folder / "mountinfo";
    std::ofstream(table) << line << "\n";
    testing::callHooks().fstatfs = [](int, struct statfs* info) {
      *info = {};
      info->f_type = 0x65735546;
      return 0;
    };
    testing::callHooks().mountIdOf = [](int, uint64_t* id) { return *id = 77, 0; };
    testing::callHooks().openat = [table](int at, const char* name, int flags, mode_t mode) {
      return std::string(name) == "/proc/self/mountinfo"
                 ? ::open(table.c_str(), O_RDONLY | O_CLOEXEC)
                 : ::openat(at, name, flags, mode);
    };
  }
};

// Owner root and mode 0755 alone would name no user; 1001 comes from user_id in the mount line.
TEST_F(FuseFolder, CountsAsChangeableByTheUserWhoMountedIt) {
  onFuse("77 28 0:50 / /srv/c rw - fuse.sshfs host: rw,user_id=1001,group_id=1001");
  ActingUser user(true, calls, users);
  EXPECT_TRUE(user.admitFolder(fd, folderInfo(0, 0, 0755), "c").ok());
  EXPECT_EQ(actingAs, 1001u);
}

TEST_F(FuseFolder, IsRefusedWhereItsMounterCannotBeTold) {
  // Without user_id the mount is refused; group_id does not stand in for it.
  onFuse("77 28 0:50 / /srv/c rw - fuse.sshfs host: rw,group_id=1001");
  ActingUser user(true, calls, users);
  expectRefused(user, fd, folderInfo(0, 0, 0755), "who mounted it cannot be told");
  EXPECT_EQ(actingAs, std::nullopt);
}

// ntfs-3g or fuse2fs mounted by root: root is no second user beside the owner it reports.
TEST_F(FuseFolder, ThatRootMountedCountsOnlyTheOwnerItReports) {
  onFuse("77 28 0:50 / /srv/c rw - fuseblk /dev/sdb1 rw,user_id=0,group_id=0,allow_other");
  for (const uid_t owner : {uid_t{1001}, uid_t{0}}) {
    SCOPED_TRACE(owner);
    // Clears the 1001 of the first pass, which would otherwise show up as the result for root's
    // folder and be reported by geteuid.
    actingAs.reset();
    ActingUser user(true, calls, users);
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(user.admitFolder(fd, folderInfo(owner, owner, 0755), "c").ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(actingAs, owner == 0 ? std::nullopt : std::optional<uid_t>(owner));
  }
}

// A daemon that fails the question of what its file system is would pass for a disk.
TEST_F(RootRun, RefusesAFolderWhoseFileSystemDoesNotSayWhatItIs) {
  // A folder of user 1001 with mode 0755 is admitted in other tests, so the refusal here comes
  // from the failed fstatfs.
  testing::callHooks().fstatfs = [](int, struct statfs*) { return errno = EIO, -1; };
  ActingUser user(true, calls, users);
  expectRefused(user, fd, folderInfo(1001, 1001, 0755), "does not say what it is");
  EXPECT_EQ(actingAs, std::nullopt);
}

TEST_F(FuseFolder, WhoseOwnerIsAnotherUserIsRefused) {
  // The mounter 1001 and the reported owner 1002 count as two users, and a run acts for one at
  // most.
  onFuse("77 28 0:50 / /srv/c rw - fuse.sshfs host: rw,user_id=1001,group_id=1001");
  ActingUser user(true, calls, users);
  expectRefused(user, fd, folderInfo(1002, 1002, 0755), "more than one user");
}

TEST_F(RootRun, TakesTheUsersGroupsAndNoOthers) {
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    std::vector<gid_t> groups;
  };
  // For kiosk the list holds the primary group 1001 and 1002, where the group file names kiosk. Id
  // 64123 has no passwd line and gets group 65534.
  for (const Case& c : {Case{"a user the files list, a member of staff", 1001, 1001, {1001, 1002}},
                        Case{"a user the files do not list", 64123, 65534, {}}}) {
    SCOPED_TRACE(c.name);
    actingAs.reset();
    groups.reset();
    ActingUser user(true, calls, users);
    EXPECT_TRUE(user.admitFolder(fd, folderInfo(c.owner, c.owner, 0755), "c").ok());
    EXPECT_EQ(actingAs, c.owner);
    EXPECT_EQ(group, c.group);
    // An empty list is not the same as no call: for the unlisted user setgroups must still run,
    // with no groups, or the run would keep those of root.
    EXPECT_EQ(groups, c.groups);
  }
}

TEST_F(RootRun, RightsThatAreNotTakenAfterAllOrAGroupFileThatCannotBeReadAreARefusal) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"ids that the calls report as changed but did not change",
       [] {
         // Reports success but records nothing, and geteuid goes on saying 0, so only asking for
         // the id afterwards reveals it.
         testing::callHooks().setresuid = [](uid_t, uid_t, uid_t) { return 0; };
         testing::callHooks().geteuid = [] { return uid_t{0}; };
       }},
      {"a group file that cannot be read", [this] { users.groupFile = "/nonexistent"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check after the loop sees what the last pass left, so the case of the group file has to
    // stay last.
    groups.reset();
    c.arrange();
    ActingUser user(true, calls, users);
    expectRefused(user, fd, folderInfo(1001, 1001, 0755), "cannot take the rights of kiosk");
  }
  EXPECT_EQ(groups, std::nullopt) << "setgroups ran without the group file";
}

TEST_F(RootRun, RightsThatCannotBeTakenAreARefusal) {
  // Here the call itself fails, and the refusal reads the same as for ids that silently stay
  // unchanged.
  testing::callHooks().setresuid = [](uid_t, uid_t, uid_t) { return errno = EPERM, -1; };
  ActingUser user(true, calls, users);
  expectRefused(user, fd, folderInfo(1001, 1001, 0755), "cannot take the rights of kiosk");
}

}  // namespace
}  // namespace pmwarden
