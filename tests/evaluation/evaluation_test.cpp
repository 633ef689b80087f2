/*
 * Checks the evaluation that turns a list of spots into one record per band and region, with
 * score, ranking, trend, beam heading and advice. Spots are built by hand or generated, evaluated
 * against the fixed instant NOW, and the records are then looked up by band and region or read in
 * ranking order. Small cases pin down windows, texts, ties and the influence of the station. The
 * last two tests compare whole results with a second, straightforward implementation, so a change
 * in the rules has to be made in both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "spot_builders.hpp"
#include "straightforward_evaluation.hpp"
#include "support/realistic_spots.hpp"

namespace velmaro {
namespace {

using test::spot;
using test::SpotSpec;
using test::weighted_skimmer;

// evaluate() takes the current time as an argument, so a fixed instant makes every window and
// every expected number repeatable.
const Instant NOW = make_utc_instant(2026, 10, 11, 14, 30);

// A positive age lies in the past: before_now(10 minutes) is 14:20.
Instant before_now(std::chrono::microseconds age) {
  return NOW - age;
}

// The result order depends on the scores, so records are searched by band and key and not by
// index. The returned reference points into the vector passed in. When that vector is a temporary,
// as in find(evaluate(...), ...).trend, the reference is good only until the end of that full
// expression, so copy out what is needed and do not store it.
const PropagationEvaluation& find(const std::vector<PropagationEvaluation>& evaluations, AmateurBand band,
                                  std::string_view region_key) {
  for (const auto& evaluation : evaluations) {
    if (evaluation.band == band && evaluation.region.key == region_key) {
      return evaluation;
    }
  }
  // A wrong key in a test ends it with an exception, so no reference to a missing record can be
  // returned.
  throw std::runtime_error("no such evaluation");
}

TEST(EvaluationTest, WithoutSpotsEverythingIsQuietAndInLoopOrder) {
  const auto evaluations = evaluate({}, NOW, default_station_location());
  // Five bands times ten regions: a record exists for each combination even when nothing was
  // heard.
  ASSERT_EQ(evaluations.size(), 50U);
  for (std::size_t index = 0; index < evaluations.size(); ++index) {
    const PropagationEvaluation& evaluation = evaluations[index];
    // With all scores equal the records stay in loop order, bands outside and regions inside.
    // Index 23, for example, is band 23 / 10 = 2, which is 20 m, and region 23 % 10 = 3.
    EXPECT_EQ(evaluation.band, ALL_BANDS[index / 10]);
    EXPECT_EQ(evaluation.region, dx_regions()[index % 10]);
    EXPECT_EQ(evaluation.score, 0);
    EXPECT_EQ(evaluation.ranking_score, 0.0);
    EXPECT_EQ(evaluation.confidence_label, "niedrig");
    EXPECT_EQ(evaluation.trend, Trend::UNCLEAR);
    EXPECT_EQ(evaluation.reciprocity_status, "unklar");
    // With a score of 0 the directional bands report that no opening is proven, while 80 m and 40
    // m, which give no beam advice, just say to keep watching.
    EXPECT_EQ(evaluation.recommendation, directional(evaluation.band) ? "keine \u00d6ffnung belegt" : "beobachten");
  }
}

// Headings depend on station and region alone, so an empty spot list is enough and all five bands
// must agree.
TEST(EvaluationTest, BerlinBeamHeadingsOnEveryBand) {
  const std::map<std::string, int> expected{
      {"new_york", 296}, {"san_francisco", 326}, {"rio_de_janeiro", 230}, {"lima", 263},  {"cape_town", 176},
      {"new_delhi", 91}, {"singapore", 89},      {"tokyo", 42},           {"sydney", 75}, {"hawaii", 352}};
  // The second entry is an absent station, for which the headings are also taken from Berlin.
  for (const auto& station :
       {std::optional<StationLocation>(default_station_location()), std::optional<StationLocation>()}) {
    for (const auto& evaluation : evaluate({}, NOW, station)) {
      EXPECT_EQ(evaluation.azimuth_deg, expected.at(evaluation.region.key)) << evaluation.region.key;
    }
  }
  // Rounding alone would give 360, so this holds the heading to the range 0 to 359.
  EXPECT_EQ(beam_heading_deg(GeoPoint{0.0, 0.0}, GeoPoint{10.0, -0.05}), 0);  // 359.7 turns into 0
}

TEST(EvaluationTest, WindowBoundaries) {
  const auto a = weighted_skimmer("A", 1.0);
  const Text ny("new_york");
  // Evaluates a single spot heard at the given time and returns what tells the windows apart: the
  // number of distinct DX stations in the current window, and the trend.
  const auto only_spot_at = [&](Instant time) {
    const auto evaluations =
        evaluate({spot({.time = time, .skimmer = a, .dx = "K1AB", .region_key = ny, .cq = true, .snr = 10.0})}, NOW,
                 std::nullopt);
    const auto& result = find(evaluations, AmateurBand::M20, "new_york");
    return std::make_pair(result.breakdown.unique_dx, result.trend);
  };
  using std::chrono::minutes;
  // The current window takes in both of its ends, now and exactly 10 minutes ago. A spot 20
  // minutes old is outside it, and one a microsecond later than now is not counted at all, so a
  // clock running ahead adds no evidence.
  EXPECT_EQ(only_spot_at(NOW).first, 1);
  EXPECT_EQ(only_spot_at(before_now(minutes(10))).first, 1);  // current window only
  EXPECT_EQ(only_spot_at(before_now(minutes(20))).first, 0);  // previous window
  EXPECT_EQ(only_spot_at(NOW + Microseconds(1)).first, 0);    // later than now: neither
  EXPECT_EQ(only_spot_at(before_now(minutes(20) + Microseconds(1))).first, 0);

  // Spots exactly 20 minutes old feed the previous window: the same evidence now is then stable.
  SpotList both;
  // Four skimmers times four stations give 16 pairs in each window, 32 spots in all. That is
  // enough evidence on both sides for a trend to be judged, and as both sides match it has to be
  // stable.
  for (const char* skimmer : {"A", "B", "C", "D"}) {
    const auto receiver = weighted_skimmer(skimmer, 1.0);
    for (const char* dx : {"K1AB", "K2AB", "K3AB", "K4AB"}) {
      both.push_back(spot(
          {.time = before_now(minutes(20)), .skimmer = receiver, .dx = dx, .region_key = ny, .cq = true, .snr = 10.0}));
      both.push_back(spot(
          {.time = before_now(minutes(1)), .skimmer = receiver, .dx = dx, .region_key = ny, .cq = true, .snr = 10.0}));
    }
  }
  EXPECT_EQ(find(evaluate(both, NOW, std::nullopt), AmateurBand::M20, "new_york").trend, Trend::STABLE);
  // The older spot of each pair is pushed first, so the front element belongs to the previous
  // window. Removing it leaves 15 pairs before against 16 now.
  both.erase(both.begin());  // one pair fewer before: still judged, no longer unclear
  EXPECT_NE(find(evaluate(both, NOW, std::nullopt), AmateurBand::M20, "new_york").trend, Trend::UNCLEAR);
  // Instants compare as instants, whatever their offset.
  const Instant shifted = before_now(minutes(5)).with_offset(std::chrono::minutes(120));
  // Five minutes ago written with a two-hour offset must still land in the current window;
  // comparing local clock readings would put it far outside.
  EXPECT_EQ(only_spot_at(shifted).first, 1);
}

// The rows sit at the steps of the advice. On directional bands 75 is already a very good opening
// and 74 only a good one, 50 is still good, 1 means keep watching and 0 means none proven. On 80 m
// and 40 m no heading is given; 70 reads as very good, 45 as active and 44 as keep watching.
TEST(EvaluationTest, RecommendationTexts) {
  struct Case {
    AmateurBand band;
    int score;
    const char* expected;
  };
  const std::vector<Case> cases{
      {AmateurBand::M20, 76, "BEAM 042\u00b0 / Tokyo (JA) \u2022 sehr gute \u00d6ffnung"},
      {AmateurBand::M15, 75, "BEAM 042\u00b0 / Tokyo (JA) \u2022 sehr gute \u00d6ffnung"},
      {AmateurBand::M20, 74, "Beam 042\u00b0 / Tokyo (JA) \u2022 gute \u00d6ffnung"},
      {AmateurBand::M20, 50, "Beam 042\u00b0 / Tokyo (JA) \u2022 gute \u00d6ffnung"},
      {AmateurBand::M10, 1, "Beam 042\u00b0 / Tokyo (JA) \u2022 beobachten"},
      {AmateurBand::M10, 0, "keine \u00d6ffnung belegt"},
      {AmateurBand::M80, 70, "DX sehr gut"},
      {AmateurBand::M40, 45, "DX aktiv"},
      {AmateurBand::M40, 44, "beobachten"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(internal::recommendation(c.band, "Tokyo (JA)", 42, c.score), c.expected) << c.score;
  }
  // The heading is padded to three digits, so 7 degrees is written as 007.
  EXPECT_EQ(internal::recommendation(AmateurBand::M20, "Hawaii (KH6)", 7, 60),
            "Beam 007\u00b0 / Hawaii (KH6) \u2022 gute \u00d6ffnung");
}

// The documented inbound example, placed in the current window.
SpotList inbound_example_spots() {
  // The weights drive all the expected numbers. A, B, C and E add up to 1.0 + 0.64 + 0.25 + 0.5 =
  // 2.39, the weighted active basis. D has weight 0, so it is not counted as an active skimmer and
  // its strong 30 dB spot must leave no trace in the results.
  const auto a = weighted_skimmer("A", 1.0);
  const auto b = weighted_skimmer("B", 0.64);
  const auto c = weighted_skimmer("C", 0.25);
  const auto d = weighted_skimmer("D", 0.0);
  const auto e = weighted_skimmer("E", 0.5);
  const Text ny("new_york");
  const Text tokyo("tokyo");
  // Seconds count from a start 400 s before now. The spots run from at(10), 390 s ago, to at(330),
  // 70 s ago, so all lie in the current window, the previous one stays empty and the trend is
  // unclear.
  const auto at = [](double seconds) {
    return before_now(std::chrono::seconds(400)) + Microseconds(static_cast<long long>(seconds * 1e6));
  };
  return {
      spot({.time = at(10), .skimmer = a, .dx = "X1", .region_key = ny, .cq = true, .snr = 12.0}),
      spot({.time = at(60), .skimmer = a, .dx = "X1", .region_key = ny, .cq = true, .snr = 16.0}),
      spot({.time = at(150), .skimmer = a, .dx = "X1", .region_key = ny, .cq = true, .snr = 20.0}),
      spot({.time = at(20), .skimmer = b, .dx = "X1", .region_key = ny, .cq = false, .snr = 8.0}),
      spot({.time = at(40), .skimmer = b, .dx = "X2", .region_key = ny, .cq = true, .snr = 4.0}),
      spot({.time = at(180), .skimmer = c, .dx = "X3", .region_key = ny, .cq = false, .snr = std::nullopt}),
      spot({.time = at(240), .skimmer = d, .dx = "X2", .region_key = ny, .cq = true, .snr = 30.0}),
      spot({.time = at(300), .skimmer = a, .dx = "Y1", .region_key = tokyo, .cq = true, .snr = 10.0}),
      spot({.time = at(330), .skimmer = e, .dx = "Y2", .region_key = tokyo, .cq = false, .snr = 5.0}),
  };
}

TEST(EvaluationTest, WorkedExampleRecordAndDiagnostic) {
  const auto evaluations = evaluate(inbound_example_spots(), NOW, std::nullopt);
  // Records come sorted by falling ranking score, so the front one is the best: New York on 20 m,
  // ahead of Tokyo with its two spots.
  const PropagationEvaluation& best = evaluations.front();
  EXPECT_EQ(best.band, AmateurBand::M20);
  EXPECT_EQ(best.region.key, "new_york");
  EXPECT_EQ(best.score, 62);
  // Compared exactly, not within a tolerance. Even reordering a sum in the evaluation can move the
  // last bit and fail here.
  EXPECT_EQ(best.ranking_score, 53.35018978331531);
  EXPECT_EQ(best.recommendation, "Beam 296\u00b0 / New York (W2) \u2022 gute \u00d6ffnung");
  // A, B and C heard New York stations with a weight above 0. The stations are X1, X2 and X3, of
  // which X1 and X2 called CQ.
  EXPECT_EQ(best.relevant_skimmers, 3);
  EXPECT_EQ(best.unique_stations, 3);
  EXPECT_EQ(best.unique_cq_stations, 2);
  // A's three spots of X1 count as one pair. Its value, somewhere from 12 to 20, stands beside 8
  // and 4 from B's two pairs, and C's pair has no SNR, so the middle value is 8.
  EXPECT_EQ(best.median_snr_db, 8.0);
  // The weights of A, B and C over the whole basis: 1.89 / 2.39 = 0.7908. E heard only Tokyo, so
  // it counts below the line but not above it.
  EXPECT_EQ(best.coverage, 0.7907949790794979);
  EXPECT_EQ(best.active_relevant_skimmers, 4);
  EXPECT_EQ(best.weighted_active_skimmer_basis, 2.39);
  EXPECT_EQ(best.reciprocity_status, "DX wird hier gut geh\u00f6rt");
  // The report is compared as one text, so spacing and rounding are fixed too. Four independent
  // observations are the pairs A-X1, B-X1, B-X2 and C-X3. The outbound half has no evidence: its
  // coverage of 0 / 0 is printed as 0% and its missing median as a word.
  EXPECT_EQ(format_score_diagnostic(best),
            "20 m / New York (W2)\n"
            "  Aktive relevante Skimmer: 4\n"
            "  Gewichtete aktive Basis: 2.39\n"
            "  Regions-Skimmer: 3\n"
            "  Coverage: 1.89 / 2.39 = 79%\n"
            "  Unique DX / CQ-DX: 3 / 2\n"
            "  Unabh\u00e4ngige Beobachtungen: 4\n"
            "  Median SNR (paarweise begrenzt): 8.0 dB\n"
            "  Komponenten: Coverage 31.6, DX 9.8, Skimmer 9.5, CQ 6.7, SNR 4.3\n"
            "  Propagation Score: 62.0\n"
            "  Confidence: 0.54 / mittel\n"
            "  Ranking Score: 53.4\n"
            "  Trend: unklar\n"
            "20 m / New York (W2)\n"
            "OUTBOUND (CTY-resolved home entity)\n"
            "  Aktive Remote-Skimmer: 0\n"
            "  Home stations heard there: 0\n"
            "  Coverage: 0 / 0 = 0%\n"
            "  Unique home stations / CQ-home stations: 0 / 0\n"
            "  Remote/home-station pairs: 0\n"
            "  Median SNR (paarweise begrenzt): keine\n"
            "  Komponenten: Coverage 0.0, Home stations 0.0, Skimmer 0.0, CQ 0.0, SNR 0.0\n"
            "  Outbound Score: 0.0\n"
            "  Outbound Confidence: 0.00 / niedrig\n"
            "  Outbound Trend: unklar\n"
            "  Richtungsstatus: DX wird hier gut geh\u00f6rt");

  // A record without relevant spots still shows the band's active population.
  const std::string quiet = format_score_diagnostic(find(evaluations, AmateurBand::M20, "lima"));
  // Cut off before the first trend line, so that only the inbound figures are compared. The basis
  // of 2.39 belongs to the band and is shown although no skimmer heard Lima.
  EXPECT_EQ(quiet.substr(0, quiet.find("  Trend:")),
            "20 m / Lima (OA)\n"
            "  Aktive relevante Skimmer: 4\n"
            "  Gewichtete aktive Basis: 2.39\n"
            "  Regions-Skimmer: 0\n"
            "  Coverage: 0.00 / 2.39 = 0%\n"
            "  Unique DX / CQ-DX: 0 / 0\n"
            "  Unabh\u00e4ngige Beobachtungen: 0\n"
            "  Median SNR (paarweise begrenzt): keine\n"
            "  Komponenten: Coverage 0.0, DX 0.0, Skimmer 0.0, CQ 0.0, SNR 0.0\n"
            "  Propagation Score: 0.0\n"
            "  Confidence: 0.00 / niedrig\n"
            "  Ranking Score: 0.0\n");
}

TEST(EvaluationTest, EqualRankingScoresKeepBandThenRegionOrder) {
  // The same evidence towards Tokyo on 40 m and towards New York and Tokyo on 20 m.
  const auto a = weighted_skimmer("A", 1.0);
  SpotList spots;
  for (const auto band : {AmateurBand::M20, AmateurBand::M40}) {
    for (const char* region : {"tokyo", "new_york"}) {
      // Leaving out New York on 40 m makes the tie telling. If regions were ordered before bands,
      // New York on 20 m would come first; with bands first it is Tokyo on 40 m.
      if (band == AmateurBand::M40 && std::string_view(region) == "new_york") {
        continue;
      }
      // Pushed with 20 m before 40 m and Tokyo before New York, against the expected order, so the
      // order of the spots cannot be what decides the tie.
      spots.push_back(spot(
          {before_now(std::chrono::minutes(1)), a, std::string("DX") + region, Text(region), true, 10.0, {}, band}));
    }
  }
  const auto evaluations = evaluate(spots, NOW, std::nullopt);
  // Without evidence all scores would be 0 and the tie below would prove nothing.
  ASSERT_GT(evaluations[0].ranking_score, 0.0);
  EXPECT_EQ(evaluations[0].ranking_score, evaluations[2].ranking_score);
  EXPECT_EQ(std::make_pair(evaluations[0].band, evaluations[0].region.key),
            std::make_pair(AmateurBand::M40, std::string("tokyo")));
  EXPECT_EQ(std::make_pair(evaluations[1].band, evaluations[1].region.key),
            std::make_pair(AmateurBand::M20, std::string("new_york")));
  EXPECT_EQ(std::make_pair(evaluations[2].band, evaluations[2].region.key),
            std::make_pair(AmateurBand::M20, std::string("tokyo")));
  // The 47 records without evidence follow, again in loop order, beginning with 80 m and New York.
  EXPECT_EQ(evaluations[3].ranking_score, 0.0);
  EXPECT_EQ(std::make_pair(evaluations[3].band, evaluations[3].region.key),
            std::make_pair(AmateurBand::M80, std::string("new_york")));
}

TEST(EvaluationTest, StationDecidesWeightsAndHomeEntity) {
  // A skimmer near Madrid hears Tokyo on 20 m and a Spanish station from New York; a skimmer near
  // Berlin hears a German one from New York.
  const auto madrid_skimmer = test::located_skimmer("EA4RBN", GeoPoint{40.4, -3.7});
  // The third argument gives this skimmer a region of its own. That makes it a remote receiver for
  // New York, and the home stations it hears are outbound evidence.
  const auto new_york_skimmer = test::located_skimmer("W2RBN", GeoPoint{40.7, -74.0}, Text("new_york"));
  const Instant time = before_now(std::chrono::minutes(2));
  const SpotList spots{
      spot({.time = time,
            .skimmer = madrid_skimmer,
            .dx = "JA1AB",
            .region_key = Text("tokyo"),
            .cq = true,
            .snr = 10.0,
            .dx_country = Text("Japan")}),
      spot({.time = time,
            .skimmer = new_york_skimmer,
            .dx = "EA1XY",
            .region_key = {},
            .cq = true,
            .snr = 10.0,
            .dx_country = Text("Spain")}),
      spot({.time = time,
            .skimmer = new_york_skimmer,
            .dx = "DL1XY",
            .region_key = {},
            .cq = true,
            .snr = 10.0,
            .dx_country = Text("FED. REP. OF GERMANY")}),
  };
  // With Madrid as station the nearby skimmer carries weight for Tokyo, and the home entity is
  // Spain, so EA1XY is the one outbound station.
  const auto from_madrid = evaluate(spots, NOW, station_location_by_id("madrid"));
  EXPECT_GT(find(from_madrid, AmateurBand::M20, "tokyo").score, 0);
  EXPECT_EQ(find(from_madrid, AmateurBand::M20, "new_york").outbound.breakdown.unique_dl_calls, 1);
  // The heading starts from the preset's own coordinates, not from the skimmer's slightly
  // different ones.
  EXPECT_EQ(find(from_madrid, AmateurBand::M20, "new_york").azimuth_deg,
            beam_heading_deg(GeoPoint{40.4168, -3.7038}, GeoPoint{40.7128, -74.006}));

  const auto without_station = evaluate(spots, NOW, std::nullopt);  // weights from Berlin, German home entity
  // The same skimmer is too far from Berlin to carry weight on 20 m, so its Tokyo spot scores
  // nothing.
  EXPECT_EQ(find(without_station, AmateurBand::M20, "tokyo").score, 0);
  // Again one station, but now it is DL1XY: the same field counts stations of whichever home
  // entity applies, whatever its name suggests.
  EXPECT_EQ(find(without_station, AmateurBand::M20, "new_york").outbound.breakdown.unique_dl_calls, 1);
  EXPECT_EQ(find(without_station, AmateurBand::M20, "new_york").azimuth_deg, 296);
}

TEST(EvaluationTest, IdenticalToTheStraightforwardDefinitionOnRealisticData) {
  struct Case {
    std::size_t spots;
    std::uint64_t seed;
    bool messy;
    std::optional<StationLocation> station;
  };
  // The cases vary the seed, tidy and messy data, and the station, including none at all. A fixed
  // seed lets a failing case be run again, and the trace below names it.
  const std::vector<Case> cases{
      {4000, 1, false, default_station_location()},
      {4000, 2, true, default_station_location()},
      {4000, 3, true, std::nullopt},
      {3000, 4, true, station_location_by_id("london")},
      {3000, 5, false, station_location_by_id("rome")},
      {1500, 6, true, station_location_by_id("madrid")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "seed " << c.seed);
    test::RealisticSpotOptions options;
    options.spot_count = c.spots;
    options.seed = c.seed;
    options.messy = c.messy;
    options.now = NOW;
    options.skimmer_count = 120;
    options.dx_count = 400;
    const SpotList spots = test::make_realistic_spots(options);
    const auto fast = evaluate(spots, NOW, c.station);
    const auto plain = test::straightforward_evaluate(spots, dx_regions(), NOW, c.station);
    ASSERT_EQ(fast.size(), plain.size());
    int inbound_evidence = 0;
    int outbound_evidence = 0;
    for (std::size_t index = 0; index < fast.size(); ++index) {
      // Equality covers the whole record and its place in the list, so scores, trends, texts and
      // the ranking order must all agree with the plain version.
      EXPECT_EQ(fast[index], plain[index])
          << "record " << index << ": " << label(plain[index].band) << " " << plain[index].region.key;
      // Two implementations that both found nothing would agree as well. Counting the records with
      // a score shows that the comparison had something to compare.
      inbound_evidence += fast[index].score > 0 ? 1 : 0;
      outbound_evidence += fast[index].outbound.score > 0 ? 1 : 0;
    }
    // The data exercise both directions (the generated home-entity stations are German).
    EXPECT_GT(inbound_evidence, 5);
    // Outbound evidence needs stations of the home entity. An absent station stands for Germany
    // and is checked too; for London, Rome and Madrid none is demanded.
    if (!c.station || c.station->home_entity == "Fed. Rep. of Germany") {
      EXPECT_GT(outbound_evidence, 3);
    }
  }
}

TEST(EvaluationTest, RegionsMayRepeatAndComeInAnyOrder) {
  test::RealisticSpotOptions options;
  options.spot_count = 2000;
  options.seed = 11;
  options.messy = true;
  options.now = NOW;
  options.skimmer_count = 80;
  options.dx_count = 300;
  const SpotList spots = test::make_realistic_spots(options);
  // One region appears twice, the order is not the usual one, and the last region is not among the
  // ten presets. Results must therefore follow the list passed in, not positions in dx_regions()
  // or the assumption that a key occurs once.
  const std::vector<DxRegion> regions{dx_regions()[7], dx_regions()[0], dx_regions()[7],
                                      DxRegion{"atlantis", "Atlantis", GeoPoint{30.0, -30.0}}};
  EXPECT_EQ(evaluate(spots, regions, NOW, default_station_location()),
            test::straightforward_evaluate(spots, regions, NOW, default_station_location()));
  // No regions means no records, even with spots present.
  EXPECT_TRUE(evaluate(spots, std::span<const DxRegion>(), NOW, std::nullopt).empty());
}

}  // namespace
}  // namespace velmaro
