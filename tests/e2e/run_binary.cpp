/*
 * Starts the program under test in a child process with an environment and user of the test's
 * choice, and collects its outputs and exit code. The four run variants fill in defaults and meet
 * in run, which makes two pipes, lets startPmwarden fork and exec, drains both pipes until they
 * close or time is up, and then reaps the child through waitFor. A run as another user starts one
 * shared copy of the program, made on first need. The remaining helpers make temporary folders and
 * read, write and list test files.
 */
#include "e2e/run_binary.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace pmwarden::e2e {

EnvironmentBlock::EnvironmentBlock(const Environment& environment) {
  // All strings are stored before the first pointer is taken: a growing vector moves its strings,
  // and a short string keeps its text inside the object, so earlier pointers would dangle.
  for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
  for (std::string& entry : entries) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
}

namespace {

// The build folder may be closed to other users (a checkout under /root): a run as another
// user starts a copy of the program in a folder everyone may enter, removed at exit.
struct ProgramCopy {
  ProgramCopy() {
    namespace fs = std::filesystem;
    std::string made = (fs::temp_directory_path() / "pmwarden-others-XXXXXX").string();
    if (mkdtemp(made.data()) == nullptr) throw std::runtime_error("mkdtemp");
    folder = made;
    // mkdtemp makes the folder with mode 0700, which would keep the other user out.
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    program = (folder / "pmwarden").string();
    fs::copy_file(PMWARDEN_BINARY, program);
  }
  ~ProgramCopy() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::string program;
};

std::string programFor(std::optional<uid_t> user) {
  if (!user) return PMWARDEN_BINARY;
  static const ProgramCopy copy;
  return copy.program;
}

}  // namespace

pid_t startPmwarden(const Environment& environment, int out, int err, std::optional<uid_t> user,
                    const std::vector<std::string>& wrapper,
                    std::optional<unsigned long> fileSizeLimit,
                    const std::vector<std::string>& arguments) {
  // Environment and arguments are built before the fork, so the child has nothing left to allocate
  // between fork and execve.
  EnvironmentBlock block(environment);
  std::vector<std::string> words = wrapper;
  words.push_back(programFor(user));
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // dup2 leaves descriptors 0 to 2 without close-on-exec, so they outlive execve while the
    // O_CLOEXEC originals close. Exit code 126 marks a failed setup step, 127 a failed execve.
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    rlimit limit{};
    // The current limits are read first so that only the soft one changes and the hard one is
    // written back as it was.
    if (fileSizeLimit &&
        (getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
         (limit.rlim_cur = *fileSizeLimit, setrlimit(RLIMIT_FSIZE, &limit)) != 0)) {
      _exit(126);
    }
    // The groups go first: after setuid has given up root, the process may no longer change them.
    if (user && (setgid(*user) != 0 || setgroups(0, nullptr) != 0 || setuid(*user) != 0)) {
      _exit(126);
    }
    execve(argv[0], argv.data(), block.pointers.data());
    // _exit skips static destructors; a plain exit would run ProgramCopy's in the child and delete
    // the folder the parent still uses.
    _exit(127);
  }
  return child;
}

int waitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

Outcome run(const Environment& environment, std::optional<uid_t> user, int limitMs,
            const std::vector<std::string>& wrapper,
            std::optional<unsigned long> fileSizeLimit = std::nullopt,
            const std::vector<std::string>& arguments = {}) {
  int out[2];
  int err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t child =
      startPmwarden(environment, out[1], err[1], user, wrapper, fileSizeLimit, arguments);
  // The parent's write ends must go, or read would not report end of file after the child exits.
  close(out[1]);
  close(err[1]);

  Outcome outcome{};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open = 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      break;
    }
    // On a timeout revents stays 0, so the loop returns to the deadline check above.
    poll(fds, 2, static_cast<int>(left.count()));
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char chunk[4096];
      const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
      if (got > 0) {
        sinks[i]->append(chunk, static_cast<size_t>(got));
      } else {
        close(fds[i].fd);
        // poll skips negative descriptors, so the other pipe can be drained alone.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  outcome.exitCode = waitFor(child);
  return outcome;
}

}  // namespace

Outcome runPmwarden(const Environment& environment, std::optional<uid_t> user, int limitMs) {
  return run(environment, user, limitMs, {});
}

Outcome runWithFileSizeLimit(const Environment& environment, std::optional<uid_t> user,
                             unsigned long bytes) {
  return run(environment, user, 60'000, {}, bytes);
}

Outcome runPmwardenWith(const std::vector<std::string>& arguments, const Environment& environment) {
  return run(environment, std::nullopt, 60'000, {}, std::nullopt, arguments);
}

Outcome runUnder(const std::vector<std::string>& wrapper, const Environment& environment,
                 int limitMs) {
  return run(environment, std::nullopt, limitMs, wrapper);
}

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "pmwarden-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  // A test may have taken away the owner's rights, without which the folder could not be emptied.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> entriesOf(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename());
  }
  return names;
}

std::string settingsOfAbout20Kilobytes() {
  std::string content = "[Settings]\r\nWindow=60 28 565 388 1\r\n\r\n[Groups]\r\n";
  for (int i = 1; content.size() < 20000; ++i) {
    content += "Group" + std::to_string(i) + "=C:\\WINDOWS\\" + std::string(80, 'G') + ".GRP\r\n";
  }
  return content;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  // An existing file is truncated, not replaced, so it keeps its inode, owner and mode; the
  // temporary stream closes at the end of the statement.
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace pmwarden::e2e
