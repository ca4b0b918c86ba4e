// What a replacement needs to carry over of a file, and what the folder and the process allow
// for the rewrite.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/posix/files/system_calls.h"

namespace pmwarden {

// kSuffixLength letters and digits nobody can predict, for the replacement's name.
inline constexpr size_t kSuffixLength = 6;
std::string unpredictableSuffix(const SystemCalls& calls);

// Gives `to` every extended attribute of `from` (its access list among them), as it is; one
// that `to` already has as it is (a security label given at creation) is left. False when any
// cannot be read or set; true on a file system without attributes.
bool copyAttributes(const SystemCalls& calls, int from, int to);

// Whether the folder lets nothing be renamed or removed (append-only or immutable).
bool folderKeepsEveryEntry(const SystemCalls& calls, int folder);

// Whether a file-size limit could stop an in-place rewrite of a file of `size` bytes after it
// has cut the old content off: past twice its length and kMostBytesARewriteAdds.
bool sizeLimitCouldCut(const SystemCalls& calls, off_t size);
// Whether the file-size limit is below `bytes`.
bool fileSizeLimitBelow(const SystemCalls& calls, off_t bytes);

}  // namespace pmwarden
