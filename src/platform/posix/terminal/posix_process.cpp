#include "platform/posix/terminal/posix_process.h"

#include <unistd.h>

#include <csignal>
#include <initializer_list>

namespace pmwarden {

void PosixProcess::silenceKeyboard() {
  for (int signal : {SIGINT, SIGQUIT, SIGTSTP, SIGTTOU}) std::signal(signal, SIG_IGN);
  terminal_.guardEnds();
  terminal_.quiet();
}

void PosixProcess::exitProcess(uint8_t code) {
  terminal_.finishKeyReading();
  terminal_.restore();
  _exit(code);
}

}  // namespace pmwarden
