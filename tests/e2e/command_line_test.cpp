// The command line of the Linux host: help and version that touch nothing, a request forced
// without the window, the status, and arguments refused before anything happens.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/run_binary.h"
#include "support/outcome_cases.h"

namespace pmwarden::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kLocked = "[A]\r\n" + testing::restrictionBlockText();

// Each test starts with a settings file of one unlocked line. The drive, its paths and the
// environment of a run come from LockingDrive; `keys` is a temporary folder of its own, so the key
// file does not lie on the drive under test.
class CommandLine : public ::testing::Test, public LockingDrive {
 public:
  void SetUp() override { writeFile(settings(), "[A]\r\n"); }
  // Holds Ctrl through any window, so a forced request shows that no window ran.
  Environment holdingCtrl() {
    Environment environment = locking();
    // The byte 4 reads as Ctrl held, which asks for an unlock. If a window ran after all, a run
    // with --lock would unlock and the test would see it.
    writeFile(keys.path() / "ctrl", "\x04");
    environment["PMWARDEN_KEYS"] = (keys.path() / "ctrl").string();
    return environment;
  }
  TempFolder keys;
};

TEST_F(CommandLine, HelpAndVersionTouchNothing) {
  const Outcome help = runPmwardenWith({"--help"}, locking());
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("Usage: pmwarden [OPTION]... [DRIVE]\n", 0), 0u) << help.out;
  for (const char* word : {"PMWARDEN_DRIVE", "PMWARDEN_KEYS", "PMWARDEN_WINDOW_MS", "255"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const Outcome version = runPmwardenWith({"--version"}, locking());
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("pmwarden ", 0), 0u) << version.out;
  EXPECT_EQ(readFile(settings()), "[A]\r\n");
}

TEST_F(CommandLine, LockAndUnlockForceTheRequestWithoutTheDots) {
  const Outcome locked = runPmwardenWith({"--lock"}, holdingCtrl());
  EXPECT_EQ(locked.exitCode, 0) << locked.err;
  EXPECT_EQ(locked.out, "changed\n");
  EXPECT_EQ(readFile(settings()), kLocked);
  // The second run needs the locked file the first one left. With nothing held, a window would end
  // in a lock, so the unlock can only come from the argument.
  Environment nothingHeld = locking();
  nothingHeld["PMWARDEN_WINDOW_MS"] = "60000";  // a window would take a minute
  const Outcome unlocked = runPmwardenWith({"--unlock"}, nothingHeld);
  EXPECT_EQ(unlocked.exitCode, 0) << unlocked.err;
  EXPECT_EQ(unlocked.out, "changed\n");
  EXPECT_EQ(readFile(settings()), "[A]\r\n");
}

// The word a script reads instead of the English line, for every outcome of a forced request,
// and --check, which gives the same word and exit code and writes nothing.
TEST_F(CommandLine, LockAndUnlockAnswerWithOneWordAndCheckWritesNothing) {
  // With no CR LF in it the scan takes this text as one line, marker and [A] together, so neither
  // request can rewrite it without losing [A].
  const std::string lineFeeds = "[A]\nNoFileMenu=1\n";
  struct Case {
    std::string before;
    std::vector<std::string> arguments;
    const char* word;
    int exitCode;
    std::string after;  // empty: as before
    const char* told;
  };
  // The exit code says whether the file is in the state asked for: the LF file counts as locked,
  // so --lock ends with 0 and --unlock with 1, though both print kept. With --check the word and
  // code are those of the real run, but `after` is empty because the file stays as it was.
  const Case cases[] = {
      {"[A]\r\n", {"--lock"}, "changed\n", 0, kLocked, ": locked\n"},
      {kLocked, {"--lock"}, "unchanged\n", 0, "", "already locked; nothing changed"},
      {kLocked, {"--unlock"}, "changed\n", 0, "[A]\r\n", ": unlocked\n"},
      {"[A]\r\n", {"--unlock"}, "unchanged\n", 0, "", "was not locked; nothing changed"},
      {lineFeeds, {"--lock"}, "kept\n", 0, "", "LF alone, and a lock would drop the lines"},
      {lineFeeds, {"--unlock"}, "kept\n", 1, "", "LF alone, and an unlock would drop the lines"},
      {"[A]\r\n", {"--lock", "--check"}, "changed\n", 0, "", ": would be locked\n"},
      {kLocked, {"--check", "--unlock"}, "changed\n", 0, "", ": would be unlocked\n"},
      {kLocked, {"--lock", "--check"}, "unchanged\n", 0, "", "nothing would change"},
      {lineFeeds, {"--unlock", "--check"}, "kept\n", 1, "", "would be left as it was"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front() + (c.arguments.size() > 1 ? " " + c.arguments.back() : "") +
                 " on " + c.before);
    // Written anew for each case, so no case depends on the one before; the stat has to follow
    // this write to record the state the run finds.
    writeFile(settings(), c.before);
    struct stat before {};
    ASSERT_EQ(stat(settings().c_str(), &before), 0);
    const Outcome outcome = runPmwardenWith(c.arguments, holdingCtrl());
    EXPECT_EQ(outcome.out, c.word);
    EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
    EXPECT_NE(outcome.err.find(c.told), std::string::npos) << outcome.err;
    EXPECT_EQ(readFile(settings()), c.after.empty() ? c.before : c.after);
    // Equal bytes would hide a rewrite with the same content. A replacement shows as another
    // inode, a write in place as another modification time.
    if (c.after.empty()) {
      struct stat after {};
      ASSERT_EQ(stat(settings().c_str(), &after), 0);
      EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
      EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec) << "written";
    }
  }
  // A failure after the scan and a refusal before it: "failed".
  std::filesystem::remove(settings());
  std::filesystem::create_directories(settings());
  // The folder now standing at the settings path makes the first two fail, with or without
  // --check; the third fails by its drive argument, which does not exist.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--lock"}, {"--unlock", "--check"}, {"--lock", "/nonexistent"}}) {
    SCOPED_TRACE(arguments.back());
    const Outcome failed = runPmwardenWith(arguments, locking());
    EXPECT_EQ(failed.exitCode, 255);
    EXPECT_EQ(failed.out, "failed\n");
  }
}

// The exit code works as a shell condition: 0 for locked, 1 for unlocked, and 255 when there is no
// answer, so a script can tell a failure from unlocked. Ctrl held in the first run has no effect
// on the answer.
TEST_F(CommandLine, StatusSaysWhetherTheFileIsLockedAndChangesNothing) {
  const Outcome unlocked = runPmwardenWith({"--status"}, holdingCtrl());
  EXPECT_EQ(unlocked.exitCode, 1);
  EXPECT_EQ(unlocked.out, "unlocked\n");
  writeFile(settings(), kLocked);
  const Outcome locked = runPmwardenWith({"--status"}, locking());
  EXPECT_EQ(locked.exitCode, 0);
  EXPECT_EQ(locked.out, "locked\n");
  EXPECT_EQ(readFile(settings()), kLocked);
  std::filesystem::remove(settings());
  std::filesystem::create_directories(settings());
  // A failure of a script's run: nothing on standard output, the report and the path on
  // standard error.
  const Outcome failed = runPmwardenWith({"--status"}, locking());
  EXPECT_EQ(failed.exitCode, 255);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err,
            "Path/File access error in module PMWARDEN at address 1E5C:00A7\npmwarden: " +
                settings().string() + ": not a regular file\n");
}

TEST_F(CommandLine, OptionsAreNamedAsGivenAndHelpFitsAnEightyColumnScreen) {
  EXPECT_NE(runPmwardenWith({"--status=1"}, locking()).err.find("--status takes no value"),
            std::string::npos);
  const Outcome help = runPmwardenWith({"-h"}, locking());
  EXPECT_EQ(help.exitCode, 0);
  // Walks from one line feed to the next; end - at is the line's length without it, so the longest
  // line allowed has 79 characters.
  for (size_t at = 0, end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
    EXPECT_LT(end - at, 80u) << help.out.substr(at, end - at);
  }
  for (const char* word : {"-h, --help", "-V, --version", "Exit codes:", "  2 "}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const Outcome version = runPmwardenWith({"-V"}, locking());
  EXPECT_NE(version.out.find("\nThere is NO WARRANTY"), std::string::npos) << version.out;
}

TEST_F(CommandLine, AnyOtherArgumentIsRefusedBeforeAnythingHappens) {
  // Among these are two requests at once, a second drive, a value for an option that takes none,
  // and --check without a request to check. --help does not excuse an unknown option beside it.
  // --lo, --unl and --dr are beginnings of real options, which getopt_long would complete by
  // default where only one option fits.
  const std::vector<std::vector<std::string>> refused = {{"unlock", "more"},
                                                         {"--frobnicate"},
                                                         {"-x"},
                                                         {"--lock", "--unlock"},
                                                         {"--status", "a", "b"},
                                                         {"--lock=yes"},
                                                         {"--help", "--bogus"},
                                                         {"--check"},
                                                         {"--status", "--check"},
                                                         {"--lo"},
                                                         {"--unl"},
                                                         {"--dr=C"},
                                                         {"--dr", "C"},
                                                         {"--verb"}};
  for (const auto& arguments : refused) {
    SCOPED_TRACE(arguments.front());
    const Outcome outcome = runPmwardenWith(arguments, locking());
    EXPECT_EQ(outcome.exitCode, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.rfind("pmwarden: ", 0), 0u) << outcome.err;
    // The first line feed being the last character means exactly one line. On an empty text both
    // sides would be npos and agree, so the prefix check above is needed too.
    EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
    EXPECT_EQ(readFile(settings()), "[A]\r\n");
  }
  EXPECT_NE(runPmwardenWith({"-xy"}, locking()).err.find("unknown option -x;"), std::string::npos)
      << "a short option is named as given";
  EXPECT_NE(runPmwardenWith({"--dr=C"}, locking()).err.find("unknown option --dr;"),
            std::string::npos)
      << "an abbreviation is no option";
}

TEST_F(CommandLine, TheDriveMayBeGivenAsTheArgumentOrWithDrive) {
  Environment elsewhere = locking();
  elsewhere["PMWARDEN_DRIVE"] = "/nonexistent";  // the argument comes first
  const std::string folder = drive.path().string();
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"--lock", folder},
                                                    {"--lock", "--drive", folder},
                                                    {"--lock", "--drive=" + folder}}) {
    SCOPED_TRACE(arguments.back());
    // Without this the lock from the round before would already satisfy the check below.
    writeFile(settings(), "[A]\r\n");
    const Outcome outcome = runPmwardenWith(arguments, elsewhere);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(readFile(settings()), kLocked);
  }
  const Outcome missing = runPmwardenWith({"--lock", "/nonexistent"}, locking());
  EXPECT_EQ(missing.exitCode, 255);
  EXPECT_EQ(missing.err.rfind("pmwarden: the drive is /nonexistent, which is not a folder", 0), 0u)
      << missing.err;
  EXPECT_NE(runPmwardenWith({"--drive"}, locking()).err.find("--drive takes a folder"),
            std::string::npos);
  // Neither the argument nor PMWARDEN_DRIVE: refused before anything is read.
  const Outcome none = runPmwardenWith({}, {{"PMWARDEN_KEYS", "none"}});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("no drive given"), std::string::npos) << none.err;
  // The WINDOWS folder given for the drive, in any letter case: refused before the dots.
  const Outcome windows =
      runPmwardenWith({"--lock", (drive.path() / "WINDOWS").string()}, locking());
  EXPECT_EQ(windows.exitCode, 255);
  EXPECT_NE(windows.err.find("looks like the WINDOWS folder itself; give the folder above it"),
            std::string::npos)
      << windows.err;
  EXPECT_EQ(readFile(settings()), kLocked);
}

TEST_F(CommandLine, EveryNormalEndLeavesALineForALogUnlessQuiet) {
  const Outcome told = runPmwardenWith({"--lock"}, locking());
  EXPECT_EQ(told.err, "pmwarden: " + settings().string() + ": locked\n");
  // Needs the file locked by the run above. --quiet silences the line but not the change, as the
  // last check shows.
  const Outcome quiet = runPmwardenWith({"--unlock", "--quiet"}, locking());
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(readFile(settings()), "[A]\r\n");
}

// A name on the way that holds the line's own words: the path is quoted, so the line still
// reads as one path and one outcome.
TEST_F(CommandLine, TheLinesPathIsQuotedSoNoNameCanForgeItsWords) {
  // A folder whose name ends in the words of a report. The link below passes through it and back
  // with .., which resolves only because the folder exists, and so reaches it's.ini.
  const fs::path forged = drive.path() / "WINDOWS" / "PROGMAN.INI: unlocked";
  fs::create_directories(forged);
  writeFile(drive.path() / "WINDOWS" / "it's.ini", "[A]\r\n");
  fs::remove(settings());
  fs::create_symlink("PROGMAN.INI: unlocked/../it's.ini", settings());
  const Outcome told = runPmwardenWith({"--lock"}, locking());
  EXPECT_EQ(told.exitCode, 0) << told.err;
  const std::string windows = (drive.path() / "WINDOWS").string();
  // The path is quoted as a shell would take it: the apostrophe in it's becomes '\'', which closes
  // the quotes, adds an escaped apostrophe and opens them again. The folder's misleading words
  // stay inside the quotes and the real outcome follows outside.
  EXPECT_EQ(told.err,
            "pmwarden: '" + windows + "/PROGMAN.INI: unlocked/../it'\\''s.ini': locked\n");
}

TEST_F(CommandLine, AnUnlockThatMustLeaveTheFileLockedSaysSoByItsExitCode) {
  // One line to the scan, as it has no CR LF: dropping it for its markers would take Window=1
  // along. The file therefore stays locked, which is what --lock wants and --unlock does not,
  // hence 0 and 1.
  const std::string lfOnly = "[Settings]\nWindow=1\n[restrictions]\nNoFileMenu=1\n";
  writeFile(settings(), lfOnly);
  EXPECT_EQ(runPmwardenWith({"--unlock"}, locking()).exitCode, 1);
  EXPECT_EQ(readFile(settings()), lfOnly);
  EXPECT_EQ(runPmwardenWith({"--lock"}, locking()).exitCode, 0) << "it is locked";
}

}  // namespace
}  // namespace pmwarden::e2e
