// Runs the built pmwarden as a child process on a drive folder of the test's own.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace pmwarden::e2e {

struct Outcome {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs pmwarden with standard input from /dev/null and both outputs captured. `environment`
// is the whole environment of the child (PATH aside).
Outcome runPmwarden(const std::map<std::string, std::string>& environment);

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

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);

}  // namespace pmwarden::e2e
