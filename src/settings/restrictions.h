// What makes the Program Manager locked: the markers a scan drops and the block a lock adds.
#pragma once

#include "base/fixed_text.h"

namespace pmwarden {

// Searched for in the upper-cased copy of each line (bytes a to z folded only).
inline constexpr FixedText kRestrictionMarkers[] = {"[RESTRICTIONS]", "NOFILEMENU=1",
                                                    "NOSAVESETTINGS=1"};

// Appended for Lock, each line followed by CR LF. A later scan drops the last three lines
// again; the first, one space, is kept and then trimmed as a trailing blank line.
inline constexpr FixedText kRestrictionBlock[] = {" ", "[restrictions]", "NoFileMenu=1",
                                                  "NoSaveSettings=1"};

}  // namespace pmwarden
