#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "core/station_locations.hpp"
#include "evaluation/evidence.hpp"
#include "evaluation/scoring.hpp"
#include "spot_builders.hpp"

namespace velmaro {
namespace {

using test::seconds_after_origin;
using test::spot;
using test::SpotSpec;
using test::weighted_skimmer;

// The nine 20 m spots of the documented example: skimmers A 1.0, B 0.64, C 0.25, D 0 (beyond
// range) and E 0.5; six spots towards New York, two towards Tokyo.
SpotList worked_example_spots() {
  const auto a = weighted_skimmer("A", 1.0);
  const auto b = weighted_skimmer("B", 0.64);
  const auto c = weighted_skimmer("C", 0.25);
  const auto d = weighted_skimmer("D", 0.0);
  const auto e = weighted_skimmer("E", 0.5);
  const Text ny("new_york");
  const Text tokyo("tokyo");
  return {
      spot({seconds_after_origin(10), a, "X1", ny, true, 12.0}),
      spot({seconds_after_origin(60), a, "X1", ny, true, 16.0}),
      spot({seconds_after_origin(150), a, "X1", ny, true, 20.0}),
      spot({seconds_after_origin(20), b, "X1", ny, false, 8.0}),
      spot({seconds_after_origin(40), b, "X2", ny, true, 4.0}),
      spot({seconds_after_origin(180), c, "X3", ny, false, std::nullopt}),
      spot({seconds_after_origin(240), d, "X2", ny, true, 30.0}),
      spot({seconds_after_origin(300), a, "Y1", tokyo, true, 10.0}),
      spot({seconds_after_origin(330), e, "Y2", tokyo, false, 5.0}),
  };
}

TEST(InboundScoreTest, WorkedExampleToTheLastDigit) {
  const ScoreBreakdown result = score_window(worked_example_spots(), AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.active_skimmers, 4);
  EXPECT_EQ(result.active_weight_basis, 2.39);
  EXPECT_EQ(result.region_skimmers, 3);
  EXPECT_DOUBLE_EQ(result.region_skimmer_weight, 1.89);  // the printed value is rounded; the coverage is exact
  EXPECT_EQ(result.coverage, 0.7907949790794979);
  EXPECT_EQ(result.unique_dx, 3);
  EXPECT_EQ(result.unique_cq_dx, 2);
  EXPECT_EQ(result.independent_observations, 4);
  EXPECT_EQ(result.deduplicated_spots, 5);
  EXPECT_EQ(result.median_snr_db, 8.0);
  EXPECT_EQ(result.coverage_points, 31.631799163179917);
  EXPECT_EQ(result.unique_dx_points, 9.836733507184164);
  EXPECT_EQ(result.skimmer_points, 9.481808382428365);
  EXPECT_EQ(result.cq_points, 6.666666666666666);
  EXPECT_EQ(result.snr_points, 4.333333333333334);
  EXPECT_EQ(result.propagation_score, 61.95034105279245);
  EXPECT_EQ(result.confidence, 0.5372556403873915);
  EXPECT_EQ(result.ranking_score, 53.35018978331531);
  EXPECT_EQ(confidence_label(result.confidence), "mittel");
}

TEST(InboundScoreTest, WorkedExampleDoesNotDependOnSpotOrder) {
  SpotList reversed = worked_example_spots();
  std::reverse(reversed.begin(), reversed.end());
  EXPECT_EQ(score_window(reversed, AmateurBand::M20, "new_york", std::nullopt),
            score_window(worked_example_spots(), AmateurBand::M20, "new_york", std::nullopt));
}

TEST(InboundScoreTest, NoRelevantSpotStillReportsTheActivePopulation) {
  const ScoreBreakdown result = score_window(worked_example_spots(), AmateurBand::M20, "lima", std::nullopt);
  ScoreBreakdown expected;
  expected.active_skimmers = 4;
  expected.active_weight_basis = 2.39;
  EXPECT_EQ(result, expected);
  EXPECT_FALSE(result.median_snr_db.has_value());
  // Spots of other bands play no part, not even in activity.
  EXPECT_EQ(score_window(worked_example_spots(), AmateurBand::M40, "new_york", std::nullopt), ScoreBreakdown{});
}

TEST(InboundScoreTest, ActivityBelongsToTheIdentityAcrossCallsignVariants) {
  // The same receiver reported as "dl1abc-#" (normalised to DL1ABC) and as "DL1ABC": one identity.
  RbnSkimmer variant{Text("dl1abc-#"), std::nullopt, std::nullopt};
  variant.normalized_callsign = Text("dl1abc");
  variant.geographic_weight = 0.0;  // this report carries no weight itself
  const auto plain = weighted_skimmer("DL1ABC", 0.8);
  const SpotList spots{
      spot({seconds_after_origin(0), make_skimmer(variant), "K1AB", Text("new_york"), false, 10.0}),
      spot({seconds_after_origin(30), plain, "W2XY", Text("tokyo"), false, 10.0}),
  };
  const ScoreBreakdown result = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.active_skimmers, 1);
  EXPECT_EQ(result.region_skimmers, 1);
  EXPECT_EQ(result.region_skimmer_weight, 0.8);
  EXPECT_EQ(result.coverage, 1.0);
  EXPECT_EQ(result.coverage_points, 40.0);
}

TEST(InboundScoreTest, StoredWeightsAreClampedAndIgnoredWhenAStationIsGiven) {
  const auto heavy = weighted_skimmer("OVER", 1.3);
  const auto negative = weighted_skimmer("NEG", -0.2);
  const SpotList spots{
      spot({seconds_after_origin(0), heavy, "K1AB", Text("new_york")}),
      spot({seconds_after_origin(0), negative, "K1CD", Text("new_york")}),
  };
  const ScoreBreakdown without_station = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(without_station.active_skimmers, 1);
  EXPECT_EQ(without_station.active_weight_basis, 1.0);
  EXPECT_EQ(without_station.unique_dx, 1);
  // With a station the weight comes from the position, and these skimmers have none.
  EXPECT_EQ(score_window(spots, AmateurBand::M20, "new_york", BERLIN), ScoreBreakdown{});
}

TEST(InboundScoreTest, WithoutStoredWeightPositionsAreWeighedFromBerlin) {
  const auto near_berlin = test::located_skimmer("DK0NB", GeoPoint{52.6, 13.3});
  const auto in_madrid = test::located_skimmer("EA4RBN", GeoPoint{40.4, -3.7});
  const SpotList spots{
      spot({seconds_after_origin(0), near_berlin, "K1AB", Text("new_york")}),
      spot({seconds_after_origin(0), in_madrid, "K1CD", Text("new_york")}),
  };
  const ScoreBreakdown result = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.active_skimmers, 1);  // Madrid is beyond the 20 m range from Berlin
  EXPECT_EQ(result.unique_dx, 1);
  const StationLocation& madrid = station_location_by_id("madrid");
  EXPECT_EQ(score_window(spots, AmateurBand::M20, "new_york", madrid.point()).active_skimmers, 1);
}

TEST(InboundScoreTest, SnrComponentAndMedians) {
  const auto a = weighted_skimmer("A", 1.0);
  const auto b = weighted_skimmer("B", 1.0);
  const Text ny("new_york");
  struct Case {
    const char* name;
    SpotList spots;
    std::optional<double> median;
    double snr_points;
  };
  const std::vector<Case> cases{
      {"strong signal is clipped at 25 dB", {spot({seconds_after_origin(0), a, "K1", ny, false, 30.0})}, 30.0, 10.0},
      {"weak signal is clipped at -5 dB", {spot({seconds_after_origin(0), a, "K1", ny, false, -8.0})}, -8.0, 0.0},
      {"even number of pair medians gives their mean",
       {spot({seconds_after_origin(0), a, "K1", ny, false, 4.0}),
        spot({seconds_after_origin(0), b, "K1", ny, false, 10.0})},
       7.0,
       4.0},
      {"a pair with many reports weighs as one",
       {spot({seconds_after_origin(0), a, "K1", ny, false, 0.0}),
        spot({seconds_after_origin(200), a, "K1", ny, false, 2.0}),
        spot({seconds_after_origin(400), a, "K1", ny, false, 4.0}),
        spot({seconds_after_origin(0), b, "K2", ny, false, 20.0})},
       11.0,
       100.0 * 0.1 * (16.0 / 30.0)},
      {"no SNR anywhere", {spot({seconds_after_origin(0), a, "K1", ny, false, std::nullopt})}, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreBreakdown result = score_window(c.spots, AmateurBand::M20, "new_york", std::nullopt);
    EXPECT_EQ(result.median_snr_db, c.median);
    EXPECT_DOUBLE_EQ(result.snr_points, c.snr_points);
    EXPECT_GT(result.propagation_score, 0.0);  // spots without SNR count everywhere else
  }
}

TEST(InboundScoreTest, CqFlagOfADroppedRepeatDoesNotCount) {
  const auto a = weighted_skimmer("A", 1.0);
  const SpotList spots{
      spot({seconds_after_origin(0), a, "K1AB", Text("new_york"), false, 10.0}),
      spot({seconds_after_origin(60), a, "k1ab", Text("new_york"), true, 10.0}),  // a repeat, lower case
  };
  const ScoreBreakdown result = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.unique_dx, 1);
  EXPECT_EQ(result.unique_cq_dx, 0);
  EXPECT_EQ(result.deduplicated_spots, 1);
  EXPECT_EQ(result.cq_points, 0.0);
}

}  // namespace
}  // namespace velmaro
