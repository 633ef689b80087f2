#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command_registry.hpp"
#include "cli/evaluate_command.hpp"
#include "cli/evaluation_json.hpp"
#include "cli/spot_json.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "support/realistic_spots.hpp"

namespace velmaro::cli {
namespace {

struct CliResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs velmaro-cli in this process with standard input, output and error redirected.
CliResult run_velmaro_cli(const std::vector<std::string>& arguments, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* const old_in = std::cin.rdbuf(in.rdbuf());
  std::streambuf* const old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const old_err = std::cerr.rdbuf(err.rdbuf());
  std::vector<const char*> argv{"velmaro-cli"};
  for (const auto& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  const int status = run_cli(static_cast<int>(argv.size()), argv.data());
  std::cin.rdbuf(old_in);
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  return CliResult{status, out.str(), err.str()};
}

// The documented inbound example as spot lines: stored weights, no positions, 20 m, New York.
std::string inbound_example_lines() {
  struct Line {
    const char* time;
    const char* skimmer;
    double weight;
    const char* dx;
    const char* region;
    bool cq;
    const char* snr;
  };
  const std::vector<Line> lines{
      {"14:23:30", "A", 1.0, "X1", "new_york", true, "12"}, {"14:24:20", "A", 1.0, "X1", "new_york", true, "16"},
      {"14:25:50", "A", 1.0, "X1", "new_york", true, "20"}, {"14:23:40", "B", 0.64, "X1", "new_york", false, "8"},
      {"14:24:00", "B", 0.64, "X2", "new_york", true, "4"}, {"14:26:20", "C", 0.25, "X3", "new_york", false, "null"},
      {"14:27:20", "D", 0.0, "X2", "new_york", true, "30"}, {"14:28:20", "A", 1.0, "Y1", "tokyo", true, "10"},
      {"14:28:50", "E", 0.5, "Y2", "tokyo", false, "5"},
  };
  std::string text;
  for (const Line& line : lines) {
    text += fmt::format(
        R"({{"timestamp": "2026-10-11T{}Z", "band": "20m", "skimmer": {{"callsign": "{}", "location": null, )"
        R"("country": null, "geographic_weight": {}}}, "dx_callsign": "{}", "dx_location": null, )"
        R"("dx_country": null, "region_key": "{}", "snr_db": {}, "is_cq": {}}})",
        line.time, line.skimmer, line.weight, line.dx, line.region, line.snr, line.cq ? "true" : "false");
    text += "\n";
  }
  return text;
}

const std::vector<std::string> NOW_ARGUMENTS{"evaluate", "--now", "2026-10-11T16:30:00+02:00"};

std::vector<std::string> with(std::vector<std::string> arguments, std::initializer_list<std::string> more) {
  arguments.insert(arguments.end(), more);
  return arguments;
}

TEST(EvaluateCommandTest, JsonHoldsEveryFieldInRankedOrder) {
  const CliResult result = run_velmaro_cli(with(NOW_ARGUMENTS, {"--no-station"}), inbound_example_lines());
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const auto parsed = nlohmann::ordered_json::parse(result.out);
  ASSERT_TRUE(parsed.is_array());
  ASSERT_EQ(parsed.size(), 50U);
  const auto& best = parsed[0];
  std::vector<std::string> keys;
  for (const auto& item : best.items()) {
    keys.push_back(item.key());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"band", "region_key", "region_name", "azimuth_deg", "score", "trend",
                                            "recommendation", "confidence", "confidence_label", "ranking_score",
                                            "reciprocity_status", "breakdown", "outbound"}));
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
  EXPECT_NE(result.out.find(R"("coverage":0.7907949790794979,)"), std::string::npos);
  EXPECT_NE(result.out.find(R"("median_snr_db":8.0,)"), std::string::npos);
  EXPECT_NE(result.out.find(R"("confidence":0.0,)"), std::string::npos);
}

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
    std::istringstream in(input);
    std::ostringstream out;
    std::ostringstream err;
    ASSERT_EQ(run_evaluate(EvaluateOptions{now, station, false, "json"}, in, out, err), 0) << err.str();
    EXPECT_EQ(out.str(), evaluations_json_text(evaluate(spots, options.now, station_location_by_id(station))));
  }
}

TEST(EvaluateCommandTest, BadInputNamesTheLineAndWritesNothing) {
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
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(c.message_part), std::string::npos) << result.err;
  }
  const CliResult bad_now = run_velmaro_cli({"evaluate", "--now", "soon"}, good);
  EXPECT_EQ(bad_now.status, 2);
  EXPECT_EQ(bad_now.out, "");
  EXPECT_EQ(run_velmaro_cli(with(NOW_ARGUMENTS, {"--station", "paris"}), good).status, 2);
  EXPECT_EQ(run_velmaro_cli(with(NOW_ARGUMENTS, {"--station", "rome", "--no-station"}), good).status, 2);
  EXPECT_EQ(run_velmaro_cli(with(NOW_ARGUMENTS, {"--format", "xml"}), good).status, 2);
  EXPECT_EQ(run_velmaro_cli({"evaluate"}, good).status, 2);
}

TEST(EvaluateCommandTest, TableAndDiagnostics) {
  const CliResult table =
      run_velmaro_cli(with(NOW_ARGUMENTS, {"--no-station", "--format", "table"}), inbound_example_lines());
  ASSERT_EQ(table.status, 0) << table.err;
  std::istringstream lines(table.out);
  std::string header;
  std::string first;
  std::getline(lines, header);
  std::getline(lines, first);
  EXPECT_EQ(std::count(table.out.begin(), table.out.end(), '\n'), 51);
  for (const char* column :
       {"Band", "Region", "Azimuth", "Score", "Trend", "Confidence", "Return evidence", "Reciprocity"}) {
    EXPECT_NE(header.find(column), std::string::npos) << column;
  }
  for (const char* cell : {"20 m", "New York (W2)", "296\u00b0", "62", "unklar", "0.54 mittel", "0 niedrig",
                           "DX wird hier gut geh\u00f6rt"}) {
    EXPECT_NE(first.find(cell), std::string::npos) << cell;
  }

  const CliResult diagnostics =
      run_velmaro_cli(with(NOW_ARGUMENTS, {"--no-station", "--format", "diagnostics"}), inbound_example_lines());
  ASSERT_EQ(diagnostics.status, 0) << diagnostics.err;
  // New York and Tokyo on 20 m have a score; each diagnostic has 26 lines, one blank line between.
  EXPECT_EQ(std::count(diagnostics.out.begin(), diagnostics.out.end(), '\n'), 26 + 1 + 26);
  EXPECT_EQ(diagnostics.out.rfind("20 m / New York (W2)\n  Aktive relevante Skimmer: 4\n", 0), 0U);
  EXPECT_NE(diagnostics.out.find("\n\n20 m / Tokyo (JA)\n"), std::string::npos);
}

TEST(EvaluateCommandTest, StationChoiceChangesWeightsAndHeadings) {
  // Stored weights count only without a station; with the Berlin preset these position-less
  // skimmers carry no weight at all.
  const CliResult berlin = run_velmaro_cli(NOW_ARGUMENTS, inbound_example_lines());
  ASSERT_EQ(berlin.status, 0) << berlin.err;
  EXPECT_EQ(nlohmann::json::parse(berlin.out)[0]["ranking_score"], 0.0);
  const CliResult london = run_velmaro_cli(with(NOW_ARGUMENTS, {"--station", "london"}), "");
  ASSERT_EQ(london.status, 0) << london.err;
  const auto first = nlohmann::json::parse(london.out)[0];
  EXPECT_EQ(first["region_key"], "new_york");
  EXPECT_EQ(first["azimuth_deg"], beam_heading_deg(station_location_by_id("london").point(), dx_regions()[0].target));
  EXPECT_NE(first["azimuth_deg"], 296);
}

}  // namespace
}  // namespace velmaro::cli
