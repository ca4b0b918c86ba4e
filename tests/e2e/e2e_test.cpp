// The built program on drive folders of the test's own: bytes on disk, output, exit codes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_binary.h"
#include "support/case_names.h"
#include "support/outcome_cases.h"

namespace pmwarden::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kBlock = testing::restrictionBlockText();
const std::string kGroups =
    "[Settings]\r\nWindow=60 28 565 388 1\r\nSaveSettings=1\r\n\r\n[Groups]\r\n"
    "Group1=C:\\WINDOWS\\MAIN.GRP\r\nGroup2=C:\\WINDOWS\\ACCESSOR.GRP\r\n";

// Where a file stands on disk: what must not change when a run leaves it untouched.
struct Stamp {
  // A replaced file has a new inode and one written in place a new time, so even a rewrite with
  // the same bytes shows.
  ino_t inode;
  timespec modified;
  std::string content;
  bool operator==(const Stamp& o) const {
    return inode == o.inode && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && content == o.content;
  }
};

// Each test gets two temporary folders: one stands for drive C:, the other holds the key file and
// captured output outside it. SetUp makes the WINDOWS folder but no settings file, so a test
// writes its own or leaves it missing.
class Drive : public ::testing::Test {
 public:
  TempFolder drive;
  TempFolder scratch;
  fs::path windows() const { return drive.path() / "WINDOWS"; }
  fs::path settings() const { return windows() / "PROGMAN.INI"; }
  fs::path keys() const { return scratch.path() / "keys"; }

  void SetUp() override {
    fs::create_directories(windows());
    // An empty key file means no key held, and such a run locks; hold(4) makes it unlock.
    writeFile(keys(), "");
  }
  void hold(char shiftState) { writeFile(keys(), std::string(1, shiftState)); }
  Outcome run() { return runPmwarden(environment()); }
  // A window of 0 ms takes no time over the dots. Tests that need another setting change a copy of
  // this map.
  Environment environment() const {
    return {{"PMWARDEN_DRIVE", drive.path().string()},
            {"PMWARDEN_KEYS", keys().string()},
            {"PMWARDEN_WINDOW_MS", "0"}};
  }
  Stamp stamp(const fs::path& path) const {
    struct stat info {};
    stat(path.c_str(), &info);
    return Stamp{info.st_ino, info.st_mtim, readFile(path)};
  }
};

using testing::OutcomeCase;

class Outcomes : public Drive, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(Outcomes, LeaveTheFileInTheRequestedState) {
  const OutcomeCase& c = GetParam();
  writeFile(settings(), c.before);
  hold(static_cast<char>(c.shiftState));
  const Stamp before = stamp(settings());
  const Outcome outcome = run();
  EXPECT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_EQ(outcome.out, kDots);
  // One line for a log: the file and what happened to it.
  EXPECT_EQ(outcome.err.rfind("pmwarden: " + settings().string() + ": ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  if (!c.after) {
    EXPECT_TRUE(stamp(settings()) == before) << "the file was touched";
  } else {
    EXPECT_EQ(readFile(settings()), *c.after);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Outcomes, ::testing::ValuesIn(testing::outcomeCases()),
                         [](const auto& info) { return testing::testNameOf(info.param); });

TEST_F(Drive, RepeatedSwitchingNeitherGrowsNorLosesTheFile) {
  // The added blank line is trimmed before the block is appended, so the locked file is kGroups +
  // kBlock. The unlock drops the three marked lines and then trims the one-space line that led
  // them, which gives kGroups back. The blank line before [Groups] survives, since trimming starts
  // at the end and stops at the first line with text.
  writeFile(settings(), kGroups + "\r\n");
  run();
  const std::string locked = readFile(settings());
  EXPECT_EQ(locked, kGroups + kBlock);
  const Stamp lockedStamp = stamp(settings());
  run();
  EXPECT_TRUE(stamp(settings()) == lockedStamp) << "a second lock touched the file";
  hold(4);
  run();
  EXPECT_EQ(readFile(settings()), kGroups);
  hold(0);
  run();
  EXPECT_EQ(readFile(settings()), locked);
}

TEST_F(Drive, NamesAreFoundWithoutRegardToLetterCase) {
  // SetUp made the folder in capitals; it is still empty, so remove can take it away and leave the
  // lower-case one alone.
  fs::remove(windows());
  fs::create_directories(drive.path() / "windows");
  writeFile(drive.path() / "windows" / "progman.ini", "[A]\r\n");
  EXPECT_EQ(run().exitCode, 0);
  EXPECT_EQ(readFile(drive.path() / "windows" / "progman.ini"), "[A]\r\n" + kBlock);
  EXPECT_FALSE(fs::exists(windows()));
}

struct FailureCase {
  const char* what;
  std::function<void(Drive&)> arrange;
  std::string report;
  // Why, in the line on standard error that names the file ("": no such line, for a failure
  // that is no file request's).
  std::string reason;
};

const std::vector<FailureCase>& failureCases() {
  static const std::vector<FailureCase> cases = {
      {"a folder where the settings file should be",
       [](Drive& d) { fs::create_directories(d.settings()); },
       "Path/File access error in module PMWARDEN at address 1E5C:00A7", "not a regular file"},
      {"a read-only settings file",
       [](Drive& d) {
         // The scan can still read this file, so the run gets as far as opening it for the
         // rewrite. That is why the address differs from the 00A7 of the folder case.
         writeFile(d.settings(), "[A]\r\n");
         fs::permissions(d.settings(), fs::perms::owner_read);
       },
       "Path/File access error in module PMWARDEN at address 1E5C:0187", "the file is read-only"},
      {"a line that cannot fit", [](Drive& d) { writeFile(d.settings(), std::string(29120, 'x')); },
       "Out of string space in module PMWARDEN at address 1E5C:00C1", ""},
  };
  return cases;
}

std::string describe(const FailureCase& c) {
  return c.what;
}
// GoogleTest finds this by argument-dependent lookup and prints a failing case with it instead of
// its raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.what;
}

class Failures : public Drive, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failures, ReportAfterTheDotsAndChangeNothing) {
  const FailureCase& c = GetParam();
  // Has to come before the stamp, which records the arranged file. The folder case has no regular
  // file to stamp, so there the run is checked for not creating one.
  c.arrange(*this);
  const bool hadFile = fs::is_regular_file(settings());
  const Stamp before = hadFile ? stamp(settings()) : Stamp{};
  const Outcome outcome = run();
  EXPECT_EQ(outcome.exitCode, 255);
  // The report follows the complete dots on standard output; the reason goes to standard error
  // alone, and is absent when `reason` is empty.
  EXPECT_EQ(outcome.out, kDots + "\r\n" + c.report + "\r\n");
  EXPECT_EQ(outcome.err,
            c.reason.empty() ? "" : "pmwarden: " + settings().string() + ": " + c.reason + "\n");
  if (hadFile) {
    EXPECT_TRUE(stamp(settings()) == before);
  } else {
    EXPECT_FALSE(fs::is_regular_file(settings())) << "a file was created";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Failures, ::testing::ValuesIn(failureCases()),
                         testing::CaseNames{});

TEST_F(Drive, ADriveWithoutTheSettingsFileIsRefusedBeforeTheDots) {
  const std::string missingFolder =
      "a folder on the way is missing, is not a folder, or links loop";
  const struct {
    const char* what;
    std::function<void(Drive&)> arrange;
    std::string why;  // beyond the missing file
  } cases[] = {
      {"no settings file", [](Drive&) {}, ""},
      {"no WINDOWS folder", [](Drive& d) { fs::remove(d.windows()); }, " (" + missingFolder + ")"},
      {"a file where the WINDOWS folder should be",
       [](Drive& d) {
         fs::remove(d.windows());
         writeFile(d.windows(), "");
       },
       " (" + missingFolder + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // GoogleTest runs SetUp once for the whole test, so each case rebuilds the drive by hand;
    // otherwise a folder removed by one case would be missing in the next.
    fs::remove_all(windows());
    SetUp();
    c.arrange(*this);
    const Outcome outcome = run();
    EXPECT_EQ(outcome.exitCode, 255);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "pmwarden: PMWARDEN_DRIVE is " + drive.path().string() +
                               ", which holds no WINDOWS/PROGMAN.INI in any letter case" + c.why +
                               "; give the folder that stands for drive C: of a Windows 3.x "
                               "installation\n");
    EXPECT_FALSE(fs::is_regular_file(settings())) << "a file was created";
  }
}

TEST_F(Drive, ASettingsFileThatGoesMissingDuringTheDotsIsReportedAfterThem) {
  writeFile(settings(), "[A]\r\n");
  Environment slow = environment();
  // Forty dots over 2000 ms leave about 50 ms each, so the file can go while most dots are still
  // to come.
  slow["PMWARDEN_WINDOW_MS"] = "2000";
  const fs::path out = scratch.path() / "out";
  const fs::path err = scratch.path() / "err";
  const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(outFd, 0);
  ASSERT_GE(errFd, 0);
  const pid_t child = startPmwarden(slow, outFd, errFd);
  // The child writes through its own copies, so the test can close these and read the files by
  // name.
  close(outFd);
  close(errFd);
  // Removed once the first dot is out: the file was there when the run looked for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (readFile(out).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  fs::remove(settings());
  EXPECT_EQ(waitFor(child), 255);
  // All the dots still appear, since the file is opened only after the window; the run's first
  // look for it had succeeded.
  EXPECT_EQ(readFile(out),
            kDots + "\r\nFile not found in module PMWARDEN at address 1E5C:00A7\r\n");
  EXPECT_EQ(readFile(err), "pmwarden: " + settings().string() + ": No such file or directory\n");
  EXPECT_FALSE(fs::exists(settings())) << "a file was created";
}

TEST_F(Drive, WithNoKeyboardToSeeTheRunSaysSoAndLocks) {
  std::error_code noFolder;
  // With the error code given, a missing /dev/input yields an empty loop instead of an exception.
  // An event entry means a real device could be read, and the outcome would then depend on the
  // machine.
  for (const auto& entry : fs::directory_iterator("/dev/input", noFolder)) {
    if (entry.path().filename().string().rfind("event", 0) == 0) {
      GTEST_SKIP() << "this machine has input devices";
    }
  }
  writeFile(settings(), "[A]\r\n");
  Environment noKeys = environment();
  // Without this variable the run looks for a real keyboard; finding none, it says so on standard
  // error and goes on as if no key were held.
  noKeys.erase("PMWARDEN_KEYS");
  const Outcome outcome = runPmwarden(noKeys);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.out, kDots);
  EXPECT_EQ(outcome.err.rfind("pmwarden: no keyboard can be seen here", 0), 0u) << outcome.err;
  EXPECT_EQ(readFile(settings()), "[A]\r\n" + kBlock);
}

struct BadSetting {
  const char* variable;
  const char* value;
};

// The digits must stand alone and reach at most 60000: 60001 is the first value too large, and
// parse stops at the minus, the point, the space or the s. The misspelt name is refused although
// the right one is set beside it. The last two values hold a line feed and escape bytes, which the
// one-line report must not pass on raw.
const BadSetting kBadSettings[] = {
    {"PMWARDEN_DRIVE", ""},
    {"PMWARDEN_DRIVE", "/no/such/drive"},
    {"PMWARDEN_DRIVE", "/etc/hostname"},  // a file
    {"PMWARDEN_DIRVE", "/tmp"},           // a mistyped name
    {"PMWARDEN_KEYS", ""},
    {"PMWARDEN_KEYS", "/no/such/key/file"},
    {"PMWARDEN_KEYS", "/tmp"},       // a folder
    {"PMWARDEN_KEYS", "/dev/null"},  // a device
    {"PMWARDEN_WINDOW_MS", ""},
    {"PMWARDEN_WINDOW_MS", "-1"},
    {"PMWARDEN_WINDOW_MS", "60001"},
    {"PMWARDEN_WINDOW_MS", "1.5"},
    {"PMWARDEN_WINDOW_MS", " 20"},
    {"PMWARDEN_WINDOW_MS", "2s"},
    {"PMWARDEN_WINDOW_MS", "20\nPMWARDEN_DRIVE is fine"},
    {"PMWARDEN_WINDOW_MS", "\x1b[2J\x1b[H20"},  // terminal control
};

std::string describe(const BadSetting& c) {
  return std::string(c.variable) + " " + c.value;
}
void PrintTo(const BadSetting& c, std::ostream* out) {
  *out << c.variable << "=" << testing::shown(c.value);
}

class BadSettings : public Drive, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettings, StopTheRunBeforeTheFirstDotWithOneLineNamingTheVariable) {
  writeFile(settings(), "[A]\r\n");
  const Stamp before = stamp(settings());
  Environment bad = environment();
  // Replaces one good setting, or adds the misspelt one, so whatever is refused is this entry
  // alone.
  bad[GetParam().variable] = GetParam().value;
  const Outcome outcome = runPmwarden(bad);
  EXPECT_EQ(outcome.exitCode, 255);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err.rfind(std::string("pmwarden: ") + GetParam().variable, 0), 0u)
      << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << "escaped: " << outcome.err;
  EXPECT_TRUE(stamp(settings()) == before);
}

INSTANTIATE_TEST_SUITE_P(Values, BadSettings, ::testing::ValuesIn(kBadSettings),
                         testing::CaseNames{});

}  // namespace
}  // namespace pmwarden::e2e
