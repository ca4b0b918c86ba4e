/*
 * Checks the PMWARDEN_ variables and fills the settings from them, stopping at the first problem.
 * The whole environment is scanned for unknown names before any value is looked at, then the
 * drive, the key source and the window follow in turn. After a false return the settings may be
 * partly filled.
 */
#include "platform/posix/host_settings.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/posix/host_messages.h"
#include "platform/window_setting.h"

namespace pmwarden {
namespace {}  // namespace

bool readHostSettings(HostSettings& settings, std::string& problem) {
  // A setting's name mistyped would otherwise leave its default in force without a word.
  constexpr std::string_view kPrefix = "PMWARDEN_";
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    // Without a '=' find() gives npos, and the whole entry is the name.
    const std::string_view name = variable.substr(0, variable.find('='));
    if (name.substr(0, kPrefix.size()) != kPrefix || name == "PMWARDEN_DRIVE" ||
        name == "PMWARDEN_KEYS" || name == "PMWARDEN_WINDOW_MS") {
      continue;
    }
    problem = printable(name) +
              " is not a setting of pmwarden; it has PMWARDEN_DRIVE, PMWARDEN_KEYS and "
              "PMWARDEN_WINDOW_MS";
    return false;
  }
  const char* drive = std::getenv("PMWARDEN_DRIVE");
  if (drive != nullptr && *drive == '\0') {
    problem = "PMWARDEN_DRIVE is empty; it takes the folder that stands for drive C:";
    return false;
  }
  settings.driveRoot = drive != nullptr ? drive : "";

  const char* keys = std::getenv("PMWARDEN_KEYS");
  // Unset means auto, while a variable set to nothing keeps its empty text and is refused below.
  const std::string keysText = keys != nullptr ? keys : "auto";
  if (keysText == "auto") {
    settings.keySource = HostSettings::KeySource::Auto;
  } else if (keysText == "none") {
    settings.keySource = HostSettings::KeySource::None;
  } else if (keysText.empty()) {
    problem =
        "PMWARDEN_KEYS is empty; it takes auto (the default), none, or the path of a key file";
    return false;
  } else {
    // Any other text is a path, not opened here. A key file called none has to be given as ./none.
    settings.keySource = HostSettings::KeySource::KeyFile;
    settings.keyFile = keysText;
  }

  // When the variable is unset, windowMs keeps the value it came in with.
  if (const char* window = std::getenv(window_setting::kName)) {
    uint16_t ms = 0;
    if (!window_setting::parse(window, ms)) {
      problem =
          std::string(window_setting::kName) + " is \"" + printable(window) + window_setting::kRule;
      return false;
    }
    settings.windowMs = ms;
  }
  return true;
}

}  // namespace pmwarden
