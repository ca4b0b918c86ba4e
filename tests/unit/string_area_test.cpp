#include "base/string_area.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace pmwarden {
namespace {

TEST(StringArea, CostIsEvenLengthPlusTwoAndEmptyCostsNothing) {
  EXPECT_EQ(StringArea::costOf(0), 0);
  EXPECT_EQ(StringArea::costOf(1), 4);
  EXPECT_EQ(StringArea::costOf(2), 4);
  EXPECT_EQ(StringArea::costOf(3), 6);
  EXPECT_EQ(StringArea::costOf(564), 566);
  EXPECT_EQ(StringArea::costOf(29119), 29122);
}

TEST(StringArea, ATextFitsExactlyWhenTheFreeSpaceEqualsItsCost) {
  auto area = std::make_unique<StringArea>();
  // 58,810 = 58,806 + 4: a text of 58,804 bytes leaves room for one 1- or 2-byte text.
  ASSERT_FALSE(area->allocate(StringArea::kLongestText + 1).valid());
  const TextHandle big = area->allocate(29000);
  const TextHandle rest = area->allocate(29806);
  ASSERT_TRUE(big.valid());
  ASSERT_TRUE(rest.valid());
  EXPECT_EQ(area->freeSpace(), 0);
  EXPECT_TRUE(area->allocate(0).valid()) << "an empty text needs no room";
  EXPECT_FALSE(area->allocate(1).valid());
  area->release(rest);
  EXPECT_TRUE(area->allocate(29806).valid());
}

TEST(StringArea, ReleasedSpaceIsReclaimedByMovingHeldTextsTogether) {
  auto area = std::make_unique<StringArea>();
  // Fill the area with 150-byte texts, each marked with its number, then free every other.
  std::vector<TextHandle> texts;
  for (int i = 0;; ++i) {
    const TextHandle text = area->allocate(150);
    if (!text.valid()) break;
    std::memset(area->data(text), i & 0xFF, 150);
    texts.push_back(text);
  }
  ASSERT_EQ(texts.size(), 58810u / 152);
  for (size_t i = 0; i < texts.size(); i += 2) area->release(texts[i]);
  // No gap is larger than 152 bytes, yet half the area is free: a big text must still fit.
  const uint16_t wanted = static_cast<uint16_t>(area->freeSpace() - 2);
  const TextHandle big = area->allocate(wanted);
  ASSERT_TRUE(big.valid());
  EXPECT_EQ(area->freeSpace(), 0);
  for (size_t i = 1; i < texts.size(); i += 2) {
    const uint8_t* bytes = area->data(texts[i]);
    ASSERT_EQ(area->length(texts[i]), 150);
    for (int b = 0; b < 150; ++b) ASSERT_EQ(bytes[b], i & 0xFF) << "text " << i;
  }
}

TEST(StringArea, TheNewestTextGrowsInPlaceOrAfterCompaction) {
  auto area = std::make_unique<StringArea>();
  const TextHandle first = area->allocate(30000);
  const TextHandle gathered = area->allocate(10);
  std::memcpy(area->data(gathered), "0123456789", 10);
  area->release(first);
  // 28,796 bytes are free above the text: growing by 29,990 needs the space below it too.
  ASSERT_TRUE(area->grow(gathered, 30000));
  EXPECT_EQ(std::memcmp(area->data(gathered), "0123456789", 10), 0);
  EXPECT_EQ(area->freeSpace(), 58810 - 30002);
  EXPECT_FALSE(area->grow(gathered, StringArea::kLongestText + 1));
  EXPECT_EQ(area->length(gathered), 30000);
}

TEST(StringArea, GrowingFailsWithoutChangeWhenTheSpaceIsNotFree) {
  auto area = std::make_unique<StringArea>();
  ASSERT_TRUE(area->allocate(30000).valid());
  const TextHandle gathered = area->allocate(28000);
  // 806 bytes are free.
  EXPECT_FALSE(area->grow(gathered, 28807)) << "would cost 808 more";
  EXPECT_EQ(area->length(gathered), 28000);
  EXPECT_TRUE(area->grow(gathered, 28806));
  EXPECT_EQ(area->freeSpace(), 0);
}

// Where contracts are checked (Debug and sanitizer builds), breaking one stops the program.
TEST(ContractsDeathTest, AHandleThatWasNeverHandedOutStopsACheckedBuild) {
#if defined(PMWARDEN_CHECK_CONTRACTS)
  auto area = std::make_unique<StringArea>();
  EXPECT_DEATH(area->release(TextHandle{}), "");
  EXPECT_DEATH(area->data(TextHandle{7}), "");
  const TextHandle first = area->allocate(10);
  area->allocate(10);
  EXPECT_DEATH(area->grow(first, 20), "") << "only the newest text may grow";
#else
  GTEST_SKIP() << "contracts are not checked in this build";
#endif
}

}  // namespace
}  // namespace pmwarden
