// Runs as root on a drive folder that another user (the kiosk user) owns, with that user's
// attacks: links to root's files in the settings file's place, and entries swapped between
// the run's steps by a helper that watches the folder. Root's files (copies made by the test)
// must never change.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_x_server.h"
#include "e2e/run_binary.h"
#include "e2e/silent_fuse.h"
#include "platform/posix/files/roots_lock.h"
#include "support/outcome_cases.h"

namespace pmwarden::e2e {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kKiosk = kNobody;
constexpr uid_t kStranger = 64123;  // a second user, without an entry in the user database
const std::string kAlpha = "[Alpha]\r\n";
const std::string kLocked = kAlpha + testing::restrictionBlockText();

// A file of root's and everything about it that a run must not change.
struct Victim {
  fs::path path;
  std::string content;
  struct stat info {};

  static Victim make(const fs::path& path, const std::string& content, mode_t mode) {
    writeFile(path, content);
    chmod(path.c_str(), mode);
    Victim victim{path, content};
    stat(path.c_str(), &victim.info);
    return victim;
  }
  void expectUnchanged() const {
    struct stat now {};
    ASSERT_EQ(stat(path.c_str(), &now), 0) << path;
    EXPECT_EQ(readFile(path), content) << path;
    EXPECT_EQ(now.st_ino, info.st_ino) << path;
    EXPECT_EQ(now.st_uid, info.st_uid) << path;
    EXPECT_EQ(now.st_gid, info.st_gid) << path;
    EXPECT_EQ(now.st_mode, info.st_mode) << path;
  }
};

// A process of the kiosk user's that the test starts: `prepare` runs first (false ends it with
// exit code 3), then the constructor returns, then `work` runs and its result is the exit code.
// Killed with the object unless result() has waited for it.
class KioskHelper {
 public:
  KioskHelper(const std::function<bool()>& prepare, const std::function<int()>& work) {
    int ready[2];
    if (pipe(ready) != 0) throw std::runtime_error("pipe");
    child_ = fork();
    if (child_ == 0) {
      close(ready[0]);
      if (setgid(kKiosk) != 0 || setuid(kKiosk) != 0) _exit(2);
      if (!prepare()) _exit(3);
      (void)!write(ready[1], "r", 1);
      alarm(10);
      _exit(work());
    }
    close(ready[1]);
    char byte;
    (void)!read(ready[0], &byte, 1);
    close(ready[0]);
  }
  KioskHelper(const KioskHelper&) = delete;
  KioskHelper& operator=(const KioskHelper&) = delete;
  ~KioskHelper() {
    if (child_ <= 0) return;
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  // Waits for the helper; its exit code, -1 when a signal ended it or it never ran.
  int result() {
    int status = 0;
    if (child_ <= 0 || waitpid(child_, &status, 0) != child_) return -1;
    child_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t child_ = -1;
};

// Waits for `event` on an entry of `folder` whose name begins with `name`, then calls `swap`.
KioskHelper swapOn(const fs::path& folder, uint32_t event, const std::string& name,
                   const std::function<void()>& swap) {
  auto watch = std::make_shared<int>(-1);
  return KioskHelper(
      [=] {
        *watch = inotify_init1(IN_CLOEXEC);
        return *watch >= 0 && inotify_add_watch(*watch, folder.c_str(), event) >= 0;
      },
      [=] {
        alignas(inotify_event) char events[4096];
        while (true) {
          const ssize_t got = read(*watch, events, sizeof events);
          if (got <= 0) return 4;
          for (ssize_t at = 0; at < got;) {
            const auto* seen = reinterpret_cast<const inotify_event*>(events + at);
            if (seen->len > 0 && std::string(seen->name).rfind(name, 0) == 0) {
              swap();
              return 0;
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + seen->len);
          }
        }
      });
}

// The lock a run as root takes for `folder`, held by the test (as another run as root would):
// the folder's byte of root's lock file of its device, until the descriptor returned is closed.
int holdRootsLockOf(const fs::path& folder) {
  struct stat info {};
  stat(folder.c_str(), &info);
  fs::create_directories(kRootsLockFolder);
  const std::string name = std::string(kRootsLockFolder) + "/" + rootsLockFileOf(info.st_dev);
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct flock byte {};
  byte.l_type = F_WRLCK;
  byte.l_whence = SEEK_SET;
  byte.l_start = rootsLockByteOf(info.st_ino);
  byte.l_len = 1;
  return fd >= 0 && fcntl(fd, F_OFD_SETLKW, &byte) == 0 ? fd : -1;
}

class KioskDrive : public ::testing::Test {
 public:
  TempFolder top;
  fs::path drive() const { return top.path() / "c"; }
  fs::path windows() const { return drive() / "WINDOWS"; }
  fs::path settings() const { return windows() / "PROGMAN.INI"; }
  fs::path vault() const { return top.path() / "vault"; }
  Environment locking() const {
    return {{"PMWARDEN_DRIVE", drive().string()},
            {"PMWARDEN_KEYS", "none"},
            {"PMWARDEN_WINDOW_MS", "0"}};
  }

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as root and to act as other users";
    chmod(top.path().c_str(), 0755);
    fs::create_directories(windows());
    fs::create_directories(vault() / "private");
    chmod(vault().c_str(), 0755);
    chmod((vault() / "private").c_str(), 0700);
    writeFile(settings(), kAlpha);
    for (const fs::path& path : {drive(), windows(), settings()}) {
      ASSERT_EQ(lchown(path.c_str(), kKiosk, kKiosk), 0);
    }
  }
  void giveToKiosk(const fs::path& path) { ASSERT_EQ(lchown(path.c_str(), kKiosk, kKiosk), 0); }
};

TEST_F(KioskDrive, TheRunActsAsTheKioskUserAndKeepsItsFile) {
  const Outcome outcome = runPmwarden(locking());
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(readFile(settings()), kLocked);
  struct stat info {};
  stat(settings().c_str(), &info);
  EXPECT_EQ(info.st_uid, kKiosk);
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(windows()), {}).size(), 1u);
}

TEST_F(KioskDrive, InAStickyFolderTheOwnerOfTheEntryCounts) {
  chmod(top.path().c_str(), 01777);
  EXPECT_EQ(runPmwarden(locking()).exitCode, 0);
  EXPECT_EQ(readFile(settings()), kLocked);
}

TEST_F(KioskDrive, ALinkToAFileOfRootsIsFollowedOnlyWithTheKioskUsersRights) {
  const Victim passwd = Victim::make(vault() / "passwd", "root:x:0:0:root:/root:/bin/sh\n", 0644);
  const Victim key = Victim::make(vault() / "private" / "key", "ssh-ed25519 AAAA root\n", 0600);
  const fs::path missing = vault() / "private" / "authorized_keys";
  for (const fs::path& target : {passwd.path, key.path, missing}) {
    fs::remove(settings());
    fs::create_symlink(target, settings());
    giveToKiosk(settings());
    const Outcome outcome = runPmwarden(locking());
    EXPECT_EQ(outcome.exitCode, 255) << target << outcome.out;
    passwd.expectUnchanged();
    key.expectUnchanged();
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(KioskDrive, AKioskUsersLinkInRootsStickyFolderIsFollowedOnlyWithItsRights) {
  const Victim passwd = Victim::make(vault() / "passwd", "root:x:0:0:root:/root:/bin/sh\n", 0644);
  // Root's folders up to the sticky one: only the link's owner hands the run to the kiosk.
  lchown(drive().c_str(), 0, 0);
  lchown(windows().c_str(), 0, 0);
  chmod(windows().c_str(), 01777);
  fs::remove(settings());
  fs::create_symlink(passwd.path, settings());
  giveToKiosk(settings());
  const Outcome outcome = runPmwarden(locking());
  EXPECT_EQ(outcome.exitCode, 255) << outcome.out << outcome.err;
  passwd.expectUnchanged();
}

TEST_F(KioskDrive, ADecoyInAnotherLetterCaseBesideRootsFileIsRefusedNamingBoth) {
  // Root's folders, the sticky one holding root's file; the kiosk adds a name that would come
  // first.
  lchown(drive().c_str(), 0, 0);
  lchown(windows().c_str(), 0, 0);
  chmod(windows().c_str(), 01777);
  fs::remove(settings());
  const Victim mine = Victim::make(windows() / "progman.ini", kAlpha, 0644);
  writeFile(settings(), kAlpha);
  giveToKiosk(settings());
  const Outcome outcome = runPmwarden(locking());
  EXPECT_EQ(outcome.exitCode, 255) << outcome.out;
  EXPECT_NE(outcome.err.find("holds both PROGMAN.INI and progman.ini"), std::string::npos)
      << outcome.err;
  mine.expectUnchanged();
  EXPECT_EQ(readFile(settings()), kAlpha);
}

TEST_F(KioskDrive, AKeyFileIsReadWithTheKioskUsersRights) {
  const Victim ctrl = Victim::make(vault() / "private" / "ctrl", "\x04", 0600);
  writeFile(settings(), kLocked);
  Environment environment = locking();
  environment["PMWARDEN_KEYS"] = ctrl.path.string();
  const Outcome outcome = runPmwarden(environment);
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.out, "");
  EXPECT_NE(outcome.err.find("cannot be used (a run as root reads only a regular file that the "
                             "user it acts for may read)"),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(readFile(settings()), kLocked);
}

// Whatever is at a path the run cannot use, the refusal reads the same: it tells nothing of
// what lies in a folder the user may pass through but not list.
TEST_F(KioskDrive, EveryKeyFileARunAsRootCannotUseIsRefusedInTheSameWords) {
  const fs::path passage = vault() / "passage";
  fs::create_directories(passage / "folder");
  chmod(passage.c_str(), 0711);
  writeFile(passage / "secret", "\x04");
  chmod((passage / "secret").c_str(), 0600);
  ASSERT_EQ(mkfifo((passage / "fifo").c_str(), 0600), 0);
  std::vector<std::string> refusals;
  for (const char* name : {"secret", "folder", "fifo", "missing"}) {
    Environment environment = locking();
    environment["PMWARDEN_KEYS"] = (passage / name).string();
    const Outcome outcome = runPmwarden(environment);
    EXPECT_EQ(outcome.exitCode, 255) << name;
    std::string told = outcome.err;
    told.replace(told.find(name), std::strlen(name), "NAME");
    refusals.push_back(told);
  }
  for (const std::string& told : refusals) EXPECT_EQ(told, refusals.front());
  EXPECT_EQ(readFile(settings()), kAlpha);
}

TEST_F(KioskDrive, AKeyFileIsReadWithTheRightsOfTheDrivesOwnerNotThoseOfAFolderInIt) {
  // The drive is root's, WINDOWS the kiosk user's: the key file, root's alone, is read as root.
  ASSERT_EQ(lchown(drive().c_str(), 0, 0), 0);
  const Victim ctrl = Victim::make(vault() / "private" / "ctrl", "\x04", 0600);
  writeFile(settings(), kLocked);
  Environment environment = locking();
  environment["PMWARDEN_KEYS"] = ctrl.path.string();
  environment["PMWARDEN_WINDOW_MS"] = "100";
  const Outcome outcome = runPmwarden(environment);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(readFile(settings()), kAlpha);
}

TEST_F(KioskDrive, ALinkSwappedInAfterTheScanReachesNothingOfRoots) {
  const Victim passwd = Victim::make(vault() / "passwd", "root:x:0:0:root:/root:/bin/sh\n", 0644);
  // Many entries and a name in another letter case: the lookup of each step takes long.
  for (int i = 0; i < 5000; ++i) writeFile(windows() / ("PAD" + std::to_string(i)), "");
  fs::rename(settings(), windows() / "progman.ini");
  for (int round = 0; round < 20; ++round) {
    fs::remove(windows() / "progman.ini");  // the link of the round before
    writeFile(windows() / "progman.ini", kAlpha);
    giveToKiosk(windows() / "progman.ini");
    fs::remove(windows() / "ready");
    fs::create_symlink(passwd.path, windows() / "ready");
    giveToKiosk(windows() / "ready");
    const fs::path folder = windows();
    KioskHelper swapper = swapOn(windows(), IN_CLOSE_NOWRITE, "progman.ini", [folder] {
      rename((folder / "ready").c_str(), (folder / "progman.ini").c_str());
    });
    const Outcome outcome = runPmwarden(locking());
    EXPECT_EQ(swapper.result(), 0) << "no swap was made";
    EXPECT_TRUE(outcome.exitCode == 0 || outcome.exitCode == 255) << outcome.out;
    passwd.expectUnchanged();
  }
}

TEST_F(KioskDrive, AFolderSwappedInBeforeTheReplacementIsPlacedReachesNothingOfRoots) {
  fs::create_directories(vault() / "system");
  const Victim shadow =
      Victim::make(vault() / "system" / "PROGMAN.INI", "root:$6$secret:::\n", 0600);
  for (int round = 0; round < 10; ++round) {
    fs::remove_all(drive() / "WINDOWS.old");
    fs::remove_all(windows());  // the link of the round before, or the folder
    fs::create_directories(windows());
    giveToKiosk(windows());
    writeFile(settings(), kAlpha);
    giveToKiosk(settings());
    const fs::path c = drive();
    const fs::path system = vault() / "system";
    KioskHelper swapper = swapOn(windows(), IN_CREATE, ".PROGMAN.INI", [c, system] {
      rename((c / "WINDOWS").c_str(), (c / "WINDOWS.old").c_str());
      symlink(system.c_str(), (c / "WINDOWS").c_str());
    });
    const Outcome outcome = runPmwarden(locking());
    EXPECT_EQ(swapper.result(), 0) << "no swap was made";
    EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
    shadow.expectUnchanged();
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(system), {}).size(), 1u);
  }
}

TEST_F(KioskDrive, AFileCreatedInAStickyFolderAfterTheLookupIsOpenedOnlyAsItsOwner) {
  // Root's folders up to the sticky one: nothing before the entry hands the run to the kiosk.
  fs::remove(settings());
  lchown(drive().c_str(), 0, 0);
  lchown(windows().c_str(), 0, 0);
  chmod(windows().c_str(), 01777);
  const fs::path file = settings();
  // The run finds no file, then waits for another run's lock; meanwhile the kiosk makes one.
  const int lock = holdRootsLockOf(windows());
  ASSERT_GE(lock, 0);
  KioskHelper creator([] { return true; },
                      [file] {
                        usleep(300'000);
                        // A file its owner may not read or write, but root could.
                        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0066);
                        if (fd < 0 || write(fd, "[x]\r\n", 5) != 5 || fchmod(fd, 0066) != 0) {
                          return 4;
                        }
                        close(fd);
                        return 0;
                      });
  std::thread release([lock] {
    usleep(600'000);
    close(lock);
  });
  const Outcome outcome = runPmwarden(locking());
  release.join();
  EXPECT_EQ(creator.result(), 0);
  EXPECT_EQ(outcome.exitCode, 255) << outcome.out;
  EXPECT_EQ(readFile(settings()), "[x]\r\n");
}

// Another process holds the folders' locks past a root run's wait (a reader of root's folder,
// the kiosk user in its own): the run replaces the file by rename, which nobody can tear, and
// refuses in one line where the file can only be rewritten in place. Both runs wait side by
// side.
TEST_F(KioskDrive, AFoldersLockHeldElsewhereStopsOnlyARewriteInPlace) {
  const fs::path second = top.path() / "second";
  fs::create_directories(second / "WINDOWS");
  writeFile(second / "WINDOWS" / "PROGMAN.INI", kAlpha);
  for (const fs::path& path : {drive(), windows(), settings()}) {
    ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
  }
  for (const fs::path& path : {second, second / "WINDOWS", second / "WINDOWS" / "PROGMAN.INI"})
    giveToKiosk(path);
  chmod((second / "WINDOWS").c_str(), 0555);  // the kiosk user's, and no replacement fits in
  std::vector<int> locks;
  for (const fs::path& folder : {windows(), second / "WINDOWS"}) {
    locks.push_back(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_EQ(flock(locks.back(), LOCK_EX), 0);
  }
  Environment inPlace = locking();
  inPlace["PMWARDEN_DRIVE"] = second.string();
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int errors[2];
  ASSERT_EQ(pipe2(errors, O_CLOEXEC), 0);
  const pid_t replacing = startPmwarden(locking(), null, null);
  const pid_t refused = startPmwarden(inPlace, null, errors[1]);
  close(errors[1]);
  close(null);
  EXPECT_EQ(waitFor(replacing), 0);
  EXPECT_EQ(waitFor(refused), 255);
  std::string told;
  char bytes[4096];
  for (ssize_t got; (got = read(errors[0], bytes, sizeof bytes)) > 0;) told.append(bytes, got);
  close(errors[0]);
  for (const int lock : locks) close(lock);
  chmod((second / "WINDOWS").c_str(), 0755);
  EXPECT_EQ(readFile(settings()), kLocked);
  EXPECT_EQ(readFile(second / "WINDOWS" / "PROGMAN.INI"), kAlpha);
  EXPECT_NE(told.find("pmwarden rewrites a file in place only while it holds that lock"),
            std::string::npos)
      << told;
  EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
}

// A drive of the kiosk user's on a full tmpfs, its folder's lock held by the kiosk user: a
// replacement cannot be made (no inode left) or cannot be written (no block left), and the
// settings file, padded past its 1Ah, has room for the new content. A run as root without the
// lock must not take the road to the file itself that a full disk opens.
TEST_F(KioskDrive, AFullDiskOpensNoRewriteInPlaceWithoutTheFoldersLock) {
  struct Case {
    const char* name;
    const char* options;
    bool fillBlocks;  // else the inodes
  };
  const Case cases[] = {
      {"no inode left for a replacement", "nr_inodes=16", false},
      {"no block left to write one", "size=64k", true},
  };
  const std::string padded = kAlpha + "\x1a" + std::string(1024, 'p');
  struct Run {
    fs::path drive;
    fs::path errors;
    pid_t process = -1;
  };
  std::vector<Run> runs;
  std::vector<std::unique_ptr<KioskHelper>> holders;
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  for (const Case& c : cases) {
    Run run{top.path() / c.name, top.path() / (std::string(c.name) + ".err")};
    fs::create_directories(run.drive);
    const std::string options = std::string(c.options) +
                                ",mode=0755,uid=" + std::to_string(kKiosk) +
                                ",gid=" + std::to_string(kKiosk);
    if (mount("tmpfs", run.drive.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      for (const Run& mounted : runs) umount2(mounted.drive.c_str(), MNT_DETACH);
      GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    runs.push_back(run);
    const fs::path folder = run.drive / "WINDOWS";
    fs::create_directories(folder);
    writeFile(folder / "PROGMAN.INI", padded);
    giveToKiosk(folder);
    giveToKiosk(folder / "PROGMAN.INI");
    for (int filler = 0;; ++filler) {
      const fs::path path = run.drive / ("filler" + std::to_string(filler));
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) break;
      const std::string block(4096, 'f');
      while (c.fillBlocks && write(fd, block.data(), block.size()) > 0) {
      }
      close(fd);
      if (c.fillBlocks) break;
    }
    holders.push_back(std::make_unique<KioskHelper>(
        [folder] {
          const int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
          return lock >= 0 && flock(lock, LOCK_EX) == 0;
        },
        [] {
          alarm(30);  // past the run's wait for the lock; the test ends the helper first
          pause();
          return 0;
        }));
    Environment environment = locking();
    environment["PMWARDEN_DRIVE"] = run.drive.string();
    const int errors = open(run.errors.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    runs.back().process = startPmwarden(environment, null, errors);
    close(errors);
  }
  close(null);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(waitFor(runs[i].process), 255);
    EXPECT_TRUE(readFile(runs[i].drive / "WINDOWS" / "PROGMAN.INI") == padded);
    const std::string told = readFile(runs[i].errors);
    EXPECT_NE(told.find("pmwarden rewrites a file in place only while it holds that lock"),
              std::string::npos)
        << told;
    EXPECT_EQ(std::count(told.begin(), told.end(), '\n'), 1) << told;
    umount2(runs[i].drive.c_str(), MNT_DETACH);
  }
}

// What a kiosk user's FUSE mount needs where sshfs is used: /dev/fuse open to users and
// user_allow_other in /etc/fuse.conf. Both are set for the test and put back after it.
class KioskFuseMount {
 public:
  KioskFuseMount(const fs::path& source, const fs::path& point) : point_(point) {
    struct stat device {};
    if (stat("/dev/fuse", &device) != 0 || !fs::exists("/usr/bin/bindfs")) return;
    fuseMode_ = device.st_mode & 07777;
    config_ = fs::exists("/etc/fuse.conf") ? readFile("/etc/fuse.conf") : std::string();
    hadConfig_ = fs::exists("/etc/fuse.conf");
    chmod("/dev/fuse", 0666);
    writeFile("/etc/fuse.conf", config_ + "\nuser_allow_other\n");
    // The daemon says root owns everything under the mount.
    KioskHelper mounter([] { return true; },
                        [source, point] {
                          const std::string command =
                              "bindfs --force-user=root --force-group=root -o allow_other '" +
                              source.string() + "' '" + point.string() + "' 2>/dev/null";
                          return std::system(command.c_str()) == 0 ? 0 : 5;
                        });
    mounted_ = mounter.result() == 0;
  }
  ~KioskFuseMount() {
    if (mounted_) umount2(point_.c_str(), MNT_DETACH);
    if (fuseMode_ != 0) chmod("/dev/fuse", fuseMode_);
    if (hadConfig_) {
      writeFile("/etc/fuse.conf", config_);
    } else if (fuseMode_ != 0) {
      fs::remove("/etc/fuse.conf");
    }
  }
  KioskFuseMount(const KioskFuseMount&) = delete;
  KioskFuseMount& operator=(const KioskFuseMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path point_;
  mode_t fuseMode_ = 0;
  std::string config_;
  bool hadConfig_ = false;
  bool mounted_ = false;
};

TEST_F(KioskDrive, AKioskUsersFuseMountThatSaysRootOwnsEverythingReachesNothingOfRoots) {
  const Victim passwd = Victim::make(vault() / "passwd", "root:x:0:0:root:/root:/bin/sh\n", 0644);
  fs::remove(settings());
  fs::create_symlink(passwd.path, settings());
  giveToKiosk(settings());
  const fs::path point = top.path() / "mounted";
  fs::create_directories(point);
  giveToKiosk(point);
  const KioskFuseMount mount(drive(), point);
  if (!mount.mounted()) GTEST_SKIP() << "no FUSE here (bindfs, /dev/fuse, fusermount3)";
  Environment environment = locking();
  environment["PMWARDEN_DRIVE"] = point.string();
  const Outcome outcome = runPmwarden(environment);
  EXPECT_EQ(outcome.exitCode, 255) << outcome.out << outcome.err;
  passwd.expectUnchanged();
}

// The one child of `process`; 0 when it has none.
pid_t childOf(pid_t process) {
  const std::string path =
      "/proc/" + std::to_string(process) + "/task/" + std::to_string(process) + "/children";
  std::istringstream children(readFile(path));
  pid_t child = 0;
  children >> child;
  return child;
}

// Whether `process` still runs: neither gone nor ended and waiting to be reaped.
bool stillRuns(pid_t process) {
  std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t name = text.rfind(')');
  return name != std::string::npos && name + 2 < text.size() && text[name + 2] != 'Z';
}

std::string uidsOf(pid_t process) {
  std::string ids;
  for (std::istringstream status(readFile("/proc/" + std::to_string(process) + "/status"));
       std::getline(status, ids) && ids.rfind("Uid:", 0) != 0;) {
  }
  return ids;
}

TEST_F(KioskDrive, TheKioskUserCannotSignalTheRunThatTookItsRights) {
  const int lock = holdRootsLockOf(windows());
  ASSERT_GE(lock, 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t run = startPmwarden(locking(), null, null);
  close(null);
  usleep(300'000);  // the run has taken the kiosk user's rights and waits for the lock
  // The process started watches the time the run's steps take; the run is its child. Its ids
  // (real, effective, saved, file system): the kiosk user's for files only.
  const pid_t worker = childOf(run);
  ASSERT_GT(worker, 0);
  EXPECT_EQ(uidsOf(run), "Uid:\t0\t0\t0\t0");
  EXPECT_EQ(uidsOf(worker), "Uid:\t0\t65534\t0\t65534");
  for (const pid_t process : {run, worker}) {
    const pid_t probe = fork();
    if (probe == 0) {
      if (setgid(kKiosk) != 0 || setuid(kKiosk) != 0) _exit(2);
      _exit(kill(process, SIGSTOP) != 0 && errno == EPERM ? 0 : 1);
    }
    EXPECT_EQ(waitFor(probe), 0) << "the kiosk user could stop the run";
    kill(process, SIGCONT);
  }
  close(lock);
  EXPECT_EQ(waitFor(run), 0);
  EXPECT_EQ(readFile(settings()), kLocked);
}

// The run's memory is root's alone from its start, whether or not it takes the kiosk user's
// rights: no core dump where it was started, no /proc/PID/maps for the kiosk user.
TEST_F(KioskDrive, ARunAsRootLeavesNoCoreAndNoMemoryToRead) {
  for (const bool rootsDrive : {false, true}) {
    SCOPED_TRACE(rootsDrive ? "a drive of root's" : "the kiosk user's drive");
    if (rootsDrive) {
      for (const fs::path& path : {drive(), windows(), settings()}) {
        ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
      }
    }
    const TempFolder started;
    Environment environment = locking();
    environment["PMWARDEN_WINDOW_MS"] = "5000";
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t run = startPmwarden(
        environment, null, null, std::nullopt,
        {"/bin/sh", "-c",
         "ulimit -c unlimited && cd '" + started.path().string() + "' && exec \"$0\""});
    close(null);
    usleep(500'000);  // in the window
    const std::string proc = "/proc/" + std::to_string(run);
    std::string core;
    for (std::istringstream limits(readFile(proc + "/limits"));
         std::getline(limits, core) && core.rfind("Max core file size", 0) != 0;) {
    }
    std::istringstream words(core.substr(std::strlen("Max core file size")));
    std::string soft;
    std::string hard;
    words >> soft >> hard;
    EXPECT_EQ(soft + " " + hard, "0 0") << core;
    const pid_t probe = fork();
    if (probe == 0) {
      if (setgid(kKiosk) != 0 || setuid(kKiosk) != 0) _exit(2);
      _exit(open((proc + "/maps").c_str(), O_RDONLY) < 0 ? 0 : 1);
    }
    EXPECT_EQ(waitFor(probe), 0) << "the kiosk user could read the run's memory map";
    kill(run, SIGABRT);  // a signal that dumps core, and that no sanitizer catches
    EXPECT_EQ(waitFor(run), -1);
    EXPECT_EQ(entriesOf(started.path()), std::vector<std::string>{}) << "a core was left";
  }
}

// The C library opens no file that the environment of a run as root names (the time zone of
// the log line's time, locales, message catalogues, character set modules).
TEST_F(KioskDrive, NoFileTheEnvironmentNamesIsOpened) {
  const fs::path named = drive() / "named";
  fs::create_directories(named / "C");
  giveToKiosk(named);
  writeFile(named / "tz", "TZif2");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, named.c_str(), IN_OPEN), 0);
  Environment environment = locking();
  environment["TZ"] = (named / "tz").string();
  environment["TZDIR"] = named.string();
  environment["LOCPATH"] = named.string();
  environment["NLSPATH"] = (named / "%N").string();
  environment["GCONV_PATH"] = named.string();
  environment["LC_ALL"] = (named / "C").string();
  const Outcome outcome = runPmwarden(environment);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  alignas(inotify_event) char events[4096];
  const ssize_t got = read(watch, events, sizeof events);
  EXPECT_LT(got, 0) << "a file the environment names was opened: "
                    << (got > 0 ? reinterpret_cast<const inotify_event*>(events)->name : "");
  close(watch);
}

TEST_F(KioskDrive, ARunKilledFromOutsideTakesItsWorkWithIt) {
  const int lock = holdRootsLockOf(windows());
  ASSERT_GE(lock, 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t run = startPmwarden(locking(), null, null);
  close(null);
  usleep(300'000);  // the run has taken the kiosk user's rights and waits for the lock
  const pid_t worker = childOf(run);
  ASSERT_GT(worker, 0);
  kill(run, SIGKILL);
  waitFor(run);
  for (int waited = 0; waited < 100 && stillRuns(worker); ++waited) usleep(10'000);
  EXPECT_FALSE(stillRuns(worker)) << "the run's work goes on after it was killed";
  close(lock);
  EXPECT_EQ(readFile(settings()), kAlpha);
}

// Runs that the kernel holds for a daemon of the kiosk user's that never answers: each ends at
// its bound (30 s) with 255, and what the kernel held goes when it lets go. Started side by
// side, so that the bound is waited for once.
TEST_F(KioskDrive, RunsTheKernelHoldsForTheKioskUserEndAtTheirBound) {
  const fs::path point = top.path() / "silent";
  fs::create_directories(point);
  giveToKiosk(point);
  const fs::path second = top.path() / "second";
  const fs::path third = top.path() / "third";
  for (const fs::path& other : {second, third}) {
    fs::create_directories(other / "WINDOWS");
    writeFile(other / "WINDOWS" / "PROGMAN.INI", kAlpha);
    for (const fs::path& path : {other, other / "WINDOWS", other / "WINDOWS" / "PROGMAN.INI"})
      giveToKiosk(path);
  }
  std::optional<KioskHelper> holder;  // ends after the daemon, which holds it in the kernel
  SilentFuse silent(point, kKiosk);
  if (!silent.mounted()) GTEST_SKIP() << "no FUSE here (/dev/fuse)";
  // The kiosk user's write into its settings file from a mapping of the silent file holds the
  // settings file's inode lock: a rename over the file waits in the kernel.
  const fs::path silentFile = point / "WINDOWS" / "PROGMAN.INI";
  const fs::path held = settings();
  holder.emplace([] { return true; },
                 [silentFile, held] {
                   const int to = open(held.c_str(), O_WRONLY | O_CLOEXEC);
                   const int from = open(silentFile.c_str(), O_RDONLY | O_CLOEXEC);
                   void* mapped = mmap(nullptr, 4096, PROT_READ, MAP_SHARED, from, 0);
                   if (to < 0 || mapped == MAP_FAILED) return 6;
                   (void)!write(to, mapped, 9);
                   return 0;
                 });
  usleep(300'000);
  Environment onTheSilentDrive = locking();
  onTheSilentDrive["PMWARDEN_DRIVE"] = point.string();
  Environment withASilentKeyFile = locking();
  withASilentKeyFile["PMWARDEN_DRIVE"] = second.string();
  withASilentKeyFile["PMWARDEN_KEYS"] = (point / "KEYS").string();
  withASilentKeyFile["PMWARDEN_WINDOW_MS"] = "2000";
  // A display of root's whose authority file lies on the silent file system.
  const FakeXServer display(FakeXServer::Behaviour::Answers);
  ASSERT_TRUE(display.listening());
  // Open to every user, as a real server's socket is.
  chmod(("/tmp/.X11-unix/X" + std::to_string(display.number())).c_str(), 0777);
  Environment withASilentAuthorityFile = withASilentKeyFile;
  withASilentAuthorityFile["PMWARDEN_KEYS"] = "auto";
  withASilentAuthorityFile["PMWARDEN_DRIVE"] = third.string();
  withASilentAuthorityFile["DISPLAY"] = display.display();
  withASilentAuthorityFile["XAUTHORITY"] = (point / "KEYS").string();
  struct Run {
    const char* name;
    Environment environment;
    std::vector<std::string> arguments;
    pid_t process = -1;
    pid_t worker = 0;
    int errors[2] = {-1, -1};
  };
  std::vector<Run> runs = {{"a rename over the held file", locking(), {"--lock"}},
                           {"a read on the silent drive", onTheSilentDrive, {"--lock"}},
                           {"a read of the silent key file", withASilentKeyFile, {}},
                           {"a read of the silent authority file", withASilentAuthorityFile, {}}};
  const auto start = std::chrono::steady_clock::now();
  for (Run& run : runs) {
    ASSERT_EQ(pipe2(run.errors, O_CLOEXEC), 0);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    run.process = startPmwarden(run.environment, null, run.errors[1], std::nullopt, {},
                                std::nullopt, run.arguments);
    close(null);
    close(run.errors[1]);
  }
  usleep(1'000'000);
  for (Run& run : runs) run.worker = childOf(run.process);
  for (Run& run : runs) {
    const int code = waitFor(run.process);
    const auto took = std::chrono::steady_clock::now() - start;
    std::string told;
    char bytes[4096];
    for (ssize_t got; (got = read(run.errors[0], bytes, sizeof bytes)) > 0;)
      told.append(bytes, got);
    close(run.errors[0]);
    EXPECT_EQ(code, 255) << run.name << ": " << told;
    EXPECT_NE(told.find("did not answer in time; the run ends"), std::string::npos)
        << run.name << ": " << told;
    EXPECT_LT(took, std::chrono::seconds(35)) << run.name;
    EXPECT_GT(run.worker, 0) << run.name;
  }
  silent.letGo();
  // Each run's held process was killed; it ends once the kernel lets it go.
  for (const Run& run : runs) {
    for (int waited = 0; waited < 300 && run.worker > 0 && stillRuns(run.worker); ++waited)
      usleep(10'000);
    EXPECT_FALSE(run.worker > 0 && stillRuns(run.worker)) << run.name << ": still runs";
  }
  holder->result();
  // Whatever the kernel finished for the held run, the file is whole, and the next run leaves
  // nothing hidden beside it.
  EXPECT_EQ(runPmwarden(locking()).exitCode, 0);
  EXPECT_EQ(readFile(settings()), kLocked);
  EXPECT_EQ(entriesOf(windows()), std::vector<std::string>{"PROGMAN.INI"});
}

// The device node a mount point's file system lies on.
fs::path deviceOf(const fs::path& point) {
  struct stat info {};
  stat(point.c_str(), &info);
  std::istringstream uevent(readFile("/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                                     std::to_string(minor(info.st_dev)) + "/uevent"));
  for (std::string line; std::getline(uevent, line);) {
    if (line.rfind("DEVNAME=", 0) == 0) return "/dev/" + line.substr(8);
  }
  return {};
}

// A disk image: its owners are whatever its maker wrote into it, so whoever may write the image
// counts as able to change every folder on it. Here the image says root owns everything and its
// settings file is a link to a file of root's.
// An ext4 image at `image`, as a user can make one: its WINDOWS/PROGMAN.INI a link to
// `target`. False where mke2fs is not there.
bool makeImageLinkingTo(const fs::path& target, const fs::path& work, const fs::path& image) {
  const fs::path tree = work / "tree";
  fs::create_directories(tree / "WINDOWS");
  fs::create_symlink(target, tree / "WINDOWS" / "PROGMAN.INI");
  return std::system(("mke2fs -q -t ext4 -d '" + tree.string() + "' '" + image.string() +
                      "' 4M >/dev/null 2>&1")
                         .c_str()) == 0;
}

TEST_F(KioskDrive, ADiskImageCountsWhoeverMayWriteItAsAbleToChangeIt) {
  const Victim secret = Victim::make(vault() / "private" / "secret", kAlpha, 0644);
  const fs::path image = top.path() / "c.img";
  if (!makeImageLinkingTo(secret.path, top.path(), image)) GTEST_SKIP() << "no mke2fs here";
  const fs::path spare = top.path() / "spare.img";
  const fs::path decoy = top.path() / "decoy.img";  // root's
  const fs::path point = top.path() / "mounted";
  fs::create_directories(point);
  fs::path loopDevice;  // given to others for a while
  struct stat loopDeviceWas {};
  const auto giveLoopDevice = [&](uid_t user, gid_t group, mode_t mode) {
    loopDevice = deviceOf(point);
    stat(loopDevice.c_str(), &loopDeviceWas);
    lchown(loopDevice.c_str(), user, group);
    chmod(loopDevice.c_str(), mode);
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;  // after the mount
    int exitCode;
    const char* told;
  };
  const Case cases[] = {
      {"an image the kiosk user made", [&] { giveToKiosk(image); }, 255, ""},
      {"an image everyone may write", [&] { chmod(image.c_str(), 0666); }, 255,
       "c.img, which every user may change"},
      {"an image removed once mounted",
       [&] {
         fs::copy_file(image, spare);
         fs::remove(image);
       },
       255, "which is no longer found where it was"},
      // What a folder on the way swapped at the right moment gives: the name the loop device
      // tells leads to a file of root's that nobody else may write.
      {"an image whose name now leads to another file",
       [&] {
         giveToKiosk(image);
         writeFile(decoy, "");
         mount(decoy.c_str(), image.c_str(), nullptr, MS_BIND, nullptr);
       },
       255, "which is no longer found where it was"},
      {"a loop device the kiosk user may write", [&] { giveLoopDevice(kKiosk, 0, 0600); }, 255, ""},
      {"a loop device a group of users may write",
       [&] {
         giveLoopDevice(0, kKiosk, 0660);  // the kiosk user's primary group
       },
       255, "which the members of group"},
      {"a loop device of a group nobody is in",
       [&] {
         const struct group* disk = getgrnam("disk");  // on most machines: nobody in it
         giveLoopDevice(0, disk != nullptr ? disk->gr_gid : 0, 0660);
       },
       0, ""},
      {"root's own image", [] {}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fs::exists(spare)) fs::rename(spare, image);
    ASSERT_EQ(lchown(image.c_str(), 0, 0), 0);
    chmod(image.c_str(), 0644);
    if (std::system(("mount -o loop,nosuid,nodev '" + image.string() + "' '" + point.string() +
                     "' 2>/dev/null")
                        .c_str()) != 0) {
      GTEST_SKIP() << "no loop devices here";
    }
    c.arrange();
    Environment environment = locking();
    environment["PMWARDEN_DRIVE"] = point.string();
    const Outcome outcome = runPmwarden(environment);
    umount2(point.c_str(), MNT_DETACH);
    umount2(image.c_str(), MNT_DETACH);  // where a case put something over it
    fs::remove(decoy);
    if (!loopDevice.empty()) {
      lchown(loopDevice.c_str(), loopDeviceWas.st_uid, loopDeviceWas.st_gid);
      chmod(loopDevice.c_str(), loopDeviceWas.st_mode & 07777);
    }
    loopDevice.clear();
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    EXPECT_NE(outcome.err.find(c.told), std::string::npos) << outcome.err;
    if (c.exitCode != 0) secret.expectUnchanged();
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
}

// An overlay's device number is its own: the disk image beneath it, which the kiosk user
// made, is not followed, so the run refuses the folder instead of trusting its owners.
TEST_F(KioskDrive, AnOverlayOfADiskImageIsRefused) {
  const Victim secret = Victim::make(vault() / "private" / "secret", kAlpha, 0644);
  const fs::path image = top.path() / "c.img";
  if (!makeImageLinkingTo(secret.path, top.path(), image)) GTEST_SKIP() << "no mke2fs here";
  giveToKiosk(image);
  const fs::path lower = top.path() / "lower";
  const fs::path upper = top.path() / "upper";
  const fs::path work = top.path() / "work";
  const fs::path over = top.path() / "over";
  for (const fs::path& folder : {lower, upper, work, over}) fs::create_directories(folder);
  if (std::system(("mount -o loop,ro,nosuid,nodev '" + image.string() + "' '" + lower.string() +
                   "' 2>/dev/null")
                      .c_str()) != 0) {
    GTEST_SKIP() << "no loop devices here";
  }
  const std::string layers =
      "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
  if (mount("overlay", over.c_str(), "overlay", 0, layers.c_str()) != 0) {
    umount2(lower.c_str(), MNT_DETACH);
    GTEST_SKIP() << "no overlay can be mounted here";
  }
  Environment environment = locking();
  environment["PMWARDEN_DRIVE"] = over.string();
  const Outcome outcome = runPmwarden(environment);
  umount2(over.c_str(), MNT_DETACH);
  umount2(lower.c_str(), MNT_DETACH);
  EXPECT_EQ(outcome.exitCode, 255) << outcome.err;
  EXPECT_NE(outcome.err.find("(overlay) whose disks pmwarden does not follow"), std::string::npos)
      << outcome.err;
  secret.expectUnchanged();
}

struct Refusal {
  const char* name;
  std::function<void(const fs::path& drive)> arrange;
  const char* told;
};

TEST_F(KioskDrive, FoldersThatMoreThanOneUserMayChangeAreRefused) {
  const Refusal refusals[] = {
      {"a folder of a second user",
       [](const fs::path& c) { lchown((c / "WINDOWS").c_str(), kStranger, kStranger); },
       "can be changed by uid 64123, a folder before it by nobody"},
      {"a drive folder every user may change",
       [](const fs::path& c) {
         lchown(c.c_str(), 0, 0);
         chmod(c.c_str(), 0777);
       },
       "every user may change"},
      {"a drive in a folder every user may change",
       [](const fs::path& c) { chmod(c.parent_path().c_str(), 0777); }, "every user may change"},
      {"a folder a group may change whose members the user database does not list",
       [](const fs::path& c) {
         lchown((c / "WINDOWS").c_str(), kKiosk, 5555);
         chmod((c / "WINDOWS").c_str(), 0775);
       },
       "the members of group gid 5555 may change"},
      {"a folder a group may change: the remedy is named",
       [](const fs::path& c) {
         lchown((c / "WINDOWS").c_str(), kKiosk, 5555);
         chmod((c / "WINDOWS").c_str(), 0775);
       },
       "to run there, take the group's write away (chmod g-w)"},
      {"a second user's link in the kiosk's sticky folder",
       [](const fs::path& c) {
         chmod((c / "WINDOWS").c_str(), 01777);
         fs::rename(c / "WINDOWS" / "PROGMAN.INI", c / "real.ini");
         fs::create_symlink("../real.ini", c / "WINDOWS" / "PROGMAN.INI");
         lchown((c / "WINDOWS" / "PROGMAN.INI").c_str(), kStranger, kStranger);
       },
       "can be changed by uid 64123"},
      {"a link into a second user's folder",
       [](const fs::path& c) {
         const fs::path other = c.parent_path() / "other";
         fs::create_directories(other);
         lchown(other.c_str(), kStranger, kStranger);
         fs::rename(c / "WINDOWS" / "PROGMAN.INI", other / "PROGMAN.INI");
         fs::create_symlink(other / "PROGMAN.INI", c / "WINDOWS" / "PROGMAN.INI");
       },
       "can be changed by uid 64123"},
  };
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.name);
    TearDown();
    fs::remove_all(top.path() / "other");
    fs::remove_all(drive());
    SetUp();
    refusal.arrange(drive());
    const Outcome outcome = runPmwarden(locking());
    EXPECT_EQ(outcome.exitCode, 255);
    // Refused before the dots, in one line: the settings file is looked for then.
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.find("pmwarden: "), 0u) << outcome.err;
    EXPECT_NE(outcome.err.find(refusal.told), std::string::npos) << outcome.err;
    EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  }
  EXPECT_EQ(readFile(top.path() / "other" / "PROGMAN.INI"), kAlpha);
}

}  // namespace
}  // namespace pmwarden::e2e
