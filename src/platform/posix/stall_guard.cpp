#include "platform/posix/stall_guard.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/posix/end_signals.h"
#include "platform/posix/monotonic_clock.h"
#include "platform/posix/output.h"

namespace pmwarden {
namespace {

constexpr int64_t kNotArmed = -1;
std::atomic<int64_t> deadlineNs{kNotArmed};
std::atomic<const char*> stepName{""};
int depth = 0;  // guards alive; only the outermost arms and disarms

void watch() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const int64_t deadline = deadlineNs.load();
    if (deadline == kNotArmed || monotonicNs() < deadline) continue;
    runEndHook();
    const std::string line =
        std::string("pmwarden: ") + stepName.load() + " did not answer in time; the run ends\n";
    writeOut(STDERR_FILENO, line.data(), line.size());
    _exit(255);
  }
}

}  // namespace

StallGuard::StallGuard(const char* step, int64_t limitMs, bool needed) : armed_(needed) {
  if (!armed_) return;
  static const bool watching = [] {
    std::thread(watch).detach();
    return true;
  }();
  (void)watching;
  if (depth++ != 0) return;
  stepName.store(step);
  deadlineNs.store(monotonicNs() + limitMs * 1'000'000);
}

StallGuard::~StallGuard() {
  if (armed_ && --depth == 0) deadlineNs.store(kNotArmed);
}

bool mayNeverAnswer(long fileSystemType) {
  switch (fileSystemType) {
    case 0x65735546:  // FUSE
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
