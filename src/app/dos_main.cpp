// PMWARDEN.COM: the program on MS-DOS. start.S calls dosMain with the data segment set up.
#include "frame/frame.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/dos_services.h"

namespace {

pmwarden::DosKeyboard keyboard;
pmwarden::DosPollClock pollClock;
pmwarden::DosConsole console;
pmwarden::DosFileSystem files;
pmwarden::DosProcess process;
pmwarden::Frame frame(pmwarden::Platform{keyboard, pollClock, console, files, process});

}  // namespace

extern "C" [[noreturn]] void dosMain() {
  pmwarden::dos::installCriticalErrorHandler();
  frame.run();
}
