// Real faults on real file systems: a full disk, a read-only one, folders and files the user
// may not write, a killed process, runs at the same time. The settings file is never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"
#include "support/outcome_cases.h"

namespace pmwarden::e2e {
namespace {

namespace fs = std::filesystem;

// What a locking run appends: the expected locked file is the old content followed by this text.
const std::string kBlock = testing::restrictionBlockText();

// The inode tells a file replaced by rename (a new one) from a file rewritten in place (the same
// one).
struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
  ino_t inode;
};

// Describes a link itself, not its target. If the entry is missing, the fields stay zero.
Owner ownerOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return Owner{info.st_uid, info.st_gid, info.st_mode, info.st_ino};
}

class Faults : public ::testing::Test, public LockingDrive {
 public:
  // Runs before the fixture's members are destroyed, so the mount is off the WINDOWS folder by
  // then. MNT_DETACH takes it away even while something still has it open.
  void TearDown() override {
    if (mounted_) umount2(windows().c_str(), MNT_DETACH);
  }

 protected:
  // Mounts a tmpfs of `bytes` on the WINDOWS folder; false when this machine does not allow it.
  bool mountTmpfs(size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    // The new file system hides whatever the folder held, so a test mounts first and writes its
    // settings file afterwards.
    mounted_ = mount("tmpfs", windows().c_str(), "tmpfs", 0, options.c_str()) == 0;
    return mounted_;
  }
  // Needs an earlier mountTmpfs(), and the settings file already written, since nothing can be
  // created afterwards.
  bool remountReadOnly() {
    return mount("tmpfs", windows().c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  void requireRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  }

 private:
  bool mounted_ = false;
};

// GTEST_SKIP returns from the function it stands in; as a macro this ends the test body itself.
#define REQUIRE_TMPFS(bytes) \
  if (!mountTmpfs(bytes)) GTEST_SKIP() << "mounting a tmpfs is not allowed here"

TEST_F(Faults, AFullDiskReportsDiskFullAndKeepsTheOldContent) {
  REQUIRE_TMPFS(64 * 1024);
  const std::string old = settingsOfAbout20Kilobytes();
  writeFile(settings(), old);
  {
    // Fill what is left, then free less than a copy of the file needs.
    const int filler = open((windows() / "FILLER.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    // The write loop ends when no byte fits any more. Cutting 8192 bytes off the filler then
    // leaves 8 KiB free, too little for a second copy of about 20 KB, so the replacement fails
    // partway through its writing and not at its creation.
    truncate((windows() / "FILLER.BIN").c_str(),
             static_cast<off_t>(fs::file_size(windows() / "FILLER.BIN") - 8192));
  }
  const Outcome outcome = runPmwarden(locking());
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_NE(outcome.out.find("\r\nDisk full in module PMWARDEN at address 1E5C:"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(readFile(settings()), old);
  std::vector<std::string> entries = entriesOf(windows());
  std::sort(entries.begin(), entries.end());
  // No half-written replacement may stay behind. The names are sorted first because a folder lists
  // its entries in no fixed order.
  EXPECT_EQ(entries, (std::vector<std::string>{"FILLER.BIN", "PROGMAN.INI"}));
}

// In place, the room for the new content is known before the first byte changes: a lock that
// needs another block of a full disk leaves the file as it was.
TEST_F(Faults, AFullDiskFailsARewriteInPlaceBeforeItChangesAByte) {
  requireRoot();
  // The run acts as another user, who must be able to pass through the drive folder to reach the
  // file.
  chmod(drive.path().c_str(), 0755);
  REQUIRE_TMPFS(64 * 1024);
  // 9 + 4069 + 2 = 4080 bytes, which leaves 16 of the 4096-byte block: the appended text has to
  // spill into a second block.
  const std::string old = "[Alpha]\r\n" + std::string(4080 - 9 - 2, 'x') + "\r\n";  // one block
  writeFile(settings(), old);
  chown(settings().c_str(), kNobody, kNobody);  // in a folder of root's: rewritten in place
  {
    // Unlike in the test before, nothing is freed afterwards, so that second block cannot be had.
    const int fill = open((windows() / "FILLER.BIN").c_str(), O_WRONLY | O_CREAT, 0644);
    const std::string block(4096, 'f');
    while (write(fill, block.data(), block.size()) > 0) {
    }
    close(fill);
  }
  // As this user the run may write the file but create nothing beside it, which rules out a
  // replacement by rename.
  const Outcome outcome = runPmwarden(locking(), kNobody);
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_NE(outcome.out.find("\r\nDisk full in module PMWARDEN at address 1E5C:"),
            std::string::npos)
      << outcome.out;
  EXPECT_EQ(readFile(settings()), old);
}

// Limits too small for a run: one line and 255, never an abort.
TEST_F(Faults, MemoryLimitsTooSmallForARunAreRefusedInOneLine) {
#ifdef PMWARDEN_SANITIZED
  GTEST_SKIP() << "AddressSanitizer's shadow memory needs far more than these limits to start";
#endif
  writeFile(settings(), "[Alpha]\r\n");
  // Both limits are in KiB, so 8 MiB of address space or of data. The shell sets the limit on
  // itself and exec keeps it, so the exit code is the program's own.
  for (const char* limit : {"ulimit -v 8192", "ulimit -d 8192"}) {
    SCOPED_TRACE(limit);
    const Outcome outcome =
        runUnder({"/bin/sh", "-c", std::string(limit) + " && exec \"$0\""}, locking());
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.err.rfind("pmwarden: the ", 0), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find("a run needs at least"), std::string::npos) << outcome.err;
    // The first newline must be the last character, which means exactly one line. Empty output
    // would slip through here, as npos equals size() - 1 for it; the prefix check above catches
    // that.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    EXPECT_EQ(readFile(settings()), "[Alpha]\r\n");
  }
  // Above the least, a run that still cannot have what it asks for (a thread whose stack is
  // as large as the stack limit, say) ends in one line too, or does its work: never an abort.
  const Outcome outcome =
      runUnder({"/bin/sh", "-c", "ulimit -s 262144 && ulimit -v 200000 && exec \"$0\""}, locking());
  // A 256 MiB stack does not fit into about 195 MiB of address space, so a thread with the default
  // stack size cannot start. Whether the run needs one decides which branch applies.
  if (outcome.exitCode == 255) {
    EXPECT_EQ(outcome.err.rfind("pmwarden: ", 0), 0u) << outcome.err;
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  } else {
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  }
}

TEST_F(Faults, AReadOnlyFileSystemReportsPermissionDeniedAndTouchesNothing) {
  REQUIRE_TMPFS(64 * 1024);
  writeFile(settings(), "[Alpha]\r\n");
  if (!remountReadOnly()) GTEST_SKIP() << "remounting a tmpfs read-only is not allowed here";
  const Outcome outcome = runPmwarden(locking());
  EXPECT_EQ(outcome.exitCode, 255);
  // The whole output is compared: the forty dots come out before the failure is reported.
  EXPECT_EQ(outcome.out, std::string(40, '.') +
                             "\r\nPermission denied in module PMWARDEN at address 1E5C:0187\r\n");
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n");
}

TEST_F(Faults, TheModeAndOwnerOfTheFileAreKept) {
  requireRoot();
  writeFile(settings(), "[Alpha]\r\n");
  chown(settings().c_str(), 1234, 5678);
  chmod(settings().c_str(), 02640);  // the set-group bit too
  // Taken after the owner and mode were set, so that it describes the file exactly as the run
  // finds it.
  const Owner before = ownerOf(settings());
  EXPECT_EQ(runPmwarden(locking()).exitCode, 0);
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
  const Owner after = ownerOf(settings());
  EXPECT_EQ(after.uid, 1234u);
  EXPECT_EQ(after.gid, 5678u);
  EXPECT_EQ(after.mode, before.mode);
  // A new inode means a new file, so the owner, group and mode checked above had to be carried
  // over to it.
  EXPECT_NE(after.inode, before.inode) << "the file was not replaced";
  EXPECT_EQ(entriesOf(windows()), (std::vector<std::string>{"PROGMAN.INI"}));
}

TEST_F(Faults, ALinkInTheFilesPlaceStaysALink) {
  const fs::path real = drive.path() / "real.ini";
  writeFile(real, "[Alpha]\r\n");
  // A relative target counts from the link's own folder, so this leads from WINDOWS up to real.ini
  // in the drive folder.
  fs::create_symlink("../real.ini", settings());
  EXPECT_EQ(runPmwarden(locking()).exitCode, 0);
  // A rename onto the link's name would have put a plain file here and left real.ini as it was;
  // the run has to write through to the target.
  EXPECT_TRUE(fs::is_symlink(settings()));
  EXPECT_EQ(readFile(real), "[Alpha]\r\n" + kBlock);
  EXPECT_EQ(entriesOf(windows()), (std::vector<std::string>{"PROGMAN.INI"}));
}

TEST_F(Faults, AFolderTheUserMayNotWriteGetsTheFileRewrittenInPlace) {
  requireRoot();
  // All rights less the write bits of group and others, 0755: the other user may pass through and
  // list, but not create a replacement.
  fs::permissions(drive.path(),
                  fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  chmod(windows().c_str(), 0755);
  writeFile(settings(), "[Alpha]\r\n");
  chown(settings().c_str(), kNobody, kNobody);
  const Outcome outcome = runPmwarden(locking(), kNobody);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
  EXPECT_EQ(ownerOf(settings()).uid, kNobody);
  EXPECT_EQ(entriesOf(windows()), (std::vector<std::string>{"PROGMAN.INI"}));
}

TEST_F(Faults, AFileTheUserMayWriteButDoesNotOwnKeepsItsOwner) {
  requireRoot();
  chmod(drive.path().c_str(), 0755);
  // Here a replacement could be created, but it would belong to the user who runs, and only a
  // privileged process can give a file away. The owner checked below stays root only if the file
  // itself is rewritten.
  chmod(windows().c_str(), 0777);
  writeFile(settings(), "[Alpha]\r\n");
  chmod(settings().c_str(), 0666);
  const Outcome outcome = runPmwarden(locking(), kNobody);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
  EXPECT_EQ(ownerOf(settings()).uid, 0u);
  EXPECT_EQ(entriesOf(windows()), (std::vector<std::string>{"PROGMAN.INI"}));
}

TEST_F(Faults, AKilledRewriteLeavesTheOldOrTheNewContentWhole) {
  const std::string old = settingsOfAbout20Kilobytes();
  const std::string locked = old + kBlock;
  writeFile(settings(), old);
  // One undisturbed run gives the scale for the random delays: if it takes 10 ms, kills fall
  // between 0 and 15 ms after the start, before, during and after the work.
  const auto start = std::chrono::steady_clock::now();
  runPmwarden(locking());
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  // The fixed seed repeats the same sequence of draws; the moment a kill lands still varies with
  // the machine.
  std::mt19937 random(20261220);
  std::uniform_int_distribution<long> delay(0, full.count() * 3 / 2);
  int sawOld = 0;
  int sawNew = 0;
  for (int round = 0; round < 150; ++round) {
    writeFile(settings(), old);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = startPmwarden(locking(), null, null);
    close(null);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    kill(child, SIGKILL);
    // Once the child is reaped nothing of it can still write, so the content read next is final.
    waitFor(child);
    const std::string content = readFile(settings());
    // Compared as a bool so that a failure prints the size and not 20 KB of text twice.
    ASSERT_TRUE(content == old || content == locked)
        << "round " << round << ": " << content.size() << " bytes";
    ++(content == old ? sawOld : sawNew);
    for (const std::string& name : entriesOf(windows())) {
      // Removed so that leftovers neither pile up over the rounds nor affect the next run.
      if (name != "PROGMAN.INI") fs::remove(windows() / name);  // a replacement cut short
    }
  }
  std::printf("killed runs: %d left the old content, %d the new\n", sawOld, sawNew);
  // Kills came both before and after the rename; otherwise the test proved nothing.
  EXPECT_GT(sawOld, 0);
  EXPECT_GT(sawNew, 0);
}

TEST_F(Faults, TwelveRunsAtOnceLeaveTheFileWhole) {
  const std::string old = settingsOfAbout20Kilobytes();
  const std::string locked = old + kBlock;
  TempFolder keys;
  writeFile(keys.path() / "ctrl", "\x04");
  writeFile(settings(), old);
  for (int round = 0; round < 8; ++round) {
    std::vector<pid_t> children;
    for (int i = 0; i < 12; ++i) {
      Environment environment = locking();
      // Four of the twelve runs read the key file, the other eight lock: in round 1 they are i =
      // 1, 4, 7 and 10. Shifting the choice each round varies which starts come first.
      if (i % 3 == round % 3) environment["PMWARDEN_KEYS"] = (keys.path() / "ctrl").string();
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      children.push_back(startPmwarden(environment, null, null));
      close(null);
    }
    // Every run must succeed despite the others, and all have ended before the file is read.
    for (const pid_t child : children) EXPECT_EQ(waitFor(child), 0);
    const std::string content = readFile(settings());
    // Which content wins depends on the order the runs finish in, so both are accepted, but no
    // mixture. The next round starts from whatever this one left.
    ASSERT_TRUE(content == old || content == locked) << "round " << round;
    EXPECT_EQ(entriesOf(windows()), (std::vector<std::string>{"PROGMAN.INI"}));
  }
}

}  // namespace
}  // namespace pmwarden::e2e
