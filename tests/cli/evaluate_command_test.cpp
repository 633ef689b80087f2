/*
 * Feeds spot lines in JSON to the evaluate command and checks its exit status, its error text and
 * its output as JSON, table, diagnostics and display texts. Most tests share one small set of
 * spots and a fixed evaluation time, so the same scores and labels can be followed from format to
 * format. Another test runs generated spots through the JSON reader and compares the output with a
 * direct call of the engine. Tests that expect local times must hold a scoped time zone while the
 * command runs.
 */
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_runner.hpp"
#include "cli/command_registry.hpp"
#include "cli/evaluate_command.hpp"
#include "cli/evaluation_json.hpp"
#include "cli/spot_json.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "support/realistic_spots.hpp"
#include "support/scoped_time_zone.hpp"

namespace velmaro::cli {
namespace {

using test::CliResult;

// Makes the standard input a required argument, so each test here states what the command reads,
// even when that is an empty text.
CliResult run_velmaro_cli(const std::vector<std::string>& arguments, const std::string& input) {
  return test::run_velmaro_cli(arguments, input);
}

// The documented inbound example as spot lines: stored weights, no positions, 20 m, New York.
std::string inbound_example_lines() {
  // The signal strength is text because it is inserted without quotes: "12" becomes a JSON number
  // and "null" a JSON null.
  struct Line {
    const char* time;
    const char* skimmer;
    double weight;
    const char* dx;
    const char* region;
    bool cq;
    const char* snr;
  };
  // All times lie between 14:23:30 and 14:28:50 UTC, inside the ten minutes before the evaluation
  // time of 14:30. The ten minutes before those are empty, so there is nothing to compare for a
  // trend. Skimmer D has weight 0 and the strongest signal, which makes it visible if a weightless
  // skimmer ever influences a result.
  const std::vector<Line> lines{
      {"14:23:30", "A", 1.0, "X1", "new_york", true, "12"}, {"14:24:20", "A", 1.0, "X1", "new_york", true, "16"},
      {"14:25:50", "A", 1.0, "X1", "new_york", true, "20"}, {"14:23:40", "B", 0.64, "X1", "new_york", false, "8"},
      {"14:24:00", "B", 0.64, "X2", "new_york", true, "4"}, {"14:26:20", "C", 0.25, "X3", "new_york", false, "null"},
      {"14:27:20", "D", 0.0, "X2", "new_york", true, "30"}, {"14:28:20", "A", 1.0, "Y1", "tokyo", true, "10"},
      {"14:28:50", "E", 0.5, "Y2", "tokyo", false, "5"},
  };
  std::string text;
  for (const Line& line : lines) {
    // Doubled braces are literal JSON braces; single pairs take the arguments in order. A new
    // field needs its placeholder and its argument at the same position.
    text += fmt::format(
        R"({{"timestamp": "2026-10-11T{}Z", "band": "20m", "skimmer": {{"callsign": "{}", "location": null, )"
        R"("country": null, "geographic_weight": {}}}, "dx_callsign": "{}", "dx_location": null, )"
        R"("dx_country": null, "region_key": "{}", "snr_db": {}, "is_cq": {}}})",
        line.time, line.skimmer, line.weight, line.dx, line.region, line.snr, line.cq ? "true" : "false");
    text += "\n";
  }
  return text;
}

// 16:30 at offset +02:00 is 14:30 UTC, which also exercises an offset other than the Z used by the
// spots.
const std::vector<std::string> NOW_ARGUMENTS{"evaluate", "--now", "2026-10-11T16:30:00+02:00"};

// Takes the base arguments by value and extends the copy, so the shared constant stays unchanged
// between tests.
std::vector<std::string> with(std::vector<std::string> arguments, std::initializer_list<std::string> more) {
  arguments.insert(arguments.end(), more);
  return arguments;
}

TEST(EvaluateCommandTest, JsonHoldsEveryFieldInRankedOrder) {
  const CliResult result = run_velmaro_cli(with(NOW_ARGUMENTS, {"--no-station"}), inbound_example_lines());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // The ordered variant keeps keys in the order of the text. The plain nlohmann::json type would
  // sort them, and the key comparison below could no longer check the order.
  const auto parsed = nlohmann::ordered_json::parse(result.out);
  ASSERT_TRUE(parsed.is_array());
  // One entry for each pair of band and region, including those without a spot.
  ASSERT_EQ(parsed.size(), 50U);
  const auto& best = parsed[0];
  std::vector<std::string> keys;
  for (const auto& item : best.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"band", "region_key", "region_name", "azimuth_deg", "score", "trend",
                                            "recommendation", "confidence", "confidence_label", "ranking_score",
                                            "reciprocity_status", "breakdown", "outbound"}));
  // The sizes catch a field added to or dropped from the nested objects without listing their
  // names here.
  EXPECT_EQ(best["breakdown"].size(), 18U);
  EXPECT_EQ(best["outbound"].size(), 5U);
  EXPECT_EQ(best["outbound"]["breakdown"].size(), 15U);
  EXPECT_EQ(best["band"], "20m");
  EXPECT_EQ(best["region_key"], "new_york");
  EXPECT_EQ(best["region_name"], "New York (W2)");
  EXPECT_EQ(best["azimuth_deg"], 296);
  EXPECT_EQ(best["score"], 62);
  EXPECT_EQ(best["trend"], "unklar");
  EXPECT_EQ(best["recommendation"], "Beam 296\u00b0 / New York (W2) \u2022 gute \u00d6ffnung");
  EXPECT_EQ(best["confidence_label"], "mittel");
  EXPECT_EQ(best["reciprocity_status"], "DX wird hier gut geh\u00f6rt");
  EXPECT_EQ(best["outbound"]["trend"], "unklar");
  EXPECT_TRUE(best["outbound"]["breakdown"]["median_snr_db"].is_null());
  // Reals in shortest round-trip form, and still reals when whole.
  EXPECT_NE(result.out.find(R"("ranking_score":53.35018978331531,)"), std::string::npos);
  // The skimmers weighing on New York are A, B and C with 1.0 + 0.64 + 0.25 = 1.89. With E, which
  // reports only Tokyo, the band has 2.39, and 1.89 / 2.39 = 0.79079.
  EXPECT_NE(result.out.find(R"("coverage":0.7907949790794979,)"), std::string::npos);
  // Fits one value for each pair of skimmer and DX station: 4 and 8 from B, and something between
  // 12 and 20 for A's three reports of X1, so the middle is 8. The five single readings would give
  // 12, and D's 30 has no part in it.
  EXPECT_NE(result.out.find(R"("median_snr_db":8.0,)"), std::string::npos);
  EXPECT_NE(result.out.find(R"("confidence":0.0,)"), std::string::npos);
}

// Compares two routes to the same text: spots written as JSON and read by the command, and the
// original spots handed straight to the engine. A field lost or rounded on the JSON route shows as
// a difference if it affects the evaluation. The fixed seed is there to make a failure repeatable.
TEST(EvaluateCommandTest, RoundTripsSpotJsonAndMatchesTheEngine) {
  test::RealisticSpotOptions options;
  options.spot_count = 1500;
  options.seed = 7;
  options.messy = true;
  options.skimmer_count = 80;
  options.dx_count = 300;
  const SpotList spots = test::make_realistic_spots(options);
  std::string input;
  for (const SpotPtr& spot : spots) {
    input += spot_to_json(*spot).dump() + "\n";
  }
  const std::string now = format_iso_utc(options.now);
  for (const auto& station : {std::string("berlin"), std::string("stockholm")}) {
    // Created anew for each station, because a run reads the input to its end and the output must
    // hold one result only.
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    // Calls the command function directly with its own streams, without going through argument
    // parsing. The assertion leaves the whole test at the first failure, so a second station is
    // then not tried.
    ASSERT_EQ(run_evaluate(EvaluateOptions{now, station, false, "json", std::nullopt, std::nullopt}, in, out, err), 0)
        << err.str();
    EXPECT_EQ(out.str(), evaluations_json_text(evaluate(spots, options.now, station_location_by_id(station))));
  }
}

TEST(EvaluateCommandTest, BadInputNamesTheLineAndWritesNothing) {
  // The first example line with its newline, found by position and cut one character later. The
  // newline matters because the inputs below are joined from such pieces.
  const std::string good = inbound_example_lines().substr(0, inbound_example_lines().find('\n') + 1);
  struct Case {
    const char* name;
    std::string bad_line;
    const char* message_part;
  };
  const std::vector<Case> cases{
      {"not JSON", "{\"timestamp\": ", "line 4: "},
      {"missing field", R"({"timestamp": "2026-10-11T14:00:00Z", "band": "20m", "dx_callsign": "K1AB"})",
       "line 4: missing required field \"skimmer\""},
      {"bad timestamp",
       R"({"timestamp": "yesterday", "band": "20m", "skimmer": {"callsign": "A"}, "dx_callsign": "K1AB"})",
       "line 4: field \"timestamp\""},
      {"bad band",
       R"({"timestamp": "2026-10-11T14:00:00Z", "band": "160m", "skimmer": {"callsign": "A"}, "dx_callsign": "K1AB"})",
       "line 4: field \"band\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A blank line still counts as a line.
    const CliResult result = run_velmaro_cli(NOW_ARGUMENTS, good + "\n" + good + c.bad_line + "\n" + good);
    EXPECT_EQ(result.status, 2);
    // Two good spots come before the bad line, yet no partial result may appear.
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message_part), std::string::npos) << result.err;
  }
  const CliResult bad_now = run_velmaro_cli({"evaluate", "--now", "soon"}, good);
  EXPECT_EQ(bad_now.status, 2);
  EXPECT_EQ(bad_now.out, "");
  // Four usage errors with valid input: an unknown station, a station together with --no-station,
  // an unknown format, and no --now at all. Status 2 therefore comes from the options and not from
  // the spots.
  EXPECT_EQ(run_velmaro_cli(with(NOW_ARGUMENTS, {"--station", "paris"}), good).status, 2);
  EXPECT_EQ(run_velmaro_cli(with(NOW_ARGUMENTS, {"--station", "rome", "--no-station"}), good).status, 2);
  EXPECT_EQ(run_velmaro_cli(with(NOW_ARGUMENTS, {"--format", "xml"}), good).status, 2);
  EXPECT_EQ(run_velmaro_cli({"evaluate"}, good).status, 2);
}

TEST(EvaluateCommandTest, TableShowsTheWindowsEnglishTexts) {
  const CliResult table =
      run_velmaro_cli(with(NOW_ARGUMENTS, {"--no-station", "--format", "table"}), inbound_example_lines());
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::string> lines;
  std::istringstream stream(table.out);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 51U);  // the header and every band and region
  // Headings and rows are compared as whole lines, so a changed column width fails here just as a
  // changed word does.
  EXPECT_EQ(lines[0],
            "Rank  Band   Target Region        Azimuth  Score  Quality    Status   Evidence  Return evidence");
  EXPECT_EQ(lines[1],
            "   1  20 m   New York (W2)           296\u00b0     62  good       unclear  medium    none observed");
  EXPECT_EQ(lines[2],
            "   2  20 m   Tokyo (JA)              042\u00b0     49  good       unclear  medium    none observed");
  // 40 and 80 m carry no heading, as in the window.
  EXPECT_EQ(lines[3],
            "   3  80 m   New York (W2)              \u2013      0  weak       unclear  low       none observed");
  // The German internal labels stay in JSON, CSV and diagnostics only.
  for (const char* german : {"mittel", "niedrig", "unklar", "schwach", "gut ", "DX wird"}) {
    EXPECT_EQ(table.out.find(german), std::string::npos) << german;
  }
}

TEST(EvaluateCommandTest, DiagnosticsStayGerman) {
  const CliResult diagnostics =
      run_velmaro_cli(with(NOW_ARGUMENTS, {"--no-station", "--format", "diagnostics"}), inbound_example_lines());
  ASSERT_EQ(diagnostics.status, 0) << diagnostics.err;
  // New York and Tokyo on 20 m have a score; each diagnostic has 26 lines, one blank line between.
  EXPECT_EQ(std::count(diagnostics.out.begin(), diagnostics.out.end(), '\n'), 26 + 1 + 26);
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the text. The four skimmers fit A, B, C and E, those on the band with a weight above zero.
  EXPECT_EQ(diagnostics.out.rfind("20 m / New York (W2)\n  Aktive relevante Skimmer: 4\n", 0), 0U);
  EXPECT_NE(diagnostics.out.find("\n\n20 m / Tokyo (JA)\n"), std::string::npos);
}

TEST(EvaluateCommandTest, DisplayHoldsWhatTheWindowShowsForEachEvaluation) {
  // Display texts give times in the machine's zone, so the zone is fixed for the whole test. It
  // turns 14:30 UTC into the 16:30:00 expected in the details.
  const test::ScopedTimeZone zone(test::CENTRAL_EUROPEAN_TIME);
  const CliResult result =
      run_velmaro_cli(with(NOW_ARGUMENTS, {"--no-station", "--format", "display"}), inbound_example_lines());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto parsed = nlohmann::ordered_json::parse(result.out);
  ASSERT_EQ(parsed.size(), 50U);
  const auto& best = parsed[0];
  std::vector<std::string> keys;
  for (const auto& item : best.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"band", "region_key", "row", "tag", "best_option_details", "details"}));
  EXPECT_EQ(best["band"], "20m");
  EXPECT_EQ(best["region_key"], "new_york");
  // The cells are finished texts, the score included, so later checks compare with "0" and not
  // with the number 0. Index 2 is the heading and index 3 the score.
  EXPECT_EQ(best["row"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"20 m", "New York (W2)", "296\u00b0", "62", "good", "unclear", "medium",
                                      "none observed"}));
  EXPECT_EQ(best["tag"], "good");
  EXPECT_EQ(best["best_option_details"],
            "296\u00b0 \u2022 Score 62 \u2022 Evidence: medium\nQuality: good \u2022 Status: unclear\n"
            "Return: none observed");
  // The counts follow from the example lines. X1, X2 and X3 are the DX stations, A, B and C the
  // skimmers, and A-X1, B-X1, B-X2 and C-X3 the four pairs. D's report of X2 is not counted
  // because its weight is 0. Without --last-usable the closing line shows the evaluation time.
  EXPECT_EQ(best["details"],
            "20 m \u2022 New York (W2)\n"
            "Direction: 296\u00b0 to the target reference point; individual stations may differ.\n"
            "\n"
            "Score 62/100 \u2022 good \u2022 unclear\n"
            "Evidence: medium (54%)\n"
            "3 distinct DX stations; 3 relevant skimmers; 4 independent skimmer/station pairs.\n"
            "Trend compares the current 10 minutes with the preceding 10 minutes; it is not a forecast.\n"
            "\n"
            "Return evidence: none observed; confidence low.\n"
            "0 home-entity stations heard by 0 remote skimmers (0 active remote skimmers).\n"
            "No observation does not mean a closed path. Other stations' results do not guarantee your own.\n"
            "\n"
            "Score reflects observed activity; evidence describes the breadth of the data, not the chance of a QSO.\n"
            "Current observations available \u2022 Last usable: 2026-10-11 16:30:00 " +
                test::zone_name("CEST", true) + " \u2022 Window: 10 min");
  // Score 49 is the first "quiet" row.
  EXPECT_EQ(parsed[1]["region_key"], "tokyo");
  EXPECT_EQ(parsed[1]["tag"], "quiet");
  // The panel never shows a low band or a row without a score: nothing to compare there.
  EXPECT_EQ(parsed[2]["band"], "80m");
  EXPECT_EQ(parsed[2]["row"][2], "\u2013");
  EXPECT_TRUE(parsed[2]["best_option_details"].is_null());
  EXPECT_NE(parsed[2]["details"].get<std::string>().find("\nDirection: Not shown for this band.\n"), std::string::npos);
  for (const auto& entry : parsed) {
    // Limited to 20 m because the other bands have no spots in the example; here rows with and
    // without a score stand side by side.
    if (entry["band"] == "20m" && entry["row"][3] == "0") {
      EXPECT_TRUE(entry["best_option_details"].is_null()) << entry["region_key"];
    }
  }
}

TEST(EvaluateCommandTest, DisplayDescribesTheDataStateGiven) {
  const test::ScopedTimeZone zone(test::CENTRAL_EUROPEAN_TIME);
  struct Case {
    std::vector<std::string> options;
    std::string last_line;
  };
  const std::string summer_time = test::zone_name("CEST", true);
  // Each case states only the last line of the details. The winter case works out as 09:15:30 at
  // +09:00, which is 00:15:30 UTC and 01:15:30 in Central Europe. A state that is no known
  // keyword, such as "warming up", appears word for word.
  const std::vector<Case> cases{
      {{"--data-state", "stale", "--last-usable", "2026-10-11T14:20:00Z"},
       "No current usable observations; previous data is outdated \u2022 Last usable: 2026-10-11 16:20:00 " +
           summer_time + " \u2022 Window: 10 min"},
      {{"--data-state", "connecting", "--last-usable", "none"},
       "Connecting; results may be outdated \u2022 Last usable: none yet \u2022 Window: 10 min"},
      // Winter time in the machine's zone, whatever offset the instant was written with.
      {{"--last-usable", "2026-12-01T09:15:30+09:00"},
       "Current observations available \u2022 Last usable: 2026-12-01 01:15:30 " + test::zone_name("CET", false) +
           " \u2022 Window: 10 min"},
      {{"--data-state", "warming up"},
       "warming up \u2022 Last usable: 2026-10-11 16:30:00 " + summer_time + " \u2022 Window: 10 min"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last_line);
    std::vector<std::string> arguments = with(NOW_ARGUMENTS, {"--no-station", "--format", "display"});
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const CliResult result = run_velmaro_cli(arguments, inbound_example_lines());
    ASSERT_EQ(result.status, 0) << result.err;
    for (const auto& entry : nlohmann::ordered_json::parse(result.out)) {
      const auto details = entry["details"].get<std::string>();
      // Takes the text after the last newline and checks it for every entry, since the data state
      // belongs to the whole run and not to one band or region.
      ASSERT_EQ(details.substr(details.rfind('\n') + 1), c.last_line);
    }
  }

  const std::string good = inbound_example_lines();
  const CliResult bad_instant =
      run_velmaro_cli(with(NOW_ARGUMENTS, {"--format", "display", "--last-usable", "soon"}), good);
  EXPECT_EQ(bad_instant.status, 2);
  EXPECT_EQ(bad_instant.out, "");
  EXPECT_NE(bad_instant.err.find("--last-usable"), std::string::npos);
  // The data-state options describe display texts only; elsewhere they would be silently ignored.
  for (const char* format : {"json", "table", "diagnostics"}) {
    const CliResult misplaced =
        run_velmaro_cli(with(NOW_ARGUMENTS, {"--format", format, "--data-state", "stale"}), good);
    EXPECT_EQ(misplaced.status, 2) << format;
    EXPECT_EQ(misplaced.out, "") << format;
  }
  // No format is given here, so the default, JSON, applies and the option is refused just as with
  // an explicit one.
  EXPECT_EQ(run_velmaro_cli(with(NOW_ARGUMENTS, {"--last-usable", "none"}), good).status, 2);
}

TEST(EvaluateCommandTest, StationChoiceChangesWeightsAndHeadings) {
  // Stored weights count only without a station; with the Berlin preset these position-less
  // skimmers carry no weight at all.
  const CliResult berlin = run_velmaro_cli(NOW_ARGUMENTS, inbound_example_lines());
  ASSERT_EQ(berlin.status, 0) << berlin.err;
  EXPECT_EQ(nlohmann::json::parse(berlin.out)[0]["ranking_score"], 0.0);
  // Empty input is valid: the rows still appear with their headings, which makes it enough for
  // checking the station's effect on directions.
  const CliResult london = run_velmaro_cli(with(NOW_ARGUMENTS, {"--station", "london"}), "");
  ASSERT_EQ(london.status, 0) << london.err;
  const auto first = nlohmann::json::parse(london.out)[0];
  EXPECT_EQ(first["region_key"], "new_york");
  // Relies on New York being the first entry of the region list, which the check of the region key
  // above ties to the first row. The second comparison shows that the heading differs from the 296
  // degrees seen without a station.
  EXPECT_EQ(first["azimuth_deg"], beam_heading_deg(station_location_by_id("london").point(), dx_regions()[0].target));
  EXPECT_NE(first["azimuth_deg"], 296);
}

}  // namespace
}  // namespace velmaro::cli
