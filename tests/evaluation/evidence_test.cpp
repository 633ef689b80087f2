/*
 * Checks the building blocks of spot evidence one at a time: the saturation curve, skimmer
 * identity, deduplication, confidence labels, trend classes, the median and caseless comparison.
 * Many values sit exactly on a limit or just beside it, so an inclusive bound that turns exclusive
 * shows up at once. Spots are built with times relative to one common origin, and accepted_times()
 * turns the deduplicated list back into plain seconds, so the expectations read as a timeline.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "evaluation/case_folding.hpp"
#include "evaluation/evidence.hpp"
#include "spot_builders.hpp"

namespace velmaro {
namespace {

using test::seconds_after_origin;
using test::spot;
using test::weighted_skimmer;

// The curve is 1 - exp(-x / scale): 3 / 3 gives 1 - 1/e = 0.632 and 3 / 6 gives 0.393. Zero and
// negative input give exactly 0, so a component built on it cannot turn negative.
TEST(SaturationTest, CurveValues) {
  EXPECT_EQ(saturation(0.0, 3.0), 0.0);
  EXPECT_EQ(saturation(-2.0, 3.0), 0.0);
  EXPECT_EQ(saturation(3.0, 3.0), 0.6321205588285577);
  EXPECT_EQ(saturation(3.0, 6.0), 0.3934693402873666);
}

TEST(SkimmerIdTest, NormalisedCallsignWinsUnlessEmpty) {
  RbnSkimmer skimmer{Text("dk9ig-#"), std::nullopt, std::nullopt};
  // Builds a new spot on each call, so every check sees the normalised callsign set just before
  // it.
  const auto make = [](const RbnSkimmer& s) {
    return spot({.time = test::test_origin(), .skimmer = make_skimmer(s), .dx = "K1AB"});
  };
  EXPECT_EQ(skimmer_id(*make(skimmer)), "DK9IG-#");
  skimmer.normalized_callsign = Text("dk9ig");
  EXPECT_EQ(skimmer_id(*make(skimmer)), "DK9IG");
  skimmer.normalized_callsign = Text("");
  EXPECT_EQ(skimmer_id(*make(skimmer)), "DK9IG-#");
}

// Times of the accepted spots, in seconds after the origin.
std::vector<double> accepted_times(const SpotList& spots) {
  std::vector<double> times;
  for (const auto& accepted : deduplicate_spots(spots)) {
    times.push_back(seconds_between(test::test_origin(), accepted->timestamp));
  }
  return times;
}

TEST(DeduplicationTest, ReferenceIsTheLastAcceptedSpot) {
  const auto a = weighted_skimmer("A", 1.0);
  SpotList every_minute;
  for (int minute = 0; minute < 5; ++minute) {
    every_minute.push_back(spot({.time = seconds_after_origin(60.0 * minute), .skimmer = a, .dx = "K1AB"}));
  }
  // The spot at 60 s is dropped against 0. The one at 120 s is accepted and becomes the new
  // reference, so 180 s is dropped and 240 s accepted. Comparing with the last spot seen would
  // leave only 0, as all gaps are 60 s.
  EXPECT_EQ(accepted_times(every_minute), (std::vector<double>{0, 120, 240}));

  const SpotList boundary{spot({.time = seconds_after_origin(0), .skimmer = a, .dx = "K1AB"}),
                          spot({.time = seconds_after_origin(119.999), .skimmer = a, .dx = "K1AB"}),
                          spot({.time = seconds_after_origin(120), .skimmer = a, .dx = "K1AB"})};
  // A gap of exactly 120 s is already a new observation; 119.999 s is still a repeat.
  EXPECT_EQ(accepted_times(boundary), (std::vector<double>{0, 120}));
}

TEST(DeduplicationTest, KeyIsBandSkimmerIdentityAndUpperCasedCall) {
  const auto a = weighted_skimmer("A", 1.0);
  const auto b = weighted_skimmer("B", 1.0);
  const SpotList spots{
      spot({.time = seconds_after_origin(0), .skimmer = a, .dx = "K1AB"}),
      spot({.time = seconds_after_origin(10), .skimmer = a, .dx = "k1ab"}),  // same key
      spot({.time = seconds_after_origin(20),
            .skimmer = a,
            .dx = "K1AB",
            .region_key = {},
            .cq = false,
            .snr = {},
            .dx_country = {},
            .band = AmateurBand::M40}),                                      // other band
      spot({.time = seconds_after_origin(30), .skimmer = b, .dx = "K1AB"}),  // other skimmer
  };
  // All four spots lie within 120 s of each other, so only a differing key lets a later one
  // through.
  EXPECT_EQ(accepted_times(spots), (std::vector<double>{0, 20, 30}));
}

TEST(DeduplicationTest, SortsStablyAndLeavesTheInputAlone) {
  const auto a = weighted_skimmer("A", 1.0);
  const SpotList spots{
      spot({.time = seconds_after_origin(300), .skimmer = a, .dx = "K1AB"}),
      spot({.time = seconds_after_origin(100), .skimmer = a, .dx = "W1XY", .region_key = {}, .cq = false, .snr = 1.0}),
      spot({.time = seconds_after_origin(100),
            .skimmer = a,
            .dx = "W1XY",
            .region_key = {},
            .cq = false,
            .snr = 2.0}),  // same time: the earlier input wins
  };
  const SpotList accepted = deduplicate_spots(spots);
  // Stops the test on a wrong size, because the next lines index into the list. Sorted by time,
  // the two W1XY spots at 100 s come before K1AB at 300 s.
  ASSERT_EQ(accepted.size(), 2U);
  EXPECT_EQ(accepted[0]->snr_db, 1.0);
  EXPECT_EQ(accepted[1]->dx_callsign, "K1AB");
  EXPECT_EQ(spots[0]->dx_callsign, "K1AB");
}

// Both limits belong to the higher label: 0.4 is the first "mittel", 0.7 the first "hoch".
TEST(ConfidenceLabelTest, Boundaries) {
  EXPECT_EQ(confidence_label(0.39999), "niedrig");
  EXPECT_EQ(confidence_label(0.4), "mittel");
  EXPECT_EQ(confidence_label(0.69999), "mittel");
  EXPECT_EQ(confidence_label(0.7), "hoch");
}

TEST(TrendTest, DeltasAndConfidenceGate) {
  struct Case {
    double delta;
    double current_confidence;
    double previous_confidence;
    Trend expected;
  };
  // The limits of 5 and 12 points are inclusive in both directions. The gate is checked on each
  // window separately: 0.25 passes, while 0.2499 on either side gives UNCLEAR even for a jump of
  // 20 points.
  const std::vector<Case> cases{
      {12.0, 1.0, 1.0, Trend::STRONGLY_RISING},   {5.0, 1.0, 1.0, Trend::RISING},
      {4.999, 1.0, 1.0, Trend::STABLE},           {-5.0, 1.0, 1.0, Trend::FALLING},
      {-12.0, 1.0, 1.0, Trend::STRONGLY_FALLING}, {20.0, 0.25, 0.25, Trend::STRONGLY_RISING},
      {20.0, 0.2499, 1.0, Trend::UNCLEAR},        {20.0, 1.0, 0.2499, Trend::UNCLEAR},
      {30.0, 0.6, 0.0, Trend::UNCLEAR},  // a region that only just appeared is not a rise
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delta);
    EXPECT_EQ(trend_from_scores(40.0 + c.delta, 40.0, c.current_confidence, c.previous_confidence), c.expected);
  }
}

TEST(MedianTest, OddEvenAndEmpty) {
  EXPECT_EQ(median({}), std::nullopt);
  EXPECT_EQ(median({16.0, 4.0, 8.0}), 8.0);
  EXPECT_EQ(median({10.0, 4.0}), 7.0);
  // The NaN still counts as an element: of 1, 2, 3, NaN the middle two are 2 and 3, hence 2.5.
  // Leaving it out would give 2.
  EXPECT_EQ(median({1.0, std::nan(""), 3.0, 2.0}), 2.5);  // a NaN sorts last and cannot break the sort
}

TEST(CaseFoldingTest, FullUnicodeFolding) {
  EXPECT_TRUE(caseless_equal("Fed. Rep. of Germany", "FED. REP. OF GERMANY"));
  EXPECT_TRUE(caseless_equal("STRASSE", "stra\u00dfe"));  // full folding: ß -> ss
  EXPECT_TRUE(caseless_equal("\u00c5land Islands", "\u00e5LAND ISLANDS"));
  EXPECT_TRUE(caseless_equal("\u212a", "k"));  // Kelvin sign folds to an ASCII letter
  EXPECT_FALSE(caseless_equal("Germany", "Germany "));
  EXPECT_FALSE(caseless_equal("", "Germany"));
  // Ill-formed UTF-8 has no folding and equals only itself.
  EXPECT_TRUE(caseless_equal("A\xff", "A\xff"));
  // Only the ASCII letter differs here, yet the invalid byte rules out folding for the whole
  // string.
  EXPECT_FALSE(caseless_equal("A\xff", "a\xff"));
  // One code point folds to two, i plus a combining dot, so folded text can be longer than its
  // source.
  EXPECT_EQ(case_fold("\u0130"), "i\u0307");
}

}  // namespace
}  // namespace velmaro
