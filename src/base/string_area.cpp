/*
 * Packs variable-length texts into one byte array, as blocks laid end to end from offset 0 to
 * top_. Slots and blocks point at each other: a slot holds its block's offset, and the block's
 * header holds the slot's index, which lets compaction update the slot when it moves the block.
 * Releasing only marks a block, so held_ falls while top_ stays; the gap closes when a later
 * allocate() or grow() finds too little room above top_.
 */
#include "base/string_area.h"

namespace pmwarden {

uint16_t StringArea::readHeader(uint16_t offset) const {
  return static_cast<uint16_t>(bytes_[offset] | (bytes_[offset + 1] << 8));
}

void StringArea::writeHeader(uint16_t offset, uint16_t value) {
  bytes_[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes_[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Free slots form a list linked through their offset fields, newest release first. The list ends
// at slotsEverUsed_, which grows only while the list is empty, so the end mark stays right.
uint16_t StringArea::takeSlot() {
  if (firstFree_ < slotsEverUsed_) {
    const uint16_t index = firstFree_;
    firstFree_ = slots_[index].offset;
    return index;
  }
  const uint16_t index = slotsEverUsed_++;
  firstFree_ = slotsEverUsed_;
  return index;
}

bool StringArea::reserveTop(uint16_t cost) {
  if (cost > freeSpace()) return false;
  // Compaction leaves top_ equal to held_, so the check above guarantees the room.
  if (cost > kSize - top_) compact();
  return true;
}

TextHandle StringArea::allocate(uint16_t length) {
  if (length > kLongestText || (firstFree_ == slotsEverUsed_ && slotsEverUsed_ == kSlots)) {
    return TextHandle{};
  }
  const uint16_t cost = costOf(length);
  if (!reserveTop(cost)) return TextHandle{};
  const uint16_t index = takeSlot();
  Slot& slot = slots_[index];
  // Read top_ only after reserveTop(), which may have lowered it.
  slot.offset = cost != 0 ? top_ : 0;
  slot.length = length;
  if (cost != 0) {
    writeHeader(top_, index);
    top_ = static_cast<uint16_t>(top_ + cost);
    held_ = static_cast<uint16_t>(held_ + cost);
  }
  return TextHandle{index};
}

bool StringArea::grow(TextHandle text, uint16_t length) {
  PMWARDEN_REQUIRE(isHandle(text));
  PMWARDEN_REQUIRE(costOf(slots_[text.index()].length) == 0 ||
                   slots_[text.index()].offset + costOf(slots_[text.index()].length) == top_);
  if (length > kLongestText) return false;
  if (length <= slots_[text.index()].length) return true;
  const uint16_t oldCost = costOf(slots_[text.index()].length);
  const uint16_t newCost = costOf(length);
  if (oldCost == 0) {
    // An empty text owns no block; give it a fresh one at the top.
    if (!reserveTop(newCost)) return false;
    Slot& slot = slots_[text.index()];
    slot.offset = top_;
    writeHeader(top_, text.index());
    top_ = static_cast<uint16_t>(top_ + newCost);
  } else {
    // The newest text's block is the last one; compaction keeps it last.
    if (!reserveTop(static_cast<uint16_t>(newCost - oldCost))) return false;
    // The offset is read again because compaction may have moved the block. From 5 to 6 bytes the
    // cost stays 8 and top_ does not move.
    top_ = static_cast<uint16_t>(slots_[text.index()].offset + newCost);
  }
  slots_[text.index()].length = length;
  held_ = static_cast<uint16_t>(held_ + newCost - oldCost);
  return true;
}

void StringArea::release(TextHandle text) {
  PMWARDEN_REQUIRE(isHandle(text));
  Slot& slot = slots_[text.index()];
  const uint16_t cost = costOf(slot.length);
  if (cost != 0) {
    // Costs are even, so half fits beside the flag: 5 bytes cost 8 and leave 0x8004. compact()
    // needs this size, as the slot may be reused.
    writeHeader(slot.offset, static_cast<uint16_t>(kReleasedBlock | (cost / 2)));
    held_ = static_cast<uint16_t>(held_ - cost);
  }
  slot.offset = firstFree_;
  firstFree_ = text.index();
}

uint8_t* StringArea::data(TextHandle text) {
  PMWARDEN_REQUIRE(isHandle(text));
  return bytes_ + slots_[text.index()].offset + 2;
}

const uint8_t* StringArea::data(TextHandle text) const {
  PMWARDEN_REQUIRE(isHandle(text));
  return bytes_ + slots_[text.index()].offset + 2;
}

void StringArea::compact() {
  uint16_t from = 0;
  uint16_t to = 0;
  while (from < top_) {
    const uint16_t header = readHeader(from);
    if ((header & kReleasedBlock) != 0) {
      from = static_cast<uint16_t>(from + (header & ~kReleasedBlock) * 2);
      continue;
    }
    Slot& slot = slots_[header];
    const uint16_t cost = costOf(slot.length);
    // The ranges may overlap, and the header travels with its text.
    if (to != from) __builtin_memmove(bytes_ + to, bytes_ + from, cost);
    slot.offset = to;
    from = static_cast<uint16_t>(from + cost);
    to = static_cast<uint16_t>(to + cost);
  }
  top_ = to;
}

}  // namespace pmwarden
