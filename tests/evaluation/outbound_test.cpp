/*
 * Checks the opposite direction: how well stations of the home entity are heard by skimmers
 * standing in a remote region. The region is taken from the skimmer and the home membership from
 * the country resolved for the DX callsign, so a spot needs both to count. The tests follow the
 * path from the scored window through the evidence, with its rounded score, label and trend
 * against a previous window, to the printed diagnostic. The last one combines inbound and outbound
 * results into a reciprocity class.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluation/outbound.hpp"
#include "spot_builders.hpp"

namespace velmaro {
namespace {

using test::seconds_after_origin;
using test::spot;
using test::weighted_skimmer;

const Text GERMANY("Fed. Rep. of Germany");

// The documented example: K1, K2, K3 stand in the New York region, K5 in Tokyo.
SpotList worked_example_spots() {
  const Text ny("new_york");
  const auto k1 = weighted_skimmer("K1", 1.0, ny);
  const auto k2 = weighted_skimmer("K2", 1.0, ny);
  const auto k3 = weighted_skimmer("K3", 1.0, ny);
  const auto k5 = weighted_skimmer("K5", 1.0, Text("tokyo"));
  // In New York, the second K1-H1 spot comes 60 s after the first and is dropped with its 30 dB.
  // K1-H2 counts although its country is written in lower case. K3 hears only France: it is active
  // but does not hear the home entity. K5 hears H3, but stands in Tokyo and plays no part.
  return {
      spot({.time = seconds_after_origin(10),
            .skimmer = k1,
            .dx = "H1",
            .region_key = {},
            .cq = true,
            .snr = 10.0,
            .dx_country = GERMANY}),
      spot({.time = seconds_after_origin(70),
            .skimmer = k1,
            .dx = "H1",
            .region_key = {},
            .cq = true,
            .snr = 30.0,
            .dx_country = GERMANY}),
      spot({.time = seconds_after_origin(30),
            .skimmer = k1,
            .dx = "H2",
            .region_key = {},
            .cq = false,
            .snr = 14.0,
            .dx_country = Text("fed. rep. of germany")}),
      spot({.time = seconds_after_origin(50),
            .skimmer = k2,
            .dx = "H1",
            .region_key = {},
            .cq = false,
            .snr = 6.0,
            .dx_country = GERMANY}),
      spot({.time = seconds_after_origin(90),
            .skimmer = k3,
            .dx = "F1",
            .region_key = {},
            .cq = true,
            .snr = 20.0,
            .dx_country = Text("France")}),
      spot({.time = seconds_after_origin(95),
            .skimmer = k5,
            .dx = "H3",
            .region_key = {},
            .cq = true,
            .snr = 9.0,
            .dx_country = GERMANY}),
  };
}

TEST(OutboundTest, WorkedExampleAndItsDiagnostic) {
  // The empty list is the previous window; it affects only the trend.
  const OutboundEvidence evidence = evaluate_outbound(worked_example_spots(), {}, AmateurBand::M20, "new_york");
  const OutboundBreakdown& b = evidence.breakdown;
  EXPECT_EQ(b.active_remote_skimmers, 3);
  EXPECT_EQ(b.remote_skimmers_hearing_dl, 2);
  EXPECT_EQ(b.unique_dl_calls, 2);
  EXPECT_EQ(b.unique_cq_dl_calls, 1);
  EXPECT_EQ(b.independent_pairs, 3);
  EXPECT_EQ(b.deduplicated_spots, 3);
  // The pairs K1-H1, K1-H2 and K2-H1 give 10, 14 and 6 dB. Had the repeat been kept, K1-H1 would
  // be 20 and the median 14.
  EXPECT_EQ(b.median_snr_db, 10.0);
  // 45 points times 2 / 3, the share of active remote skimmers that hear a home station.
  EXPECT_EQ(b.coverage_points, 30.0);
  // 25 points times the saturation of 2 calls on a scale of 6, 0.2835.
  EXPECT_EQ(b.unique_dl_points, 7.086717235655268);
  // 20 points times the saturation of 2 skimmers on a scale of 3, 0.4866.
  EXPECT_EQ(b.skimmer_points, 9.731657619348159);
  // 5 points times the CQ share: H1 calls CQ, H2 does not.
  EXPECT_EQ(b.cq_points, 2.5);
  // 5 * (10 + 5) / 30, with the median placed on a range from -5 to 25 dB.
  EXPECT_EQ(b.snr_points, 2.5);
  EXPECT_EQ(b.score, 51.81837485500343);
  EXPECT_EQ(b.confidence, 0.4690853824707931);
  // The evidence carries the score as a whole number, while the breakdown keeps 51.818 and the
  // diagnostic prints 51.8 from it.
  EXPECT_EQ(evidence.score, 52);
  EXPECT_EQ(evidence.confidence_label, "mittel");
  EXPECT_EQ(evidence.trend, Trend::UNCLEAR);  // the previous window holds nothing

  // The whole text is compared, so its mixed wording, the two-space indent and the missing newline
  // at the end are all part of the contract.
  EXPECT_EQ(format_outbound_diagnostic(AmateurBand::M20, "New York (W2)", evidence),
            "20 m / New York (W2)\n"
            "OUTBOUND (CTY-resolved home entity)\n"
            "  Aktive Remote-Skimmer: 3\n"
            "  Home stations heard there: 2\n"
            "  Coverage: 2 / 3 = 67%\n"
            "  Unique home stations / CQ-home stations: 2 / 1\n"
            "  Remote/home-station pairs: 3\n"
            "  Median SNR (paarweise begrenzt): 10.0 dB\n"
            "  Komponenten: Coverage 30.0, Home stations 7.1, Skimmer 9.7, CQ 2.5, SNR 2.5\n"
            "  Outbound Score: 51.8\n"
            "  Outbound Confidence: 0.47 / mittel\n"
            "  Outbound Trend: unklar");
}

TEST(OutboundTest, TrendComparesWithThePreviousWindow) {
  const SpotList current = worked_example_spots();
  // Identical windows differ by 0 points, and a confidence of 0.47 on both sides is enough for a
  // definite trend.
  const OutboundEvidence same = evaluate_outbound(current, current, AmateurBand::M20, "new_york");
  EXPECT_EQ(same.trend, Trend::STABLE);
}

TEST(OutboundTest, HomeEntityMembership) {
  const auto remote = weighted_skimmer("K1", 1.0, Text("new_york"));
  // Only the country varies between the spots. The callsign stays DL1AB throughout, which shows
  // that the prefix alone decides nothing: with Austria as country the spot is not a home spot.
  const auto make = [&](std::optional<Text> country) {
    return spot({.time = test::test_origin(),
                 .skimmer = remote,
                 .dx = "DL1AB",
                 .region_key = {},
                 .cq = false,
                 .snr = {},
                 .dx_country = std::move(country)});
  };
  EXPECT_TRUE(is_home_entity_dx_spot(*make(Text("FED. REP. OF GERMANY")), "Fed. Rep. of Germany"));
  // Membership uses full case folding, where one letter may match two, and not a plain comparison
  // of lower-cased ASCII.
  EXPECT_TRUE(is_home_entity_dx_spot(*make(Text("Stra\u00dfe")), "STRASSE"));
  EXPECT_FALSE(is_home_entity_dx_spot(*make(Text("Austria")), "Fed. Rep. of Germany"));
  // A DX callsign without a resolved entity never belongs to the home entity, not even an empty one.
  EXPECT_FALSE(is_home_entity_dx_spot(*make(std::nullopt), "Fed. Rep. of Germany"));
  EXPECT_FALSE(is_home_entity_dx_spot(*make(std::nullopt), ""));
}

TEST(OutboundTest, OnlyTheSkimmersRegionCounts) {
  const Text ny("new_york");
  const auto remote = weighted_skimmer("K1", 1.0, ny);
  const auto other_remote_1 = weighted_skimmer("K2", 1.0, ny);
  const auto other_remote_2 = weighted_skimmer("K3", 1.0, ny);
  const auto other_remote_3 = weighted_skimmer("K4", 1.0, ny);
  const auto european = weighted_skimmer("DK0NB", 1.0);  // no region of its own
  const SpotList spots{
      // The home-entity station's own DX region key plays no part.
      spot({.time = seconds_after_origin(0),
            .skimmer = remote,
            .dx = "DL1AB",
            .region_key = Text("tokyo"),
            .cq = false,
            .snr = {},
            .dx_country = GERMANY}),
      spot({.time = seconds_after_origin(0),
            .skimmer = european,
            .dx = "DL2CD",
            .region_key = {},
            .cq = false,
            .snr = {},
            .dx_country = GERMANY}),
      spot({.time = seconds_after_origin(0),
            .skimmer = other_remote_1,
            .dx = "W1AW",
            .region_key = {},
            .cq = false,
            .snr = {},
            .dx_country = Text("United States")}),
      spot({.time = seconds_after_origin(0),
            .skimmer = other_remote_2,
            .dx = "W1AW",
            .region_key = {},
            .cq = false,
            .snr = {},
            .dx_country = Text("United States")}),
      spot({.time = seconds_after_origin(0),
            .skimmer = other_remote_3,
            .dx = "W1AW",
            .region_key = {},
            .cq = false,
            .snr = {},
            .dx_country = Text("United States")}),
  };
  // DK0NB has no region, so it is neither active here nor does its call DL2CD count. K2 to K4 hear
  // only W1AW, which makes them listeners without a home station.
  const OutboundBreakdown b = score_outbound_window(spots, AmateurBand::M20, "new_york");
  EXPECT_EQ(b.active_remote_skimmers, 4);
  EXPECT_EQ(b.remote_skimmers_hearing_dl, 1);
  EXPECT_EQ(b.coverage, 0.25);
  // 45 * 1 / 4. The Tokyo region key on the DL1AB spot does not keep it out of the New York
  // result.
  EXPECT_EQ(b.coverage_points, 11.25);
  EXPECT_EQ(b.unique_dl_calls, 1);
}

TEST(OutboundTest, NoHomeEntitySpot) {
  const auto remote = weighted_skimmer("K1", 1.0, Text("new_york"));
  const SpotList spots{spot({.time = test::test_origin(),
                             .skimmer = remote,
                             .dx = "W1AW",
                             .region_key = {},
                             .cq = false,
                             .snr = 5.0,
                             .dx_country = Text("United States")})};
  // The same spots serve as both windows, yet the trend stays UNCLEAR: without a home station the
  // confidence is 0, and equal scores of 0 must not pass for a stable opening.
  const OutboundEvidence evidence = evaluate_outbound(spots, spots, AmateurBand::M20, "new_york");
  OutboundBreakdown expected;
  // The only field that leaves its default: the skimmer was listening but heard no home station.
  expected.active_remote_skimmers = 1;
  EXPECT_EQ(evidence.breakdown, expected);
  EXPECT_EQ(evidence.score, 0);
  EXPECT_EQ(evidence.confidence, 0.0);
  EXPECT_EQ(evidence.confidence_label, "niedrig");
  EXPECT_EQ(evidence.trend, Trend::UNCLEAR);
  // Band and region name are mere labels for the heading; the figures come from the evidence, so
  // other labels than the scored ones do no harm here.
  const std::string diagnostic = format_outbound_diagnostic(AmateurBand::M10, "Lima (OA)", evidence);
  EXPECT_NE(diagnostic.find("  Coverage: 0 / 1 = 0%\n"), std::string::npos);
  EXPECT_NE(diagnostic.find("  Median SNR (paarweise begrenzt): keine\n"), std::string::npos);
  EXPECT_NE(diagnostic.find("  Komponenten: Coverage 0.0, Home stations 0.0, Skimmer 0.0, CQ 0.0, SNR 0.0\n"),
            std::string::npos);
}

TEST(OutboundTest, RoundedScoreHalvesGoToEven) {
  // Halves are exact in binary, so these are true ties. Rounding them up would turn 50.5 into 51,
  // 48.5 into 49 and 52.5 into 53.
  for (const auto& [unrounded, rounded] :
       std::vector<std::pair<double, int>>{{49.5, 50}, {50.5, 50}, {48.5, 48}, {51.5, 52}, {52.5, 52}}) {
    OutboundBreakdown current;
    current.score = unrounded;
    current.confidence = 0.4;
    // Builds the evidence from finished breakdowns, which lets the test set a score that spots
    // would hardly hit exactly.
    const OutboundEvidence evidence = outbound_evidence(current, OutboundBreakdown{});
    EXPECT_EQ(evidence.score, rounded) << unrounded;
  }
}

TEST(ReciprocityTest, Classes) {
  struct Case {
    int inbound_score;
    double inbound_confidence;
    int outbound_score;
    double outbound_confidence;
    int inbound_active;
    int outbound_active;
    const char* expected;
  };
  // A direction is good from a score of 50 together with a confidence of 0.4, both inclusive. Two
  // good directions give the first class, a single one names its side: 52 points at 0.39 do not
  // count, so only inbound remains. If neither is good, a confidence of 0.15 in one direction is
  // enough for "geringe Evidenz"; with 0.14 and 0.0 the result is "unklar". Having no active
  // skimmer at all also gives "unklar", even at a confidence of 0.3.
  const std::vector<Case> cases{
      {50, 0.4, 50, 0.4, 6, 3, "beidseitige Evidenz"},
      {62, 0.54, 52, 0.39, 6, 3, "DX wird hier gut gehört"},
      {49, 0.9, 55, 0.5, 6, 3, "home stations heard there"},
      {30, 0.14, 0, 0.0, 4, 2, "unklar"},
      {0, 0.0, 0, 0.0, 0, 0, "unklar"},
      {60, 0.39, 0, 0.0, 5, 0, "geringe Evidenz"},
      {20, 0.2, 10, 0.1, 3, 2, "geringe Evidenz"},
      {50, 0.3999, 0, 0.0, 5, 0, "geringe Evidenz"},
      {0, 0.15, 0, 0.15, 1, 1, "geringe Evidenz"},
      {40, 0.3, 30, 0.3, 0, 0, "unklar"},  // no active skimmer in either direction
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_reciprocity(c.inbound_score, c.inbound_confidence, c.outbound_score, c.outbound_confidence,
                                   c.inbound_active, c.outbound_active),
              c.expected)
        << c.inbound_score << " " << c.inbound_confidence << " " << c.outbound_score << " " << c.outbound_confidence;
  }
}

}  // namespace
}  // namespace velmaro
