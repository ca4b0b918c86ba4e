/*
 * Writes in small pieces, polling before each one, under a single deadline shared by the whole
 * call. A failure on descriptors 0 to 2 is remembered in givenUp for the rest of the process;
 * other descriptors start afresh on each call.
 */
#include "platform/posix/output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/posix/monotonic_clock.h"

namespace pmwarden {
namespace {

constexpr int64_t kMostWaitNs = 1'000'000'000;
// What a terminal that reports room takes without blocking.
constexpr size_t kPieceBytes = 128;

// Standard input, output and error: whether each was given up.
bool givenUp[3] = {};

}  // namespace

bool writeOut(int fd, const void* bytes, size_t size) {
  const bool standard = fd >= 0 && fd < 3;
  if (standard && givenUp[fd]) return false;
  const auto* at = static_cast<const uint8_t*>(bytes);
  const int64_t deadline = monotonicNs() + kMostWaitNs;
  while (size > 0) {
    // Rounds down, so with less than a millisecond left the wait counts as over.
    const int64_t leftMs = (deadline - monotonicNs()) / 1'000'000;
    pollfd stream{fd, POLLOUT, 0};
    const int ready = leftMs > 0 ? poll(&stream, 1, static_cast<int>(leftMs)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // poll() promises some room, not room for everything, and a larger write could block.
    const ssize_t put = ::write(fd, at, std::min(size, kPieceBytes));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    at += put;
    size -= static_cast<size_t>(put);
  }
  if (size == 0) return true;
  if (standard) givenUp[fd] = true;
  return false;
}

}  // namespace pmwarden
