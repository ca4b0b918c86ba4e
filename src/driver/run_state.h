// The state of one run, handed to each phase. Nothing of it outlives the run.
#pragma once

#include <cstdint>

#include "settings/settings_file.h"

namespace pmwarden {

enum class LockRequest : uint8_t { Lock, Unlock };

struct RunState : SettingsState {
  // Only the sampling window changes it, and only from Lock to Unlock.
  LockRequest lockRequest = LockRequest::Lock;
};

}  // namespace pmwarden
