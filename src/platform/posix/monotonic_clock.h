// The clock every wait of the POSIX host is measured against.
#pragma once

#include <time.h>

#include <cstdint>

namespace pmwarden {

// Nanoseconds of the monotonic clock.
inline int64_t monotonicNs() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

}  // namespace pmwarden
