#include "platform/posix/stall_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "platform/posix/end_signals.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/output.h"

namespace pmwarden {
namespace {

constexpr int64_t kNotArmed = -1;
// How often the watch looks at the deadline while no step is guarded.
constexpr int kLookEveryMs = 250;

// What the run tells its watch, in memory they share.
struct Deadline {
  std::atomic<int64_t> ns{kNotArmed};
  std::atomic<const char*> step{""};  // a text of the program's own: the same in both
};
static_assert(std::atomic<int64_t>::is_always_lock_free);
static_assert(std::atomic<const char*>::is_always_lock_free);

Deadline* deadline = nullptr;  // set once the run is split
int depth = 0;                 // guards alive; only the outermost arms and disarms
pid_t run = 0;                 // in the watch: the run's process
pid_t watcher = 0;             // in the run: its watch

constexpr int kPassedOn[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

void passOn(int signal) {
  kill(run, signal);
}

[[noreturn]] void endTheRun(const std::string& why) {
  runEndHook();
  const std::string line = "pmwarden: " + why + "\n";
  writeOut(STDERR_FILENO, line.data(), line.size());
  _exit(255);
}

[[noreturn]] void endAsTheRunEnded(int status) {
  if (WIFEXITED(status)) _exit(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  std::signal(signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// Standard output or error of the run where the caller reads it to its end (a pipe or a
// socket): the run writes to a pipe of the watch's, which passes the bytes on, so that the
// caller's reading ends with the watch, whatever the run's process still holds.
struct Relay {
  int from = -1;  // the watch's end of the pipe; -1 once the run's end is closed
  int to = -1;    // the caller's output
};
Relay relays[2];

bool isReadToItsEnd(int fd) {
  struct stat info {};
  return fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

bool sameFile(int a, int b) {
  struct stat first {};
  struct stat second {};
  return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Passes on what the run has written so far; with `toTheEnd`, until the run's end is closed.
void passOutput(Relay& relay, bool toTheEnd) {
  char bytes[4096];
  while (relay.from >= 0) {
    const ssize_t got = read(relay.from, bytes, sizeof bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN && toTheEnd) {
      pollfd more{relay.from, POLLIN, 0};
      poll(&more, 1, -1);
      continue;
    }
    if (got <= 0) {
      if (got == 0) relay.from = -1;
      return;
    }
    writeOut(relay.to, bytes, static_cast<size_t>(got));
  }
}

void passAllOutput(bool toTheEnd) {
  for (Relay& relay : relays) passOutput(relay, toTheEnd);
}

// The watch: never returns. `ended` turns readable when the run's process has ended.
[[noreturn]] void watch(int ended) {
  struct sigaction action {};
  action.sa_handler = passOn;
  sigfillset(&action.sa_mask);
  for (int signal : kPassedOn) sigaction(signal, &action, nullptr);
  // The watch itself never stops: the run decides what a stop key does. (SIGTTIN and SIGTTOU
  // are ignored from the run's start.)
  std::signal(SIGTSTP, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (;;) {
    const int64_t due = deadline->ns.load();
    int waitMs = kLookEveryMs;
    if (due != kNotArmed) {
      const int64_t leftNs = due - monotonicNs();
      if (leftNs <= 0) {
        kill(run, SIGKILL);
        passAllOutput(false);
        endTheRun(std::string(deadline->step.load()) + " did not answer in time; the run ends");
      }
      if (leftNs / 1'000'000 + 1 < waitMs) waitMs = static_cast<int>(leftNs / 1'000'000 + 1);
    }
    pollfd watched[3] = {
        {ended, POLLIN, 0}, {relays[0].from, POLLIN, 0}, {relays[1].from, POLLIN, 0}};
    if (poll(watched, 3, waitMs) <= 0) continue;
    passAllOutput(false);
    if (watched[0].revents == 0) continue;
    passAllOutput(true);
    int status = 0;
    while (waitpid(run, &status, 0) < 0) {
      if (errno != EINTR) endTheRun("the run's process was lost");
    }
    endAsTheRunEnded(status);
  }
}

// The relays the run's standard output and error need (see Relay). `runSide` gets the ends
// the run writes to, -1 where none; one pipe serves both where they are the same file, so
// that their order holds. False, with errno set, where a pipe cannot be made.
bool makeRelays(int runSide[2]) {
  for (int output : {STDOUT_FILENO, STDERR_FILENO}) {
    const int at = output - STDOUT_FILENO;
    runSide[at] = -1;
    if (!isReadToItsEnd(output)) continue;
    if (at == 1 && relays[0].from >= 0 && sameFile(STDOUT_FILENO, output)) {
      runSide[1] = runSide[0];
      continue;
    }
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return false;
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    relays[at] = Relay{ends[0], output};
    runSide[at] = ends[1];
  }
  return true;
}

void closeRunSide(const int runSide[2]) {
  if (runSide[1] >= 0 && runSide[1] != runSide[0]) close(runSide[1]);
  if (runSide[0] >= 0) close(runSide[0]);
}

void closeAllBut(std::initializer_list<int> kept) {
  std::vector<int> sorted(kept);
  std::sort(sorted.begin(), sorted.end());
  unsigned int from = STDERR_FILENO + 1;
  for (const int fd : sorted) {
    if (fd < static_cast<int>(from)) continue;
    if (fd > static_cast<int>(from)) close_range(from, static_cast<unsigned int>(fd) - 1, 0);
    from = static_cast<unsigned int>(fd) + 1;
  }
  close_range(from, ~0U, 0);
}

[[noreturn]] void cannotSplit() {
  endTheRun(std::string("cannot bound how long a step may take (") + std::strerror(errno) + ")");
}

// Splits the process (see StallGuard); returns in the run's process.
void split() {
  void* memory = memorySharedWithTheWatch(sizeof(Deadline));
  int ended[2] = {-1, -1};
  int closed[2] = {-1, -1};  // the watch tells the run that it holds nothing of the run's
  int runSide[2] = {-1, -1};
  if (memory == nullptr || pipe2(ended, O_CLOEXEC) != 0 || pipe2(closed, O_CLOEXEC) != 0 ||
      !makeRelays(runSide)) {
    cannotSplit();
  }
  deadline = new (memory) Deadline;
  // Signals wait until the watch can pass them on.
  sigset_t passed;
  sigset_t before;
  sigemptyset(&passed);
  for (int signal : kPassedOn) sigaddset(&passed, signal);
  sigprocmask(SIG_BLOCK, &passed, &before);
  const pid_t watching = getpid();
  const pid_t child = fork();
  if (child < 0) cannotSplit();
  if (child == 0) {
    // The write end stays open for the process's life: its end is what the watch waits for.
    close(ended[0]);
    for (Relay& relay : relays) {
      if (relay.from >= 0) close(relay.from);
      relay = Relay{};
    }
    for (int at : {0, 1}) {
      if (runSide[at] >= 0) dup2(runSide[at], STDOUT_FILENO + at);
    }
    closeRunSide(runSide);
    watcher = watching;
    keepDyingWithTheWatch();
    // The run goes on once the watch has let go of its copies of the run's descriptors (or
    // has ended): from then on a lock of the run's lasts exactly as long as the run's own.
    close(closed[1]);
    char done = 0;
    while (read(closed[0], &done, 1) < 0 && errno == EINTR) {
    }
    close(closed[0]);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  // The watch keeps nothing of the run's open (a folder's lock lasts as long as a descriptor
  // of it): only the standard streams, which give the terminal back, and its own pipes' ends
  // (the run's ends among the rest).
  closeAllBut({ended[0], closed[1], relays[0].from, relays[1].from});
  close(closed[1]);
  run = child;
  watch(ended[0]);
}

}  // namespace

void* memorySharedWithTheWatch(size_t bytes) {
  // One page serves the first requests, one after the other; a request it cannot hold gets
  // pages of its own.
  constexpr size_t kPage = 4096;
  constexpr size_t kAlignment = alignof(std::max_align_t);
  static char* page = nullptr;
  static size_t used = 0;
  const size_t rounded = (bytes + kAlignment - 1) / kAlignment * kAlignment;
  const auto map = [](size_t size) -> char* {
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : static_cast<char*>(memory);
  };
  if (rounded > kPage) return map(rounded);
  if (page == nullptr || used + rounded > kPage) {
    char* fresh = map(kPage);
    if (fresh == nullptr) return nullptr;
    page = fresh;
    used = 0;
  }
  char* memory = page + used;
  used += rounded;
  return memory;
}

void keepDyingWithTheWatch() {
  if (watcher == 0) return;
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A watch that ended before the request.
  if (getppid() != watcher) raise(SIGKILL);
}

StallGuard::StallGuard(const char* step, int64_t limitMs, bool needed) : armed_(needed) {
  if (!armed_) return;
  if (deadline == nullptr) split();
  if (depth++ != 0) return;
  deadline->step.store(step);
  deadline->ns.store(monotonicNs() + limitMs * 1'000'000);
}

StallGuard::~StallGuard() {
  if (armed_ && --depth == 0) deadline->ns.store(kNotArmed);
}

bool mayNeverAnswer(long fileSystemType) {
  switch (fileSystemType) {
    case kFuseMagic:
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x517B:      // SMB
    case 0x01021997:  // 9P
      return true;
    default:
      return false;
  }
}

}  // namespace pmwarden
