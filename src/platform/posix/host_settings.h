#pragma once

#include <string>

namespace pmwarden {

// What the host reads from its environment before a run. Nothing else of the environment is
// read.
struct HostSettings {
  // The folder that stands for the root of drive C:.
  std::string driveRoot;
  // Where the shift state comes from: nothing held, or the key file's first byte.
  enum class KeySource { None, KeyFile } keySource = KeySource::None;
  std::string keyFile;
};

// Reads PMWARDEN_DRIVE and PMWARDEN_KEYS. On a bad value returns false with a one-line
// message that names the variable and what it accepts.
bool readHostSettings(HostSettings& settings, std::string& problem);

}  // namespace pmwarden
