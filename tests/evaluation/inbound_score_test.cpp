/*
 * Checks score_window(), which turns the spots of one band and one DX region into a
 * ScoreBreakdown. Skimmers with a positive weight on the band form the active population, whatever
 * region they report; the deduplicated spots of the requested region then supply coverage,
 * distinct calls, CQ calls and signal strength. A worked example fixes each component to the last
 * digit, and the smaller tests isolate one rule each: where weights come from, how identities
 * merge, how SNR is condensed and what a dropped repeat loses.
 */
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
  // For New York, the spot of A at 60 s repeats the one at 10 s and is dropped, while 150 s is far
  // enough away. D has weight 0, so its 30 dB report counts nowhere. That leaves five spots in
  // four skimmer/callsign pairs: A-X1, B-X1, B-X2 and C-X3.
  return {
      spot({.time = seconds_after_origin(10), .skimmer = a, .dx = "X1", .region_key = ny, .cq = true, .snr = 12.0}),
      spot({.time = seconds_after_origin(60), .skimmer = a, .dx = "X1", .region_key = ny, .cq = true, .snr = 16.0}),
      spot({.time = seconds_after_origin(150), .skimmer = a, .dx = "X1", .region_key = ny, .cq = true, .snr = 20.0}),
      spot({.time = seconds_after_origin(20), .skimmer = b, .dx = "X1", .region_key = ny, .cq = false, .snr = 8.0}),
      spot({.time = seconds_after_origin(40), .skimmer = b, .dx = "X2", .region_key = ny, .cq = true, .snr = 4.0}),
      spot({.time = seconds_after_origin(180),
            .skimmer = c,
            .dx = "X3",
            .region_key = ny,
            .cq = false,
            .snr = std::nullopt}),
      spot({.time = seconds_after_origin(240), .skimmer = d, .dx = "X2", .region_key = ny, .cq = true, .snr = 30.0}),
      spot({.time = seconds_after_origin(300), .skimmer = a, .dx = "Y1", .region_key = tokyo, .cq = true, .snr = 10.0}),
      spot({.time = seconds_after_origin(330), .skimmer = e, .dx = "Y2", .region_key = tokyo, .cq = false, .snr = 5.0}),
  };
}

TEST(InboundScoreTest, WorkedExampleToTheLastDigit) {
  // Without a station the weights stored on the skimmers are used. The exact comparisons below
  // also pin the order of the floating-point operations, so a mathematically equal rewrite can
  // fail here.
  const ScoreBreakdown result = score_window(worked_example_spots(), AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.active_skimmers, 4);
  // 1.0 + 0.64 + 0.25 + 0.5. E belongs to the basis although it reports only Tokyo, because
  // activity is measured on the band and not in the region.
  EXPECT_EQ(result.active_weight_basis, 2.39);
  EXPECT_EQ(result.region_skimmers, 3);
  EXPECT_DOUBLE_EQ(result.region_skimmer_weight, 1.89);  // the printed value is rounded; the coverage is exact
  // 1.89 / 2.39: the weight that hears the region over all active weight, so one near skimmer
  // counts for more than one far away.
  EXPECT_EQ(result.coverage, 0.7907949790794979);
  EXPECT_EQ(result.unique_dx, 3);
  // X1 and X2 have a CQ spot from an active skimmer; X3 has none.
  EXPECT_EQ(result.unique_cq_dx, 2);
  EXPECT_EQ(result.independent_observations, 4);
  EXPECT_EQ(result.deduplicated_spots, 5);
  // Each pair is condensed first: A-X1 has 12 and 20, hence 16. The median of 16, 8 and 4 is 8.
  // C-X3 has no SNR and is left out here, though it still counts as an observation.
  EXPECT_EQ(result.median_snr_db, 8.0);
  // 40 points times the coverage of 0.7908.
  EXPECT_EQ(result.coverage_points, 31.631799163179917);
  // 25 points times the saturation of 3 calls on a scale of 6, 0.3935.
  EXPECT_EQ(result.unique_dx_points, 9.836733507184164);
  // 15 points times the saturation of 3 skimmers on a scale of 3, 0.6321. The count enters here,
  // not the weight.
  EXPECT_EQ(result.skimmer_points, 9.481808382428365);
  // 10 points times the CQ share of the distinct calls, 2 / 3.
  EXPECT_EQ(result.cq_points, 6.666666666666666);
  // 10 * (8 + 5) / 30: the median is placed on a range from -5 to 25 dB.
  EXPECT_EQ(result.snr_points, 4.333333333333334);
  // The sum of the five components above.
  EXPECT_EQ(result.propagation_score, 61.95034105279245);
  EXPECT_EQ(result.confidence, 0.5372556403873915);
  // Low confidence pulls the ranking down without wiping it out: 61.95 * (0.7 + 0.3 * 0.5373) =
  // 53.35.
  EXPECT_EQ(result.ranking_score, 53.35018978331531);
  EXPECT_EQ(confidence_label(result.confidence), "mittel");
}

TEST(InboundScoreTest, WorkedExampleDoesNotDependOnSpotOrder) {
  SpotList reversed = worked_example_spots();
  std::reverse(reversed.begin(), reversed.end());
  // Compares whole breakdowns, fractions included, so a sum whose last digit shifted with the
  // input order would fail.
  EXPECT_EQ(score_window(reversed, AmateurBand::M20, "new_york", std::nullopt),
            score_window(worked_example_spots(), AmateurBand::M20, "new_york", std::nullopt));
}

TEST(InboundScoreTest, NoRelevantSpotStillReportsTheActivePopulation) {
  const ScoreBreakdown result = score_window(worked_example_spots(), AmateurBand::M20, "lima", std::nullopt);
  // All other fields keep their defaults: an unheard region has no points and no confidence, but
  // still shows that four skimmers were listening.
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
  // The only New York spot comes from this report. If weights were applied per report, it would
  // vanish and the region would be empty.
  variant.geographic_weight = 0.0;  // this report carries no weight itself
  const auto plain = weighted_skimmer("DL1ABC", 0.8);
  const SpotList spots{
      spot({.time = seconds_after_origin(0),
            .skimmer = make_skimmer(variant),
            .dx = "K1AB",
            .region_key = Text("new_york"),
            .cq = false,
            .snr = 10.0}),
      spot({.time = seconds_after_origin(30),
            .skimmer = plain,
            .dx = "W2XY",
            .region_key = Text("tokyo"),
            .cq = false,
            .snr = 10.0}),
  };
  const ScoreBreakdown result = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.active_skimmers, 1);
  EXPECT_EQ(result.region_skimmers, 1);
  // The identity takes the 0.8 of its other report, even though that one concerns Tokyo. Coverage
  // is then 0.8 / 0.8 = 1, which earns the full 40 points.
  EXPECT_EQ(result.region_skimmer_weight, 0.8);
  EXPECT_EQ(result.coverage, 1.0);
  EXPECT_EQ(result.coverage_points, 40.0);
}

TEST(InboundScoreTest, StoredWeightsAreClampedAndIgnoredWhenAStationIsGiven) {
  const auto heavy = weighted_skimmer("OVER", 1.3);
  const auto negative = weighted_skimmer("NEG", -0.2);
  const SpotList spots{
      spot({.time = seconds_after_origin(0), .skimmer = heavy, .dx = "K1AB", .region_key = Text("new_york")}),
      spot({.time = seconds_after_origin(0), .skimmer = negative, .dx = "K1CD", .region_key = Text("new_york")}),
  };
  const ScoreBreakdown without_station = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  // A weight of -0.2 is clamped to 0, and weight 0 means not active, so NEG and its call K1CD drop
  // out. OVER is cut from 1.3 to 1.0.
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
      spot({.time = seconds_after_origin(0), .skimmer = near_berlin, .dx = "K1AB", .region_key = Text("new_york")}),
      spot({.time = seconds_after_origin(0), .skimmer = in_madrid, .dx = "K1CD", .region_key = Text("new_york")}),
  };
  // Neither skimmer stores a weight and no station is passed, so distances are taken from Berlin.
  const ScoreBreakdown result = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.active_skimmers, 1);  // Madrid is beyond the 20 m range from Berlin
  EXPECT_EQ(result.unique_dx, 1);
  const StationLocation& madrid = station_location_by_id("madrid");
  // An explicit station replaces the Berlin default; from there, too, just one of the two skimmers
  // is in range.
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
  // SNR points are 10 * (median + 5) / 30 with the median clipped to -5..25 dB. Clipping affects
  // only the points: the reported median stays at 30 or -8. In the case with many reports, the
  // gaps of 200 s let all three spots of A through; their median 2 and the 20 of B average to 11,
  // where a median over single spots would give 3.
  const std::vector<Case> cases{
      {"strong signal is clipped at 25 dB",
       {spot({.time = seconds_after_origin(0), .skimmer = a, .dx = "K1", .region_key = ny, .cq = false, .snr = 30.0})},
       30.0,
       10.0},
      {"weak signal is clipped at -5 dB",
       {spot({.time = seconds_after_origin(0), .skimmer = a, .dx = "K1", .region_key = ny, .cq = false, .snr = -8.0})},
       -8.0,
       0.0},
      {"even number of pair medians gives their mean",
       {spot({.time = seconds_after_origin(0), .skimmer = a, .dx = "K1", .region_key = ny, .cq = false, .snr = 4.0}),
        spot({.time = seconds_after_origin(0), .skimmer = b, .dx = "K1", .region_key = ny, .cq = false, .snr = 10.0})},
       7.0,
       4.0},
      {"a pair with many reports weighs as one",
       {spot({.time = seconds_after_origin(0), .skimmer = a, .dx = "K1", .region_key = ny, .cq = false, .snr = 0.0}),
        spot({.time = seconds_after_origin(200), .skimmer = a, .dx = "K1", .region_key = ny, .cq = false, .snr = 2.0}),
        spot({.time = seconds_after_origin(400), .skimmer = a, .dx = "K1", .region_key = ny, .cq = false, .snr = 4.0}),
        spot({.time = seconds_after_origin(0), .skimmer = b, .dx = "K2", .region_key = ny, .cq = false, .snr = 20.0})},
       11.0,
       100.0 * 0.1 * (16.0 / 30.0)},
      {"no SNR anywhere",
       {spot({.time = seconds_after_origin(0),
              .skimmer = a,
              .dx = "K1",
              .region_key = ny,
              .cq = false,
              .snr = std::nullopt})},
       std::nullopt,
       0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScoreBreakdown result = score_window(c.spots, AmateurBand::M20, "new_york", std::nullopt);
    EXPECT_EQ(result.median_snr_db, c.median);
    // Allows a few units in the last place, since the expected value may be computed in another
    // order than the score.
    EXPECT_DOUBLE_EQ(result.snr_points, c.snr_points);
    EXPECT_GT(result.propagation_score, 0.0);  // spots without SNR count everywhere else
  }
}

TEST(InboundScoreTest, CqFlagOfADroppedRepeatDoesNotCount) {
  const auto a = weighted_skimmer("A", 1.0);
  const SpotList spots{
      spot({.time = seconds_after_origin(0),
            .skimmer = a,
            .dx = "K1AB",
            .region_key = Text("new_york"),
            .cq = false,
            .snr = 10.0}),
      spot({.time = seconds_after_origin(60),
            .skimmer = a,
            .dx = "k1ab",
            .region_key = Text("new_york"),
            .cq = true,
            .snr = 10.0}),  // a repeat, lower case
  };
  const ScoreBreakdown result = score_window(spots, AmateurBand::M20, "new_york", std::nullopt);
  EXPECT_EQ(result.unique_dx, 1);
  // The CQ flag is read after deduplication. The repeat at 60 s is the only spot with the flag, so
  // the call counts as heard but not as calling CQ.
  EXPECT_EQ(result.unique_cq_dx, 0);
  EXPECT_EQ(result.deduplicated_spots, 1);
  EXPECT_EQ(result.cq_points, 0.0);
}

}  // namespace
}  // namespace velmaro
