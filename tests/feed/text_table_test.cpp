#include "feed/detail/text_table.hpp"

#include <string>

#include <gtest/gtest.h>

namespace velmaro::feed_detail {
namespace {

// Hashes chosen to collide (seven values for a thousand keys, the last slot's wrapping to the
// first included), so every lookup has to probe past other keys and growth must move whole runs.
std::uint64_t colliding_hash(int index) {
  return index % 7 == 6 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(index % 7);
}

TEST(TextTable, FindsEveryKeyThroughCollisionsGrowthAndReplacement) {
  TextTable<int> table;
  EXPECT_EQ(table.find("DL1ABC", 0), nullptr);  // an empty table has no slots yet
  for (int index = 0; index < 1000; ++index) {
    const auto [entry, added] = table.insert_or_assign("K" + std::to_string(index), colliding_hash(index), index);
    EXPECT_TRUE(added);
    EXPECT_EQ(entry.key, Text("K" + std::to_string(index)));
  }
  EXPECT_EQ(table.size(), 1000U);
  for (int index = 0; index < 1000; ++index) {
    const auto* found = table.find("K" + std::to_string(index), colliding_hash(index));
    ASSERT_NE(found, nullptr) << index;
    EXPECT_EQ(found->value, index);
  }
  EXPECT_EQ(table.find("K1000", colliding_hash(1000)), nullptr);  // same hash as stored keys, other text
  EXPECT_EQ(table.find("K3", colliding_hash(4)), nullptr);        // stored text under another hash

  const auto [entry, added] = table.insert_or_assign("K3", colliding_hash(3), -3);
  EXPECT_FALSE(added);
  EXPECT_EQ(entry.value, -3);
  EXPECT_EQ(table.size(), 1000U);
  EXPECT_EQ(table.find("K3", colliding_hash(3))->value, -3);

  table.clear();
  EXPECT_EQ(table.size(), 0U);
  EXPECT_EQ(table.find("K3", colliding_hash(3)), nullptr);
  table.insert_or_assign("K3", colliding_hash(3), 3);
  EXPECT_EQ(table.find("K3", colliding_hash(3))->value, 3);
}

}  // namespace
}  // namespace velmaro::feed_detail
