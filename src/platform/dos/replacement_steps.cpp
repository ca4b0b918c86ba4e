/*
 * Swaps a finished new file for the settings file by renames, and finishes or undoes a swap that
 * was interrupted. The three names are built once and shared by both operations; the repair has to
 * run first, because the renames need the two spare names to be free. The order of steps keeps a
 * complete copy of the settings under one of the three names at every moment, and the repair
 * decides from which names exist how far the swap had come.
 */
#include "platform/dos/replacement_steps.h"

namespace pmwarden::dos {
namespace {

// Copies the folder of `target`, with its backslash, then `name`.
void nameInFolder(const char* target, const char* name, char (&full)[kFullNameBytes]) {
  // One past the last backslash: 11 for C:\WINDOWS\PROGMAN.INI. Without a backslash it stays 0 and
  // the result is the bare name.
  uint16_t folderEnd = 0;
  for (uint16_t i = 0; target[i] != '\0' && i + 1 < kFullNameBytes; ++i) {
    if (target[i] == '\\') folderEnd = static_cast<uint16_t>(i + 1);
  }
  uint16_t at = 0;
  for (; at < folderEnd; ++at) full[at] = target[at];
  for (uint16_t i = 0; name[i] != '\0' && at + 1 < kFullNameBytes; ++i) full[at++] = name[i];
  full[at] = '\0';
}

// Removes a file of the program's own, whatever attributes it was given.
FileStatus removeOwnFile(FolderServices& folder, const char* name) {
  // DOS refuses to delete a read-only file, so the attributes are cleared first. A failure here is
  // not checked, since the removal then reports its own.
  folder.setAttributes(name, 0);
  return folder.remove(name);
}

// Removes `name` when it is there; notes in `changed` that it was.
FileStatus removeIfThere(FolderServices& folder, const char* name, bool& changed) {
  if (folder.look(name) != FileStatus::Ok) return FileStatus::Ok;
  // Set before the removal, so the caller writes out even when only the attributes were changed.
  changed = true;
  return removeOwnFile(folder, name);
}

}  // namespace

ReplacementNames replacementNamesOf(const char* target) {
  ReplacementNames names;
  uint16_t i = 0;
  for (; target[i] != '\0' && i + 1 < kFullNameBytes; ++i) names.target[i] = target[i];
  names.target[i] = '\0';
  nameInFolder(target, "PMWARDEN.NEW", names.fresh);
  nameInFolder(target, "PMWARDEN.OLD", names.aside);
  return names;
}

FolderOutcome placeReplacement(FolderServices& folder, const ReplacementNames& names,
                               uint8_t attributes) {
  // Done under the spare name, so a failure here leaves the settings file untouched and the file
  // never appears under its final name with other attributes.
  FileStatus failed = folder.setAttributes(names.fresh, attributes);
  if (failed == FileStatus::Ok) failed = folder.rename(names.target, names.aside);
  if (failed == FileStatus::Ok) {
    failed = folder.rename(names.fresh, names.target);
    // `failed` keeps the status of the rename that went wrong. Should this one fail too, a later
    // repair still finds the old content under names.aside.
    if (failed != FileStatus::Ok) folder.rename(names.aside, names.target);
  }
  FolderOutcome outcome;
  if (failed != FileStatus::Ok) {
    outcome.status = failed;
    if (removeOwnFile(folder, names.fresh) != FileStatus::Ok) outcome.remains = names.fresh;
  } else if (removeOwnFile(folder, names.aside) != FileStatus::Ok &&
             folder.remove(names.aside) != FileStatus::Ok) {
    // The new content is already in place, so the status stays Ok although two attempts at removal
    // failed.
    outcome.remains = names.aside;
  }
  folder.writeOut();
  return outcome;
}

FolderOutcome repairInterruptedReplacement(FolderServices& folder, const ReplacementNames& names) {
  const FileStatus target = folder.look(names.target);
  const FileStatus aside = folder.look(names.aside);
  const FileStatus fresh = folder.look(names.fresh);
  const auto known = [](FileStatus status) {
    return status == FileStatus::Ok || status == FileStatus::FileNotFound;
  };
  if (!known(target) || !known(aside) || !known(fresh)) return FolderOutcome{};
  bool changed = false;
  FolderOutcome outcome;
  if (target == FileStatus::FileNotFound && aside == FileStatus::Ok) {
    changed = true;
    // The new file wins because the old one is put aside only after the new one is complete.
    const char* back = fresh == FileStatus::Ok ? names.fresh : names.aside;
    outcome.status = folder.rename(back, names.target);
    if (outcome.status != FileStatus::Ok) outcome.remains = back;
  }
  const char* const leftovers[] = {names.fresh, names.aside};
  for (const char* leftover : leftovers) {
    // After a failed rename nothing may be deleted, as the spare files may hold the only copies.
    // After a successful one, the name just moved is no longer found and the loop skips it.
    if (outcome.status != FileStatus::Ok) break;
    outcome.status = removeIfThere(folder, leftover, changed);
    if (outcome.status != FileStatus::Ok) outcome.remains = leftover;
  }
  if (changed) folder.writeOut();
  return outcome;
}

}  // namespace pmwarden::dos
