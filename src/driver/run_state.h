// The state of one run, handed to each phase. Nothing of it outlives the run.
#pragma once

#include <cstdint>

#include "settings/settings_file.h"

namespace pmwarden {

enum class LockRequest : uint8_t { Lock, Unlock };

struct RunState : SettingsState {
  // Lock unless the sampling window saw Alt or Ctrl held (it changes it only from Lock to
  // Unlock), or a run with a request given (--lock, --unlock) set it before the scan.
  LockRequest lockRequest = LockRequest::Lock;
};

}  // namespace pmwarden
