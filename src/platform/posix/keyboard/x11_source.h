// The keyboard of an X display, read through its keymap.
#pragma once

#include <memory>

#include "platform/posix/keyboard/keyboard_sources.h"

namespace pmwarden {

// The X display named by DISPLAY; nothing when there is none or it does not answer in time.
// Sees nothing of a Wayland desktop's own windows (WAYLAND_DISPLAY set), only X11 ones.
std::unique_ptr<ShiftSource> openX11Source();

}  // namespace pmwarden
