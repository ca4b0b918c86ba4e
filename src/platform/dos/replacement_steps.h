// The folder steps that put a new settings file in the old one's place on DOS, and the repair
// of what a power cut between them leaves. Free of any DOS call, so that the host build tests
// them on a fake folder.
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace pmwarden::dos {

// The DOS services the steps use, on full names: 43h, 56h, 41h and 0Dh.
class FolderServices {
 public:
  // Ok when a file of the name is there, FileNotFound when none is; any other status when the
  // folder could not be looked at.
  virtual FileStatus look(const char* name) = 0;
  virtual FileStatus setAttributes(const char* name, uint8_t attributes) = 0;
  virtual FileStatus rename(const char* from, const char* to) = 0;
  virtual FileStatus remove(const char* name) = 0;
  // Writes every buffer DOS holds out to the disks.
  virtual void writeOut() = 0;

 protected:
  ~FolderServices() = default;
};

inline constexpr uint16_t kFullNameBytes = 80;

// The names of one replacement: the settings file, and beside it in its folder the new file
// and the old one put aside. These two have fixed names of the program's own (PMWARDEN.NEW
// and PMWARDEN.OLD), so that the next run finds what a power cut left.
struct ReplacementNames {
  char target[kFullNameBytes];
  char fresh[kFullNameBytes];
  char aside[kFullNameBytes];
};

// REQUIRES: `target` a full name such as C:\WINDOWS\PROGMAN.INI, its folder at most 66 bytes.
ReplacementNames replacementNamesOf(const char* target);

// What the steps or the repair ended with: Ok, or the status of the step that failed; and a
// file of the program's own they could not remove, or nullptr. `remains` points into the
// names they were given, which must outlive it.
struct FolderOutcome {
  FileStatus status = FileStatus::Ok;
  const char* remains = nullptr;
};

// Puts the new file, closed (so written out whole) as `names.fresh`, in the settings file's
// place: gives it `attributes`, renames the settings file to `names.aside`, the new file to
// the settings file's name, removes the old one and writes the folder out. A power cut
// between two steps leaves what repairInterruptedReplacement() puts right.
// REQUIRES: neither file of the program's own is there besides the new one (the repair ran).
// Fails with the settings file as it was and the new file removed, unless the new file had
// its name already: then Ok, and an old file that could not be removed `remains`.
FolderOutcome placeReplacement(FolderServices& folder, const ReplacementNames& names,
                               uint8_t attributes);

// The repair the program makes at the start of every run, before anything is written:
// - the settings file there: any file of the program's own beside it is removed;
// - no settings file, the old one aside and the new one: the new one was written out whole
//   before the old one was put aside, so it takes the settings file's name, and the old one
//   is removed, as the renames would have left them;
// - no settings file, the old one aside alone: it takes the settings file's name again;
// - no settings file, the new one alone: it is removed (no rename was made, it may be part of
//   a file); the run then finds no settings file.
// A change is written out before the repair returns. Ok, doing nothing, when a name cannot be
// looked at: the run meets that failure itself. Otherwise as FolderOutcome says; a file
// that `remains` then holds the old or the new content.
FolderOutcome repairInterruptedReplacement(FolderServices& folder, const ReplacementNames& names);

}  // namespace pmwarden::dos
