// Runs the built pmwarden as a child process on a drive folder of the test's own.
#pragma once

#include <sys/types.h>
#include <filesystem>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pmwarden::e2e {

// What a run's window writes.
inline const std::string kDots(40, '.');
// The user the tests act as when they need one other than root.
inline constexpr uid_t kNobody = 65534;

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

using Environment = std::map<std::string, std::string>;

// NAME=value strings of an environment, and the pointers execve takes (NULL-terminated), which
// point into the strings.
struct EnvironmentBlock {
  explicit EnvironmentBlock(const Environment& environment);
  std::vector<std::string> entries;
  std::vector<char*> pointers;
};

// Runs pmwarden with standard input from /dev/null and both outputs captured. `environment`
// is the whole environment of the child. With `user`, the child runs as that user and group.
// A run still going after `limitMs` is killed (exit code -1).
Outcome runPmwarden(const Environment& environment, std::optional<uid_t> user = std::nullopt,
                    int limitMs = 60'000);

// Runs `wrapper` (a program and its arguments) with pmwarden's path as its last argument, as
// runPmwarden runs pmwarden.
Outcome runUnder(const std::vector<std::string>& wrapper, const Environment& environment,
                 int limitMs = 60'000);

// Runs pmwarden with `arguments` as runPmwarden runs it.
Outcome runPmwardenWith(const std::vector<std::string>& arguments, const Environment& environment);

// Runs pmwarden as runPmwarden does, with the soft file-size limit (ulimit -f) at `bytes`.
Outcome runWithFileSizeLimit(const Environment& environment, std::optional<uid_t> user,
                             unsigned long bytes);

// Starts pmwarden with its standard output and standard error on the given descriptors and
// standard input from /dev/null; the caller waits for it.
pid_t startPmwarden(const Environment& environment, int out, int err,
                    std::optional<uid_t> user = std::nullopt,
                    const std::vector<std::string>& wrapper = {},
                    std::optional<unsigned long> fileSizeLimit = std::nullopt,
                    const std::vector<std::string>& arguments = {});

// Waits for a child and returns its exit code, or -1 when a signal ended it.
int waitFor(pid_t child);

// A fresh temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A drive folder of the test's own with its WINDOWS folder, and the settings for a run that
// locks it at once.
class LockingDrive {
 public:
  LockingDrive() { std::filesystem::create_directories(windows()); }
  TempFolder drive;
  std::filesystem::path windows() const { return drive.path() / "WINDOWS"; }
  std::filesystem::path settings() const { return windows() / "PROGMAN.INI"; }
  Environment locking() const {
    return {{"PMWARDEN_DRIVE", drive.path().string()},
            {"PMWARDEN_KEYS", "none"},
            {"PMWARDEN_WINDOW_MS", "0"}};
  }
};

std::string readFile(const std::filesystem::path& path);
// The names of a folder's entries, in the order the system lists them.
std::vector<std::string> entriesOf(const std::filesystem::path& folder);
// About 20 KB of settings in some 200 lines.
std::string settingsOfAbout20Kilobytes();
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace pmwarden::e2e
