#include "platform/posix/host_settings.h"

#include <cstdlib>

namespace pmwarden {

bool readHostSettings(HostSettings& settings, std::string& problem) {
  const char* drive = std::getenv("PMWARDEN_DRIVE");
  if (drive != nullptr && *drive == '\0') {
    problem = "PMWARDEN_DRIVE is empty; it takes the folder that stands for drive C: (default /)";
    return false;
  }
  settings.driveRoot = drive != nullptr ? drive : "/";

  const char* keys = std::getenv("PMWARDEN_KEYS");
  if (keys == nullptr || std::string(keys) == "none") {
    settings.keySource = HostSettings::KeySource::None;
  } else if (*keys == '\0') {
    problem = "PMWARDEN_KEYS is empty; it takes none or the path of a key file";
    return false;
  } else {
    settings.keySource = HostSettings::KeySource::KeyFile;
    settings.keyFile = keys;
  }
  return true;
}

}  // namespace pmwarden
