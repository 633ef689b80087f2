/*
 * Checks how a prefix, an optional continent and an optional location lead to one target region
 * key, and when such a key counts as relevant. The first test walks a table in which several rows
 * fit more than one rule, so trying the rules in another order changes a result. The other tests
 * take the relevance question and the display names on their own, and no state is shared between
 * them.
 */
#include <gtest/gtest.h>

#include "geo/dx_regions.hpp"

namespace velmaro {
namespace {

using Region = std::optional<std::string_view>;

TEST(TargetRegionTest, RulesApplyInOrder) {
  struct Case {
    const char* prefix;
    std::optional<std::string_view> continent;
    std::optional<GeoPoint> location;
    Region expected;
  };
  // Splits are tested on both sides of their edge: longitude -105.0 gives san_francisco and -104.9
  // new_york, while latitude 24.9 gives singapore and 25.0 tokyo. The same prefixes without a
  // location show which side is the default.
  const Case cases[] = {
      {"KH6", "EU", std::nullopt, std::nullopt},  // Europe comes first
      {"KH6", "OC", std::nullopt, "hawaii"},
      {"kh6", "oc", std::nullopt, "hawaii"},
      {"*JA", "AS", std::nullopt, "tokyo"},
      {"JA", std::nullopt, std::nullopt, "tokyo"},
      {"W", std::nullopt, std::nullopt, std::nullopt},
      {"K", "NA", GeoPoint{40.0, -105.0}, "san_francisco"},
      {"K", "NA", GeoPoint{40.0, -104.9}, "new_york"},
      {"K", "NA", std::nullopt, "new_york"},
      {"CE", "SA", GeoPoint{-33.0, -63.0}, "lima"},
      {"PY", "SA", GeoPoint{-23.0, -62.9}, "rio_de_janeiro"},
      {"PY", "SA", std::nullopt, "rio_de_janeiro"},
      {"BY", "AS", GeoPoint{24.9, 95.0}, "singapore"},
      {"BY", "AS", GeoPoint{25.0, 95.0}, "tokyo"},
      {"BY", "AS", std::nullopt, "tokyo"},
      {"VK9X", "OC", std::nullopt, "hawaii"},  // not in the Australia set
      {"VK9", "OC", std::nullopt, "sydney"},
      {"4X", "AS", std::nullopt, "new_delhi"},
      {"A6", "AF", std::nullopt, "cape_town"},  // Africa before the Middle East set
      {"UA9", "AS", std::nullopt, "new_delhi"},
      {"YB", "OC", std::nullopt, "singapore"},
      {"9M6", "OC", std::nullopt, "singapore"},
      {"CE0Y", "SA", std::nullopt, "rio_de_janeiro"},
      {"CE9", "AN", std::nullopt, "hawaii"},
      {"ZS", "AF", std::nullopt, "cape_town"},
      {"DL", "EU", std::nullopt, std::nullopt},
      {"XX", "ZZ", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(target_region(c.prefix, c.continent, c.location), c.expected)
        << c.prefix << " " << c.continent.value_or("(none)");
  }
}

// An absent continent counts as outside Europe, whereas an absent region is enough to make the
// answer false. The continent is compared without regard to case.
TEST(TargetRegionTest, ZarnRelevanceNeedsNonEuropeAndARegion) {
  EXPECT_FALSE(is_zarn_dx_relevant("EU", "tokyo"));
  EXPECT_FALSE(is_zarn_dx_relevant("eu", "tokyo"));
  EXPECT_FALSE(is_zarn_dx_relevant("AS", std::nullopt));
  EXPECT_TRUE(is_zarn_dx_relevant(std::nullopt, "tokyo"));
  EXPECT_TRUE(is_zarn_dx_relevant("NA", "new_york"));
}

TEST(TargetRegionTest, RegionNamesComeFromTheCentres) {
  ASSERT_EQ(region_names().size(), 10U);
  EXPECT_EQ(region_names().at("tokyo"), "Tokyo (JA)");
  EXPECT_EQ(region_names().at("new_delhi"), "New Delhi (VU)");
}

}  // namespace
}  // namespace velmaro
