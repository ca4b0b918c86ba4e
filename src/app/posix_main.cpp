// pmwarden on a POSIX host: drive C: is a folder; the shift state comes from the machine's
// keyboards or from a key file.
#include <unistd.h>

#include <memory>
#include <string>

#include "frame/frame.h"
#include "platform/posix/host_messages.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/key_file_keyboard.h"
#include "platform/posix/keyboard_sources.h"
#include "platform/posix/poll_clock.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"

namespace {

int refuseSetting(const std::string& problem) {
  pmwarden::tellUser(problem);
  return 255;
}

}  // namespace

// Arguments are ignored, whatever they are.
int main() {
  using namespace pmwarden;
  HostSettings settings;
  std::string problem;
  if (!readHostSettings(settings, problem)) return refuseSetting(problem);

  NoKeyboard noKeyboard;
  KeyFileKeyboard keyFile;
  std::unique_ptr<AutoKeyboard> autoKeyboard;
  Keyboard* keyboard = &noKeyboard;
  switch (settings.keySource) {
    case HostSettings::KeySource::None:
      break;
    case HostSettings::KeySource::KeyFile:
      if (!keyFile.open(settings.keyFile, problem)) return refuseSetting(problem);
      keyboard = &keyFile;
      break;
    case HostSettings::KeySource::Auto:
      autoKeyboard = std::make_unique<AutoKeyboard>();
      keyboard = autoKeyboard.get();
      if (!autoKeyboard->seesAnything()) {
        tellUser(
            "no keyboard can be seen here (no virtual console, X display or readable input "
            "device), so Ctrl and Alt cannot unlock this run");
      }
      break;
  }

  PacedPollClock pollClock(settings.windowMs);
  Terminal terminal;
  PosixConsole console(terminal);
  PosixFileOptions fileOptions;
  fileOptions.root = geteuid() == 0;
  PosixFileSystem files(settings.driveRoot, fileOptions);
  PosixProcess process(terminal);
  // Static for its size (the string area); it holds references to the objects above, which
  // live until the process ends, since run() never returns.
  static Frame frame(Platform{*keyboard, pollClock, console, files, process});
  frame.run();
}
