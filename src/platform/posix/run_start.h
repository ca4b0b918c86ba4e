// What a run does with its own process before anything else.
#pragma once

#include <string>

namespace pmwarden {

// Every run, first. False, with a one-line `problem`, where the address-space or data limit
// (ulimit -v, ulimit -d) is below the least a run needs. From then on a run that still cannot
// have the memory it asks for ends with one line and exit code 255, not by an
// abort.
bool checkMemoryLimits(std::string& problem);

// A run as root, before anything else: it leaves no core dump and keeps its memory from any
// other user (not dumpable, so /proc/PID/maps and the like are root's alone), and the C
// library opens no file that the environment names (TZ, LOCPATH and the others that a
// set-user-ID program ignores): those variables are removed, so the time of a log line is
// that of /etc/localtime.
void secureRootRun();

}  // namespace pmwarden
