// The replacement's folder steps on DOS and the next run's repair, on a fake folder that keeps
// a snapshot after every change it makes: a power cut may come between any two of them (DOS
// writes each one to the folder as it is made).
#include "platform/dos/replacement_steps.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pmwarden::dos {
namespace {

constexpr char kTarget[] = "C:\\WINDOWS\\PROGMAN.INI";
constexpr char kFresh[] = "C:\\WINDOWS\\PMWARDEN.NEW";
constexpr char kAside[] = "C:\\WINDOWS\\PMWARDEN.OLD";
constexpr char kOther[] = "C:\\WINDOWS\\MAIN.GRP";
constexpr uint8_t kHiddenSystem = 0x06;
constexpr uint8_t kArchive = 0x20;

struct File {
  std::string content;
  uint8_t attributes = 0;
  bool operator==(const File&) const = default;
};
using Folder = std::map<std::string, File>;

class FakeFolder final : public FolderServices {
 public:
  explicit FakeFolder(Folder start) : files(std::move(start)) {}
  Folder files;
  std::vector<Folder> snapshots;  // after each change
  std::vector<std::string> calls;
  // Fails every call of `failing` on `failingName` with `failure`.
  std::string failing;
  std::string failingName;
  FileStatus failure = FileStatus::AccessDenied;

  FileStatus look(const char* name) override {
    if (const auto failed = injected("look", name)) return *failed;
    return files.count(name) != 0 ? FileStatus::Ok : FileStatus::FileNotFound;
  }
  FileStatus setAttributes(const char* name, uint8_t attributes) override {
    if (const auto failed = injected("setAttributes", name)) return *failed;
    if (files.count(name) == 0) return FileStatus::FileNotFound;
    files[name].attributes = attributes;
    return changed();
  }
  FileStatus rename(const char* from, const char* to) override {
    if (const auto failed = injected("rename", from)) return *failed;
    if (files.count(from) == 0) return FileStatus::FileNotFound;
    if (files.count(to) != 0) return FileStatus::AccessDenied;
    files[to] = files[from];
    files.erase(from);
    return changed();
  }
  FileStatus remove(const char* name) override {
    if (const auto failed = injected("remove", name)) return *failed;
    if (files.erase(name) == 0) return FileStatus::FileNotFound;
    return changed();
  }
  void writeOut() override { calls.emplace_back("writeOut"); }

 private:
  std::optional<FileStatus> injected(const std::string& call, const std::string& name) {
    calls.push_back(call + " " + name);
    if (call == failing && name == failingName) return failure;
    return std::nullopt;
  }
  FileStatus changed() {
    snapshots.push_back(files);
    return FileStatus::Ok;
  }
};

// The outcomes point into the names they were given: these stay for the whole test.
const ReplacementNames kNames = replacementNamesOf(kTarget);

const std::string kOld = "[Groups]\r\nGroup1=C:\\WINDOWS\\MAIN.GRP\r\n";
const std::string kNew = kOld + "[restrictions]\r\nNoRun=1\r\n";

// The settings file, hidden and system, and a group file that no step may touch.
Folder before() {
  return Folder{{kTarget, File{kOld, kHiddenSystem}}, {kOther, File{"group", 0}}};
}

// What one more run leaves of `cut`: the repair's outcome and the folder.
struct Repaired {
  FolderOutcome outcome;
  Folder folder;
  bool wroteOut;
};
Repaired repair(const Folder& cut) {
  FakeFolder folder(cut);
  const FolderOutcome outcome = repairInterruptedReplacement(folder, kNames);
  return Repaired{outcome, folder.files,
                  !folder.calls.empty() && folder.calls.back() == "writeOut"};
}

// Every state the steps pass through from `start`, the start among them.
std::vector<Folder> statesOfThePlacing(const Folder& start, FakeFolder& folder,
                                       FolderOutcome& outcome) {
  outcome = placeReplacement(folder, kNames, kHiddenSystem | kArchive);
  std::vector<Folder> states{start};
  states.insert(states.end(), folder.snapshots.begin(), folder.snapshots.end());
  return states;
}

TEST(DosReplacementNames, TheProgramsOwnNamesStandInTheSettingsFilesFolder) {
  const ReplacementNames names = replacementNamesOf(kTarget);
  EXPECT_STREQ(names.target, kTarget);
  EXPECT_STREQ(names.fresh, kFresh);
  EXPECT_STREQ(names.aside, kAside);
  EXPECT_STREQ(replacementNamesOf("A:\\PROGMAN.INI").aside, "A:\\PMWARDEN.OLD");
}

// A power cut while the new file is written (it is then shorter, or empty) or between any two
// steps that follow: once the next run repairs, the settings file holds the old content up to
// the first rename and the new content from then on, keeps its attributes, and nothing of the
// program's own is left. A second repair finds nothing to do.
TEST(DosReplacementRepair, EveryCutOfTheStepsEndsWithTheOldOrTheNewFileUnderItsName) {
  for (const bool placeFails : {false, true}) {
    SCOPED_TRACE(placeFails ? "the new file cannot take its name" : "the steps succeed");
    std::vector<Folder> cuts;
    std::vector<bool> renamed;
    for (const size_t written : {size_t{0}, kNew.size() / 2}) {
      Folder writing = before();
      writing[kFresh] = File{kNew.substr(0, written), 0};
      cuts.push_back(writing);
      renamed.push_back(false);
    }
    Folder start = before();
    start[kFresh] = File{kNew, 0};
    FakeFolder folder(start);
    if (placeFails) {
      folder.failing = "rename";
      folder.failingName = kFresh;
    }
    FolderOutcome placed;
    for (const Folder& state : statesOfThePlacing(start, folder, placed)) {
      cuts.push_back(state);
      renamed.push_back(state.count(kAside) != 0 && state.count(kFresh) != 0 ? true
                        : state.count(kTarget) != 0 ? state.at(kTarget).content == kNew
                                                    : false);
    }
    if (placeFails) {
      EXPECT_EQ(placed.status, FileStatus::AccessDenied);
      EXPECT_EQ(folder.files, before());  // the settings file as it was, the new one removed
    } else {
      EXPECT_EQ(placed.status, FileStatus::Ok);
      Folder after = before();
      after[kTarget] = File{kNew, kHiddenSystem | kArchive};
      EXPECT_EQ(folder.files, after);
    }
    EXPECT_EQ(placed.remains, nullptr);
    EXPECT_EQ(folder.calls.back(), "writeOut");
    ASSERT_GE(cuts.size(), 8u);
    for (size_t i = 0; i < cuts.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "cut " << i);
      const Repaired once = repair(cuts[i]);
      EXPECT_EQ(once.outcome.status, FileStatus::Ok);
      ASSERT_EQ(once.folder.size(), 2u);
      ASSERT_EQ(once.folder.count(kTarget), 1u);
      EXPECT_EQ(once.folder.at(kTarget).content, renamed[i] ? kNew : kOld);
      EXPECT_EQ(once.folder.at(kTarget).attributes & kHiddenSystem, kHiddenSystem);
      EXPECT_EQ(once.folder.at(kOther), before().at(kOther));
      EXPECT_EQ(once.wroteOut, once.folder != cuts[i]);
      const Repaired twice = repair(once.folder);
      EXPECT_EQ(twice.folder, once.folder);
      EXPECT_FALSE(twice.wroteOut);
    }
  }
}

// The old file aside alone (the new one's rename was never made durable, or the new file was
// lost) takes its name back.
TEST(DosReplacementRepair, TheOldFileAsideAloneTakesItsNameBack) {
  const Repaired repaired = repair(Folder{{kAside, File{kOld, kHiddenSystem}}});
  EXPECT_EQ(repaired.folder, (Folder{{kTarget, File{kOld, kHiddenSystem}}}));
  EXPECT_TRUE(repaired.wroteOut);
  // A new file alone was never renamed: it may be part of a file, and goes.
  EXPECT_EQ(repair(Folder{{kFresh, File{kNew, 0}}}).folder, Folder{});
}

// A step the repair cannot make stops it, naming the file that stays; a folder that cannot be
// looked at is left to the run, which reports that itself.
TEST(DosReplacementRepair, AStepThatFailsNamesTheFileThatStays) {
  const Folder betweenTheRenames{{kAside, File{kOld, 0}}, {kFresh, File{kNew, 0}}};
  const Folder afterTheRenames{{kTarget, File{kNew, 0}}, {kAside, File{kOld, 0}}};
  const struct {
    const char* what;
    Folder cut;
    const char* call;
    const char* name;
    FileStatus status;
    const char* remains;
  } cases[] = {
      {"the new file cannot be renamed", betweenTheRenames, "rename", kFresh,
       FileStatus::WriteProtected, kFresh},
      {"the old file cannot be removed", afterTheRenames, "remove", kAside,
       FileStatus::AccessDenied, kAside},
      {"the drive is not ready", betweenTheRenames, "look", kTarget, FileStatus::Ok, nullptr},
      {"no folder", betweenTheRenames, "look", kAside, FileStatus::Ok, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFolder folder(c.cut);
    folder.failing = c.call;
    folder.failingName = c.name;
    folder.failure = c.status == FileStatus::Ok ? FileStatus::DriveNotReady : c.status;
    const FolderOutcome outcome = repairInterruptedReplacement(folder, kNames);
    EXPECT_EQ(outcome.status, c.status);
    if (c.remains == nullptr) {
      EXPECT_EQ(outcome.remains, nullptr);
      EXPECT_EQ(folder.files, c.cut);
    } else {
      EXPECT_STREQ(outcome.remains, c.remains);
      EXPECT_EQ(folder.files.count(c.remains), 1u);
    }
  }
}

}  // namespace
}  // namespace pmwarden::dos
