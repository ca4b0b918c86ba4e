// PMWARDEN.COM: the program on MS-DOS. start.S calls dosMain with the data segment set up.
#include "channel/text_channel.h"
#include "frame/frame.h"
#include "platform/dos/dos_decisions.h"
#include "platform/dos/dos_platform.h"
#include "platform/dos/dos_services.h"
#include "platform/window_setting.h"
#include "settings/settings_file.h"

namespace {

pmwarden::DosKeyboard keyboard;
pmwarden::DosPollClock pollClock;
pmwarden::DosConsole console;
pmwarden::DosFileSystem files;
pmwarden::DosProcess process;
pmwarden::Frame frame(pmwarden::Platform{keyboard, pollClock, console, files, process});

// PMWARDEN /? writes the usage and ends with 0, before anything is read or written; every
// other argument is ignored, as it always was.
void answerUsage() {
  using namespace pmwarden;
  char tail[128];
  dos::commandTail(tail, sizeof tail);
  if (!dos::asksForUsage(tail)) return;
  dos::writeStandardOutput(dos::kUsage);
  process.exitProcess(0);
}

// The window's length from PMWARDEN_WINDOW_MS; a bad value ends the program before anything
// is read or written, with one line on standard error and exit code 255.
void takeWindowSetting() {
  using namespace pmwarden;
  char value[64];
  uint16_t ms = window_setting::kDefaultMs;
  if (dos::environmentValue(window_setting::kName, value, sizeof value) &&
      !window_setting::parse(value, ms)) {
    dos::writeStandardError(window_setting::kDosRefusal);
    process.exitProcess(255);
  }
  pollClock.setWindow(ms);
}

// PMWARDEN.COM runs before Windows: what a power cut left of an earlier run's replacement is
// put right before anything is read or written. Where that fails, the program ends with exit
// code 255, the file that stays named on standard error.
void repairInterruptedReplacement() {
  using namespace pmwarden;
  char settingsFile[TextChannel::kNameCapacity];
  TextChannel::fullName(files.currentDrive(), kSettingsFileName, settingsFile);
  if (!files.repairInterruptedReplacement(settingsFile)) process.exitProcess(255);
}

}  // namespace

extern "C" [[noreturn]] void dosMain() {
  answerUsage();
  takeWindowSetting();
  pmwarden::dos::installCriticalErrorHandler();
  repairInterruptedReplacement();
  frame.run();
}
