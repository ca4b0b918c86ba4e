// pmwarden on a POSIX host: drive C: is a folder, the shift state comes from a key file.
#include <cstdio>
#include <string>

#include "frame/frame.h"
#include "platform/posix/host_settings.h"
#include "platform/posix/key_file_keyboard.h"
#include "platform/posix/posix_console.h"
#include "platform/posix/posix_files.h"

namespace {

int refuseSetting(const std::string& problem) {
  std::fprintf(stderr, "pmwarden: %s\n", problem.c_str());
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
  Keyboard* keyboard = &noKeyboard;
  if (settings.keySource == HostSettings::KeySource::KeyFile) {
    if (!keyFile.open(settings.keyFile, problem)) return refuseSetting(problem);
    keyboard = &keyFile;
  }

  PosixConsole console;
  PosixFileSystem files(settings.driveRoot);
  PosixProcess process;
  static Frame frame(Platform{*keyboard, console, files, process});
  frame.run();
}
