// The POSIX host: how its error codes and folders become what the channel understands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "driver/sampling_window.h"
#include "platform/posix/errno_status.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/keyboard_sources.h"
#include "platform/posix/poll_clock.h"
#include "platform/posix/posix_files.h"
#include "platform/posix/user_database.h"
#include "support/fake_platform.h"

namespace pmwarden {
namespace {

namespace fs = std::filesystem;

TEST(UserDatabase, OnlyTheFilesAndSystemdCountAsLocalAccounts) {
  // A line counts as local only if its sources are files and systemd; one foreign source is enough
  // to refuse it. The bracketed action is not a source: "files [SUCCESS=merge] systemd" passes and
  // the same line ending in ldap does not. The space or tab after the colon makes no difference.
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

TEST(ErrnoStatus, MapsEveryHostErrorOntoARefusalOrDeviceFailure) {
  // Every host error the program knows, and two it does not.
  const std::pair<int, FileStatus> rows[] = {
      {ENOENT, FileStatus::FileNotFound},
      {ENOTDIR, FileStatus::PathNotFound},
      {ENAMETOOLONG, FileStatus::PathNotFound},
      {ELOOP, FileStatus::PathNotFound},
      {EMFILE, FileStatus::NoFreeHandle},
      {ENFILE, FileStatus::NoFreeHandle},
      {EACCES, FileStatus::AccessDenied},
      {EPERM, FileStatus::AccessDenied},
      {EISDIR, FileStatus::AccessDenied},
      {EBADF, FileStatus::AccessDenied},
      {ETXTBSY, FileStatus::SharingViolation},
      {EBUSY, FileStatus::SharingViolation},
      {EROFS, FileStatus::WriteProtected},
      {ENXIO, FileStatus::UnknownUnit},
      {ENODEV, FileStatus::UnknownUnit},
      {ENOMEDIUM, FileStatus::DriveNotReady},
      {EMEDIUMTYPE, FileStatus::UnknownMedia},
      {EIO, FileStatus::DeviceError},
      {ENOSPC, FileStatus::NoSpace},
      {EDQUOT, FileStatus::NoSpace},
      {EFBIG, FileStatus::NoSpace},
      {EINVAL, FileStatus::Other},
      {EAGAIN, FileStatus::Other},
  };
  // The error number goes into the message because the loop runs on past a failing row, and the
  // status alone would not tell which row it was: five rows share NoSpace or PathNotFound between
  // them, four share AccessDenied.
  for (const auto& [error, status] : rows) EXPECT_EQ(statusFromErrno(error), status) << error;
}

// Each test gets a folder of its own that stands in for drive C. Its name joins the process id and
// the test's name, so tests running side by side never work in the same tree.
class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("pmwarden-path-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that ended before TearDown may have left a folder of this
    // very name; its files would change what the lookups find.
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }
  // Builds the file system anew for each call, so a test may change the folder between two calls.
  // The status stays in the fixture for the test to look at, since a failure returns just an empty
  // string.
  std::string resolve(const char* name) {
    PosixFileSystem files(root.string());
    std::string path;
    status = files.hostPath(name, path);
    // Cuts the root off the front, which keeps the expected values free of the temporary folder:
    // with the root /tmp/x, the path /tmp/x/windows/Progman.Ini comes back as
    // /windows/Progman.Ini.
    return status == FileStatus::Ok ? path.substr(root.string().size()) : std::string();
  }
  fs::path root;
  FileStatus status = FileStatus::Ok;
};

TEST_F(HostPathTest, FindsNamesWithoutRegardToLetterCase) {
  fs::create_directories(root / "windows");
  // The unnamed stream creates an empty file and closes it at the end of the statement, before the
  // lookup begins.
  std::ofstream(root / "windows" / "Progman.Ini");
  EXPECT_EQ(resolve("C:\\WINDOWS\\PROGMAN.INI"), "/windows/Progman.Ini");
  EXPECT_EQ(status, FileStatus::Ok);
}

TEST_F(HostPathTest, PrefersTheUpperCaseNameThenTheFirstInByteOrder) {
  fs::create_directories(root / "Windows");
  fs::create_directories(root / "wINDOWS");
  // 'W' (0x57) sorts before 'w' (0x77), so Windows wins over wINDOWS. The file itself does not
  // exist, yet the lookup succeeds and keeps the name as it was asked for: only a missing folder
  // is an error here. The test needs a file system that tells letter case apart, or the folders
  // would be one.
  EXPECT_EQ(resolve("C:\\WINDOWS\\PROGMAN.INI"), "/Windows/PROGMAN.INI");
  fs::create_directories(root / "WINDOWS");
  EXPECT_EQ(resolve("C:\\WINDOWS\\PROGMAN.INI"), "/WINDOWS/PROGMAN.INI");
}

TEST_F(HostPathTest, AMissingFolderOrAFileInItsPlaceIsPathNotFound) {
  resolve("C:\\WINDOWS\\PROGMAN.INI");
  EXPECT_EQ(status, FileStatus::PathNotFound);
  // A plain file now has the folder's name. The name is found this time, but nothing can lie
  // beneath it, and the result has to be the same as for a missing folder.
  std::ofstream(root / "WINDOWS");
  resolve("C:\\WINDOWS\\PROGMAN.INI");
  EXPECT_EQ(status, FileStatus::PathNotFound);
}

TEST_F(HostPathTest, AFolderOrADeviceWhereTheFileShouldBeIsRefused) {
  fs::create_directories(root / "WINDOWS" / "PROGMAN.INI");
  PosixFileSystem files(root.string());
  // POSIX lets a folder be opened for reading, so this refusal cannot come from open() failing;
  // the kind of the file has to be looked at. Opening it for writing fails with EISDIR on the
  // host.
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read).status,
            FileStatus::AccessDenied);
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Write).status,
            FileStatus::AccessDenied);
  // remove() takes away a folder only when it is empty, as this one is, and frees the name for the
  // link.
  fs::remove(root / "WINDOWS" / "PROGMAN.INI");
  // Anyone may read /dev/zero and it never ends, so a scan of it would not reach an end of file.
  // The link is followed and its target refused for not being a regular file.
  fs::create_symlink("/dev/zero", root / "WINDOWS" / "PROGMAN.INI");
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read).status,
            FileStatus::AccessDenied);
}

TEST_F(HostPathTest, AFileWithoutWriteBitsIsReadOnlyForEveryone) {
  fs::create_directories(root / "WINDOWS");
  std::ofstream(root / "WINDOWS" / "PROGMAN.INI") << "x";
  // Replaces the whole mode, so no write bit is left for anyone. The superuser could still open
  // such a file for writing, so the test passes for that user too only if the mode bits are
  // consulted and not just the result of open().
  fs::permissions(root / "WINDOWS" / "PROGMAN.INI", fs::perms::owner_read | fs::perms::group_read);
  PosixFileSystem files(root.string());
  EXPECT_EQ(files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Write).status,
            FileStatus::AccessDenied);
  const FileResult opened = files.openExisting("C:\\WINDOWS\\PROGMAN.INI", Access::Read);
  EXPECT_EQ(opened.status, FileStatus::Ok);
  // A successful open hands the handle to the caller, who has to close it.
  files.close(opened.value);
}

TEST_F(HostPathTest, OnlyDriveCExistsAndOnlyWhileItsFolderDoes) {
  PosixFileSystem files(root.string());
  EXPECT_EQ(files.checkDrive('C'), FileStatus::Ok);
  EXPECT_EQ(files.checkDrive('D'), FileStatus::UnknownUnit);
  // The letter is right but the folder behind it is not there, which reads as a drive that does
  // not exist and not as a missing path.
  PosixFileSystem missing((root / "nothing").string());
  EXPECT_EQ(missing.checkDrive('C'), FileStatus::UnknownUnit);
}

TEST(HostSettings, DefaultsAndAcceptedValues) {
  // The variables may be set in the shell that starts the tests, and the defaults show only when
  // they are absent.
  unsetenv("PMWARDEN_DRIVE");
  unsetenv("PMWARDEN_KEYS");
  unsetenv("PMWARDEN_WINDOW_MS");
  HostSettings settings;
  std::string problem;
  ASSERT_TRUE(readHostSettings(settings, problem));
  EXPECT_EQ(settings.driveRoot, "/");
  EXPECT_EQ(settings.keySource, HostSettings::KeySource::Auto);
  EXPECT_EQ(settings.windowMs, 2000u);

  // The limit is on the value and not on the number of digits: ten digits with leading zeros are
  // still 1000.
  const std::pair<const char*, uint32_t> windows[] = {
      {"0", 0}, {"00", 0}, {"60000", 60000}, {"060000", 60000}, {"0000001000", 1000}};
  for (const auto& [text, ms] : windows) {
    setenv("PMWARDEN_WINDOW_MS", text, 1);
    ASSERT_TRUE(readHostSettings(settings, problem)) << text;
    EXPECT_EQ(settings.windowMs, ms);
  }
  // 60001 is the first value past the limit. The twenty nines do not fit in 64 bits, so a reader
  // that let the number wrap could take them for something in range. Signs and exponents are
  // refused even where the value would fit.
  for (const char* bad : {"60001", "99999", "99999999999999999999", "-0", "+5", "1e3", ""}) {
    setenv("PMWARDEN_WINDOW_MS", bad, 1);
    EXPECT_FALSE(readHostSettings(settings, problem)) << bad;
  }
  // The environment belongs to the whole process: a refused value left behind would make the reads
  // below fail as well.
  unsetenv("PMWARDEN_WINDOW_MS");
  setenv("PMWARDEN_KEYS", "none", 1);
  ASSERT_TRUE(readHostSettings(settings, problem));
  EXPECT_EQ(settings.keySource, HostSettings::KeySource::None);
  setenv("PMWARDEN_KEYS", "/tmp/keys", 1);
  ASSERT_TRUE(readHostSettings(settings, problem));
  EXPECT_EQ(settings.keySource, HostSettings::KeySource::KeyFile);
  EXPECT_EQ(settings.keyFile, "/tmp/keys");
  unsetenv("PMWARDEN_KEYS");
}

TEST(KeyboardSources, TheConsoleShiftStateMapsOntoCtrlAndAlt) {
  // Bits of the console's state: 0 Shift, 1 AltGr, 2 Ctrl, 3 Alt, 4/5 left and right Shift,
  // 6/7 left and right Ctrl.
  const std::pair<uint8_t, uint8_t> rows[] = {
      {0x00, 0},
      {0x01, 0},
      {0x30, 0},
      {0x04, shift_state::kCtrl},
      {0x40, shift_state::kCtrl},
      {0x80, shift_state::kCtrl},
      {0x08, shift_state::kAlt},
      {0x02, shift_state::kAlt},
      {0x0C, shift_state::kCtrl | shift_state::kAlt},
  };
  // The cast makes a failure print the state as a number; a uint8_t would be streamed as a
  // character.
  for (const auto& [console, expected] : rows) {
    EXPECT_EQ(shiftStateFromConsole(console), expected) << int(console);
  }
}

TEST(KeyboardSources, InputDeviceKeyBitsMapOntoCtrlAndAlt) {
  // Key codes: 29 left Ctrl, 97 right Ctrl, 56 left Alt, 100 right Alt (AltGr), 42 left Shift.
  const std::pair<std::vector<unsigned>, uint8_t> rows[] = {
      {{}, 0},
      {{42, 54, 58}, 0},
      {{29}, shift_state::kCtrl},
      {{97}, shift_state::kCtrl},
      {{56}, shift_state::kAlt},
      {{100}, shift_state::kAlt},
      {{29, 100}, shift_state::kCtrl | shift_state::kAlt},
  };
  for (const auto& [keys, expected] : rows) {
    // One bit for each key code, 96 * 8 = 768 of them, with the lowest code in the lowest bit of
    // the first byte.
    uint8_t bits[96] = {};
    // Key 100 sets bit 4 of byte 12, since 100 = 12 * 8 + 4.
    for (unsigned key : keys) bits[key / 8] |= static_cast<uint8_t>(1u << (key % 8));
    EXPECT_EQ(shiftStateFromKeyBits(bits, sizeof bits), expected);
  }
  // The map ends with key 31. Keys 56, 97 and 100 would be in bytes 7 and 12, outside the array,
  // so the size has to be checked before each lookup.
  const uint8_t shortMap[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(shiftStateFromKeyBits(shortMap, sizeof shortMap), shift_state::kCtrl)
      << "key 29 is in the fourth byte; 56 and above are beyond this map";
}

TEST(KeyboardSources, AnXKeymapMapsTheModifierKeyCodes) {
  // The first group holds the codes that mean Ctrl, the second those that mean Alt. They come from
  // the keymap in use, so they differ from the input device codes above.
  const ModifierKeycodes codes{{37, 105}, {64, 108, 92}};
  const std::pair<std::vector<unsigned>, uint8_t> rows[] = {
      {{}, 0},
      {{50, 62, 66}, 0},
      {{37}, shift_state::kCtrl},
      {{105}, shift_state::kCtrl},
      {{64}, shift_state::kAlt},
      {{92}, shift_state::kAlt},
      {{105, 108}, shift_state::kCtrl | shift_state::kAlt},
  };
  for (const auto& [keys, expected] : rows) {
    uint8_t keymap[32] = {};
    for (unsigned key : keys) keymap[key / 8] |= static_cast<uint8_t>(1u << (key % 8));
    EXPECT_EQ(shiftStateFromKeymap(keymap, codes), expected);
  }
  const ModifierKeycodes unmapped{{0, 0}, {0, 0, 0}};
  // With every bit set, bit 0 of the first byte is set too, and looking up code 0 without a check
  // would report both Ctrl and Alt.
  uint8_t all[32];
  std::fill(std::begin(all), std::end(all), 0xFF);
  EXPECT_EQ(shiftStateFromKeymap(all, unmapped), 0) << "key code 0 stands for no such key";
}

// Ctrl held on a source for 20 ms of the monotonic clock, from `fromNs` on.
class BriefPress final : public ShiftSource {
 public:
  explicit BriefPress(int64_t fromNs) : fromNs_(fromNs) {}
  uint8_t read() override {
    // The clock is read once, so both comparisons judge the same instant. The end is exclusive: 20
    // ms after the start the key is up again.
    const int64_t now = monotonicNs();
    return now >= fromNs_ && now < fromNs_ + 20'000'000 ? shift_state::kCtrl : 0;
  }

 private:
  int64_t fromNs_;
};

TEST(KeyboardSources, AKeyHeldFor20MillisecondsAnywhereInThePacedWindowIsSeen) {
  // Near the start, in the middle and near the end of the 200 ms window. A press lasts a tenth of
  // the window, so a gap of more than 20 ms between two reads could miss it.
  for (const int64_t atMs : {5, 97, 181}) {
    std::vector<std::unique_ptr<ShiftSource>> sources;
    sources.push_back(std::make_unique<BriefPress>(monotonicNs() + atMs * 1'000'000));
    AutoKeyboard keyboard(std::move(sources));
    PacedPollClock clock(200);
    std::vector<std::string> events;
    // Within pmwarden this names pmwarden::testing, the fakes; GoogleTest's own namespace needs
    // the leading colons.
    testing::FakeConsole console(events);
    RunState state;
    runSamplingWindow(state, WindowDevices{keyboard, clock, console});
    // The key is up again long before the window ends in the first two cases, so the request has
    // to be kept once it was made and not taken from the last read.
    EXPECT_EQ(state.lockRequest, LockRequest::Unlock) << "held at " << atMs << " ms";
  }
}

TEST(KeyboardSources, TheRealConsoleAndInputDevicesAnswerWhereThereAreAny) {
  const auto console = openConsoleSource();
  const auto devices = openInputDeviceSource();
  // Either source may be absent by itself, so the test is skipped only when both are, and each is
  // read below only if it was opened.
  if (!console && !devices) {
    GTEST_SKIP() << "this machine shows no virtual console and no readable input device";
  }
  // Nobody holds a key during the tests.
  if (console) {
    EXPECT_EQ(console->read(), 0);
  }
  if (devices) {
    EXPECT_EQ(devices->read(), 0);
  }
}

}  // namespace
}  // namespace pmwarden
