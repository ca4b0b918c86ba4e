// Output to the process's standard streams that never waits for ever.
#pragma once

#include <cstddef>

namespace pmwarden {

// Writes `size` bytes to `fd`, waiting at most a second in all for the stream to take them: a
// terminal stopped by flow control or whose reader takes no more, or a pipe nobody reads, must
// not hold up a run. A stream that did not take them all is given up: everything written to
// it later is dropped at once. True when every byte went.
bool writeOut(int fd, const void* bytes, size_t size);

}  // namespace pmwarden
