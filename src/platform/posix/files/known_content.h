// What a file holds as far as the run knows, from what it read of it and wrote to it through one
// descriptor; a rewrite in place is read back against it before it counts.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pmwarden {

class KnownContent {
 public:
  // Bytes read or written at the descriptor's position, which they move on.
  void read(const uint8_t* bytes, size_t count) { put(bytes, count); }
  void wrote(const uint8_t* bytes, size_t count) {
    put(bytes, count);
    changed_ = true;
  }
  // The file cut at the descriptor's position.
  void cut() {
    bytes_.resize(static_cast<size_t>(position_));
    changed_ = true;
  }
  void movedTo(off_t position) { position_ = position; }
  // Whether the run changed the file, and every byte it holds is known.
  bool changedAndKnown() const { return changed_ && whole_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void put(const uint8_t* bytes, size_t count) {
    const auto at = static_cast<size_t>(position_);
    if (at > bytes_.size()) whole_ = false;  // a gap of bytes never read
    bytes_.resize(std::max(bytes_.size(), at + count));
    std::copy(bytes, bytes + count, bytes_.begin() + static_cast<std::ptrdiff_t>(at));
    position_ += static_cast<off_t>(count);
  }

  std::vector<uint8_t> bytes_;
  off_t position_ = 0;
  bool changed_ = false;
  bool whole_ = true;
};

}  // namespace pmwarden
