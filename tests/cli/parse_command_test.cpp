// velmaro-cli parse: feed lines in, spot JSON lines out, readable again by the spot reader of the
// other commands.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"
#include "cli/command_registry.hpp"
#include "cli/parse_command.hpp"
#include "cli/spot_json.hpp"
#include "feed/rbn_parser.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

struct CliRun {
  int status = 0;
  std::string output;
  std::string errors;
};

// Through the command line, as a script calls it.
CliRun run_with_input(const std::vector<std::string>& arguments, const std::string& input) {
  auto result = test::run_velmaro_cli(arguments, input);
  return {result.status, std::move(result.out), std::move(result.err)};
}

// getline adds no empty entry after the final line feed, so the size of the result is the number
// of JSON lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

TEST(ParseCommand, WritesOneSpotLinePerAcceptedFeedLineThatReadsBackUnchanged) {
  const std::string feed = test::read_file(test::rbn_fixture_directory() / "rbn_lines.txt");
  const std::string cty = test::bundled_cty_file().string();
  const std::string nodes = (test::rbn_fixture_directory() / "rbn_nodes_table.json").string();
  // Feed lines carry only a time of day, so the date comes from --now. Its offset counts:
  // 16:56+02:00 is 14:56 UTC, two minutes after the first spot.
  const CliRun run = run_with_input(
      {"parse", "--now", "2026-10-11T16:56:00+02:00", "--station", "london", "--cty", cty, "--nodes", nodes}, feed);
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto lines = lines_of(run.output);
  ASSERT_EQ(lines.size(), 98U);

  // The JSON line is the parsed spot in the shared spot format, and reading it back gives that spot.
  const auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["timestamp"], "2026-10-11T14:54:00+00:00");
  EXPECT_EQ(first["band"], "20m");
  EXPECT_EQ(first["skimmer"]["callsign"], "SM1HEV-#");
  EXPECT_EQ(first["skimmer"]["normalized_callsign"], "SM1HEV");
  EXPECT_EQ(first["skimmer"]["entity_name"], "Sweden");
  // The object is const, so operator[] cannot insert a missing key: the writer must put out
  // "country" as an explicit null.
  EXPECT_TRUE(first["skimmer"]["country"].is_null());
  EXPECT_EQ(first["dx_country"], "Portugal");
  EXPECT_EQ(first["speed_wpm"], 24);
  for (const auto& line : lines) {
    const RbnSpot spot = spot_from_json_line(line);
    // Comparing the text, not just some fields, also catches a value that the reader drops or the
    // writer formats differently the second time.
    EXPECT_EQ(spot_to_json(spot).dump(), line);
  }
  // 22:59Z lies eight hours after the reference time: the same UTC date.
  EXPECT_NE(run.output.find("\"timestamp\":\"2026-10-11T22:59:00+00:00\""), std::string::npos);
}

TEST(ParseCommand, DecodesLikeTheLiveFeedAndRejectsBadArguments) {
  const std::string cty = test::bundled_cty_file().string();
  const std::string nodes = (test::rbn_fixture_directory() / "rbn_nodes_table.json").string();
  // The byte E9 followed by a blank is not valid UTF-8, and the second line is no spot. Neither
  // may fail the run: the status stays 0 and one JSON line comes out.
  const CliRun run = run_with_input({"parse", "--now", "2026-10-11T14:56:00Z", "--cty", cty, "--nodes", nodes},
                                    "DX de DK0TE-#: 14025.0 JA1ABC CW \xE9 12 dB 22 WPM CQ 1455Z\r\nnot a spot\n");
  ASSERT_EQ(run.status, 0) << run.errors;
  const auto lines = lines_of(run.output);
  ASSERT_EQ(lines.size(), 1U);
  const auto spot = spot_from_json_line(lines[0]);
  // The bad byte has become U+FFFD, which is EF BF BD in UTF-8, and the line ending is gone from
  // the raw text. Without the replacement the text could not be written as JSON, whose strings
  // must be valid UTF-8.
  EXPECT_EQ(spot.raw_text, "DX de DK0TE-#: 14025.0 JA1ABC CW \xEF\xBF\xBD 12 dB 22 WPM CQ 1455Z");
  EXPECT_EQ(spot.region_key(), Text("tokyo"));

  std::istringstream no_input;
  std::ostringstream output;
  std::ostringstream errors;
  ParseOptions bad_time;
  bad_time.now = "yesterday";
  // Called directly with streams of its own, so the message can be read from errors; the cases
  // below go through the command line and check the status alone.
  EXPECT_EQ(run_parse(bad_time, no_input, output, errors), 2);
  EXPECT_NE(errors.str().find("--now must be an ISO 8601 time"), std::string::npos);
  // An unknown station and a country file that cannot be opened both end with status 2, like the
  // bad time, even though there is no input to parse.
  EXPECT_EQ(run_with_input({"parse", "--now", "2026-10-11T14:56:00Z", "--station", "paris"}, "").status, 2);
  EXPECT_EQ(run_with_input({"parse", "--now", "2026-10-11T14:56:00Z", "--cty", "/nonexistent/cty.dat"}, "").status, 2);
  EXPECT_NE(run_with_input({"parse"}, "").status, 0);  // --now is required
}

}  // namespace
}  // namespace velmaro::cli
