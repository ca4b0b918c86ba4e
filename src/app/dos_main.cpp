// PMWARDEN.COM: the program on MS-DOS. start.S calls dosMain with the data segment set up.
#include "frame/frame.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/dos_services.h"
#include "platform/window_setting.h"

namespace {

pmwarden::DosKeyboard keyboard;
pmwarden::DosPollClock pollClock;
pmwarden::DosConsole console;
pmwarden::DosFileSystem files;
pmwarden::DosProcess process;
pmwarden::Frame frame(pmwarden::Platform{keyboard, pollClock, console, files, process});

// The window's length from PMWARDEN_WINDOW_MS; a bad value ends the program before anything
// is read or written, with one line on standard error and exit code 255.
void takeWindowSetting() {
  using namespace pmwarden;
  char value[64];
  uint16_t ms = window_setting::kDefaultMs;
  if (dos::environmentValue(window_setting::kName, value, sizeof value) &&
      !window_setting::parse(value, ms)) {
    dos::writeStandardError("pmwarden: ");
    dos::writeStandardError(window_setting::kName);
    dos::writeStandardError(" is \"");
    dos::writeStandardError(value);
    dos::writeStandardError(window_setting::kRule);
    dos::writeStandardError("\r\n");
    process.exitProcess(255);
  }
  pollClock.setWindow(ms);
}

}  // namespace

extern "C" [[noreturn]] void dosMain() {
  takeWindowSetting();
  pmwarden::dos::installCriticalErrorHandler();
  frame.run();
}
