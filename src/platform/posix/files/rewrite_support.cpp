/*
 * Helpers for the two ways of rewriting a file. For a replacement they make a hard-to-guess name
 * ending and carry the extended attributes over; for a rewrite in place they compare the process's
 * file-size limit with the bytes to be written. They keep no state: each works on the descriptors
 * it is given and reaches the kernel through the table of calls.
 */
#include "platform/posix/files/rewrite_support.h"

#include <linux/fs.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/platform.h"

namespace pmwarden {
namespace {

// The value of one extended attribute; false when it cannot be read.
bool attributeOf(const SystemCalls& calls, int fd, const char* name, std::vector<char>& value) {
  // The size is asked first and the value read second, so a value that grows in between fails with
  // ERANGE and both steps are repeated, four times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const ssize_t size = calls.fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return false;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = calls.fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return true;
    }
    if (errno != ERANGE) return false;
  }
  return false;
}

}  // namespace

std::string unpredictableSuffix(const SystemCalls& calls) {
  constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[kSuffixLength] = {};
  // Without a full set of random bytes, the bytes of the steady clock are mixed in, so that names
  // still vary between calls.
  if (calls.getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
    for (size_t i = 0; i < sizeof bytes; ++i)
      bytes[i] ^= static_cast<unsigned char>(now >> (8 * i));
  }
  std::string suffix;
  // The terminating null is not a letter, which leaves 62: byte 200 gives index 14, the letter O.
  for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
  return suffix;
}

bool copyAttributes(const SystemCalls& calls, int from, int to) {
  std::vector<char> names;
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = calls.flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP;  // a file system without them
    names.resize(static_cast<size_t>(size));
    const ssize_t got = calls.flistxattr(from, names.data(), names.size());
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE || attempt == 3) return false;
  }
  std::vector<char> value;
  std::vector<char> present;
  // The list is a run of null-terminated names, so each step passes one name and its terminator.
  for (size_t at = 0; at < names.size(); at += std::strlen(&names[at]) + 1) {
    const char* name = &names[at];
    if (!attributeOf(calls, from, name, value)) return false;
    // One the new file already has as it is (a security label given at creation) is left.
    if (attributeOf(calls, to, name, present) && present == value) continue;
    if (calls.fsetxattr(to, name, value.data(), value.size(), 0) != 0) return false;
  }
  return true;
}

bool folderKeepsEveryEntry(const SystemCalls& calls, int folder) {
  int flags = 0;
  return calls.inodeFlags(folder, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
}

bool sizeLimitCouldCut(const SystemCalls& calls, off_t size) {
  return fileSizeLimitBelow(calls, 2 * size + off_t{kMostBytesARewriteAdds});
}

bool fileSizeLimitBelow(const SystemCalls& calls, off_t bytes) {
  struct rlimit limit;
  // A limit that cannot be read counts as none.
  if (calls.getFileSizeLimit(&limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  return limit.rlim_cur < static_cast<rlim_t>(bytes);
}

}  // namespace pmwarden
