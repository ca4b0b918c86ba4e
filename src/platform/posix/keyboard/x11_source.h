// The keyboard of an X display, read through its keymap.
#pragma once

#include <memory>

#include "platform/posix/keyboard/keyboard_sources.h"

namespace pmwarden {

// The X display named by DISPLAY; nothing when there is none or it does not answer in time.
// Sees nothing of a Wayland desktop's own windows (WAYLAND_DISPLAY set), only X11 ones. A
// local display is reached through its socket file alone (any user could bind the abstract
// name beside it).
std::unique_ptr<ShiftSource> openX11Source(const X11Access& access);

}  // namespace pmwarden
