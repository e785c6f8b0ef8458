// The flat address set of the node walks: every address once, through many growths.
#include "PointerSet.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace quelmar {
namespace pointer_set_test {

TEST(PointerSet, EachAddressIsAddedOnceThroughManyGrowths) {
  // Neighbouring objects: their addresses differ only in the low bits.
  const std::vector<int> objects(5000);
  const std::vector<int> others(100);
  PointerSet<int> set;
  EXPECT_FALSE(set.contains(&objects[0])) << "an empty set holds nothing";
  for (std::size_t i = 0; i < objects.size(); i += 2) ASSERT_TRUE(set.insert(&objects[i]));
  for (std::size_t i = 0; i < objects.size(); i += 2) EXPECT_FALSE(set.insert(&objects[i])) << i;
  EXPECT_EQ(set.size(), objects.size() / 2);
  for (std::size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(set.contains(&objects[i]), i % 2 == 0) << i;
  for (const int& other : others) EXPECT_FALSE(set.contains(&other));
}

TEST(PointerSet, NullIsNeverInTheSet) {
  PointerSet<int> set;
  EXPECT_FALSE(set.insert(nullptr));
  EXPECT_FALSE(set.contains(nullptr));
  const int one = 1;
  EXPECT_TRUE(set.insert(&one));
  EXPECT_FALSE(set.insert(nullptr));
  EXPECT_FALSE(set.contains(nullptr));
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace pointer_set_test
}  // namespace quelmar
