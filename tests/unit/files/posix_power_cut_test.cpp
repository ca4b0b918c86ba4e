// A power cut after any system call of a run of the POSIX host: its calls on the WINDOWS
// folder are followed into a medium that keeps only what was flushed (support/medium.h), for
// lock and unlock, by replacement, in place (an append-only folder) and by copy (a name that
// takes no rename). The file is always whole, nothing else changes, at most one replacement is
// left behind, and after a normal end only the new content remains.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "frame/frame.h"
#include "platform/posix/files/posix_files.h"
#include "support/fake_platform.h"
#include "support/medium.h"
#include "support/outcome_cases.h"
#include "unit/files/call_hooks.h"

namespace pmwarden {
namespace {

namespace fs = std::filesystem;
using testing::Medium;

// Reads the whole file as raw bytes. Binary mode matters because the test compares the result byte
// for byte, line ends included.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Follows the calls the file layer makes on one folder's entries into `medium`, noting a
// moment before each call that changes or flushes something.
class TracedFolder {
 public:
  // Puts the starting file on the real disk and gives the medium the same bytes, then installs
  // hooks that do each real call and copy its effect into the medium. The hooks capture `this`, so
  // the object has to stay where it is and outlive the calls made through them.
  TracedFolder(const fs::path& folder, const std::string& entry, const std::string& content)
      : folder_(folder) {
    std::ofstream(folder / entry, std::ios::binary) << content;
    // Device and inode identify the folder through any descriptor, whatever path it was opened by.
    stat(folder.c_str(), &identity_);
    medium.start({{entry, testing::bytesOf(content)}});
    testing::CallHooks& hooks = testing::callHooks();
    hooks.openat = [this](int at, const char* name, int flags, mode_t mode) {
      const bool inFolder = isTheFolder(at);
      // This has to be asked before the open, since afterwards the name exists either way. O_CREAT
      // on an existing file makes nothing new, so it adds neither a moment nor a change.
      const bool made = inFolder && (flags & O_CREAT) != 0 && !fs::exists(folder_ / name);
      if (made) medium.noteMoment();
      const int fd = ::openat(at, name, flags, mode);
      // Writes, cuts and flushes arrive with a descriptor only; this map gives them back the
      // entry's name. Descriptors opened outside the folder stay out of it and leave the medium
      // unchanged.
      if (fd >= 0 && inFolder) names_[fd] = name;
      if (fd >= 0 && made) medium.change({Medium::Change::Kind::Create, name, 0, {}, {}});
      return fd;
    };
    hooks.close = [this](int fd) {
      // The kernel hands out closed descriptor numbers again. A name left here could charge a
      // later file's writes to this entry.
      names_.erase(fd);
      return ::close(fd);
    };
    hooks.write = [this](int fd, const void* bytes, size_t size) -> ssize_t {
      medium.noteMoment();
      // The offset is taken first because the write moves it on.
      const off_t at = ::lseek(fd, 0, SEEK_CUR);
      const ssize_t put = ::write(fd, bytes, size);
      const auto* from = static_cast<const uint8_t*>(bytes);
      if (put > 0 && names_.count(fd) != 0) {
        // Only the bytes really taken are recorded: if 4096 were asked for and 1000 accepted, the
        // change holds 1000 bytes at the old offset.
        medium.change({Medium::Change::Kind::Write,
                       names_[fd],
                       static_cast<size_t>(at),
                       testing::Bytes(from, from + put),
                       {}});
      }
      return put;
    };
    hooks.ftruncate = [this](int fd, off_t length) {
      medium.noteMoment();
      const int cut = ::ftruncate(fd, length);
      if (cut == 0 && names_.count(fd) != 0) {
        medium.change({Medium::Change::Kind::Cut, names_[fd], static_cast<size_t>(length), {}, {}});
      }
      return cut;
    };
    hooks.fsync = [this](int fd) {
      medium.noteMoment();
      const int flushed = ::fsync(fd);
      // The two kinds of flush are kept apart: one on the folder makes created, renamed and
      // removed names lasting, one on a file makes its content lasting. A missing flush of either
      // kind can therefore show up after a cut.
      if (flushed == 0 && isTheFolder(fd)) medium.flushFolder();
      if (flushed == 0 && names_.count(fd) != 0) medium.flushFile(names_[fd]);
      return flushed;
    };
    hooks.renameat = [this](int from, const char* name, int to, const char* newName) {
      medium.noteMoment();
      // The comma expression sets errno and yields -1, as a failed system call does. Neither the
      // disk nor the medium changes, but the moment before the refused call still counts as a
      // place for a cut.
      if (refuseRenames) return errno = EBUSY, -1;
      const int moved = ::renameat(from, name, to, newName);
      if (moved == 0) medium.change({Medium::Change::Kind::Rename, name, 0, {}, newName});
      return moved;
    };
    hooks.unlinkat = [this](int at, const char* name, int flags) {
      medium.noteMoment();
      const int removed = ::unlinkat(at, name, flags);
      if (removed == 0) medium.change({Medium::Change::Kind::Remove, name, 0, {}, {}});
      return removed;
    };
  }

  Medium medium;
  bool refuseRenames = false;

 private:
  // A descriptor that fstat refuses counts as not being the folder.
  bool isTheFolder(int fd) const {
    struct stat info {};
    return fstat(fd, &info) == 0 && info.st_dev == identity_.st_dev &&
           info.st_ino == identity_.st_ino;
  }

  fs::path folder_;
  struct stat identity_ {};
  std::map<int, std::string> names_;
};

// Runs one request with the given file system and fake devices for everything else. The run ends
// in a ProcessExit exception, and its code is the result.
int runOn(PosixFileSystem& files, LockRequest request) {
  testing::FakeHost host;
  auto frame = std::make_unique<Frame>(
      Platform{host.keyboard, host.pollClock, host.console, files, host.process});
  try {
    frame->runWithRequest(request);
  } catch (const testing::ProcessExit& exit) {
    return exit.code;
  }
}

// How the new content reaches the file. The test brings about InPlace by reporting the append-only
// flag and Copy by refusing renames; Replacement needs neither.
enum class Path { Replacement, InPlace, Copy };

TEST(PosixPowerCut, AtAnyCallLeavesTheFileWholeAndAfterTheEndTheNewOne) {
  const fs::path root = fs::temp_directory_path() / ("pmwarden-cut-" + std::to_string(getpid()));
  const std::string block = testing::restrictionBlockText();
  // The text comes to 11,599 bytes: 9 for the section line, then 300 lines of 37 to 39 bytes each.
  std::string big = "[Alpha]\r\n";
  for (int i = 0; i < 300; ++i)
    big += "Key" + std::to_string(i) + "=" + std::string(30, 'v') + "\r\n";
  struct Case {
    const char* name;
    std::string old;
    LockRequest request;
    Path path;
  };
  const Case cases[] = {
      {"lock by replacement", big, LockRequest::Lock, Path::Replacement},
      {"unlock by replacement", big + block, LockRequest::Unlock, Path::Replacement},
      {"lock in place", big, LockRequest::Lock, Path::InPlace},
      {"unlock in place, the block at the end", big + block, LockRequest::Unlock, Path::InPlace},
      {"unlock in place, the block in the middle", "[Alpha]\r\n" + block + big, LockRequest::Unlock,
       Path::InPlace},
      {"lock by copy", big, LockRequest::Lock, Path::Copy},
      {"unlock by copy, the block in the middle", "[Alpha]\r\n" + block + big, LockRequest::Unlock,
       Path::Copy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root);
    fs::create_directories(root / "WINDOWS");
    const testing::CallHooksScope scope;
    // Declared before `files`, so it is destroyed after it, and calls made while `files` is torn
    // down still find a live object behind the hooks.
    TracedFolder traced(root / "WINDOWS", "PROGMAN.INI", c.old);
    traced.refuseRenames = c.path == Path::Copy;
    if (c.path == Path::InPlace) {
      // Only the reported flag is faked. The folder on disk has no such attribute, so the test can
      // still clear it away.
      testing::callHooks().inodeFlags = [](int, int* flags) {
        *flags = FS_APPEND_FL;
        return 0;
      };
    }
    PosixFileOptions options;
    options.calls = testing::hookedCalls();
    PosixFileSystem files(root.string(), options);
    ASSERT_EQ(runOn(files, c.request), 0);
    // Adds the state after the last call. Without it the final moment would lie before that call,
    // and the check of the normal end would look at an unfinished run.
    traced.medium.noteMoment();
    const testing::Bytes old = testing::bytesOf(c.old);
    const testing::Bytes fresh = testing::bytesOf(contentOf(root / "WINDOWS" / "PROGMAN.INI"));
    // If the run had changed nothing, old and new would be equal and the checks below would prove
    // little.
    ASSERT_NE(fresh, old);
    const std::vector<Medium::Moment>& moments = traced.medium.moments;
    for (size_t at = 0; at < moments.size(); ++at) {
      // One moment can lead to several states, since changes not yet flushed may or may not have
      // reached the medium. Each of them has to pass.
      for (const Medium::Files& state : testing::afterAPowerCut(moments[at])) {
        const auto settings = state.find("PROGMAN.INI");
        ASSERT_NE(settings, state.end()) << "the file is gone before call " << at;
        // At the last moment the old content is no longer accepted in any state, so the run must
        // have flushed its work before ending.
        if (at + 1 == moments.size()) {
          EXPECT_EQ(settings->second, fresh) << "after the normal end";
        } else {
          EXPECT_TRUE(testing::isWhole(settings->second, old, fresh, c.path != Path::Replacement))
              << "before call " << at << ": " << settings->second.size() << " bytes";
        }
        EXPECT_LE(state.size(), 2u) << "more than one replacement left behind";
        for (const auto& [name, content] : state) {
          if (name != "PROGMAN.INI") {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(name.rfind(".PROGMAN.INI.", 0), 0u) << name << " changed";
          }
        }
      }
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace pmwarden
