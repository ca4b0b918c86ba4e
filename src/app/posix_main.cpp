// pmwarden on a POSIX host: drive C: is a folder; the shift state comes from the machine's
// keyboards or from a key file; the command line may force the request or only ask.
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "channel/text_channel.h"
#include "frame/frame.h"
#include "platform/posix/files/posix_files.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/keyboard/key_file_keyboard.h"
#include "platform/posix/keyboard/keyboard_sources.h"
#include "platform/posix/keyboard/poll_clock.h"
#include "platform/posix/keyboard/x11_source.h"
#include "platform/posix/output.h"
#include "platform/posix/run_start.h"
#include "platform/posix/stall_guard.h"
#include "platform/posix/terminal/posix_process.h"
#include "platform/posix/terminal/standard_streams.h"
#include "settings/settings_file.h"

namespace {

using namespace pmwarden;

constexpr uint8_t kRefusal = 255;
constexpr uint8_t kUsageError = 2;

constexpr char kUsage[] =
    "Usage: pmwarden [OPTION]... [DRIVE]\n"
    "Locks or unlocks the Program Manager of Windows 3.x: rewrites the file\n"
    "DRIVE/WINDOWS/PROGMAN.INI, where DRIVE is the folder that stands for drive C:\n"
    "(else $PMWARDEN_DRIVE). Without an option, 40 dots are written\n"
    "while the Ctrl and Alt keys are watched: holding either unlocks, doing nothing\n"
    "locks.\n"
    "\n"
    "      --lock     lock at once, without the dots\n"
    "      --unlock   unlock at once, without the dots\n"
    "      --status   print locked or unlocked, and change nothing\n"
    "      --check    with --lock or --unlock: say what it would do, and change\n"
    "                 nothing\n"
    "  -h, --help     show this and end\n"
    "  -V, --version  show the version and end\n"
    "  -v, --verbose  say before the dots what unlocks\n"
    "  -q, --quiet    no line on what happened at the end\n"
    "      --drive=DRIVE\n"
    "                 the folder that stands for drive C:, as the argument DRIVE\n"
    "      --syslog   write each run that changes the file or fails to the system\n"
    "                 log too (always so for a run as root)\n"
    "With --lock, --unlock or --status nothing waits for a key, and a failure is\n"
    "told on standard error. With --lock or --unlock one word on standard output\n"
    "says what happened (or, with --check, would): changed, unchanged, kept (left\n"
    "as it was for its LF line ends) or failed.\n"
    "\n"
    "Settings (environment):\n"
    "  PMWARDEN_DRIVE      the folder that stands for drive C:, without DRIVE\n"
    "  PMWARDEN_KEYS       auto (default), none, or a file of a shift-state byte\n"
    "  PMWARDEN_WINDOW_MS  how long the dots take, 0 to 60000 ms (default 2000)\n"
    "\n"
    "Exit codes:\n"
    "  0    a normal end; for --status: locked\n"
    "  1    --status: not locked; --unlock: the file had to stay locked (its lines\n"
    "       end in LF alone)\n"
    "  2    a bad option or argument\n"
    "  255  a failed run or a bad setting\n";

constexpr char kVersion[] = "pmwarden " PMWARDEN_VERSION
                            "\n"
                            "Copyright (c) 2026 the pmwarden developers\n"
                            "License MIT: <https://opensource.org/licenses/MIT>\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n";

enum class Mode { Window, Lock, Unlock, Status, Help, Version };

struct CommandLine {
  Mode mode = Mode::Window;
  bool verbose = false;              // the line before the dots says what unlocks
  bool quiet = false;                // no line on the outcome
  bool systemLog = false;            // changes and failures go to the system log too
  bool checkOnly = false;            // --lock or --unlock says what it would do, and does not
  std::optional<std::string> drive;  // given as the argument: before PMWARDEN_DRIVE
};

// Whether a refusal goes to the system log too, and whether it answers with the word "failed"
// on standard output: set once the command line is known.
bool refusalsToTheSystemLog = false;
bool refusalsAnswerWithAWord = false;

// Ends a run that never reached its window; nothing is open for writing yet. (The process may
// have taken another user's rights already, so it ends as every run does, without the
// handlers of a normal exit.) Where the command line asks, "failed" goes to standard output
// and the refusal to the system log (for an empty `problem`, the line told already).
[[noreturn]] void refuse(const std::string& problem, uint8_t code = kRefusal) {
  if (!problem.empty()) tellUser(problem);
  if (refusalsAnswerWithAWord) writeOut(STDOUT_FILENO, kFailedWord, std::strlen(kFailedWord));
  if (refusalsToTheSystemLog) writeSystemLog("refused: " + lastToldLine());
  _exit(code);
}

// A long option as given ("--name=value" or "--name"), without its value.
std::string longOptionName(const char* given) {
  const std::string whole = given;
  return whole.substr(0, whole.find('='));
}

// What the arguments ask for; nothing with a one-line problem for anything else.
std::optional<CommandLine> commandLineOf(int argc, char** argv, std::string& problem) {
  static const option kOptions[] = {
      {"lock", no_argument, nullptr, 'l'},
      {"unlock", no_argument, nullptr, 'u'},
      {"status", no_argument, nullptr, 's'},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, 'V'},
      {"verbose", no_argument, nullptr, 'v'},
      {"quiet", no_argument, nullptr, 'q'},
      {"drive", required_argument, nullptr, 'd'},
      {"syslog", no_argument, nullptr, 'L'},
      {"check", no_argument, nullptr, 'c'},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  std::optional<Mode> mode;
  bool help = false;
  bool version = false;
  bool verbose = false;
  bool quiet = false;
  bool systemLog = false;
  bool checkOnly = false;
  std::optional<std::string> drive;
  // `at` is the argument getopt_long() takes a long option from: nothing is permuted ("+").
  for (int option, index, at;
       at = optind, index = -1,
       (option = getopt_long(argc, argv, "+:hVvq", kOptions, &index)) != -1;) {
    // getopt_long() takes any unambiguous abbreviation; only the whole name is an option here.
    if (index >= 0 && longOptionName(argv[at]) != std::string("--") + kOptions[index].name) {
      problem = "unknown option " + printable(longOptionName(argv[at])) + "; see pmwarden --help";
      return std::nullopt;
    }
    Mode chosen = Mode::Window;
    switch (option) {
      case 'l':
        chosen = Mode::Lock;
        break;
      case 'u':
        chosen = Mode::Unlock;
        break;
      case 's':
        chosen = Mode::Status;
        break;
      case 'h':
        help = true;
        continue;
      case 'V':
        version = true;
        continue;
      case 'v':
        verbose = true;
        continue;
      case 'q':
        quiet = true;
        continue;
      case 'd':
        drive = optarg;
        continue;
      case 'L':
        systemLog = true;
        continue;
      case 'c':
        checkOnly = true;
        continue;
      case ':':  // --drive without its folder
        problem = printable(argv[optind - 1]) + " takes a folder; see pmwarden --help";
        return std::nullopt;
      default: {
        // A long option is named by the argument it came in (a value it does not take
        // included); a short one by optopt.
        const std::string given = argv[optind - 1];
        if (given.rfind("--", 0) == 0 && given.find('=') != std::string::npos && optopt != 0) {
          problem =
              printable(given.substr(0, given.find('='))) + " takes no value; see pmwarden --help";
        } else {
          const std::string named =
              given.rfind("--", 0) == 0 ? given : std::string("-") + static_cast<char>(optopt);
          problem = "unknown option " + printable(named) + "; see pmwarden --help";
        }
        return std::nullopt;
      }
    }
    if (mode && *mode != chosen) {
      problem = "--lock, --unlock and --status exclude each other; see pmwarden --help";
      return std::nullopt;
    }
    mode = chosen;
  }
  if (optind < argc && !drive) drive = argv[optind++];
  if (optind < argc) {
    problem = "unexpected argument \"" + printable(argv[optind]) + "\"; see pmwarden --help";
    return std::nullopt;
  }
  if (help) return CommandLine{Mode::Help, false, false, false, false, std::nullopt};
  if (version) return CommandLine{Mode::Version, false, false, false, false, std::nullopt};
  if (checkOnly && mode != Mode::Lock && mode != Mode::Unlock) {
    problem = "--check goes with --lock or --unlock; see pmwarden --help";
    return std::nullopt;
  }
  return CommandLine{mode.value_or(Mode::Window), verbose, quiet, systemLog, checkOnly, drive};
}

// Before the dots: that nothing can see the keyboard, which the person who set the run up
// must know; with `verbose`, what unlocks. (Whoever watches the screen, a kiosk's visitor
// say, must not learn that by default: the original shows only the dots.)
void tellWhatUnlocks(KeySight sight, bool verbose) {
  switch (sight) {
    case KeySight::Modifiers:
      if (verbose) tellUser("hold Ctrl or Alt now to unlock");
      break;
    case KeySight::Chords:
      if (verbose) tellUser("hold Ctrl and press a letter now to unlock");
      break;
    case KeySight::Maybe:
      if (verbose) tellUser("hold Ctrl or Alt now to unlock, where this machine sees the keys");
      break;
    case KeySight::Nothing:
      tellUser(
          "no keyboard can be seen here (no virtual console, X11 desktop, terminal or readable "
          "input device), so no key can unlock this run; pmwarden --unlock does, and so does "
          "membership of the input group, which lets pmwarden read the keyboard");
      break;
  }
}

// A drive folder that is not there is a bad setting, told before the dots. (A run as root
// that refuses the folders on the way may have said why already.)
// `named` says where the drive came from: the argument or PMWARDEN_DRIVE.
void openDriveOrRefuse(PosixFileSystem& files, const std::string& driveRoot, const char* named) {
  if (files.openDrive() == FileStatus::AccessDenied) {
    if (files.lastFailureWasTold()) refuse("");
    refuse(std::string(named) + " is " + shellQuoted(driveRoot) +
           ", which cannot be used: " + files.lastFailureReason());
  }
  if (files.checkDrive('C') != FileStatus::Ok) {
    refuse(std::string(named) + " is " + shellQuoted(driveRoot) +
           ", which is not a folder; it takes the folder that stands for drive C:");
  }
  if (files.driveLooksLikeTheWindowsFolder()) {
    refuse(std::string(named) + " is " + shellQuoted(driveRoot) +
           ", which looks like the WINDOWS folder itself; give the folder above it, which " +
           "stands for drive C:");
  }
}

// A drive without the settings file is a bad setting too, told before the dots; the scan
// after them still reports a file that goes missing in between. A run as root that refuses a
// folder or a link on the way has said why.
// REQUIRES: openDriveOrRefuse() passed.
void refuseADriveWithoutTheFile(PosixFileSystem& files, const std::string& driveRoot,
                                const char* named) {
  char settingsFile[TextChannel::kNameCapacity];
  TextChannel::fullName('C', kSettingsFileName, settingsFile);
  const HostStatus found = files.lookFor(settingsFile);
  if (found.told) refuse("");
  if (found.status == FileStatus::FileNotFound || found.status == FileStatus::PathNotFound) {
    const std::string why =
        found.status == FileStatus::PathNotFound ? " (" + found.reason + ")" : "";
    refuse(std::string(named) + " is " + shellQuoted(driveRoot) +
           ", which holds no WINDOWS/PROGMAN.INI in any letter case" + why +
           "; give the folder that stands for drive C: of a Windows 3.x installation");
  }
}

// The keyboard of a run, opened in two steps around the opening of the drive.
class Keyboards {
 public:
  explicit Keyboards(HostSettings::KeySource keys) : keys_(keys) {}
  // The machine's own keyboards, before a run as root takes another user's rights for the
  // files: the input devices are root's.
  void openTheMachines() {
    if (keys_ == HostSettings::KeySource::Auto) auto_ = std::make_unique<AutoKeyboard>();
  }
  // The key file and the X display, whose authority file is read only now, with the rights
  // of the user the run acts for where a run as root has taken them: nothing of root's is
  // read on another user's behalf. A cookie read with root's rights goes only to a server
  // of root's. Refuses the run when the key file cannot be used.
  void openTheNamed(const std::string& keyFile, bool root) {
    // Either may lie on a file system that never answers.
    const StallGuard stall("the key file or the X authority file", kStallLimitMs,
                           keys_ != HostSettings::KeySource::None);
    std::string problem;
    if (keys_ == HostSettings::KeySource::KeyFile && !keyFile_.open(keyFile, root, problem)) {
      refuse(problem);
    }
    if (auto_) auto_->watchDisplay(X11Access{root});
  }
  // The run's terminal too, read for keys only after the last refusal: from here every end
  // gives it back its keyboard mode and settings. Then the line before the dots.
  void watchTheTerminal(Terminal& terminal, bool verbose) {
    if (!auto_) return;
    auto_->watchTerminal(terminal);
    tellWhatUnlocks(auto_->sight(), verbose);
  }
  Keyboard& keyboard() {
    if (auto_) return *auto_;
    if (keys_ == HostSettings::KeySource::KeyFile) return keyFile_;
    return none_;
  }

 private:
  HostSettings::KeySource keys_;
  NoKeyboard none_;
  KeyFileKeyboard keyFile_;
  std::unique_ptr<AutoKeyboard> auto_;
};

// What the console tells, and what it lets go of before the closing prompt waits.
void tellThroughTheConsole(StandardStreamsConsole& console, PosixFileSystem& files,
                           const CommandLine& commandLine, bool root) {
  console.explainFailureWith([&files] { return files.failureLine(); });
  console.nameTheFileWith([&files] { return files.foundPath(); });
  if (commandLine.quiet) console.beQuiet();
  if (commandLine.mode == Mode::Lock || commandLine.mode == Mode::Unlock) console.answerWithAWord();
  if (commandLine.checkOnly) console.tellAsACheck();
  // A run as root (a kiosk's hook) leaves a trace of every change and failure.
  if (commandLine.systemLog || root) console.logToTheSystem();
  // A closing prompt that waits holds nothing: no other run waits for this one's lock.
  console.beforeWaitingForKey([&files] { files.releaseFolders(); });
}

[[noreturn]] void runIn(Frame& frame, Mode mode, bool checkOnly) {
  switch (mode) {
    case Mode::Lock:
      frame.runWithRequest(LockRequest::Lock, checkOnly);
    case Mode::Unlock:
      frame.runWithRequest(LockRequest::Unlock, checkOnly);
    case Mode::Status:
      frame.runStatus();
    default:
      frame.run();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string problem;
  const bool root = geteuid() == 0;
  if (root) secureRootRun();
  if (!checkMemoryLimits(problem) || !startProcess(problem)) refuse(problem);
  const std::optional<CommandLine> commandLine = commandLineOf(argc, argv, problem);
  if (!commandLine) refuse(problem, kUsageError);
  const Mode mode = commandLine->mode;
  refusalsToTheSystemLog = commandLine->systemLog || root;
  refusalsAnswerWithAWord = mode == Mode::Lock || mode == Mode::Unlock;
  if (mode == Mode::Help) return std::fputs(kUsage, stdout) >= 0 ? 0 : kRefusal;
  if (mode == Mode::Version) return std::fputs(kVersion, stdout) >= 0 ? 0 : kRefusal;
  HostSettings settings;
  if (!readHostSettings(settings, problem)) refuse(problem);
  if (commandLine->drive) settings.driveRoot = *commandLine->drive;
  if (settings.driveRoot.empty()) {
    refuse("no drive given: name the folder that stands for drive C: (pmwarden DRIVE, or " +
               std::string("PMWARDEN_DRIVE); see pmwarden --help"),
           kUsageError);
  }

  // First, so that the keyboard can read from it and every end gives it back as it was; in
  // memory the watch of stalls shares, so that a run the watch ends gets it back too.
  void* terminalMemory = memorySharedWithTheWatch(sizeof(Terminal));
  if (terminalMemory == nullptr) refuse(std::string("no memory for the run: ") + strerror(errno));
  Terminal& terminal = *new (terminalMemory) Terminal;
  terminal.guardEnds();
  // Only the window watches the keys.
  Keyboards keyboards(mode == Mode::Window ? settings.keySource : HostSettings::KeySource::None);
  keyboards.openTheMachines();
  PosixFileOptions fileOptions;
  fileOptions.root = root;
  PosixFileSystem files(settings.driveRoot, fileOptions);
  const char* named = commandLine->drive ? "the drive" : "PMWARDEN_DRIVE";
  openDriveOrRefuse(files, settings.driveRoot, named);
  keyboards.openTheNamed(settings.keyFile, root);
  // After the key file and the X authority file, which a run as root reads with the rights of
  // the drive's owner: the walk to the file may take those of a folder's owner.
  refuseADriveWithoutTheFile(files, settings.driveRoot, named);
  keyboards.watchTheTerminal(terminal, commandLine->verbose);

  PacedPollClock pollClock(settings.windowMs);
  // A script's run never waits for a key, and its standard output carries only its answer.
  StandardStreamsConsole console(terminal, mode != Mode::Window);
  tellThroughTheConsole(console, files, *commandLine, root);
  PosixProcess process(terminal);
  // Static for its size (the string area); it holds references to the objects above, which
  // live until the process ends, since no run returns.
  static Frame frame(Platform{keyboards.keyboard(), pollClock, console, files, process});
  runIn(frame, mode, commandLine->checkOnly);
}
