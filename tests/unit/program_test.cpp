// The whole program on the fake host: outcomes, the report, the failure sites, the ends.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "support/fake_platform.h"
#include "support/outcome_cases.h"

namespace pmwarden::testing {
namespace {

// What the sampling window prints before the file is touched, so the output of a full run begins
// with it whether the run succeeds or fails.
const std::string kDots(40, '.');
const std::string kBlock = restrictionBlockText();

class ProgramTest : public ::testing::Test {
 protected:
  FakeHost host;

  void holdCtrl() {
    // The script ignores the poll's number, so the key is down for the whole window. It stays in
    // place for later runs on the same host.
    host.keyboard.script = [](int) { return shift_state::kCtrl; };
  }
  // The host is not renewed: requests, events and console state carry over from one run to the
  // next within a test.
  RunResult runOn(const std::string& content) {
    host.files.settings() = bytesOf(content);
    return runProgram(host);
  }
  std::string settings() { return textOf(host.files.settings()); }
  // The first open is the scan's, so a second one means that a rewrite began. The count covers
  // every run since the requests were last cleared; a test that asks this after several runs has
  // to clear them in between.
  bool openedForWriting() const { return host.files.count(RequestKind::Open) > 1; }
};

// The one place the tests spell the block out: every other test takes it from the program.
TEST(RestrictionBlock, IsTheFourLinesWindowsReadsAsALockWithItsLineEnds) {
  EXPECT_EQ(restrictionBlockText(), " \r\n[restrictions]\r\nNoFileMenu=1\r\nNoSaveSettings=1\r\n");
  // 3 + 16 + 14 + 18 bytes, each line with its CR LF. The first line is a single space, so it
  // counts as blank and goes when an unlock trims the end of the file.
  EXPECT_EQ(restrictionBlockText().size(), 51u);
}

TEST_F(ProgramTest, ANormalEndTellsTheHostWhatHappened) {
  struct Case {
    const char* before;
    uint8_t held;
    RunOutcome told;
  };
  const Case cases[] = {
      {"[A]\r\n", 0, RunOutcome::Locked},
      {"[A]\r\nNoFileMenu=1\r\n", 0, RunOutcome::AlreadyLocked},
      {"[A]\r\nNoFileMenu=1\r\n", shift_state::kAlt, RunOutcome::Unlocked},
      {"[A]\r\n", shift_state::kCtrl, RunOutcome::WasNotLocked},
      {"[A]\nNoFileMenu=1\n", shift_state::kCtrl, RunOutcome::UnlockLeftForLineFeeds},
      {"[A]\nNoFileMenu=1\n", 0, RunOutcome::LockLeftForLineFeeds},
  };
  for (const Case& c : cases) {
    // Copied into a local so that the script holds the value itself and does not depend on the
    // table's entry.
    const uint8_t held = c.held;
    host.keyboard.script = [held](int) { return held; };
    // Without this, a run that tells nothing could pass on the outcome of the case before it.
    host.console.outcome.reset();
    EXPECT_EQ(runOn(c.before).exitCode, 0);
    EXPECT_EQ(host.console.outcome, c.told) << c.before;
  }
}

class OutcomeTable : public ProgramTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(OutcomeTable, LeavesTheFileInTheRequestedState) {
  const OutcomeCase& c = GetParam();
  const uint8_t held = c.shiftState;
  host.keyboard.script = [held](int) { return held; };
  const RunResult result = runOn(c.before);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kDots);
  // A case without an "after" expects the very bytes it started with.
  EXPECT_EQ(settings(), c.after.value_or(c.before));
  // Comparing the content is not enough, since a rewrite with the same bytes would go unseen; a
  // file that needs no change must not be opened for writing at all.
  EXPECT_EQ(openedForWriting(), c.after.has_value());
}

INSTANTIATE_TEST_SUITE_P(Table, OutcomeTable, ::testing::ValuesIn(outcomeCases()),
                         [](const auto& info) { return testNameOf(info.param); });

// A check ends as the forced run would, told the same outcome, but never opens the file for
// writing.
TEST_F(ProgramTest, ACheckTellsTheOutcomeOfTheForcedRunAndWritesNothing) {
  struct Case {
    const char* before;
    LockRequest request;
    RunOutcome told;
    int exitCode;
  };
  const Case cases[] = {
      {"[A]\r\n", LockRequest::Lock, RunOutcome::Locked, 0},
      {"[A]\r\nNoFileMenu=1\r\n", LockRequest::Unlock, RunOutcome::Unlocked, 0},
      {"[A]\r\nNoFileMenu=1\r\n", LockRequest::Lock, RunOutcome::AlreadyLocked, 0},
      {"[A]\nNoFileMenu=1\n", LockRequest::Unlock, RunOutcome::UnlockLeftForLineFeeds, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    host.files.settings() = bytesOf(c.before);
    host.console.outcome.reset();
    // The host serves all the cases, so the counts so far are taken here and only the difference
    // is judged.
    const int opens = host.files.count(RequestKind::Open);
    const int writes = host.files.count(RequestKind::Write) + host.files.count(RequestKind::Create);
    auto frame = std::make_unique<Frame>(host.platform());
    // No run ends with -1, so a frame that returned without ending the process would fail the
    // comparison below.
    int exitCode = -1;
    try {
      // The request is handed in and does not come from the keyboard; true asks for a check only.
      // A check can end with 1 where a normal run ends with 0: the last case has a lock that
      // cannot be removed because of its line feeds.
      frame->runWithRequest(c.request, true);
    } catch (const ProcessExit& exit) {
      // The fake host ends the process by throwing, which brings control back here with the exit
      // code.
      exitCode = exit.code;
    }
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(host.console.outcome, c.told);
    EXPECT_EQ(settings(), c.before);
    EXPECT_EQ(host.files.count(RequestKind::Open) - opens, 1) << "only the scan's";
    EXPECT_EQ(host.files.count(RequestKind::Write) + host.files.count(RequestKind::Create), writes);
  }
}

TEST_F(ProgramTest, LockAppendsTheRestrictionBlock) {
  const RunResult result = runOn("[Alpha]\r\nBeta=2\r\n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kDots);
  EXPECT_EQ(settings(), "[Alpha]\r\nBeta=2\r\n" + kBlock);
  // 9 + 8 bytes of the file's own lines and 51 of the block.
  EXPECT_EQ(settings().size(), 68u);
}

// The new content's length counts every line end, the block's among them: a lock a few bytes
// longer than the file (its dropped NULs make room for all but 4) does not fit, so a full
// disk that refuses the replacement fails the run before a byte of the file changes.
TEST_F(ProgramTest, ALockLongerThanTheFileByItsLineEndsDoesNotGoInPlaceOnAFullDisk) {
  // 52 bytes, of which the 47 NULs are dropped. The new content is 5 + 51 = 56 bytes in five
  // lines. Counted without their line ends these come to 46, which would seem to fit into the old
  // 52 bytes and let a rewrite in place begin.
  const std::string content = "[A" + std::string(47, '\0') + "]\r\n";
  ASSERT_EQ(content.size() + 4, ("[A]\r\n" + kBlock).size());
  host.files.freeBytes = 0;
  // Refuses the replacement at its first step, which leaves writing in place as the only other
  // way.
  host.files.failRequest(RequestKind::Begin, 1, FileStatus::NoSpace);
  const RunResult result = runOn(content);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(result.output.find("Disk full"), std::string::npos) << result.output;
  EXPECT_EQ(settings(), content);
}

TEST_F(ProgramTest, LockOfALockedFileLeavesItUnopenedForWriting) {
  // Any one marker is enough for a lock: the whole block, a single entry in lower case without a
  // line end, or the bare heading in upper case.
  for (const std::string& content : {"[Alpha]\r\n" + kBlock, std::string("x=1\r\nnosavesettings=1"),
                                     std::string("[RESTRICTIONS]")}) {
    // openedForWriting() counts opens, and the scan of the previous content would otherwise be
    // counted as a second one.
    host.files.requests.clear();
    EXPECT_EQ(runOn(content).exitCode, 0);
    EXPECT_EQ(settings(), content);
    EXPECT_FALSE(openedForWriting());
  }
}

TEST_F(ProgramTest, UnlockRemovesEveryMarkerLineAndTheBlankLinesThatThenEndTheFile) {
  holdCtrl();
  // Without its four marker lines the file is [Alpha], Beta=2, an empty line and the block's line
  // with the space. The last two are then at the end and go as well, though only one of them came
  // from the block.
  const RunResult result = runOn("[Alpha]\r\nNoFileMenu=1\r\nBeta=2\r\n\r\n" + kBlock);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output, kDots);
  EXPECT_EQ(settings(), "[Alpha]\r\nBeta=2\r\n");
}

TEST_F(ProgramTest, UnlockOfAnUnlockedFileLeavesItAlone) {
  holdCtrl();
  // The same trailing blank lines that an unlock trims elsewhere stay here: with no marker to
  // remove there is no rewrite, and so no trimming.
  EXPECT_EQ(runOn("[Alpha]\r\n\r\n\r\n").exitCode, 0);
  EXPECT_EQ(settings(), "[Alpha]\r\n\r\n\r\n");
  EXPECT_FALSE(openedForWriting());
}

TEST_F(ProgramTest, EmptyFiles) {
  EXPECT_EQ(runOn("").exitCode, 0);
  EXPECT_EQ(settings(), kBlock);
  EXPECT_EQ(settings().size(), 51u);
  holdCtrl();
  // With the markers gone just the line with the space is left. It is trimmed too, so the file
  // becomes empty but is not deleted.
  EXPECT_EQ(runOn(kBlock).exitCode, 0);
  EXPECT_EQ(settings(), "");
}

TEST_F(ProgramTest, LockDropsTrailingBlankLinesAndEndsEveryLineWithCrLf) {
  // The byte 0x1A ends the text as it does in DOS, so what follows it is lost in the rewrite. The
  // two lines before it are blank, one with a space in it, and are trimmed before the block is
  // added.
  EXPECT_EQ(runOn(std::string("[A]\r\n \r\n\r\n\x1a"
                              "garbage"))
                .exitCode,
            0);
  EXPECT_EQ(settings(), "[A]\r\n" + kBlock);
  // The length is given because the literal has a NUL inside. That NUL is dropped, which joins a
  // and b; the lone CR ends the line, and the last line gets the line end it lacked.
  EXPECT_EQ(runOn(std::string("a\0b\rc", 5)).exitCode, 0);
  EXPECT_EQ(settings(), "ab\r\nc\r\n" + kBlock);
}

TEST_F(ProgramTest, LockThenUnlockGivesBackTheLinesWithoutTheTrailingBlanks) {
  // The blank line at the end is lost when the lock is written, so the unlock cannot bring it
  // back.
  const std::string original = "[Groups]\r\nGroup1=MAIN.GRP\r\n\r\n";
  runOn(original);
  holdCtrl();
  host.files.requests.clear();
  EXPECT_EQ(runProgram(host).exitCode, 0);
  EXPECT_EQ(settings(), "[Groups]\r\nGroup1=MAIN.GRP\r\n");
}

TEST_F(ProgramTest, UnlockLeavesAFileWithLfLineEndsUntouched) {
  holdCtrl();
  // Two marker lines, and still the unlock changes nothing and ends with 0; that the lock is still
  // there is told through the outcome.
  const std::string lfOnly = "[Settings]\nWindow=1\n[restrictions]\nNoFileMenu=1\n";
  EXPECT_EQ(runOn(lfOnly).exitCode, 0);
  EXPECT_EQ(settings(), lfOnly);
  EXPECT_FALSE(openedForWriting());
}

TEST_F(ProgramTest, AMissingFileFailsAfterTheDotsAndCreatesNothing) {
  const RunResult result = runProgram(host);
  EXPECT_EQ(result.exitCode, 255);
  // The dots come first because the window is over before the file is opened. 00A7 is the site of
  // the scan's open, so it changes along with that site's value.
  EXPECT_EQ(result.output,
            kDots + "\r\nFile not found in module PMWARDEN at address 1E5C:00A7\r\n");
  EXPECT_FALSE(host.files.hasSettings());
}

TEST_F(ProgramTest, AFailedScanLeavesTheFileUnchanged) {
  // A single line too long for the scan to hold. The scan has to finish before anything is
  // written, so its failure costs nothing.
  const std::string big(30000, 'b');
  EXPECT_EQ(runOn(big).exitCode, 255);
  EXPECT_EQ(settings(), big);
  EXPECT_FALSE(openedForWriting());
}

// Each scenario fails at one call; every call has a site of its own.
struct SiteCase {
  const char* what;
  // Sets the file's content and the request that is to fail, on a fresh host and before the run.
  // Left empty, there is no settings file at all.
  std::function<void(FakeHost&)> arrange;
  Site site;
};

std::string lines(int count, size_t length) {
  // Each line takes length + 2 bytes; the cases below count on that to decide where a buffer runs
  // full.
  std::string content;
  for (int i = 0; i < count; ++i) content += std::string(length, 'k') + "\r\n";
  return content;
}

void setSettings(FakeHost& host, const std::string& content) {
  host.files.settings() = bytesOf(content);
}

const std::vector<SiteCase>& siteCases() {
  static const std::vector<SiteCase> cases = {
      {"open for reading", [](FakeHost&) {}, Site::ScanOpen},
      {"first read, asking for the end",
       [](FakeHost& h) {
         setSettings(h, "a");
         // The number counts requests of that kind from the start of the run, beginning with 1.
         h.files.failRequest(RequestKind::Read, 1, FileStatus::DeviceError);
       },
       Site::ScanAtEnd},
      {"read inside a line",
       [](FakeHost& h) {
         // Longer than one read brings in, so the second read comes while the first line is still
         // being put together.
         setSettings(h, std::string(700, 'a'));
         h.files.failRequest(RequestKind::Read, 2, FileStatus::DeviceError);
       },
       Site::ScanReadLine},
      {"upper-cased copy",
       [](FakeHost& h) { setSettings(h, lines(476, 120) + "\r\n" + std::string(86, 'u')); },
       Site::ScanMarkerCopy},
      {"storing a 501st line", [](FakeHost& h) { setSettings(h, lines(501, 2)); }, Site::ScanStore},
      {"closing after reading",
       [](FakeHost& h) {
         setSettings(h, "a");
         // The first close is the one that follows the scan.
         h.files.failRequest(RequestKind::Close, 1, FileStatus::DeviceError);
       },
       Site::ScanClose},
      {"blank test", [](FakeHost& h) { setSettings(h, std::string(19601, ' ')); },
       Site::TrimBlankTest},
      {"open for writing",
       [](FakeHost& h) {
         setSettings(h, "a");
         // The first open is the scan's, the second the rewrite's.
         h.files.failRequest(RequestKind::Open, 2, FileStatus::AccessDenied);
       },
       Site::RewriteOpen},
      {"writing a kept line",
       [](FakeHost& h) {
         // Three lines of 302 bytes are more than the write buffer holds, so the first write
         // happens while the file's own lines are still going out.
         setSettings(h, lines(3, 300));
         h.files.failRequest(RequestKind::Write, 1, FileStatus::NoSpace);
       },
       Site::RewriteLine},
      {"writing a block line",
       [](FakeHost& h) {
         // The line takes 512 bytes with its line end and causes no write by itself; the first one
         // comes when the block's lines follow. A longer line could move the failure to the site
         // for kept lines.
         setSettings(h, lines(1, 510));
         h.files.failRequest(RequestKind::Write, 1, FileStatus::NoSpace);
       },
       Site::RewriteBlockLine},
      {"closing after writing",
       [](FakeHost& h) {
         // With the block this makes 3 + 51 = 54 bytes, which stay in the buffer until the close
         // writes them. The failing request is a write, but the site is that of the close.
         setSettings(h, "a");
         h.files.failRequest(RequestKind::Write, 1, FileStatus::NoSpace);
       },
       Site::RewriteClose},
  };
  return cases;
}

std::string siteIn(const std::string& report) {
  // The report ends with four hex digits and CR LF, hence six from the end. This holds only while
  // no closing prompt follows, and for an output of at least six characters.
  return report.substr(report.size() - 6, 4);
}

TEST(FailureSites, EveryCallOfAFallibleOperationHasItsOwnSite) {
  std::set<std::string> seen;
  for (const SiteCase& c : siteCases()) {
    FakeHost host;
    c.arrange(host);
    const RunResult result = runProgram(host);
    // Stops the test here, since without a failure there is no report to cut the site from.
    ASSERT_EQ(result.exitCode, 255) << c.what;
    char expected[5];
    std::snprintf(expected, sizeof expected, "%04X", static_cast<unsigned>(c.site));
    EXPECT_EQ(siteIn(result.output), expected) << c.what << ": " << result.output;
    EXPECT_NE(result.output.find("at address 1E5C:"), std::string::npos) << c.what;
    // A set, so two calls that shared a site would leave it smaller than the table and fail the
    // comparison after the loop.
    seen.insert(siteIn(result.output));
  }
  EXPECT_EQ(seen.size(), siteCases().size());
}

TEST(FailureSites, TheSameCallReportsTheSameSiteOnEveryLine) {
  std::set<std::string> seen;
  for (int failingRead : {2, 3, 4}) {  // inside lines 1, 2 and 3
    FakeHost host;
    setSettings(host, lines(3, 700));
    host.files.failRequest(RequestKind::Read, failingRead, FileStatus::DeviceError);
    const RunResult result = runProgram(host);
    // Skips the 40 dots; the 19 characters are the CR LF and the 17 of the message with the space
    // after it.
    EXPECT_EQ(result.output.substr(40, 19), "\r\nDevice I/O error ");
    seen.insert(siteIn(result.output));
  }
  // One site for all three: it names the call in the program, not the line of the settings file
  // that was being read.
  EXPECT_EQ(seen, (std::set<std::string>{"00C1"}));
}

TEST(FailureReport, ShowsTheTextOfEveryNumberAndUnprintableErrorForOthers) {
  const std::vector<std::pair<uint8_t, std::string>> texts = {
      {7, "Out of memory"},           {14, "Out of string space"}, {25, "Device fault"},
      {53, "File not found"},         {57, "Device I/O error"},    {61, "Disk full"},
      {62, "Input past end of file"}, {67, "Too many files"},      {68, "Device unavailable"},
      {70, "Permission denied"},      {71, "Disk not ready"},      {72, "Disk-media error"},
      {75, "Path/File access error"}, {76, "Path not found"},      {1, "Unprintable error"},
      {255, "Unprintable error"},
  };
  for (const auto& [number, text] : texts) {
    FakeHost host;
    auto frame = std::make_unique<Frame>(host.platform());
    try {
      // Called directly, without a window before it, so the output has no dots. The site matches
      // no real call and shows that the address is printed as given, with its leading zero.
      frame->failRun(RunError{number, static_cast<Site>(0x0A0F)});
    } catch (const ProcessExit& exit) {
      EXPECT_EQ(exit.code, 255);
    }
    EXPECT_EQ(host.console.output, "\r\n" + text + " in module PMWARDEN at address 1E5C:0A0F\r\n");
  }
}

TEST(FrameEnds, StartUpThenTheNormalEndRestoresBreakChecking) {
  FakeHost host;
  // The heading alone is a lock, so the run only scans: one close, and no event of a rewrite
  // between start-up and end.
  host.files.settings() = bytesOf("[restrictions]\r\n");
  EXPECT_EQ(runProgram(host).exitCode, 0);
  EXPECT_EQ(host.events,
            (std::vector<std::string>{"silenceKeyboard", "isConsole(output)", "isConsole(input)",
                                      "getBreakChecking", "setBreakChecking(off)", "close",
                                      "setBreakChecking(on)", "exit(0)"}));
}

TEST(FrameEnds, TheClosingPromptWaitsOnlyWhenBothStreamsAreTheConsole) {
  for (const bool input : {false, true}) {
    for (const bool output : {false, true}) {
      FakeHost host;
      host.console.inputIsConsole = input;
      host.console.outputIsConsole = output;
      const RunResult result = runProgram(host);
      EXPECT_EQ(result.exitCode, 255);
      const std::string report = "\r\nFile not found in module PMWARDEN at address 1E5C:00A7\r\n";
      // The first five events are the start-up ones, the same in each of the four cases. No close
      // follows them, since the missing file was never opened.
      const std::vector<std::string> tail(host.events.begin() + 5, host.events.end());
      if (input && output) {
        EXPECT_EQ(result.output, kDots + report + "\r\nHit any key to return to system\r\n");
        // The order matters: discarding comes on both sides of the key that is waited for, and
        // break checking is restored only after the prompt.
        EXPECT_EQ(tail, (std::vector<std::string>{"pause", "discard", "readKey", "discard",
                                                  "setBreakChecking(on)", "exit(255)"}));
      } else {
        EXPECT_EQ(result.output, kDots + report);
        EXPECT_EQ(tail, (std::vector<std::string>{"setBreakChecking(on)", "exit(255)"}));
      }
    }
  }
}

TEST(FrameEnds, AFailureReportsThenClosesTheChannelThenPrompts) {
  FakeHost host;
  host.console.inputIsConsole = host.console.outputIsConsole = true;
  setSettings(host, std::string(700, 'a'));
  // Fails while the file is open, so the frame has a channel to close on its way out, unlike with
  // a missing file.
  host.files.failRequest(RequestKind::Read, 2, FileStatus::DeviceError);
  EXPECT_EQ(runProgram(host).exitCode, 255);
  EXPECT_EQ(host.files.count(RequestKind::Close), 1);
  const std::vector<std::string> tail(host.events.end() - 7, host.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"close", "pause", "discard", "readKey", "discard",
                                            "setBreakChecking(on)", "exit(255)"}));
  // The report was written before the channel was closed.
  EXPECT_EQ(host.console.eventsAtFirstOutput, host.events.size() - 7);
  EXPECT_NE(host.console.output.find("Device I/O error"), std::string::npos);
}

// The sampling window.
struct WindowCase {
  const char* what;
  // Gets the number of the poll, counted from 0, and returns the shift state seen at it.
  std::function<uint8_t(int)> script;
  bool unlocks;
};

const std::vector<WindowCase>& windowCases() {
  // The states are raw bits: 0x04 is Ctrl, 0x08 Alt. 0xF3 sets every bit but those two, so the
  // last case fails if any nonzero state were taken for a key. Poll 10,250 lies halfway through a
  // cycle, 19,999 is the very last.
  static const std::vector<WindowCase> cases = {
      {"nothing held", [](int) { return uint8_t{0}; }, false},
      {"Ctrl at the first poll", [](int p) { return uint8_t(p == 0 ? 0x04 : 0); }, true},
      {"Alt at a middle poll", [](int p) { return uint8_t(p == 10'250 ? 0x08 : 0); }, true},
      {"Alt and Ctrl at the last poll", [](int p) { return uint8_t(p == 19'999 ? 0x0C : 0); },
       true},
      {"Shift, locks and Insert only", [](int p) { return uint8_t(p % 2 ? 0xF3 : 0x01); }, false},
  };
  return cases;
}

TEST(SamplingWindow, FortyDotsTwentyThousandPollsAndAnyAltOrCtrlUnlocks) {
  for (const WindowCase& c : windowCases()) {
    FakeHost host;
    host.keyboard.script = c.script;
    std::vector<int> pollsAtDots;
    host.console.onDot = [&] {
      pollsAtDots.push_back(host.keyboard.polls);
      // The dot is due with its cycle's first poll.
      EXPECT_EQ(host.pollClock.lastPoll, host.keyboard.polls);
    };
    setSettings(host, "[Alpha]\r\nNoFileMenu=1\r\n");
    EXPECT_EQ(runProgram(host).exitCode, 0) << c.what;
    // Ctrl at the first poll does not cut the window short: every run makes all its polls.
    EXPECT_EQ(host.keyboard.polls, 20'000) << c.what;
    EXPECT_EQ(host.pollClock.waits, 20'040) << "one wait before every poll and dot";
    ASSERT_EQ(pollsAtDots.size(), 40u) << c.what;
    // A dot comes before the polls of its cycle: the first after 0 polls, the last after 39 * 500
    // = 19,500, with 500 more to follow.
    for (size_t cycle = 0; cycle < 40; ++cycle) EXPECT_EQ(pollsAtDots[cycle], int(cycle) * 500);
    // Unlock rewrites this locked file; Lock leaves it.
    EXPECT_EQ(textOf(host.files.settings()) == "[Alpha]\r\n", c.unlocks) << c.what;
  }
}

}  // namespace
}  // namespace pmwarden::testing
