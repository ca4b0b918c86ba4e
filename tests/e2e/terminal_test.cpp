// The built program on a pseudo-terminal made by the test: the closing prompt, the interrupt
// keys and signals, the terminal's settings after the run, and the keys of the dots read from
// the terminal, with the test in the terminal's place answering its queries or not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e/run_binary.h"
#include "support/outcome_cases.h"

namespace pmwarden::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Runs pmwarden under a shell that notes the terminal's settings before and after and then,
// SETTLE seconds later, reads without waiting whatever input was left pending, and prints it
// all on one line.
constexpr char kHarness[] = R"(before=$(stty -g)
sh -c 'echo $$ > "$PIDFILE"; exec "$PMWARDEN"' STDIN
code=$?
after=$(stty -g)
sleep "$SETTLE"
stty -icanon min 0 time 3
left=$(dd bs=256 count=1 2>/dev/null | od -An -tx1 | tr -d ' \n')
stty "$after"
[ "$before" = "$after" ] && same=yes || same=no
echo "RESULT code=$code same=$same left=[$left]"
)";

// Runs pmwarden in the background (its own process group) while the foreground shell turns
// echo off, and says whether the shell's settings were kept.
constexpr char kBackgroundHarness[] = R"(set -m
sh -c 'echo $$ > "$PIDFILE"; exec "$PMWARDEN"' STDIN &
sleep 0.5
stty -echo
mid=$(stty -g)
wait $!
code=$?
after=$(stty -g)
stty echo
[ "$mid" = "$after" ] && kept=yes || kept=no
echo "RESULT code=$code kept=$kept ]"
)";

class Terminal : public ::testing::Test {
 public:
  TempFolder drive;
  TempFolder scratch;
  int master = -1;
  pid_t shell = -1;
  std::string screen;         // everything shown so far, CRs removed
  std::string keys = "none";  // PMWARDEN_KEYS
  std::string settle = "0";   // seconds between the run's end and the look at what is left
  std::string stdinFrom;      // a file for pmwarden's standard input, instead of the terminal

  fs::path settings() const { return drive.path() / "WINDOWS" / "PROGMAN.INI"; }
  void SetUp() override { fs::create_directories(drive.path() / "WINDOWS"); }
  void TearDown() override {
    if (shell > 0) {
      kill(shell, SIGKILL);
      waitpid(shell, nullptr, 0);
    }
    if (master >= 0) close(master);
  }

  // False when no pseudo-terminal can be made here.
  bool start(const std::string& windowMs, bool stdinRedirected = false,
             const char* harnessText = kHarness) {
    Environment environment{
        {"PATH", "/usr/bin:/bin"},
        {"PMWARDEN", PMWARDEN_BINARY},
        {"PIDFILE", (scratch.path() / "pid").string()},
        {"PMWARDEN_DRIVE", drive.path().string()},
        {"PMWARDEN_KEYS", keys},
        {"PMWARDEN_WINDOW_MS", windowMs},
        {"SETTLE", settle},
    };
    EnvironmentBlock block(environment);
    std::string harness = harnessText;
    if (stdinRedirected && stdinFrom.empty()) stdinFrom = "/dev/null";
    harness.replace(harness.find("STDIN"), 5, stdinFrom.empty() ? "" : "<'" + stdinFrom + "'");
    shell = forkpty(&master, nullptr, nullptr, nullptr);
    if (shell == 0) {
      execle("/bin/sh", "sh", "-c", harness.c_str(), nullptr, block.pointers.data());
      _exit(127);
    }
    return shell > 0;
  }

  // Reads what the terminal shows until `text` appears; false after `timeout`.
  bool waitFor(const std::string& text, milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (screen.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now()).count();
      if (left <= 0) return false;
      pollfd ready{master, POLLIN, 0};
      if (poll(&ready, 1, static_cast<int>(left)) <= 0) continue;
      char chunk[256];
      const ssize_t got = read(master, chunk, sizeof chunk);
      if (got <= 0) return screen.find(text) != std::string::npos;
      for (ssize_t i = 0; i < got; ++i) {
        if (chunk[i] != '\r') screen.push_back(chunk[i]);
      }
    }
    return true;
  }
  void type(const std::string& keys) {
    ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  pid_t pmwarden() const { return std::stoi(readFile(scratch.path() / "pid")); }
  // A run on this drive fails after the dots: a folder stands where the settings file should.
  bool startFailing(bool stdinRedirected = false) {
    fs::create_directories(settings());
    return start("0", stdinRedirected);
  }
  // The line on standard error that names the file of that failure.
  std::string failureLine() const {
    return "pmwarden: " + settings().string() + ": not a regular file\n";
  }
};

const std::string kReport = "Path/File access error in module PMWARDEN at address 1E5C:00A7";
const std::string kPrompt = "Hit any key to return to system";

TEST_F(Terminal, AFailureWaitsForAKeyTypedAfterThePauseAndLeavesNothingOfIt) {
  if (!startFailing()) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(kPrompt, milliseconds(5000))) << screen;
  EXPECT_EQ(screen, kDots + "\n" + kReport + "\n" + failureLine() + "\n" + kPrompt);
  type("k");  // during the pause: thrown away
  EXPECT_FALSE(waitFor("RESULT", milliseconds(900))) << "the wait ended early: " << screen;
  type("\x1b[A");  // a cursor key, three bytes
  ASSERT_TRUE(waitFor("]", milliseconds(3000))) << screen;
  EXPECT_NE(screen.find(kPrompt + "\nRESULT code=255 same=yes left=[]"), std::string::npos)
      << screen;
}

TEST_F(Terminal, CtrlCAtThePromptEndsTheWait) {
  if (!startFailing()) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(kPrompt, milliseconds(5000))) << screen;
  std::this_thread::sleep_for(milliseconds(800));
  type("\x03");
  ASSERT_TRUE(waitFor("]", milliseconds(3000))) << screen;
  EXPECT_NE(screen.find("RESULT code=255 same=yes left=[]"), std::string::npos) << screen;
}

TEST_F(Terminal, WithStandardInputRedirectedTheReportShowsAndNothingWaits) {
  if (!startFailing(true)) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor("]", milliseconds(5000))) << screen;
  EXPECT_EQ(screen,
            kDots + "\n" + kReport + "\n" + failureLine() + "RESULT code=255 same=yes left=[]\n");
}

TEST_F(Terminal, InterruptKeysAndSignalsStopNothingAndTypedKeysStayPending) {
  writeFile(settings(), "[A]\r\n");
  if (!start("1500")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor("..", milliseconds(3000))) << screen;
  type("\x03");
  std::this_thread::sleep_for(milliseconds(100));
  type("\x1c\x1a");
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) kill(pmwarden(), signal);
  ASSERT_TRUE(waitFor("]", milliseconds(6000))) << screen;
  // The dots' line ended, and a word on what happened.
  EXPECT_EQ(screen, kDots + "\npmwarden: " + settings().string() +
                        ": locked\nRESULT code=0 same=yes left=[031c1a]\n");
  EXPECT_EQ(readFile(settings()), "[A]\r\n" + testing::restrictionBlockText());
}

TEST_F(Terminal, CtrlSDuringTheDotsStopsNothing) {
  writeFile(settings(), "[A]\r\n");
  if (!start("1000")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor("..", milliseconds(3000))) << screen;
  type("\x13");  // Ctrl-S, and never Ctrl-Q
  ASSERT_TRUE(waitFor("]", milliseconds(6000))) << screen;
  EXPECT_EQ(screen, kDots + "\npmwarden: " + settings().string() +
                        ": locked\nRESULT code=0 same=yes left=[13]\n");
}

TEST_F(Terminal, AClosingPromptThatWaitsHoldsNoLock) {
  if (!startFailing()) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(kPrompt, milliseconds(5000))) << screen;
  // Another run on the same folder while the first waits for its key.
  fs::remove(settings());
  writeFile(settings(), "[A]\r\n");
  const auto start = Clock::now();
  const Outcome second = runPmwardenWith({"--lock"}, {{"PMWARDEN_DRIVE", drive.path().string()}});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_LT(Clock::now() - start, milliseconds(5000)) << "it waited for the first run's lock";
  type("k");
  ASSERT_TRUE(waitFor("]", milliseconds(3000))) << screen;
}

// SIGTERM or SIGHUP during the dots: the terminal as it was, the file untouched, and the run
// ended by the signal (the shell reports 128 plus its number).
void expectEndedCleanlyBy(Terminal& terminal, int signal) {
  writeFile(terminal.settings(), "[A]\r\n");
  if (!terminal.start("1500")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(terminal.waitFor("..", milliseconds(3000))) << terminal.screen;
  kill(terminal.pmwarden(), signal);
  ASSERT_TRUE(terminal.waitFor("]", milliseconds(6000))) << terminal.screen;
  EXPECT_NE(terminal.screen.find("RESULT code=" + std::to_string(128 + signal) + " same=yes"),
            std::string::npos)
      << terminal.screen;
  EXPECT_EQ(readFile(terminal.settings()), "[A]\r\n");
}

TEST_F(Terminal, SigtermDuringTheDotsRestoresTheTerminalAndChangesNothing) {
  expectEndedCleanlyBy(*this, SIGTERM);
}

TEST_F(Terminal, SighupDuringTheDotsRestoresTheTerminalAndChangesNothing) {
  expectEndedCleanlyBy(*this, SIGHUP);
}

TEST_F(Terminal, ARunInTheBackgroundLeavesTheTerminalSettingsToTheForeground) {
  writeFile(settings(), "[A]\r\n");
  if (!start("1500", true, kBackgroundHarness)) GTEST_SKIP() << "no pseudo-terminal here";
  ASSERT_TRUE(waitFor("]", milliseconds(8000))) << screen;
  EXPECT_NE(screen.find("RESULT code=0 kept=yes"), std::string::npos) << screen;
  EXPECT_EQ(readFile(settings()), "[A]\r\n" + testing::restrictionBlockText());
}

// The terminal as the keyboard: what pmwarden asks, pushes and pops, and what the test, in
// the terminal's place, answers and sends.
constexpr char kQuery[] = "\x1b[?u\x1b[c";
constexpr char kProtocolAnswers[] = "\x1b[?0u\x1b[?62;22c";
constexpr char kPush[] = "\x1b[>11u";
constexpr char kPopAndAsk[] = "\x1b[<u\x1b[c";
constexpr char kAttributes[] = "\x1b[?62;22c";
const std::string kUnlocked = "[A]\r\n";
const std::string kLocked = "[A]\r\n" + testing::restrictionBlockText();

class TerminalKeys : public Terminal {
 public:
  // Starts a run on a locked file that reads the keys from the terminal, and waits for its
  // query.
  bool startReadingKeys(const std::string& windowMs) {
    writeFile(settings(), kLocked);
    keys = "auto";
    return start(windowMs) && waitFor(kQuery, milliseconds(3000));
  }
  // Answers the query as a terminal that speaks the protocol, and waits for the push.
  void answerAsTheProtocolsTerminal() {
    type(kProtocolAnswers);
    ASSERT_TRUE(waitFor(kPush, milliseconds(1000))) << screen;
  }
  // Waits for the pop at the end and answers the question that follows it.
  void answerThePop() {
    ASSERT_TRUE(waitFor(kPopAndAsk, milliseconds(5000))) << screen;
    type(kAttributes);
  }
  std::string result() {
    EXPECT_TRUE(waitFor("]", milliseconds(5000))) << screen;
    const size_t at = screen.find("RESULT");
    return at == std::string::npos ? screen : screen.substr(at);
  }
};

constexpr char kCleanEnd[] = "RESULT code=0 same=yes left=[]\n";

TEST_F(TerminalKeys, InATerminalThatSpeaksTheProtocolCtrlAloneUnlocksEvenSplitAcrossReads) {
  if (!startReadingKeys("800")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  answerAsTheProtocolsTerminal();
  type("\x1b[5744");
  std::this_thread::sleep_for(milliseconds(30));
  type("2;5u");
  type("\x1b[57442;5:2u\x1b[57442;1:3u");  // a repeat, then the release
  answerThePop();
  EXPECT_EQ(result(), kCleanEnd);
  // Only the dots: whoever watches the screen learns nothing of what unlocks.
  EXPECT_EQ(screen.find("now to unlock"), std::string::npos) << screen;
  EXPECT_EQ(readFile(settings()), kUnlocked);
}

TEST_F(TerminalKeys, ShiftAndGarbageDoNotUnlockAndNothingHalfReadIsLeft) {
  if (!startReadingKeys("500")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  answerAsTheProtocolsTerminal();
  type("\x1b[57441;2u\x1b[97;2u\x1b[57441;2:3u\x1b[?zz\x1b[;;;u\x1b[1;2A");
  // The answer to the question after the pop, split: the run reads it whole.
  ASSERT_TRUE(waitFor(kPopAndAsk, milliseconds(5000))) << screen;
  type("\x1b[?6");
  std::this_thread::sleep_for(milliseconds(30));
  type("2;22c");
  EXPECT_EQ(result(), kCleanEnd);
  EXPECT_EQ(readFile(settings()), kLocked);
}

// The dots do not wait for an answer; Ctrl+C is a chord like any other (no signal from it).
TEST_F(TerminalKeys, ATerminalThatNeverAnswersDelaysNoDotAndTakesCtrlCAsAChord) {
  if (!startReadingKeys("400")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  const auto asked = Clock::now();
  ASSERT_TRUE(waitFor(".", milliseconds(3000))) << screen;
  EXPECT_LT(Clock::now() - asked, milliseconds(500)) << "the first dot waited for an answer";
  EXPECT_EQ(screen.find("now to unlock"), std::string::npos) << screen;
  type("\x03");
  EXPECT_EQ(result(), kCleanEnd);
  EXPECT_EQ(screen.find(kPush), std::string::npos) << screen;
  EXPECT_EQ(readFile(settings()), kUnlocked);
}

TEST_F(TerminalKeys, AChordTypedBeforeTheRunIsNoKeyHeldAndIsDropped) {
  writeFile(settings(), kLocked);
  keys = "auto";
  if (!start("500")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  type("\x05");  // Ctrl+E, pending before pmwarden starts
  ASSERT_TRUE(waitFor(kQuery, milliseconds(3000))) << screen;
  type(kAttributes);  // a terminal without the protocol
  EXPECT_EQ(result(), kCleanEnd);
  EXPECT_EQ(readFile(settings()), kLocked);
}

// Standard input another pseudo-terminal than standard output: the query would go to one and
// the answer be read from the other, so neither is read for keys.
TEST_F(TerminalKeys, AnotherTerminalOnStandardInputIsNotReadForKeys) {
  int otherMaster = -1;
  int otherSlave = -1;
  char otherName[64] = {};
  if (openpty(&otherMaster, &otherSlave, otherName, nullptr, nullptr) != 0) {
    GTEST_SKIP() << "no pseudo-terminal can be made here";
  }
  writeFile(settings(), kLocked);
  keys = "auto";
  stdinFrom = otherName;
  const bool started = start("300");
  if (started) {
    EXPECT_NE(result().find("RESULT code=0 same=yes"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\x1b["), std::string::npos) << screen;
  }
  close(otherSlave);
  close(otherMaster);
  if (!started) GTEST_SKIP() << "no pseudo-terminal can be made here";
}

TEST_F(TerminalKeys, CursorKeysTextAndALoneEscapeAreNoChords) {
  if (!startReadingKeys("400")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(".", milliseconds(3000))) << screen;
  type("\x1b[Aabc\x1bOP\x1b");
  EXPECT_EQ(result(), kCleanEnd);
  EXPECT_EQ(readFile(settings()), kLocked);
}

TEST_F(TerminalKeys, AnAnswerThatComesLateStillSwitchesToKeyEvents) {
  if (!startReadingKeys("1500")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(".", milliseconds(3000))) << screen;  // given up waiting
  answerAsTheProtocolsTerminal();
  type("\x1b[57443;3u");  // Alt
  answerThePop();
  EXPECT_EQ(result(), kCleanEnd);
  EXPECT_EQ(readFile(settings()), kUnlocked);
}

TEST_F(TerminalKeys, SigtermDuringTheDotsPopsTheKeyboardModeAndRestoresTheTerminal) {
  if (!startReadingKeys("3000")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  answerAsTheProtocolsTerminal();
  type("\x1b[57442;5u");
  std::this_thread::sleep_for(milliseconds(100));
  kill(pmwarden(), SIGTERM);
  // A key's release still on its way when the pop goes out, then the answer to the question
  // after it: neither is left for the next program.
  ASSERT_TRUE(waitFor("\x1b[<u\x1b[c", milliseconds(3000))) << screen;
  type("\x1b[120;1:2u");
  std::this_thread::sleep_for(milliseconds(30));
  type(kAttributes);
  EXPECT_NE(result().find("RESULT code=" + std::to_string(128 + SIGTERM) + " same=yes left=[]"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("\x1b[<u", screen.find(kPush)), std::string::npos) << screen;
  EXPECT_EQ(readFile(settings()), kLocked);
}

// An end by a signal waits for the terminal's answer as long as a first answer may take (a
// slow link), and drops what is pending after it: nothing reaches the next program.
TEST_F(TerminalKeys, SigtermWaitsForASlowAnswerAndLeavesNothingPending) {
  settle = "1";  // a late answer the run did not wait for is still seen as left
  if (!startReadingKeys("3000")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  answerAsTheProtocolsTerminal();
  kill(pmwarden(), SIGTERM);
  ASSERT_TRUE(waitFor(kPopAndAsk, milliseconds(3000))) << screen;
  std::this_thread::sleep_for(milliseconds(600));
  std::string events;
  for (int i = 0; i < 8; ++i) events += "\x1b[97;1:3u";  // more than one read takes
  type(kAttributes + events);
  EXPECT_NE(result().find("RESULT code=" + std::to_string(128 + SIGTERM) + " same=yes left=[]"),
            std::string::npos)
      << screen;
}

TEST_F(TerminalKeys, SigtermBeforeTheFirstAnswerWaitsForIt) {
  settle = "1";
  if (!startReadingKeys("3000")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(".", milliseconds(3000))) << screen;
  kill(pmwarden(), SIGTERM);
  std::this_thread::sleep_for(milliseconds(600));
  type(kProtocolAnswers);
  EXPECT_NE(result().find("RESULT code=" + std::to_string(128 + SIGTERM) + " same=yes left=[]"),
            std::string::npos)
      << screen;
  EXPECT_EQ(screen.find(kPush), std::string::npos) << screen;
}

TEST_F(TerminalKeys, AFailureWithTheProtocolPushedPopsItBeforeTheKeyIsRead) {
  keys = "auto";
  fs::create_directories(settings());  // the run fails after the dots
  if (!start("300")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(kQuery, milliseconds(3000))) << screen;
  answerAsTheProtocolsTerminal();
  answerThePop();
  ASSERT_TRUE(waitFor(kPrompt, milliseconds(5000))) << screen;
  std::this_thread::sleep_for(milliseconds(800));
  type("k");  // as a plain byte: the terminal is back in its normal mode
  EXPECT_NE(result().find("RESULT code=255 same=yes left=[]"), std::string::npos) << screen;
}

TEST_F(TerminalKeys, ABadDriveIsRefusedBeforeTheTerminalIsAskedAnything) {
  keys = "auto";
  fs::remove_all(drive.path());  // the drive folder is gone
  if (!start("300")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  EXPECT_NE(result().find("RESULT code=255 same=yes left=[]"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("\x1b["), std::string::npos) << screen;
}

TEST_F(TerminalKeys, TheEscapeKeyAndALetterLaterAreNoAltChord) {
  if (!startReadingKeys("800")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  ASSERT_TRUE(waitFor(".", milliseconds(3000))) << screen;
  type("\x1b");
  std::this_thread::sleep_for(milliseconds(200));
  type("q");
  EXPECT_EQ(result(), kCleanEnd);
  EXPECT_EQ(readFile(settings()), kLocked);
}

TEST_F(TerminalKeys, ASlowTerminalsLastAnswerIsAwaitedToo) {
  if (!startReadingKeys("1000")) GTEST_SKIP() << "no pseudo-terminal can be made here";
  std::this_thread::sleep_for(milliseconds(250));  // a slow first answer
  answerAsTheProtocolsTerminal();
  ASSERT_TRUE(waitFor(kPopAndAsk, milliseconds(5000))) << screen;
  std::this_thread::sleep_for(milliseconds(250));  // as slow as the first answer
  type(kAttributes);
  EXPECT_EQ(result(), kCleanEnd);
}

}  // namespace
}  // namespace pmwarden::e2e
