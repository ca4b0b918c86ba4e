#include "platform/posix/end_signals.h"

#include <csignal>
#include <initializer_list>

namespace pmwarden {
namespace {

void (*endHook)() = nullptr;

void onEndSignal(int signal) {
  if (endHook != nullptr) endHook();
  // The handler was reset to the default on entry: the signal ends the process once this
  // handler returns and unblocks it.
  raise(signal);
}

sigset_t endSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void installEndSignals(void (*atEnd)()) {
  endHook = atEnd;
  // The handlers stay installed for the process's life (a fork's child inherits them).
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = onEndSignal;
  action.sa_flags = static_cast<int>(SA_RESETHAND);
  sigfillset(&action.sa_mask);
  for (int signal : {SIGTERM, SIGHUP}) {
    // A signal the caller chose to ignore (nohup) stays ignored.
    struct sigaction found {};
    if (sigaction(signal, nullptr, &found) == 0 && found.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
}

void runEndHook() {
  if (endHook != nullptr) endHook();
}

void holdEndSignals() {
  const sigset_t set = endSignals();
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

void releaseEndSignals() {
  const sigset_t set = endSignals();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

EndSignalsWait::EndSignalsWait() {
  const sigset_t set = endSignals();
  sigprocmask(SIG_BLOCK, &set, &before_);
}

EndSignalsWait::~EndSignalsWait() {
  sigprocmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace pmwarden
