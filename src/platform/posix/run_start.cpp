#include "platform/posix/run_start.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "platform/posix/output.h"

namespace pmwarden {
namespace {

// The most a run takes: the program, its string area and heap, and the stack it raises to
// 1 MiB, with room to spare.
constexpr rlim_t kLeastMemoryBytes = 32u << 20;

// A run that cannot have the memory it asks for (std::bad_alloc, or any exception that would
// end it): one line, not an abort and a core.
[[noreturn]] void endForWantOfMemory() {
  static constexpr char kLine[] =
      "pmwarden: the run could not have the memory it needs (see ulimit -v and -d); it ends\n";
  writeOut(STDERR_FILENO, kLine, sizeof kLine - 1);
  _exit(255);
}

// Variables through which the C library opens files of their naming: those that glibc
// drops for a set-user-ID program, and TZ.
constexpr const char* kFileNamingVariables[] = {
    "TZ",          "TZDIR",       "LOCPATH",          "GCONV_PATH", "GETCONF_DIR",
    "HOSTALIASES", "LOCALDOMAIN", "MALLOC_TRACE",     "NIS_PATH",   "NLSPATH",
    "RES_OPTIONS", "TMPDIR",      "RESOLV_HOST_CONF",
};

}  // namespace

bool checkMemoryLimits(std::string& problem) {
  std::set_new_handler([] { endForWantOfMemory(); });
  std::set_terminate([] { endForWantOfMemory(); });
  const struct {
    int resource;
    const char* name;
  } kLimits[] = {{RLIMIT_AS, "address-space limit (ulimit -v)"},
                 {RLIMIT_DATA, "data limit (ulimit -d)"}};
  for (const auto& limit : kLimits) {
    struct rlimit now {};
    if (getrlimit(limit.resource, &now) != 0 || now.rlim_cur == RLIM_INFINITY ||
        now.rlim_cur >= kLeastMemoryBytes) {
      continue;
    }
    problem = std::string("the ") + limit.name + " is " + std::to_string(now.rlim_cur / 1024) +
              " KiB, and a run needs at least " + std::to_string(kLeastMemoryBytes / 1024) + " KiB";
    return false;
  }
  return true;
}

void secureRootRun() {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  const struct rlimit noCore { 0, 0 };
  setrlimit(RLIMIT_CORE, &noCore);
  for (const char* name : kFileNamingVariables) unsetenv(name);
}

}  // namespace pmwarden
