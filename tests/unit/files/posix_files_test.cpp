// The POSIX file layer against entries changed between its steps, against other runs, and
// against folders other users may change.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "platform/posix/files/posix_files.h"
#include "platform/posix/files/rewrite_support.h"
#include "platform/posix/files/roots_lock.h"
#include "support/fake_platform.h"
#include "support/outcome_cases.h"
#include "unit/files/call_hooks.h"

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
    // A death test's child runs the test afresh and ends without a TearDown: it takes its
    // parent's folder, which the parent removes.
    const bool deathTestChild = !GTEST_FLAG_GET(internal_run_death_test).empty();
    const pid_t owner = deathTestChild ? ::getppid() : ::getpid();
    root = fs::temp_directory_path() /
           ("pmwarden-files-" + std::to_string(owner) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "WINDOWS");
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path settings() const { return root / "WINDOWS" / "PROGMAN.INI"; }
  size_t entriesInWindows() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(root / "WINDOWS"), {}));
  }
  // Options whose system calls go through the test's hooks.
  static PosixFileOptions hooked() {
    PosixFileOptions options;
    options.calls = testing::hookedCalls();
    return options;
  }
  // Points a run as root's folder of locks (/run/pmwarden) at the test's root/locks, through the
  // openat hook, and gives that folder's path; the test makes the folder.
  fs::path rootsLocksInTheTestsFolder() const {
    static fs::path locks;
    locks = root / "locks";
    testing::callHooks().openat = [](int at, const char* name, int flags, mode_t mode) {
      return std::strcmp(name, kRootsLockFolder) == 0 ? ::open(locks.c_str(), flags, mode)
                                                      : ::openat(at, name, flags, mode);
    };
    return locks;
  }
  // Reads the file as the scan does: opened, then closed again.
  void scan(PosixFileSystem& files) {
    const FileResult opened = files.openExisting(kName, Access::Read);
    ASSERT_EQ(opened.status, FileStatus::Ok);
    EXPECT_EQ(files.close(opened.value), FileStatus::Ok);
  }
  fs::path root;
  testing::CallHooksScope hooks;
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

// The look before the dots walks the name; the opens after them work in the folder it found,
// and only they take the folder's lock.
TEST_F(FileLayer, TheLookBeforeTheDotsWalksTheNameOnceAndTakesNoLock) {
  static int stepsIntoWindows;
  stepsIntoWindows = 0;
  testing::callHooks().openat = [](int at, const char* name, int flags, mode_t mode) {
    if (std::strcmp(name, "WINDOWS") == 0) ++stepsIntoWindows;
    return ::openat(at, name, flags, mode);
  };
  PosixFileSystem files(root.string(), hooked());
  ASSERT_EQ(files.openDrive(), FileStatus::Ok);
  ASSERT_TRUE(files.lookFor(kName).ok());
  PosixFileOptions impatient;
  impatient.lockWaitMs = 50;
  {
    PosixFileSystem other(root.string(), impatient);
    scan(other);  // not held up: the look took no lock
  }
  scan(files);
  const FileResult opened = files.openExisting(kName, Access::Write);
  ASSERT_EQ(opened.status, FileStatus::Ok);
  files.close(opened.value);
  EXPECT_EQ(stepsIntoWindows, 1);
  PosixFileSystem other(root.string(), impatient);
  EXPECT_EQ(other.openExisting(kName, Access::Read).status, FileStatus::SharingViolation);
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

// The whole program, locking, on these files: its exit code and its standard output.
testing::RunResult lockRun(PosixFileSystem& files) {
  testing::FakeHost host;
  auto frame = std::make_unique<Frame>(
      Platform{host.keyboard, host.pollClock, host.console, files, host.process});
  try {
    frame->runWithRequest(LockRequest::Lock);
  } catch (const testing::ProcessExit& exit) {
    return {exit.code, host.console.output};
  }
}

int lockOn(PosixFileSystem& files) {
  return lockRun(files).exitCode;
}

bool isFolder(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
}

int failWith(int error) {
  errno = error;
  return -1;
}

// The calls of a hook so far, counted from 1.
struct Counter {
  int calls = 0;
  int next() { return ++calls; }
};

TEST_F(FileLayer, EveryFailedStepOfTheCommitLeavesTheFileWholeAndNothingBehind) {
  struct Case {
    const char* step;
    std::function<void(Counter&)> breakStep;
    FileStatus status;
  };
  const fs::path file = settings();
  const Case cases[] = {
      {"the replacement's mode at commit",
       [](Counter& counter) {
         // The first tells whether modes can be set at all.
         testing::callHooks().fchmod = [&counter](int fd, mode_t mode) {
           return counter.next() == 1 ? ::fchmod(fd, mode) : failWith(EIO);
         };
       },
       FileStatus::DeviceError},
      {"the replacement's flush",
       [](Counter&) {
         testing::callHooks().fsync = [](int fd) { return isFolder(fd) ? 0 : failWith(EIO); };
       },
       FileStatus::DeviceError},
      {"closing the file read",
       [](Counter& counter) {
         // The scan's close comes first; a close that fails has released the descriptor.
         testing::callHooks().close = [&counter](int fd) {
           ::close(fd);
           return counter.next() == 2 ? failWith(EIO) : 0;
         };
       },
       FileStatus::DeviceError},
      {"closing the replacement",
       [](Counter& counter) {
         testing::callHooks().close = [&counter](int fd) {
           ::close(fd);
           return counter.next() == 3 ? failWith(EIO) : 0;
         };
       },
       FileStatus::DeviceError},
      {"the rename",
       [](Counter&) {
         testing::callHooks().renameat = [](int, const char*, int, const char*) {
           return failWith(EIO);
         };
       },
       FileStatus::DeviceError},
      {"another program swaps the file in just before the rename",
       [file](Counter&) {
         testing::callHooks().fsync = [file](int fd) {
           if (!isFolder(fd)) {
             std::ofstream(file.string() + ".other", std::ios::binary) << "[Alpha]\r\n";
             fs::rename(file.string() + ".other", file);
           }
           return ::fsync(fd);
         };
       },
       FileStatus::SharingViolation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    Counter counter;
    c.breakStep(counter);
    PosixFileSystem files(root.string(), hooked());
    scan(files);
    EXPECT_EQ(rewriteThroughAReplacement(files), c.status);
    EXPECT_EQ(contentOf(settings()), "[Alpha]\r\n");
    EXPECT_EQ(entriesInWindows(), 1u);
    testing::callHooks() = {};
  }
}

// The file swapped for another between the look at its name and its open, or a missing file
// made by another program in that instant (a link to a file elsewhere): only the seam can
// stop a run there.
TEST_F(FileLayer, WhatAnotherProgramPutsAtTheNameDuringTheOpenIsNeverTaken) {
  const fs::path file = settings();
  const fs::path elsewhere = root / "elsewhere.ini";
  enum class Put { LinkToElsewhere, Fifo };
  struct Case {
    const char* name;
    bool missing;
    Put put;
    FileStatus status;
  };
  const Case cases[] = {
      {"a file swapped in", false, Put::LinkToElsewhere, FileStatus::SharingViolation},
      {"a missing file made meanwhile", true, Put::LinkToElsewhere, FileStatus::Other},
      {"a FIFO swapped in (opening it must not wait)", false, Put::Fifo, FileStatus::AccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(settings());
    std::ofstream(elsewhere, std::ios::binary) << "[Elsewhere]\r\n";
    if (!c.missing) std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    PosixFileSystem files(root.string(), hooked());
    std::string path;
    ASSERT_EQ(files.hostPath(kName, path), FileStatus::Ok);
    bool done = false;
    testing::callHooks().openat = [&](int folder, const char* name, int flags, mode_t mode) {
      if (!done && std::string(name) == "PROGMAN.INI") {
        done = true;
        fs::remove(file);
        if (c.put == Put::Fifo) {
          mkfifo(file.c_str(), 0644);
        } else {
          fs::create_hard_link(elsewhere, file);
        }
      }
      return ::openat(folder, name, flags, mode);
    };
    const FileResult result =
        c.missing ? files.create(kName) : files.openExisting(kName, Access::Write);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(contentOf(elsewhere), "[Elsewhere]\r\n");
    testing::callHooks() = {};
  }
}

TEST_F(FileLayer, AReplacementIsAlwaysANewFileOfItsOwn) {
  // Another program puts a link to its own file at the name the first replacement would take.
  const fs::path elsewhere = root / "elsewhere.ini";
  std::ofstream(elsewhere, std::ios::binary) << "[Elsewhere]\r\n";
  const fs::path folder = root / "WINDOWS";
  bool done = false;
  testing::callHooks().openat = [&](int at, const char* name, int flags, mode_t mode) {
    if (!done && name[0] == '.' && (flags & O_CREAT) != 0) {
      done = true;
      fs::create_hard_link(elsewhere, folder / name);
    }
    return ::openat(at, name, flags, mode);
  };
  PosixFileSystem files(root.string(), hooked());
  scan(files);
  EXPECT_EQ(rewriteThroughAReplacement(files), FileStatus::Ok);
  EXPECT_EQ(contentOf(settings()), "new");
  EXPECT_EQ(contentOf(elsewhere), "[Elsewhere]\r\n");
}

TEST(Suffixes, AreNotTheSameTwice) {
  EXPECT_NE(unpredictableSuffix(systemCalls()), unpredictableSuffix(systemCalls()));
}

TEST_F(FileLayer, WhereAReplacementCannotKeepEverythingOfTheFileItIsRewrittenInPlace) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    bool needsRoot;
  };
  const Case cases[] = {
      {"a mode that cannot be set",
       [] { testing::callHooks().fchmod = [](int, mode_t) { return failWith(EOPNOTSUPP); }; },
       false},
      {"an owner that cannot be set",
       [] { testing::callHooks().fchown = [](int, uid_t, gid_t) { return failWith(ENOSYS); }; },
       true},
      {"an append-only folder",
       [] {
         testing::callHooks().inodeFlags = [](int, int* flags) {
           *flags = FS_APPEND_FL;
           return 0;
         };
       },
       false},
      {"a folder that refuses new files",
       [] {
         testing::callHooks().openat = [](int folder, const char* name, int flags, mode_t mode) {
           return name[0] == '.' && (flags & O_CREAT) != 0 ? failWith(EACCES)
                                                           : ::openat(folder, name, flags, mode);
         };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    // An owner the replacement would not have of itself: another group.
    if (geteuid() == 0) {
      ASSERT_EQ(chown(settings().c_str(), 0, 5678), 0);
    }
    struct stat before {};
    stat(settings().c_str(), &before);
    c.arrange();
    PosixFileSystem files(root.string(), hooked());
    EXPECT_EQ(lockOn(files), 0);
    EXPECT_EQ(contentOf(settings()), "[Alpha]\r\n" + testing::restrictionBlockText());
    struct stat after {};
    stat(settings().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "not rewritten in place";
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(entriesInWindows(), 1u);
    testing::callHooks() = {};
  }
}

// Another writer that changes the file while it is rewritten in place: the run does not count
// the rewrite done.
TEST_F(FileLayer, ARewriteInPlaceThatAnotherWriterChangedIsNotReportedDone) {
  static fs::path file;
  file = settings();
  testing::callHooks().inodeFlags = [](int, int* flags) {
    *flags = FS_APPEND_FL;  // no replacement: in place
    return 0;
  };
  testing::callHooks().fsync = [](int fd) {
    const int result = ::fsync(fd);
    static bool written = false;
    if (!written && !isFolder(fd)) {
      written = true;
      std::fstream other(file, std::ios::in | std::ios::out | std::ios::binary);
      other.seekp(1);
      other << "Z";
    }
    return result;
  };
  PosixFileSystem files(root.string(), hooked());
  EXPECT_EQ(lockOn(files), 255);
  EXPECT_EQ(files.lastFailureReason(),
            "another program changed the file while it was rewritten in place");
  EXPECT_EQ(contentOf(settings()).substr(0, 9), "[Zlpha]\r\n");
}

// Hidden replacements that a run stopped part way left: the next run removes those named and
// owned as its own would be, and nothing else.
TEST_F(FileLayer, TheNextRunRemovesOnlyTheReplacementsAStoppedRunLeft) {
  const fs::path folder = root / "WINDOWS";
  struct Entry {
    const char* name;
    bool removed;
  };
  const Entry entries[] = {{".PROGMAN.INI.Ab12Cd", true},   {".PROGMAN.INI.zz99YY", true},
                           {".PROGMAN.INI.Ab12C", false},   {".PROGMAN.INI.Ab-2Cd", false},
                           {".PROGMAN.INI.Ab12Cde", false}, {".OTHER.INI.Ab12Cd", false},
                           {"PROGMAN.INI.Ab12Cd", false}};
  for (const Entry& entry : entries) std::ofstream(folder / entry.name) << "left";
  fs::create_directory(folder / ".PROGMAN.INI.Folder");
  std::ofstream(folder / ".PROGMAN.INI.Linked") << "left";
  fs::create_hard_link(folder / ".PROGMAN.INI.Linked", root / "elsewhere");
  if (geteuid() == 0) {
    std::ofstream(folder / ".PROGMAN.INI.Others") << "left";
    ASSERT_EQ(chown((folder / ".PROGMAN.INI.Others").c_str(), 1234, 1234), 0);
  }
  PosixFileSystem files(root.string());
  EXPECT_EQ(lockOn(files), 0);
  for (const Entry& entry : entries)
    EXPECT_EQ(!fs::exists(folder / entry.name), entry.removed) << entry.name;
  EXPECT_TRUE(fs::exists(folder / ".PROGMAN.INI.Folder"));
  EXPECT_TRUE(fs::exists(folder / ".PROGMAN.INI.Linked"));
  if (geteuid() == 0) {
    EXPECT_TRUE(fs::exists(folder / ".PROGMAN.INI.Others"));
  }
}

TEST_F(FileLayer, AReplacementGetsTheFilesOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file another owner";
  for (const auto& [user, group] : {std::pair<uid_t, gid_t>{1234, 5678}, {0, 5678}, {1234, 0}}) {
    SCOPED_TRACE(std::to_string(user) + ":" + std::to_string(group));
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    ASSERT_EQ(chown(settings().c_str(), user, group), 0);
    PosixFileSystem files(root.string());
    EXPECT_EQ(lockOn(files), 0);
    struct stat after {};
    stat(settings().c_str(), &after);
    EXPECT_EQ(after.st_uid, user);
    EXPECT_EQ(after.st_gid, group);
  }
}

// An in-place rewrite cuts the file first: a file-size limit it could reach must stop the run
// before that. The new content is at most twice the old (lone CRs become CR LF) plus the
// block and a line end.
TEST_F(FileLayer, AFileSizeLimitAnInPlaceRewriteCouldReachFailsTheRunFirst) {
  std::string loneCrs;
  for (int line = 0; line < 400; ++line) loneCrs += "a\r";
  const rlim_t limits[] = {2 * loneCrs.size() + 52, 2 * loneCrs.size() + 53};
  for (const rlim_t limit : limits) {
    SCOPED_TRACE(limit);
    std::ofstream(settings(), std::ios::binary) << loneCrs;
    testing::callHooks().inodeFlags = [](int, int* flags) {
      *flags = FS_APPEND_FL;
      return 0;
    };
    testing::callHooks().getFileSizeLimit = [limit](struct rlimit* current) {
      *current = {limit, RLIM_INFINITY};
      return 0;
    };
    PosixFileSystem files(root.string(), hooked());
    const bool couldCut = limit < 2 * loneCrs.size() + 53;
    EXPECT_EQ(lockOn(files), couldCut ? 255 : 0) << files.lastFailureReason();
    if (couldCut) {
      EXPECT_EQ(contentOf(settings()), loneCrs);
    }
    testing::callHooks() = {};
  }
}

TEST_F(FileLayer, ANameThatCannotTakeARenameGetsTheContentCopiedIn) {
  for (const int error : {EBUSY, EXDEV}) {
    SCOPED_TRACE(error);
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    struct stat before {};
    stat(settings().c_str(), &before);
    testing::callHooks().renameat = [error](int, const char*, int, const char*) {
      return failWith(error);
    };
    PosixFileSystem files(root.string(), hooked());
    EXPECT_EQ(lockOn(files), 0);
    EXPECT_EQ(contentOf(settings()), "[Alpha]\r\n" + testing::restrictionBlockText());
    struct stat after {};
    stat(settings().c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten in place";
    EXPECT_EQ(entriesInWindows(), 1u);
  }
}

bool renameRefused = false;
size_t bytesServed = 0;
ino_t settingsInode = 0;

TEST_F(FileLayer, TheCopyIntoAFileCutsItsOldEndAndReportsWhatStopsIt) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    FileStatus status;
    const char* content;
  };
  const Case cases[] = {
      {"shorter content: the old end goes", [] {}, FileStatus::Ok, "new"},
      {"a file-size limit below the content",
       [] {
         testing::callHooks().getFileSizeLimit = [](struct rlimit* limit) {
           *limit = {2, RLIM_INFINITY};
           return 0;
         };
       },
       FileStatus::NoSpace, "[Alpha]\r\n"},
      {"a disk that takes nothing more once the rename was refused",
       [] {
         testing::callHooks().write = [](int fd, const void* bytes, size_t size) -> ssize_t {
           return renameRefused ? failWith(ENOSPC) : ::write(fd, bytes, size);
         };
       },
       // Cut at the first changed byte, the first: the old bytes before it and no new ones.
       FileStatus::NoSpace, ""},
      {"a disk without room for the new content: nothing changes",
       [] { testing::callHooks().reserveBlocks = [](int, off_t) { return failWith(ENOSPC); }; },
       FileStatus::NoSpace, "[Alpha]\r\n"},
      {"a file that never ends when it is read back (a FUSE mount on the name)",
       [] {
         testing::callHooks().read = [](int fd, void* buffer, size_t size) -> ssize_t {
           struct stat info {};
           if (!renameRefused || fstat(fd, &info) != 0 || info.st_ino != settingsInode) {
             return ::read(fd, buffer, size);
           }
           if (bytesServed >= (8u << 20)) return 0;  // a run without a bound fails, not hangs
           std::memset(buffer, 'x', size);
           bytesServed += size;
           return static_cast<ssize_t>(size);
         };
       },
       FileStatus::AccessDenied, "[Alpha]\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    struct stat file {};
    stat(settings().c_str(), &file);
    settingsInode = file.st_ino;
    renameRefused = false;
    bytesServed = 0;
    testing::callHooks().renameat = [](int, const char*, int, const char*) {
      renameRefused = true;
      return failWith(EXDEV);
    };
    c.arrange();
    PosixFileSystem files(root.string(), hooked());
    scan(files);
    EXPECT_EQ(rewriteThroughAReplacement(files), c.status);
    EXPECT_EQ(contentOf(settings()), c.content);
    EXPECT_EQ(entriesInWindows(), 1u);
    testing::callHooks() = {};
  }
}

// The bound is on bytes read, whatever size the file claims: the reading rules' own result
// comes first, and only a file still being read past the bound is refused.
TEST_F(FileLayer, TheSizeBoundCountsBytesReadAndComesAfterTheReadingRules) {
  struct Case {
    const char* name;
    std::string head;  // the rest of the file is NULs, which the scan drops
    uintmax_t size;
    int exitCode;
    const char* report;
  };
  const Case cases[] = {
      {"1 MiB", "[Alpha]\r\n", 1 << 20, 0, ""},
      {"1 MiB and one byte", "[Alpha]\r\n", (1 << 20) + 1, 255, "Path/File access error"},
      {"one line of 100 MB", std::string(64 << 10, 'A'), 100'000'000, 255, "Out of string space"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(settings(), std::ios::binary | std::ios::trunc) << c.head;
    fs::resize_file(settings(), c.size);
    static int reads;
    reads = 0;
    testing::callHooks().read = [](int fd, void* buffer, size_t size) {
      ++reads;
      return ::read(fd, buffer, size);
    };
    PosixFileSystem files(root.string(), hooked());
    const testing::RunResult run = lockRun(files);
    EXPECT_EQ(run.exitCode, c.exitCode) << files.lastFailureReason();
    EXPECT_NE(run.output.find(c.report), std::string::npos) << run.output;
    if (c.exitCode == 0) {
      EXPECT_EQ(contentOf(settings()), "[Alpha]\r\n" + testing::restrictionBlockText());
    } else {
      EXPECT_EQ(fs::file_size(settings()), c.size);
    }
    if (c.size > (1 << 20) + 1) {
      EXPECT_LE(reads, 80) << "read on past the string area's limit";
    }
    testing::callHooks() = {};
  }
}

// The folder of a run as root's locks must be root's alone: a group or other users that may
// write it could put a lock of their own in its place.
TEST_F(FileLayer, ARunAsRootTakesItsLockOnlyFromAFolderNobodyElseMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a folder of root's";
  const fs::path locks = rootsLocksInTheTestsFolder();
  for (const mode_t mode : {0700, 0755, 0770, 0730, 0703}) {
    SCOPED_TRACE(mode);
    fs::create_directories(locks);
    chmod(locks.c_str(), mode);
    PosixFileOptions options = hooked();
    options.root = true;
    PosixFileSystem files(root.string(), options);
    const FileResult opened = files.openExisting(kName, Access::Read);
    const bool othersMayWrite = (mode & 022) != 0;
    EXPECT_EQ(opened.status, othersMayWrite ? FileStatus::AccessDenied : FileStatus::Ok);
    if (othersMayWrite) {
      EXPECT_EQ(files.lastFailureReason(), "/run/pmwarden is not root's alone");
    } else {
      files.close(opened.value);
    }
    fs::remove_all(locks);
  }
}

// Runs as root that reach one folder from two drives (a link of the drive's owner's) take turns
// on a lock of root's for the folder, whether they hold the folder's own lock or another
// process does: the second waits for the first to let go, and gives up where it does not.
TEST_F(FileLayer, RunsAsRootOnOneFolderFromTwoDrivesTakeTurns) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a folder of root's";
  const fs::path locks = rootsLocksInTheTestsFolder();
  fs::create_directories(locks);
  chmod(locks.c_str(), 0700);
  const fs::path second = root / "second";
  fs::create_directories(second);
  fs::create_directory_symlink(root / "WINDOWS", second / "WINDOWS");
  for (const bool heldElsewhere : {false, true}) {
    SCOPED_TRACE(heldElsewhere ? "the folder's lock held elsewhere" : "the folder's lock free");
    const int held = ::open((root / "WINDOWS").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (heldElsewhere) {
      ASSERT_EQ(::flock(held, LOCK_EX), 0);
    }
    PosixFileOptions options = hooked();
    options.root = true;
    options.lockWaitMs = 100;
    PosixFileSystem first(root.string(), options);
    const FileResult opened = first.openExisting(kName, Access::Read);
    ASSERT_EQ(opened.status, FileStatus::Ok) << first.failureLine();
    first.close(opened.value);
    PosixFileSystem meanwhile(second.string(), options);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(meanwhile.openExisting(kName, Access::Read).status, FileStatus::SharingViolation);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("stays locked by another process"),
              std::string::npos);
    meanwhile.releaseFolders();
    first.releaseFolders();
    PosixFileSystem after(second.string(), options);
    const FileResult reopened = after.openExisting(kName, Access::Read);
    EXPECT_EQ(reopened.status, FileStatus::Ok) << after.failureLine();
    if (reopened.status == FileStatus::Ok) after.close(reopened.value);
    ::close(held);
  }
}

// Root's lock is a byte of a file for the device of the folder that holds the file, whatever
// device the drive lies on: a file system that reports the inode numbers it likes reaches no
// other device's bytes. Where no such lock can be taken, a run as root does not go on.
TEST_F(FileLayer, ARunAsRootLocksTheByteOfItsFolderInTheFileOfTheFoldersDevice) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a folder of root's";
  const fs::path elsewhere = fs::path("/dev/shm") / ("pmwarden-" + std::to_string(getpid()));
  struct stat here {};
  struct stat shm {};
  if (stat(root.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no /dev/shm on a device of its own here";
  const fs::path locks = rootsLocksInTheTestsFolder();
  fs::create_directories(locks);
  chmod(locks.c_str(), 0700);
  fs::create_directories(elsewhere);
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove_all(path); }
  } removed{elsewhere};
  std::ofstream(elsewhere / "PROGMAN.INI", std::ios::binary) << "[Alpha]\r\n";
  const fs::path drive = root / "drive";
  fs::create_directories(drive);
  fs::create_directory_symlink(elsewhere, drive / "WINDOWS");
  struct stat folder {};
  ASSERT_EQ(stat(elsewhere.c_str(), &folder), 0);
  PosixFileOptions options = hooked();
  options.root = true;
  {
    PosixFileSystem files(drive.string(), options);
    const FileResult opened = files.openExisting(kName, Access::Read);
    EXPECT_EQ(opened.status, FileStatus::Ok) << files.failureLine();
    if (opened.status == FileStatus::Ok) files.close(opened.value);
    EXPECT_TRUE(fs::exists(locks / rootsLockFileOf(folder.st_dev)));
  }
  testing::callHooks().lockByte = [](int, off_t) { return errno = EINVAL, -1; };
  PosixFileSystem files(drive.string(), options);
  EXPECT_EQ(files.openExisting(kName, Access::Read).status, FileStatus::SharingViolation);
  EXPECT_NE(files.lastFailureReason().find("a lock of root's cannot be taken here"),
            std::string::npos)
      << files.lastFailureReason();
}

// A run as root passes a folder only root can change without pinning it only where the folder
// it lies in is one only root can change too. Here a folder of root's lies in the kiosk user's:
// the user swaps a link to a decoy in for it right after the run first names it, and the run
// must still reach the drive it found, not the decoy's.
TEST_F(FileLayer, ARootsFolderInAnotherUsersFolderIsPinnedBeforeTheWalkGoesOn) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root for folders of root's";
  constexpr uid_t kKiosk = 65534;
  const fs::path kiosk = root / "kiosk";
  const fs::path drive = kiosk / "sub" / "c";
  const fs::path decoy = root / "decoy";
  for (const fs::path& folder : {drive / "WINDOWS", decoy / "c" / "WINDOWS"})
    fs::create_directories(folder);
  std::ofstream(drive / "WINDOWS" / "PROGMAN.INI", std::ios::binary) << "[Alpha]\r\n";
  std::ofstream(decoy / "c" / "WINDOWS" / "PROGMAN.INI", std::ios::binary) << "[Decoy]\r\n";
  chmod(root.c_str(), 0755);
  for (const fs::path& path :
       {kiosk, drive, drive / "WINDOWS", drive / "WINDOWS" / "PROGMAN.INI"}) {
    ASSERT_EQ(lchown(path.c_str(), kKiosk, kKiosk), 0);
  }
  // The rights the run takes are only noted: the test goes on as root.
  static uid_t actingAs;
  static gid_t actingGroup;
  actingAs = 0;
  actingGroup = 0;
  testing::CallHooks& hooks = testing::callHooks();
  hooks.setgroups = [](size_t, const gid_t*) { return 0; };
  hooks.setresuid = [](uid_t, uid_t effective, uid_t) { return actingAs = effective, 0; };
  hooks.setresgid = [](gid_t, gid_t effective, gid_t) { return actingGroup = effective, 0; };
  hooks.geteuid = [] { return actingAs; };
  hooks.getegid = [] { return actingGroup; };
  static fs::path swapped;
  swapped = kiosk / "sub";
  static bool done;
  done = false;
  const auto swapAfter = [](const char* name, int result) {
    if (!done && std::strncmp(name, "sub", 3) == 0) {
      done = true;
      fs::rename(swapped, swapped.string() + ".old");
      fs::create_directory_symlink(swapped.parent_path().parent_path() / "decoy", swapped);
    }
    return result;
  };
  hooks.fstatat = [swapAfter](int at, const char* name, struct stat* info, int flags) {
    return swapAfter(name, ::fstatat(at, name, info, flags));
  };
  hooks.openat = [swapAfter](int at, const char* name, int flags, mode_t mode) {
    return swapAfter(name, ::openat(at, name, flags, mode));
  };
  PosixFileOptions options = hooked();
  options.root = true;
  PosixFileSystem files(drive.string(), options);
  if (files.openDrive() != FileStatus::Ok) {
    GTEST_SKIP() << "a run as root refuses this machine's temporary folder: "
                 << files.lastFailureReason();
  }
  EXPECT_TRUE(done) << "the folder was never named";
  EXPECT_EQ(actingAs, kKiosk);
  const FileResult opened = files.openExisting(kName, Access::Read);
  ASSERT_EQ(opened.status, FileStatus::Ok) << files.failureLine();
  uint8_t bytes[16] = {};
  const FileResult got = files.read(opened.value, bytes, sizeof bytes);
  files.close(opened.value);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), got.value), "[Alpha]\r\n");
}

// Folders of root's passed without a pin, on the way to a kiosk user's home: a mount that
// appears on the last of them (an automount of the home, say) while the run walks on must not
// take the run into the mounted file system with root's rights. There the kiosk user's link
// leads to a drive of root's. Where the kernel has no openat2, every folder is pinned.
class PassedFolders : public FileLayer {
 protected:
  static constexpr uid_t kKiosk = 65534;
  void SetUp() override {
    FileLayer::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root for folders of root's";
    fs::create_directories(root / "home" / "kiosk");
    fs::create_directories(root / "realhome");
    fs::create_directories(root / "victim" / "c" / "WINDOWS");
    std::ofstream(root / "victim" / "c" / "WINDOWS" / "PROGMAN.INI") << "[Victim]\r\n";
    fs::create_directory_symlink(root / "victim", root / "realhome" / "dosbox");
    chmod(root.c_str(), 0755);
    ASSERT_EQ(lchown((root / "realhome").c_str(), kKiosk, kKiosk), 0);
    ASSERT_EQ(lchown((root / "realhome" / "dosbox").c_str(), kKiosk, kKiosk), 0);
    // The rights the run takes are only noted: the test goes on as root.
    actingAs = 0;
    testing::CallHooks& hooks = testing::callHooks();
    hooks.setgroups = [](size_t, const gid_t*) { return 0; };
    hooks.setresuid = [](uid_t, uid_t effective, uid_t) { return actingAs = effective, 0; };
    hooks.setresgid = [](gid_t, gid_t, gid_t) { return 0; };
    hooks.geteuid = [] { return actingAs; };
    hooks.getegid = [] { return gid_t{0}; };
  }
  fs::path drive() const { return root / "home" / "kiosk" / "dosbox" / "c"; }
  static uid_t actingAs;
};
uid_t PassedFolders::actingAs = 0;

TEST_F(PassedFolders, AMountOnAFolderPassedTakesTheRunIntoNothingUnjudged) {
  // In a child with mounts of its own, so that the bind mount is nobody else's.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(2);
    static fs::path home;
    home = root / "home" / "kiosk";
    static bool mounted;
    mounted = false;
    testing::callHooks().fstatat = [](int at, const char* name, struct stat* info, int flags) {
      const int result = ::fstatat(at, name, info, flags);
      const std::string looked(name);
      if (!mounted && looked.size() >= 10 &&
          looked.compare(looked.size() - 10, 10, "home/kiosk") == 0) {
        mounted = true;
        if (mount((home.parent_path().parent_path() / "realhome").c_str(), home.c_str(), nullptr,
                  MS_BIND, nullptr) != 0)
          _exit(3);
      }
      return result;
    };
    PosixFileOptions options = hooked();
    options.root = true;
    PosixFileSystem files(drive().string(), options);
    ::testing::internal::CaptureStderr();
    const FileStatus opened = files.openDrive();
    ::testing::internal::GetCapturedStderr();
    if (!mounted) _exit(4);
    // Refused, or walked on as the user whose folder the mount put there: either is sound.
    _exit(opened != FileStatus::Ok || actingAs == kKiosk ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "no mount namespace of its own here";
  if (WEXITSTATUS(status) == 4)
    GTEST_SKIP() << "the walk passed no folder here (a run as root refuses this machine's "
                    "temporary folder?)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the run went into the mount with root's rights";
}

TEST_F(PassedFolders, WithoutOpenat2EveryFolderIsPinned) {
  fs::create_directories(root / "home" / "kiosk" / "c" / "WINDOWS");
  std::ofstream(root / "home" / "kiosk" / "c" / "WINDOWS" / "PROGMAN.INI") << "[Alpha]\r\n";
  testing::callHooks().openOnOneMount = [](int, const char*, int) { return errno = ENOSYS, -1; };
  PosixFileOptions options = hooked();
  options.root = true;
  PosixFileSystem files((root / "home" / "kiosk" / "c").string(), options);
  if (files.openDrive() != FileStatus::Ok) {
    GTEST_SKIP() << "a run as root refuses this machine's temporary folder: "
                 << files.lastFailureReason();
  }
  std::string path;
  EXPECT_EQ(files.hostPath(kName, path), FileStatus::Ok);
  EXPECT_EQ(path, (root / "home" / "kiosk" / "c" / "WINDOWS" / "PROGMAN.INI").string());
}

// A file's flush that fails ends the run (above); one the file system does not offer, and any
// failed flush of the folder once the file holds the new content, do not.
TEST_F(FileLayer, FlushesThatCannotBeMadeLeaveTheNewContentAndSaySo) {
  struct Case {
    const char* what;
    int fileError;
    int folderError;
    int renameError;
    const char* told;
  };
  const Case cases[] = {
      {"a file system without a flush of files", EINVAL, 0, 0, ""},
      {"a file system without a flush of folders", 0, EINVAL, 0, ""},
      {"the folder's flush after the rename fails", 0, EIO, 0, "could still lose it"},
      {"the folder's flush after a copy fails", 0, EIO, EXDEV,
       "could bring back the hidden replacement beside it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(settings(), std::ios::binary) << "[Alpha]\r\n";
    testing::callHooks().fsync = [c](int fd) {
      const int error = isFolder(fd) ? c.folderError : c.fileError;
      return error != 0 ? failWith(error) : ::fsync(fd);
    };
    if (c.renameError != 0) {
      testing::callHooks().renameat = [c](int, const char*, int, const char*) {
        return failWith(c.renameError);
      };
    }
    PosixFileSystem files(root.string(), hooked());
    scan(files);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(rewriteThroughAReplacement(files), FileStatus::Ok);
    const std::string told = ::testing::internal::GetCapturedStderr();
    if (*c.told == '\0') {
      EXPECT_EQ(told, "");
    } else {
      EXPECT_NE(told.find("holds the new content"), std::string::npos) << told;
      EXPECT_NE(told.find(c.told), std::string::npos) << told;
    }
    EXPECT_EQ(contentOf(settings()), "new");
    EXPECT_EQ(entriesInWindows(), 1u);
    testing::callHooks() = {};
  }
}

TEST_F(FileLayer, AFileSystemThatStopsAnsweringEndsTheRunInsteadOfHangingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::callHooks().openat = [](int at, const char* name, int flags, mode_t mode) {
          if (std::string(name) == "PROGMAN.INI" && (flags & O_PATH) == 0) sleep(30);
          return ::openat(at, name, flags, mode);
        };
        // A file system that may never answer (FUSE).
        testing::callHooks().fstatfs = [](int, struct statfs* info) {
          *info = {};
          info->f_type = 0x65735546;
          return 0;
        };
        PosixFileOptions options = hooked();
        options.stallLimitMs = 300;
        PosixFileSystem files(root.string(), options);
        files.openExisting(kName, Access::Read);
        std::exit(0);
      },
      ::testing::ExitedWithCode(255), "the file system of the drive did not answer in time");
  EXPECT_EQ(contentOf(settings()), "[Alpha]\r\n");
}

TEST_F(FileLayer, AFailureCarriesTheReasonOfTheCallThatFailed) {
  testing::callHooks().fsync = [](int fd) { return isFolder(fd) ? 0 : failWith(EIO); };
  PosixFileSystem files(root.string(), hooked());
  scan(files);
  EXPECT_EQ(rewriteThroughAReplacement(files), FileStatus::DeviceError);
  EXPECT_EQ(files.lastFailureReason(), std::strerror(EIO));
}

}  // namespace
}  // namespace pmwarden
