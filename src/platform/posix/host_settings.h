#pragma once

#include <cstdint>
#include <string>

#include "platform/window_setting.h"

namespace pmwarden {

// What the host reads from its environment before a run. Nothing else of the environment is
// read.
struct HostSettings {
  // The folder that stands for the root of drive C:; empty when PMWARDEN_DRIVE is not set.
  std::string driveRoot;
  // Where the shift state comes from: every keyboard the machine has, nothing, or the first
  // byte of a key file.
  enum class KeySource { Auto, None, KeyFile } keySource = KeySource::Auto;
  std::string keyFile;
  // How long the sampling window lasts; 0: as fast as the machine goes.
  uint32_t windowMs = window_setting::kDefaultMs;
};

// Reads PMWARDEN_DRIVE, PMWARDEN_KEYS and PMWARDEN_WINDOW_MS. On a bad value, or another
// variable whose name begins with PMWARDEN_, returns false with a one-line message that names
// the variable and what it accepts.
bool readHostSettings(HostSettings& settings, std::string& problem);

}  // namespace pmwarden
