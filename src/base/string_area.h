// The one fixed storage of a run's texts: every line, every working copy, and the open
// channel's block. Texts are reached through handles, because held texts move when the area
// is compacted; a pointer from data() is valid only until the next allocate() or grow().
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/contract.h"

namespace pmwarden {

class TextHandle {
 public:
  constexpr TextHandle() = default;
  constexpr explicit TextHandle(uint16_t index) : index_(index) {}
  constexpr bool valid() const { return index_ != kNone; }
  constexpr uint16_t index() const { return index_; }

 private:
  static constexpr uint16_t kNone = 0xFFFF;
  uint16_t index_ = kNone;
};

class StringArea {
 public:
  static constexpr uint16_t kSize = 58810;
  static constexpr uint16_t kLongestText = 32767;
  static constexpr uint16_t kSlots = 512;

  // The space a text of `length` bytes takes: nothing when empty, otherwise its length made
  // even plus a 2-byte link back to its handle.
  static constexpr uint16_t costOf(uint16_t length) {
    return length == 0 ? 0 : static_cast<uint16_t>(((length + 1u) & ~1u) + 2u);
  }

  // A new text of `length` bytes with undefined content. Fits whenever the space not held is
  // at least its cost; held texts are moved together when needed. Returns an invalid handle
  // when it does not fit or is longer than kLongestText. At most kSlots texts are held at
  // once, far more than a run ever holds.
  TextHandle allocate(uint16_t length);

  // REQUIRES: `text` is the text allocated last among those held.
  // Lengthens it to `length` bytes, keeping its content; a shorter length changes nothing.
  // Fails (false, nothing changed) under the same rule as allocate().
  bool grow(TextHandle text, uint16_t length);

  // REQUIRES: `text` is held. Gives its space back. The handle is invalid afterwards.
  void release(TextHandle text);

  // REQUIRES: `text` is held.
  uint8_t* data(TextHandle text);
  const uint8_t* data(TextHandle text) const;
  uint16_t length(TextHandle text) const {
    PMWARDEN_REQUIRE(isHandle(text));
    return slots_[text.index()].length;
  }

  // The space not held by any text.
  uint16_t freeSpace() const { return static_cast<uint16_t>(kSize - held_); }

 private:
  // A text's block in `bytes_` starts with a 2-byte header: the slot index of a held text, or
  // kReleasedBlock plus half the block's size for space given back but not yet reclaimed.
  static constexpr uint16_t kReleasedBlock = 0x8000;

  struct Slot {
    uint16_t offset;  // of the block's header; of a free slot, the next free slot
    uint16_t length;
  };

  // Whether `text` names a slot that was ever handed out (a cheap check of "held").
  bool isHandle(TextHandle text) const { return text.valid() && text.index() < slotsEverUsed_; }
  uint16_t readHeader(uint16_t offset) const;
  void writeHeader(uint16_t offset, uint16_t value);
  // Slides every held block down over the released ones, keeping their order.
  void compact();
  // Makes `cost` bytes available at the top; false when they are not free at all.
  bool reserveTop(uint16_t cost);
  uint16_t takeSlot();

  uint8_t bytes_[kSize];
  Slot slots_[kSlots];
  uint16_t top_ = 0;   // end of the last block
  uint16_t held_ = 0;  // sum of the costs of held texts
  uint16_t firstFree_ = 0;
  uint16_t slotsEverUsed_ = 0;
};

}  // namespace pmwarden
