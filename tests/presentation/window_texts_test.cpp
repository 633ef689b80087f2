/*
 * Pins the exact wording and the row selection of the main window, from table cells and the
 * recommendation panel to the status line and smaller labels. Tests build evaluations from a short
 * spec with defaults and a data state from its name, pass them to the text functions and compare
 * strings, so a changed word or separator fails. Longer texts embed shorter ones, and some tests
 * check one against the other. Displayed times follow the process time zone, so a test that shows
 * one sets the zone first and keeps that object alive while it compares.
 */
#include "presentation/window_texts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/station_locations.hpp"
#include "support/scoped_time_zone.hpp"
#include "velmaro/version.hpp"

namespace velmaro::presentation {
namespace {

using test::ScopedTimeZone;
constexpr const char* CENTRAL_EUROPE = test::CENTRAL_EUROPEAN_TIME;

// Returns a reference into the region table, not a copy. An unknown key throws, so a mistyped key
// fails the test instead of producing texts for some other region.
const DxRegion& region(std::string_view key) {
  for (const DxRegion& candidate : dx_regions()) {
    if (candidate.key == key) {
      return candidate;
    }
  }
  throw std::out_of_range(std::string(key));
}

// The defaults describe a good, open 20 m path without return evidence, so a case states just what
// differs. Designated initializers must follow the order of declaration, so moving a field here
// breaks the cases that name it together with others.
struct EvaluationSpec {
  AmateurBand band = AmateurBand::M20;
  std::string_view region_key = "new_york";
  int azimuth_deg = 296;
  int score = 62;
  Trend trend = Trend::STABLE;
  double confidence = 0.54;
  std::string confidence_label = "mittel";
  int outbound_score = 0;
  int independent_pairs = 0;
  std::string outbound_confidence_label = "niedrig";
};

PropagationEvaluation make_evaluation(const EvaluationSpec& spec) {
  PropagationEvaluation evaluation;
  evaluation.band = spec.band;
  evaluation.region = region(spec.region_key);
  evaluation.azimuth_deg = spec.azimuth_deg;
  evaluation.score = spec.score;
  evaluation.trend = spec.trend;
  evaluation.confidence = spec.confidence;
  evaluation.confidence_label = spec.confidence_label;
  // These counts are fixed and differ from each other, so the detail text would show if two of
  // them were swapped: 9 stations, 4 skimmers and 15 pairs here, then 3, 2 and 5 for the return
  // path.
  evaluation.breakdown.unique_dx = 9;
  evaluation.breakdown.region_skimmers = 4;
  evaluation.breakdown.independent_observations = 15;
  evaluation.outbound.score = spec.outbound_score;
  evaluation.outbound.confidence_label = spec.outbound_confidence_label;
  evaluation.outbound.breakdown.independent_pairs = spec.independent_pairs;
  evaluation.outbound.breakdown.unique_dl_calls = 3;
  evaluation.outbound.breakdown.remote_skimmers_hearing_dl = 2;
  evaluation.outbound.breakdown.active_remote_skimmers = 5;
  return evaluation;
}

// Without a time the status line reads "Last usable: none yet", and the test then needs no fixed
// time zone.
DataState state_of(std::string_view state, std::optional<Instant> last_usable = std::nullopt) {
  return DataState{std::string(state), last_usable, 0};
}

TEST(WindowTextsTest, RowValuesInColumnOrder) {
  struct Case {
    EvaluationSpec spec;
    std::array<std::string, 8> cells;
  };
  // Directions are padded to three digits, so 5 becomes "005°", while low bands show a dash even
  // though an azimuth is set. A score of 0 turns a stable trend into "unclear" instead of "open".
  // The confidence labels arrive in German and are translated through a table: "niedrig", "mittel"
  // and "hoch" become low, medium and high.
  const std::vector<Case> cases{
      {{}, {"20 m", "New York (W2)", "296°", "62", "good", "open", "medium", "none observed"}},
      {{.band = AmateurBand::M15,
        .region_key = "tokyo",
        .azimuth_deg = 5,
        .score = 85,
        .trend = Trend::RISING,
        .confidence_label = "hoch",
        .outbound_score = 40,
        .independent_pairs = 2},
       {"15 m", "Tokyo (JA)", "005°", "85", "excellent", "opening", "high", "observed"}},
      {{.band = AmateurBand::M10,
        .azimuth_deg = 0,
        .score = 0,
        .confidence_label = "niedrig",
        .outbound_score = 12,
        .independent_pairs = 1},
       {"10 m", "New York (W2)", "000°", "0", "weak", "unclear", "low", "observed"}},
      {{.band = AmateurBand::M40, .region_key = "cape_town", .azimuth_deg = 178, .score = 45},
       {"40 m", "Cape Town (ZS)", "–", "45", "good", "open", "medium", "none observed"}},
      {{.band = AmateurBand::M80, .azimuth_deg = 296, .score = 30, .trend = Trend::STRONGLY_FALLING},
       {"80 m", "New York (W2)", "–", "30", "fair", "closing", "medium", "none observed"}},
      // A label outside the table reaches the row as it is.
      {{.score = 70, .confidence_label = "unbekannt"},
       {"20 m", "New York (W2)", "296°", "70", "very good", "open", "unbekannt", "none observed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cells[0] + " " + c.cells[1]);
    EXPECT_EQ(table_row_values(make_evaluation(c.spec)), c.cells);
  }
  // Has to match the eight cells of a row, which are assigned to columns by position.
  EXPECT_EQ(TABLE_COLUMNS.size(), 8U);
  int total_width = 0;
  for (const TableColumn& column : TABLE_COLUMNS) {
    total_width += column.width_px;
  }
  // The sum of the column widths in pixels: widening one column means narrowing another or
  // changing this total.
  EXPECT_EQ(total_width, 743);
}

TEST(WindowTextsTest, RowTagsByScore) {
  // Both sides of each limit are listed: 75 starts "excellent" and 50 starts "good". These names
  // are separate from the quality words in the cells, where a score of 45 already reads "good"
  // although its row is tagged "quiet".
  const std::vector<std::pair<int, std::string_view>> cases{
      {100, "excellent"}, {75, "excellent"}, {74, "good"}, {50, "good"}, {49, "quiet"}, {0, "quiet"},
  };
  for (const auto& [score, tag] : cases) {
    EXPECT_EQ(row_tag(score).name, tag) << score;
  }
  EXPECT_EQ(row_tag(75).background, "#184936");
  EXPECT_EQ(row_tag(60).background, "#263c3d");
  EXPECT_EQ(row_tag(10).foreground, "#aebbc5");
}

TEST(WindowTextsTest, BestOptionDetailsWithAndWithoutLimitedEvidence) {
  EXPECT_EQ(best_option_details(make_evaluation({.azimuth_deg = 7, .outbound_score = 20, .independent_pairs = 3})),
            "007° • Score 62 • Evidence: medium\n"
            "Quality: good • Status: open\n"
            "Return: observed");
  // Both evaluations have the default confidence of 0.54, so that number alone does not bring up
  // the warning line. The panel shows the evidence as a word, without the percentage that the
  // detail text adds.
  EXPECT_EQ(best_option_details(make_evaluation({.score = 12, .trend = Trend::RISING, .confidence_label = "niedrig"})),
            "296° • Score 12 • Evidence: low\n"
            "Quality: weak • Status: opening\n"
            "Return: none observed\n"
            "Limited evidence: interpret with care");
}

TEST(WindowTextsTest, DetailTextLineByLine) {
  const ScopedTimeZone zone(CENTRAL_EUROPE);
  // In July central Europe is two hours ahead of UTC, so 12:00:05 is displayed as 14:00:05.
  const DataState current = state_of("current", make_utc_instant(2026, 7, 1, 12, 0, 5));
  EXPECT_EQ(evaluation_details(make_evaluation({.confidence = 0.456,
                                                .outbound_score = 30,
                                                .independent_pairs = 4,
                                                .outbound_confidence_label = "mittel"}),
                               current),
            "20 m • New York (W2)\n"
            "Direction: 296° to the target reference point; individual stations may differ.\n"
            "\n"
            "Score 62/100 • good • open\n"
            "Evidence: medium (46%)\n"
            "9 distinct DX stations; 4 relevant skimmers; 15 independent skimmer/station pairs.\n"
            "Trend compares the current 10 minutes with the preceding 10 minutes; it is not a forecast.\n"
            "\n"
            "Return evidence: observed; confidence medium.\n"
            "3 home-entity stations heard by 2 remote skimmers (5 active remote skimmers).\n"
            "No observation does not mean a closed path. Other stations' results do not guarantee your own.\n"
            "\n"
            "Score reflects observed activity; evidence describes the breadth of the data, not the chance of a QSO.\n"
            "Current observations available • Last usable: 2026-07-01 14:00:05 " +
                test::zone_name("CEST", true) + " • Window: 10 min");

  // With the label "niedrig" a warning line comes between the evidence and the counts, which the
  // search text checks by running on to the "9 " of the next line. The low band replaces the
  // direction with a note.
  const std::string low_band = evaluation_details(
      make_evaluation({.band = AmateurBand::M80, .score = 20, .confidence = 0.125, .confidence_label = "niedrig"}),
      state_of("collecting"));
  EXPECT_EQ(low_band.substr(0, low_band.find("\n\n")), "80 m • New York (W2)\nDirection: Not shown for this band.");
  EXPECT_NE(low_band.find("\nEvidence: low (12%)\nLimited evidence: interpret this recommendation with care.\n9 "),
            std::string::npos);
  EXPECT_NE(low_band.find("\nReturn evidence: none observed; confidence low.\n"), std::string::npos);
  EXPECT_EQ(low_band.substr(low_band.rfind('\n') + 1),
            "Collecting data; no current spots yet • Last usable: none yet • Window: 10 min");
}

TEST(WindowTextsTest, EvidencePercentagesRoundTiesToEven) {
  // Exact halves go to the even neighbour: 0.125 gives 12.5 and so 12, and 0.025 gives 2.5 and so
  // 2, where rounding halves up would give 13 and 3. 0.015 gives 1.5 and becomes 2 under either
  // rule.
  const std::vector<std::pair<double, std::string>> cases{
      {0.456, "(46%)"}, {0.125, "(12%)"}, {0.015, "(2%)"},   {0.025, "(2%)"}, {0.0, "(0%)"},
      {1.0, "(100%)"},  {0.994, "(99%)"}, {0.995, "(100%)"},  // 0.995 * 100 is 99.5 in doubles, an exact tie
  };
  for (const auto& [confidence, percentage] : cases) {
    const std::string details = evaluation_details(make_evaluation({.confidence = confidence}), state_of("current"));
    EXPECT_NE(details.find("\nEvidence: medium " + percentage + "\n"), std::string::npos) << confidence << details;
  }
}

TEST(WindowTextsTest, DataStateLine) {
  const ScopedTimeZone zone(CENTRAL_EUROPE);
  struct Case {
    std::string state;
    std::optional<Instant> last_usable;
    bool simulation;
    std::string text;
  };
  const Instant summer = make_utc_instant(2026, 7, 1, 12, 0, 5);
  const std::string summer_time = test::zone_name("CEST", true);
  const std::string winter_time = test::zone_name("CET", false);
  // Not const, because the changeover cases are added below. In the winter case 23:30:59.999999
  // UTC plus one hour is 00:30:59 on 1 January, with the fraction cut off.
  std::vector<Case> cases{
      {"connecting", std::nullopt, false,
       "Connecting; results may be outdated • Last usable: none yet • Window: 10 min"},
      {"disconnected", summer, false,
       "Connection interrupted; results may be outdated • Last usable: 2026-07-01 14:00:05 " + summer_time +
           " • Window: 10 min"},
      {"collecting", std::nullopt, true,
       "Simulation • Collecting data; no current spots yet • Last usable: none yet • Window: 10 min"},
      {"insufficient", summer, false,
       "Not enough geographically usable observations • Last usable: 2026-07-01 14:00:05 " + summer_time +
           " • Window: 10 min"},
      {"stale", summer, false,
       "No current usable observations; previous data is outdated • Last usable: 2026-07-01 14:00:05 " + summer_time +
           " • Window: 10 min"},
      {"current", summer, true,
       "Simulation • Current observations available • Last usable: 2026-07-01 14:00:05 " + summer_time +
           " • Window: 10 min"},
      // A state outside the table is shown as it is.
      {"paused", std::nullopt, false, "paused • Last usable: none yet • Window: 10 min"},
      // Winter time, across midnight and the year; the instant's own offset does not matter, and
      // the seconds are not rounded up.
      {"current", make_utc_instant(2025, 12, 31, 23, 30, 59, 999'999).with_offset(std::chrono::hours{9}), false,
       "Current observations available • Last usable: 2026-01-01 00:30:59 " + winter_time + " • Window: 10 min"},
  };
  // These two instants are one second apart but fall under different offsets: 00:59:59 UTC plus
  // one hour is 01:59:59, and 01:00:00 UTC plus two hours is 03:00:00. They need a zone setting
  // that knows the changeover date.
  if (test::TZ_TAKES_CHANGEOVER_DATES) {
    // The changeover to summer time: 01:59:59 CET is followed by 03:00:00 CEST.
    cases.push_back({"current", make_utc_instant(2026, 3, 29, 0, 59, 59), false,
                     "Current observations available • Last usable: 2026-03-29 01:59:59 CET • Window: 10 min"});
    cases.push_back({"current", make_utc_instant(2026, 3, 29, 1, 0, 0), false,
                     "Current observations available • Last usable: 2026-03-29 03:00:00 CEST • Window: 10 min"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(data_state_text(state_of(c.state, c.last_usable), c.simulation), c.text);
  }
}

TEST(WindowTextsTest, LastUsableFollowsTheMachineZone) {
  const Instant instant = make_utc_instant(2026, 7, 1, 12, 0, 5);
  {
    const ScopedTimeZone zone("UTC0");
    EXPECT_NE(data_state_text(state_of("current", instant))
                  .find("Last usable: 2026-07-01 12:00:05 " + test::zone_name("UTC", false) + " •"),
              std::string::npos);
  }
  {
    // The sign in a POSIX zone string counts hours west of Greenwich, so "JST-9" is nine hours
    // ahead of UTC and 12:00 becomes 21:00. The separate blocks end the first zone before the
    // second is set.
    const ScopedTimeZone zone("JST-9");
    EXPECT_NE(data_state_text(state_of("current", instant))
                  .find("Last usable: 2026-07-01 21:00:05 " + test::zone_name("JST", false) + " •"),
              std::string::npos);
  }
}

TEST(WindowTextsTest, DetailTextNeverCarriesTheSimulationPrefix) {
  const DataState state = state_of("current");
  // evaluation_details takes no simulation flag, so its closing line must equal the status line
  // made with false.
  const std::string details = evaluation_details(make_evaluation({}), state);
  const std::string last_line = details.substr(details.rfind('\n') + 1);
  EXPECT_EQ(last_line, data_state_text(state, false));
  EXPECT_EQ(data_state_text(state, true), "Simulation • " + last_line);
  EXPECT_EQ(details.find("Simulation"), std::string::npos);
}

TEST(WindowTextsTest, TablesTakeQualifyingRowsInRankingOrderUpToTheirLimits) {
  std::vector<PropagationEvaluation> ranked;
  // Twelve qualifying directional rows with six low-band rows and non-qualifying rows between them.
  const std::vector<AmateurBand> low_bands{AmateurBand::M40, AmateurBand::M80, AmateurBand::M80,
                                           AmateurBand::M40, AmateurBand::M40, AmateurBand::M80};
  // The azimuth serves as a tag that tells the rows apart: 0 to 11 for the directional rows that
  // qualify, 100 to 105 for the low bands, and 200 or 300 upwards for rows with neither a score
  // nor return evidence. A wrong pick therefore shows by its number.
  for (int index = 0; index < 12; ++index) {
    const AmateurBand band =
        std::array{AmateurBand::M20, AmateurBand::M15, AmateurBand::M10}[static_cast<std::size_t>(index % 3)];
    ranked.push_back(make_evaluation({.band = band, .azimuth_deg = index, .score = 90 - index}));
    if (index < 6) {
      ranked.push_back(make_evaluation({.band = low_bands[index], .azimuth_deg = 100 + index, .score = 40 - index}));
    }
    ranked.push_back(make_evaluation({.band = band, .azimuth_deg = 200 + index, .score = 0}));
    ranked.push_back(make_evaluation({.band = AmateurBand::M80, .azimuth_deg = 300 + index, .score = 0}));
  }
  const WindowContent content = window_content(ranked, state_of("current"));
  // The limits are ten main and four low-band rows, so the qualifying rows 10 and 11 and the
  // low-band rows 104 and 105 are left out.
  ASSERT_EQ(content.main_rows.size(), 10U);
  for (int index = 0; index < 10; ++index) {
    EXPECT_EQ(content.main_rows[static_cast<std::size_t>(index)].azimuth_deg, index);
  }
  ASSERT_EQ(content.low_rows.size(), 4U);
  for (int index = 0; index < 4; ++index) {
    EXPECT_EQ(content.low_rows[static_cast<std::size_t>(index)].azimuth_deg, 100 + index);
    EXPECT_EQ(content.low_rows[static_cast<std::size_t>(index)].band, low_bands[static_cast<std::size_t>(index)]);
  }
  EXPECT_EQ(content.best, (BestOptionTexts{"20 m", "New York (W2)", best_option_details(ranked[0])}));
}

TEST(WindowTextsTest, RowWithReturnEvidenceOnlyIsListedButNeverBest) {
  // Scores 0 but has return evidence, which is enough for a place in the table; rows with neither
  // are left out in the test above.
  const auto outbound_only = make_evaluation(
      {.band = AmateurBand::M15, .region_key = "tokyo", .score = 0, .outbound_score = 35, .independent_pairs = 2});
  const auto low_band = make_evaluation({.band = AmateurBand::M40, .score = 55});
  const auto scored = make_evaluation({.band = AmateurBand::M10, .region_key = "lima", .score = 20});

  const WindowContent without_best = window_content({outbound_only, low_band}, state_of("current"));
  ASSERT_EQ(without_best.main_rows.size(), 1U);
  EXPECT_EQ(without_best.main_rows[0], outbound_only);
  EXPECT_EQ(row_tag(outbound_only.score).name, "quiet");
  EXPECT_EQ(table_row_values(outbound_only)[4], "weak");
  ASSERT_EQ(without_best.low_rows.size(), 1U);
  // Neither return evidence alone nor a low band makes a recommendation.
  EXPECT_EQ(without_best.best, (BestOptionTexts{"–", "No current recommendation", "Waiting for usable observations"}));
  // Without any data at all, outdated or not, the panel says the same.
  EXPECT_EQ(window_content({}, state_of("disconnected")).best, without_best.best);

  // The row without a score comes first in the ranking, so the recommendation has to pass over it
  // to the first directional row with a score.
  const WindowContent with_best = window_content({outbound_only, scored}, state_of("current"));
  EXPECT_EQ(with_best.main_rows.size(), 2U);
  EXPECT_EQ(with_best.best, (BestOptionTexts{"10 m", "Lima (OA)", best_option_details(scored)}));
}

TEST(WindowTextsTest, BestOptionWarnsWhenDataMayBeOutdated) {
  const auto best = make_evaluation({});
  // The three states marked true add the warning as a last line to the recommendation. A state
  // outside the table, such as "paused", does not count as outdated.
  const std::vector<std::pair<std::string, bool>> cases{
      {"stale", true},       {"connecting", true},    {"disconnected", true}, {"current", false},
      {"collecting", false}, {"insufficient", false}, {"paused", false},
  };
  for (const auto& [state, outdated] : cases) {
    SCOPED_TRACE(state);
    const std::string details = window_content({best}, state_of(state)).best.details;
    EXPECT_EQ(details, best_option_details(best) + (outdated ? "\nData may be outdated" : ""));
  }
}

TEST(WindowTextsTest, HeaderAndFooterLines) {
  EXPECT_EQ(source_line_text("Berlin, Germany", "RBN Live"), "Station: Berlin, Germany • Source: RBN Live");
  // Braces in a name are text, not placeholders.
  EXPECT_EQ(source_line_text("{source}", "{station}"), "Station: {source} • Source: {station}");
  // The status texts arrive in German and are translated, while terms such as "Node-Locators"
  // stay. "RBN Live" shortens to "RBN" with the status following directly; the simulation keeps
  // its name and takes a colon.
  EXPECT_EQ(source_and_logging_text("aus", "RBN Live", "verbunden, 12 relevante Spots, 840 Node-Locators"),
            "Logging: off  •  RBN connected, 12 relevant spots, 840 Node-Locators");
  EXPECT_EQ(source_and_logging_text("Fehler: Schreibwarteschlange voll", "Simulation", "bereit"),
            "Logging: Error: write queue full  •  Simulation: ready");
}

TEST(WindowTextsTest, AboutLinesCarryTheBuildVersion) {
  const auto lines = about_lines();
  EXPECT_EQ(lines[0], "Velmaro");
  EXPECT_EQ(lines[1], "Version " + std::string(version::TEXT));
  // The version text must be exactly the three numbers joined by dots, so a suffix added to it
  // alone fails here.
  EXPECT_EQ(lines[1], fmt::format("Version {}.{}.{}", version::MAJOR, version::MINOR, version::PATCH));
  EXPECT_EQ(lines[2], COPYRIGHT_TEXT);
  EXPECT_EQ(lines[3], "Freeware");
  EXPECT_EQ(lines[4], WEBSITE_HOST);
  EXPECT_EQ(WEBSITE_URL, "https://" + std::string(WEBSITE_HOST));
  EXPECT_EQ(lines[5], "Real-time DX propagation guidance based on Reverse Beacon Network data.");
  EXPECT_EQ(lines[6], "Like Velmaro?\nSupport the project via " + std::string(WEBSITE_HOST));
}

TEST(WindowTextsTest, BadgeSubsampleFactors) {
  struct Case {
    int width;
    int height;
    int factor;
  };
  // The factor is the smallest whole number of at least 1 that brings both sides within 200 by
  // 140. For 601 by 420 the width needs 601 / 200 rounded up, which is 4, and the height needs 3,
  // so the larger one wins. At 200 by 1401 the height decides with 11, and an empty image stays at
  // 1.
  const std::vector<Case> cases{
      {200, 140, 1}, {201, 140, 2}, {200, 141, 2}, {601, 420, 4},   {400, 100, 2},
      {100, 50, 1},  {1, 1, 1},     {0, 0, 1},     {2000, 140, 10}, {200, 1401, 11},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(station_badge_subsample_factor(c.width, c.height), c.factor) << c.width << "x" << c.height;
  }
  // Passing limits replaces the default box: an image that just fits keeps factor 1, and one pixel
  // more doubles it.
  EXPECT_EQ(station_badge_subsample_factor(400, 100, 400, 100), 1);
  EXPECT_EQ(station_badge_subsample_factor(401, 100, 400, 100), 2);
}

}  // namespace
}  // namespace velmaro::presentation
