#include "platform/posix/stall_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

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

// The watch: never returns. `ended` turns readable when the run's process has ended.
[[noreturn]] void watch(int ended) {
  struct sigaction action {};
  action.sa_handler = passOn;
  sigfillset(&action.sa_mask);
  for (int signal : kPassedOn) sigaction(signal, &action, nullptr);
  // The watch itself never stops: the run decides what a stop key does.
  for (int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) std::signal(signal, SIG_IGN);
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
        endTheRun(std::string(deadline->step.load()) + " did not answer in time; the run ends");
      }
      if (leftNs / 1'000'000 + 1 < waitMs) waitMs = static_cast<int>(leftNs / 1'000'000 + 1);
    }
    pollfd end{ended, POLLIN, 0};
    if (poll(&end, 1, waitMs) == 1) {
      int status = 0;
      while (waitpid(run, &status, 0) < 0) {
        if (errno != EINTR) endTheRun("the run's process was lost");
      }
      endAsTheRunEnded(status);
    }
  }
}

// Splits the process (see StallGuard); returns in the run's process.
void split() {
  void* memory = memorySharedWithTheWatch(sizeof(Deadline));
  int ended[2] = {-1, -1};
  if (memory == nullptr || pipe2(ended, O_CLOEXEC) != 0) {
    endTheRun(std::string("cannot bound how long a step may take (") + std::strerror(errno) + ")");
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
  if (child < 0) {
    endTheRun(std::string("cannot bound how long a step may take (") + std::strerror(errno) + ")");
  }
  if (child == 0) {
    // The write end stays open for the process's life: its end is what the watch waits for.
    close(ended[0]);
    watcher = watching;
    keepDyingWithTheWatch();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    return;
  }
  close(ended[1]);
  run = child;
  watch(ended[0]);
}

}  // namespace

void* memorySharedWithTheWatch(size_t bytes) {
  void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return memory == MAP_FAILED ? nullptr : memory;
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
