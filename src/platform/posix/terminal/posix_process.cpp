#include "platform/posix/terminal/posix_process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace pmwarden {

void PosixProcess::silenceKeyboard() {
  // SIGTTOU is ignored from the start (startProcess).
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP}) std::signal(signal, SIG_IGN);
  terminal_.guardEnds();
  terminal_.quiet();
}

void PosixProcess::exitProcess(uint8_t code) {
  terminal_.finishKeyReading();
  terminal_.restore();
  _exit(code);
}

bool startProcess(std::string& problem) {
  for (int signal : {SIGPIPE, SIGTTIN, SIGTTOU}) std::signal(signal, SIG_IGN);
  // Room to spare for a run (its largest frames hold a folder listing and a path); raised to
  // where the hard limit lets it, and refused only below the least a run needs.
  constexpr rlim_t kWantedBytes = 1 << 20;
  constexpr rlim_t kLeastBytes = 128 << 10;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur >= kWantedBytes) {
    return true;
  }
  const rlim_t raised = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kWantedBytes
                            ? kWantedBytes
                            : limit.rlim_max;
  if (raised > limit.rlim_cur) {
    limit.rlim_cur = raised;
    setrlimit(RLIMIT_STACK, &limit);
    getrlimit(RLIMIT_STACK, &limit);
  }
  if (limit.rlim_cur >= kLeastBytes) return true;
  problem = "the stack's limit (ulimit -s) is " + std::to_string(limit.rlim_cur / 1024) +
            " KiB, and a run needs at least " + std::to_string(kLeastBytes / 1024) + " KiB";
  return false;
}

}  // namespace pmwarden
