// What the file and the run survive besides attacks: things that are not files in the file's
// place, runs at once on the in-place path, access lists and attributes, a file-size limit, a
// closed output pipe, an append-only folder, failed flushes, and an X display that never
// answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "e2e/fake_x_server.h"
#include "e2e/run_binary.h"
#include "support/outcome_cases.h"

namespace pmwarden::e2e {
namespace {

namespace fs = std::filesystem;

// The text a lock adds: these tests expect a locked file to be the old content followed by exactly
// this block.
const std::string kBlock = testing::restrictionBlockText();

// A listening socket that accepts no connection and says nothing; removed with the object.
class SilentSocket {
 public:
  explicit SilentSocket(const fs::path& path) : path_(path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address and the copy of at most size - 1 bytes keep sun_path NUL-terminated.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bind creates the socket file and fails if the path is already taken. After listen the kernel
    // completes connections into the backlog by itself, so a client connects and then waits for an
    // answer that does not come.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             listen(fd_, 8) == 0;
  }
  ~SilentSocket() {
    close(fd_);
    // Without a successful bind, whatever lies at the path belongs to someone else and stays.
    if (bound_) unlink(path_.c_str());
  }
  bool bound() const { return bound_; }

 private:
  fs::path path_;
  int fd_ = -1;
  bool bound_ = false;
};

class Safety : public ::testing::Test, public LockingDrive {
 public:
  // An append-only folder refuses to have entries removed, so the flag must be cleared before the
  // drive's destructor deletes the tree. TearDown runs before the fixture is destroyed.
  void TearDown() override { setFolderFlags(0); }

 protected:
  bool requireRoot() { return geteuid() == 0; }
  // Root's file that every user may write, in folders only root may change: another user
  // rewrites it in place.
  void arrangeInPlace(const std::string& content) {
    // The temporary folder starts with mode 0700. With 0755 on both folders another user can reach
    // the file but cannot create or rename anything beside it, which leaves writing into the file
    // itself.
    chmod(drive.path().c_str(), 0755);
    chmod(windows().c_str(), 0755);
    writeFile(settings(), content);
    chmod(settings().c_str(), 0666);
  }
  bool setFolderFlags(int flags) {
    const int folder = open(windows().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // FS_IOC_SETFLAGS sets the whole set of flags, so 0 clears them. The result is false where the
    // file system or the caller's rights do not allow it.
    const bool set = folder >= 0 && ioctl(folder, FS_IOC_SETFLAGS, &flags) == 0;
    if (folder >= 0) close(folder);
    return set;
  }
};

TEST_F(Safety, AFifoOrASocketInTheFilesPlaceIsRefusedAtOnce) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "socket");
    // mkfifo and bind both fail on an existing path, so the entry of the previous case has to go
    // first.
    fs::remove(settings());
    // Declared outside the branch so that the socket lives until the run is over.
    std::optional<SilentSocket> socket;
    if (fifo) {
      ASSERT_EQ(mkfifo(settings().c_str(), 0644), 0);
    } else {
      socket.emplace(settings());
      ASSERT_TRUE(socket->bound());
    }
    // Opening a FIFO that has no writer can block. Such a run would be killed after 5 seconds and
    // give -1, not the expected 255.
    const Outcome outcome = runPmwarden(locking(), std::nullopt, 5000);
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.out,
              kDots + "\r\nPath/File access error in module PMWARDEN at address 1E5C:00A7\r\n");
  }
}

TEST_F(Safety, RunsAtOnceOnTheInPlacePathNeverTearTheFile) {
  if (!requireRoot()) GTEST_SKIP() << "needs root to act as another user";
  const std::string old = settingsOfAbout20Kilobytes();
  arrangeInPlace(old);
  TempFolder keys;
  // The runs act as another user, who must be able to enter this folder and read the file in it.
  chmod(keys.path().c_str(), 0755);
  writeFile(keys.path() / "ctrl", "\x04");
  chmod((keys.path() / "ctrl").c_str(), 0644);
  for (int round = 0; round < 10; ++round) {
    std::vector<pid_t> children;
    for (int i = 0; i < 40; ++i) {
      Environment environment = locking();
      // Even runs get the key file, which makes them unlock, and odd ones lock: 20 of each compete
      // for the same file.
      if (i % 2 == 0) environment["PMWARDEN_KEYS"] = (keys.path() / "ctrl").string();
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      children.push_back(startPmwarden(environment, null, null, kNobody));
      // The child got its own copies of the descriptor at the fork, so the parent can close its
      // one here.
      close(null);
    }
    // The whole round is reaped before the file is read, so no run can still be writing to it.
    for (const pid_t child : children) EXPECT_EQ(waitFor(child), 0);
    const std::string content = readFile(settings());
    // Which run comes last is open, so both states are right. A cut file, a mixture or a doubled
    // block is not. The next round starts from whatever this one left.
    ASSERT_TRUE(content == old || content == old + kBlock)
        << "round " << round << ": " << content.size() << " bytes";
  }
}

TEST_F(Safety, SigtermAtAnyMomentLeavesTheFileWholeOnTheInPlacePath) {
  if (!requireRoot()) GTEST_SKIP() << "needs root to act as another user";
  const std::string old = settingsOfAbout20Kilobytes();
  arrangeInPlace(old);
  const auto start = std::chrono::steady_clock::now();
  // One undisturbed run measures how long the signal has to find the program at work.
  runPmwarden(locking(), kNobody);
  const auto full = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  std::mt19937 random(20261221);
  // Delays reach one and a half times the measured run, so signals fall before, during and after
  // the write. With a run of 10000 microseconds they spread from 0 to 15000.
  std::uniform_int_distribution<long> delay(0, full.count() * 3 / 2);
  for (int round = 0; round < 150; ++round) {
    // Each round starts unlocked. The rewrite keeps the file's mode of 0666, so arrangeInPlace
    // need not be called again.
    writeFile(settings(), old);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t child = startPmwarden(locking(), null, null, kNobody);
    close(null);
    std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
    // A child that has already ended stays a zombie until waitFor, so its process id cannot belong
    // to another process yet.
    kill(child, SIGTERM);
    // The exit code is not checked, since the run may have finished or died from the signal; what
    // counts is the file.
    waitFor(child);
    const std::string content = readFile(settings());
    ASSERT_TRUE(content == old || content == old + kBlock)
        << "round " << round << ": " << content.size() << " bytes";
  }
}

TEST_F(Safety, TheReplacementKeepsTheAccessListAndTheExtendedAttributes) {
  writeFile(settings(), "[Alpha]\r\n");
  chmod(settings().c_str(), 0640);
  // Owner rw, user nobody r, group r, mask r, others nothing: the group bits (the mask) say r.
  const unsigned char acl[] = {2,    0,    0,    0,    1,    0,    6,    0,    0xFF, 0xFF, 0xFF,
                               0xFF, 2,    0,    4,    0,    0xFE, 0xFF, 0,    0,    4,    0,
                               4,    0,    0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0,    4,    0,    0xFF,
                               0xFF, 0xFF, 0xFF, 0x20, 0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF};
  if (setxattr(settings().c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0 ||
      setxattr(settings().c_str(), "user.pmwarden.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "this file system takes no access lists or user attributes";
  }
  struct stat before {};
  stat(settings().c_str(), &before);
  // Reads the attribute anew at each call, so the same lambda serves before and after the run. A
  // missing attribute becomes a text that shows up in the failure message.
  const auto attribute = [&](const char* name) {
    char value[256];
    const ssize_t size = getxattr(settings().c_str(), name, value, sizeof value);
    return size < 0 ? std::string("(none)") : std::string(value, static_cast<size_t>(size));
  };
  const std::string aclBefore = attribute("system.posix_acl_access");

  const Outcome outcome = runPmwarden(locking());
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
  struct stat after {};
  stat(settings().c_str(), &after);
  // A new inode proves that the file was replaced. Had it been written in place, its attributes
  // would have stayed without any copying and the checks below would prove nothing.
  EXPECT_NE(after.st_ino, before.st_ino) << "the file was not replaced";
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(attribute("system.posix_acl_access"), aclBefore);
  EXPECT_EQ(attribute("user.pmwarden.note"), "kept");
}

// A lock grows the file and an unlock shrinks it; neither may cut it short, through a
// replacement or in place.
TEST_F(Safety, AFileSizeLimitFailsTheRunWithDiskFullOnBothPaths) {
  const std::string unlocked = settingsOfAbout20Kilobytes();
  // An unlock takes away the line with the single space along with the block, so a locked file
  // made this way can come back to exactly the unlocked text.
  const std::string locked = unlocked + " \r\n" + kBlock;
  TempFolder keys;
  chmod(keys.path().c_str(), 0755);
  writeFile(keys.path() / "ctrl", "\x04");
  chmod((keys.path() / "ctrl").c_str(), 0644);
  for (const bool unlock : {false, true})
    for (const bool inPlace : {false, true}) {
      SCOPED_TRACE(std::string(unlock ? "unlock, " : "lock, ") +
                   (inPlace ? "in place" : "replacement"));
      if (inPlace && !requireRoot()) GTEST_SKIP() << "needs root to act as another user";
      const std::string old = unlock ? locked : unlocked;
      if (inPlace) {
        arrangeInPlace(old);
      } else {
        writeFile(settings(), old);
      }
      Environment environment = locking();
      if (unlock) environment["PMWARDEN_KEYS"] = (keys.path() / "ctrl").string();
      const Outcome outcome =
          runWithFileSizeLimit(environment, inPlace ? std::optional(kNobody) : std::nullopt, 8192);
      EXPECT_EQ(outcome.exitCode, 255);
      // The search text stops after the first half of the address, so the second half may differ
      // between the cases.
      EXPECT_NE(outcome.out.find("\r\nDisk full in module PMWARDEN at address 1E5C:"),
                std::string::npos)
          << outcome.out;
      EXPECT_EQ(readFile(settings()), old);
      // A replacement that failed midway must not leave its unfinished file beside the settings.
      EXPECT_EQ(entriesOf(windows()), std::vector<std::string>{"PROGMAN.INI"});
    }
}

TEST_F(Safety, AStackLimitTooSmallForARunIsRaisedOrRefusedNeverACrash) {
  struct Case {
    const char* limit;
    int exitCode;
  };
  // With -S only the soft limit drops, and the run can raise it again up to the hard one. Plain -s
  // lowers both, and the run is expected to refuse with a message.
  for (const Case& c : {Case{"-Ss 16", 0}, Case{"-s 16", 255}}) {
    SCOPED_TRACE(c.limit);
#ifdef PMWARDEN_SANITIZED
    // The sanitizers' own allocator needs more than 16 KiB of stack to start at all.
    if (c.exitCode != 0) continue;
#endif
    writeFile(settings(), "[Alpha]\r\n");
    const Outcome outcome = runUnder(
        {"/bin/sh", "-c", std::string("ulimit ") + c.limit + " && exec \"$0\" \"$@\""}, locking());
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
    } else {
      EXPECT_EQ(outcome.err,
                "pmwarden: the stack's limit (ulimit -s) is 16 KiB, and a run needs at least 128 "
                "KiB\n");
      EXPECT_EQ(readFile(settings()), "[Alpha]\r\n");
    }
  }
}

TEST_F(Safety, AnOutputThatTakesNothingMoreStopsNothing) {
  writeFile(settings(), "[Alpha]\r\n");
  int pipeEnds[2];
  ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK), 0);
  // Full, with a reader that never reads; the run gets it in blocking mode.
  const std::string chunk(4096, 'x');
  // In non-blocking mode write fails once the pipe has no room, which ends the loop; in blocking
  // mode the test itself would hang here.
  while (write(pipeEnds[1], chunk.data(), chunk.size()) > 0) {
  }
  // Clears O_NONBLOCK on the open file description. The child's standard output shares it, so a
  // write there would now wait for a reader.
  fcntl(pipeEnds[1], F_SETFL, 0);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const auto start = std::chrono::steady_clock::now();
  const pid_t run = startPmwarden(locking(), pipeEnds[1], null);
  close(null);
  int status = 0;
  // waitFor would block for as long as the run does, so the test asks with WNOHANG every 20 ms and
  // kills the run after 5 seconds.
  while (waitpid(run, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(5)) {
      kill(run, SIGKILL);
      waitpid(run, &status, 0);
      ADD_FAILURE() << "the run waited for its output";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The read end stays open until the run has ended: closing it earlier would turn the full pipe
  // into a broken one, which is another case.
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
}

TEST_F(Safety, AClosedOutputPipeStopsNothing) {
  writeFile(settings(), "[Alpha]\r\n");
  int pipe[2];
  ASSERT_EQ(pipe2(pipe, O_CLOEXEC), 0);
  // With no reader left, a write raises SIGPIPE, which by default ends the process; waitFor would
  // then return -1.
  close(pipe[0]);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  EXPECT_EQ(waitFor(startPmwarden(locking(), pipe[1], null)), 0);
  close(pipe[1]);
  close(null);
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
}

TEST_F(Safety, AnAppendOnlyFolderGetsTheFileRewrittenInPlace) {
  writeFile(settings(), "[Alpha]\r\n");
  // The flag comes after the file is written. Such a folder still takes new entries but lets none
  // be renamed or removed, so a new file cannot take the old one's place.
  if (!setFolderFlags(FS_APPEND_FL)) GTEST_SKIP() << "cannot make an append-only folder here";
  const Outcome outcome = runPmwarden(locking());
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
  // A temporary file made in this folder could not be removed again, so the single entry shows
  // that none was left behind.
  EXPECT_EQ(entriesOf(windows()), std::vector<std::string>{"PROGMAN.INI"});
}

TEST_F(Safety, AFolderThatCannotBeReadIsRefusedBeforeAnythingChanges) {
  if (!requireRoot()) GTEST_SKIP() << "needs root to act as another user";
  chmod(drive.path().c_str(), 0755);
  writeFile(settings(), "[Alpha]\r\n");
  lchown(windows().c_str(), kNobody, kNobody);
  lchown(settings().c_str(), kNobody, kNobody);
  // Write and enter without read: the user could create files here but cannot list or open the
  // folder for reading. Root passes over these bits, hence the run as another user.
  chmod(windows().c_str(), 0333);
  const Outcome outcome = runPmwarden(locking(), kNobody);
  chmod(windows().c_str(), 0755);
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.out,
            kDots + "\r\nPath/File access error in module PMWARDEN at address 1E5C:00A7\r\n");
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n");
}

TEST_F(Safety, AnXDisplayThatNeverAnswersIsGivenUpInTime) {
  writeFile(settings(), "[Alpha]\r\n");
  fs::create_directories("/tmp/.X11-unix");
  // Takes the first free number from 700 up, to keep clear of displays in use on the machine.
  int number = 700;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
  const SilentSocket display("/tmp/.X11-unix/X" + std::to_string(number));
  ASSERT_TRUE(display.bound());
  Environment environment = locking();
  environment["PMWARDEN_KEYS"] = "auto";
  environment["DISPLAY"] = ":" + std::to_string(number);
  const auto start = std::chrono::steady_clock::now();
  // The limit of 10 seconds is there to end a hang; the bar the run has to meet is the 3 seconds
  // below.
  const Outcome outcome = runPmwarden(environment, std::nullopt, 10'000);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
}

// A disk with less room left than the file: an unlock, which shrinks it, is written into the
// file itself; a lock, which would grow it, fails with Disk full and changes nothing.
TEST_F(Safety, ADiskTooFullForAReplacementTakesAShorterFileInPlace) {
  if (!requireRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  const TempFolder mountPoint;
  if (mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "no tmpfs can be mounted here";
  }
  const fs::path windowsFolder = mountPoint.path() / "WINDOWS";
  fs::create_directories(windowsFolder);
  const std::string unlocked = settingsOfAbout20Kilobytes();
  const std::string locked = unlocked + " \r\n" + std::string(kBlock);
  // Fills the disk up to `left` bytes past what the settings file takes.
  auto fillUpTo = [&](const std::string& settings, size_t left) {
    writeFile(windowsFolder / "PROGMAN.INI", settings);
    fs::remove(mountPoint.path() / "filler");
    const fs::space_info space = fs::space(mountPoint.path());
    writeFile(mountPoint.path() / "filler", std::string(space.available - left, 'f'));
  };
  TempFolder keys;
  writeFile(keys.path() / "ctrl", "\x04");
  Environment environment = locking();
  // The run works on the small disk; the fixture's own drive stays unused.
  environment["PMWARDEN_DRIVE"] = mountPoint.path().string();

  // With 4096 bytes left there is no room for a second file of more than 20000 bytes, so a
  // replacement cannot be written.
  fillUpTo(locked, 4096);
  environment["PMWARDEN_KEYS"] = (keys.path() / "ctrl").string();
  Outcome outcome = runPmwarden(environment);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out << outcome.err;
  EXPECT_EQ(readFile(windowsFolder / "PROGMAN.INI"), unlocked);
  EXPECT_EQ(entriesOf(windowsFolder), std::vector<std::string>{"PROGMAN.INI"});

  // The same room again, this time with the unlocked file and a run that would make it longer.
  fillUpTo(unlocked, 4096);
  environment["PMWARDEN_KEYS"] = "none";
  outcome = runPmwarden(environment);
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_NE(outcome.out.find("Disk full in module PMWARDEN"), std::string::npos) << outcome.out;
  EXPECT_EQ(readFile(windowsFolder / "PROGMAN.INI"), unlocked);
  EXPECT_EQ(entriesOf(windowsFolder), std::vector<std::string>{"PROGMAN.INI"});
  // Must come before mountPoint is destroyed, since a folder with a file system mounted on it
  // cannot be removed. MNT_DETACH works even if something still uses the mount.
  umount2(mountPoint.path().c_str(), MNT_DETACH);
}

// A hostile X server (say, one the kiosk user runs, which a run as root connects to), or a
// slow one: the run goes on, without it where it misbehaves, locks, and costs neither a hang,
// nor a longer window, nor unbounded memory.
class HostileX : public Safety, public ::testing::WithParamInterface<FakeXServer::Behaviour> {};

TEST_P(HostileX, IsGivenUpAndTheRunLocksInTime) {
  writeFile(settings(), "[Alpha]\r\n");
  const FakeXServer server(GetParam());
  ASSERT_TRUE(server.listening());
  Environment environment = locking();
  environment["PMWARDEN_KEYS"] = "auto";
  // The window alone takes 1.5 seconds, so the bound of 4 seconds below leaves 2.5 for whatever
  // the server holds up.
  environment["PMWARDEN_WINDOW_MS"] = "1500";
  environment["DISPLAY"] = server.display();
  const auto start = std::chrono::steady_clock::now();
  // GNU time prints the peak memory, in kilobytes, as the last line on standard error.
  const Outcome outcome = runUnder({"/usr/bin/time", "-f", "%M"}, environment, 20'000);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_LT(took, std::chrono::seconds(4));
  EXPECT_EQ(readFile(settings()), "[Alpha]\r\n" + kBlock);
  // The search starts before the final newline, which would otherwise be found first. For
  // "abc\n5120\n", 9 characters, it starts at index 7 and finds the newline at 3, and stol reads
  // 5120. With a single line nothing is found and the number starts at 0.
  const size_t lastLine = outcome.err.find_last_of('\n', outcome.err.size() - 2);
  const long peakKb =
      std::stol(outcome.err.substr(lastLine == std::string::npos ? 0 : lastLine + 1));
  EXPECT_LT(peakKb, 30'000) << outcome.err;
}

// An authority file with one cookie for every display (the wild family).
void writeCookieFile(const fs::path& path, const std::string& cookie) {
  std::string entry;
  const auto field = [&entry](const std::string& bytes) {
    // Each field is its length in two bytes, high byte first, and then its content: the 16-byte
    // cookie is preceded by 0x00 0x10.
    entry += static_cast<char>(bytes.size() >> 8);
    entry += static_cast<char>(bytes.size() & 0xFF);
    entry += bytes;
  };
  entry += "\xff\xff";  // FamilyWild
  // The order is fixed by the Xauthority format: address, display number, protocol name, data.
  field("");
  field("");
  field("MIT-MAGIC-COOKIE-1");
  field(cookie);
  writeFile(path, entry);
}

// A cookie read with root's rights goes only to a server of root's; one read with the drive
// owner's rights to a server that owner reached.
TEST_F(Safety, ARunAsRootSendsTheXCookieOnlyWhereItsReaderMaySendIt) {
  if (!requireRoot()) GTEST_SKIP() << "needs root: only a run as root checks the server";
  const std::string cookie = "0123456789abcdef";
  TempFolder home;
  chmod(home.path().c_str(), 0755);
  const fs::path cookies = home.path() / "cookies";
  writeCookieFile(cookies, cookie);
  chmod(cookies.c_str(), 0600);
  struct Case {
    const char* name;
    FakeXServer::Where where;
    uid_t serverOwner;
    uid_t driveOwner;  // the cookie file's too
    int clients;
    bool sent;
  };
  // Each row pairs the owner of the server with the owner of the drive and cookie file. In the
  // first the run is expected not to connect at all; in the third it connects but keeps the cookie
  // back.
  const Case cases[] = {
      {"root's cookie, the abstract name only", FakeXServer::Where::AbstractName, 0, 0, 0, false},
      {"root's cookie, root's server", FakeXServer::Where::SocketFile, 0, 0, 1, true},
      {"root's cookie, a user's server", FakeXServer::Where::SocketFile, kNobody, 0, 1, false},
      {"the drive owner's cookie, that owner's server", FakeXServer::Where::SocketFile, kNobody,
       kNobody, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(settings(), "[Alpha]\r\n");
    // All four paths change owner in each case, as the previous case may have left them to someone
    // else. writeFile above does not alter the owner of an existing file.
    for (const fs::path& path : {drive.path(), windows(), settings(), cookies}) {
      ASSERT_EQ(lchown(path.c_str(), c.driveOwner, c.driveOwner), 0);
    }
    // A new server for each case, so the client count and the last authorization come from this
    // run alone.
    const FakeXServer server(FakeXServer::Behaviour::Answers, c.where, c.serverOwner);
    ASSERT_TRUE(server.listening());
    Environment environment = locking();
    environment["PMWARDEN_KEYS"] = "auto";
    environment["DISPLAY"] = server.display();
    environment["XAUTHORITY"] = cookies.string();
    const Outcome outcome = runPmwarden(environment);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(server.clients(), c.clients);
    // The cookie is looked for anywhere in what the client sent, so this compares whether it was
    // found with whether it should have been.
    EXPECT_EQ(server.lastAuthorization().find(cookie) != std::string::npos, c.sent);
  }
}

TEST_F(Safety, ThatNothingCanSeeTheKeyboardIsSaidOnlyWhereNothingIsRead) {
  const FakeXServer server(FakeXServer::Behaviour::Answers);
  ASSERT_TRUE(server.listening());
  struct Case {
    const char* name;
    Environment more;
  };
  // Each case adds a variable that points to a session without a local keyboard, while DISPLAY
  // still names a server that answers. The message would be wrong here.
  const Case cases[] = {
      {"a remote session with a display (ssh -X -T)",
       {{"SSH_CONNECTION", "10.0.0.1 5 10.0.0.2 22"}}},
      {"a Wayland desktop with its X display", {{"WAYLAND_DISPLAY", "wayland-0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(settings(), "[Alpha]\r\n");
    Environment environment = locking();
    environment["PMWARDEN_KEYS"] = "auto";
    environment["DISPLAY"] = server.display();
    // Added last, so a case's own variables win over the common ones.
    for (const auto& [name, value] : c.more) environment[name] = value;
    const Outcome outcome = runPmwarden(environment);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(outcome.err.find("no keyboard can be seen"), std::string::npos) << outcome.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, HostileX,
                         ::testing::Values(FakeXServer::Behaviour::ShortSetup,
                                           FakeXServer::Behaviour::ShortKeymapReply,
                                           FakeXServer::Behaviour::RepliesButNeverReads,
                                           FakeXServer::Behaviour::FloodsEvents,
                                           FakeXServer::Behaviour::AnswersLate,
                                           FakeXServer::Behaviour::StallsThenSaysCtrl),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

}  // namespace
}  // namespace pmwarden::e2e
