// The station a command works for: presets, a station of one's own at a locator, and the messages
// of a wrong choice; with them the command line's own checks (unknown options, --count, --help).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_runner.hpp"
#include "cli/evaluation_json.hpp"
#include "cli/spot_json.hpp"
#include "cli/watch_runner.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "support/realistic_spots.hpp"

namespace velmaro::cli {
namespace {

using test::CliResult;
using ::testing::HasSubstr;
using ::testing::Not;

// Realistic spots whose home-entity stations are Austrian rather than German.
std::string austrian_spot_lines(const test::RealisticSpotOptions& options) {
  std::string text;
  for (const SpotPtr& spot : test::make_realistic_spots(options)) {
    text += spot_to_json(*spot).dump() + "\n";
  }
  const std::string german = "\"Fed. Rep. of Germany\"";
  // The search resumes at the position just replaced. This ends because "Austria" does not contain
  // the German name, so each pass leaves one match fewer. The quotes in the pattern limit it to
  // whole JSON string values.
  for (auto at = text.find(german); at != std::string::npos; at = text.find(german, at)) {
    text.replace(at, german.size(), "\"Austria\"");
  }
  return text;
}

// Compares two routes to the same result: the library evaluated directly with a station written
// out by hand, and the command given only a locator and a way to find the home entity. The JSON
// texts must match exactly, so a difference in position, entity or time that reaches the result
// fails the test.
TEST(StationOptionsTest, LocatorStationIsEvaluatedAsAStationAtTheLocatorCentre) {
  test::RealisticSpotOptions options;
  options.spot_count = 3000;
  options.seed = 11;
  options.skimmer_count = 150;
  options.dx_count = 400;
  const std::string input = austrian_spot_lines(options);
  std::istringstream lines(input);
  // The spots are read back from the very text the command gets as input, so both routes start
  // from the same parsed values rather than from the generator's originals.
  const SpotList spots = read_spot_lines(lines);
  // JN58: field J/N (0 E, 40 N), square 5/8 (10 E, 48 N), one square 2 x 1 degrees: centre 48.5 N, 11 E.
  const StationLocation by_hand{"jn58", "JN58", 48.5, 11.0, "Austria"};
  const auto expected = evaluate(spots, options.now, by_hand);
  // The command must evaluate at the same instant as the direct call; with the current time the
  // generated spots would fall outside its time range.
  const std::string now = format_iso_utc(options.now);

  // The first choice gets Austria from the callsign, the second from the entity name. The second
  // also shows that blanks around the locator and lower case in either value make no difference.
  for (const std::vector<std::string>& choice : {std::vector<std::string>{"--locator", "JN58", "--callsign", "OE1ABC"},
                                                 {"--locator", " jn58 ", "--home-entity", "austria"}}) {
    std::vector<std::string> arguments{"evaluate", "--now", now};
    arguments.insert(arguments.end(), choice.begin(), choice.end());
    const CliResult result = test::run_velmaro_cli(arguments, input);
    ASSERT_EQ(result.status, 0) << result.err;
    // Index 3 is the value of the second option, "OE1ABC" or "austria", which tells the two runs
    // apart in a failure message.
    EXPECT_EQ(result.out, evaluations_json_text(expected)) << choice[3];
  }

  // The choice matters: the Austrian stations give return evidence that a German home entity does
  // not, and headings and weights follow the position.
  const auto has_return = [](const std::vector<PropagationEvaluation>& evaluations) {
    return std::any_of(evaluations.begin(), evaluations.end(),
                       [](const PropagationEvaluation& e) { return e.outbound.breakdown.independent_pairs > 0; });
  };
  EXPECT_TRUE(has_return(expected));
  // Same position, different home entity: the loss of return evidence can only come from the
  // entity.
  EXPECT_FALSE(has_return(evaluate(spots, options.now, StationLocation{"x", "x", 48.5, 11.0, "Fed. Rep. of Germany"})));
  const StationLocation austrian_in_berlin{"y", "y", 52.52, 13.405, "Austria"};
  // Here the entity stays Austria and the position moves to 52.52 N, 13.405 E, the reverse of the
  // check before it.
  EXPECT_NE(evaluations_json_text(expected), evaluations_json_text(evaluate(spots, options.now, austrian_in_berlin)));
}

// Each bad choice must end with status 2, its message on the error stream and nothing on standard
// output. The locators fail at different stages: JO6 has an odd length, JO and JO62QM53 are
// well-formed locators of a length not accepted for a station, and JO62YA has a subsquare letter
// beyond X. The later cases cover a missing or unknown entity and options that need or exclude
// each other.
TEST(StationOptionsTest, WrongStationChoicesAreReportedPlainly) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases{
      {{"--station", "paris"},
       "Unknown station location preset: 'paris'; the presets are berlin, london, stockholm, rome, madrid"},
      {{"--locator", "JO6", "--callsign", "DL1ABC"}, "--locator JO6: Maidenhead locator must contain 2, 4, 6, or 8"},
      {{"--locator", "JO", "--callsign", "DL1ABC"}, "A station locator has 4 or 6 characters, such as JO62 or JO62QM"},
      {{"--locator", "JO62QM53", "--callsign", "DL1ABC"}, "A station locator has 4 or 6 characters"},
      {{"--locator", "JO62YA", "--callsign", "DL1ABC"}, "Invalid Maidenhead subsquare"},
      {{"--locator", "JO62"}, "--locator needs --home-entity NAME or --callsign CALL"},
      {{"--locator", "JO62", "--home-entity", "Atlantis"}, "the country file has no entity named 'Atlantis'"},
      {{"--locator", "JO62", "--callsign", "/"}, "the country file does not resolve /"},
      {{"--home-entity", "Austria"}, "--home-entity requires --locator"},
      {{"--station", "rome", "--locator", "JO62", "--callsign", "DL1ABC"}, "--station excludes --locator"},
      {{"--no-station", "--locator", "JO62", "--callsign", "DL1ABC"}, "--no-station excludes --locator"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"evaluate", "--now", "2026-10-11T14:30:00Z"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CliResult result = test::run_velmaro_cli(arguments, "");
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    EXPECT_EQ(result.out, "");
  }
}

// No host, port or callsign is given, since the simulation supplies the spots. The count of 2 is
// what ends the run, and the interval of 1 second keeps it short.
TEST(StationOptionsTest, WatchSimulationRunsWithoutNetworkForAStationOfOnesOwn) {
  const auto result = test::run_watch_command(
      {"--simulation", "--locator", "JN58TD", "--home-entity", "Austria", "--interval", "1", "--count", "2"});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Station: JN58TD \u2022 Source: "));
  // Every refresh block opens with "== " at the start of a line, so counting that mark counts
  // refreshes. The source line must appear once in each block too.
  EXPECT_EQ(test::count_of(result.out, "\n== "), 2U) << result.out;
  EXPECT_EQ(test::count_of(result.out, "\nSimulation \u2022 "), 2U);
  EXPECT_THAT(result.out, Not(HasSubstr("No band and region with a score")));
  EXPECT_THAT(result.out, HasSubstr("  20 m  "));
}

// When a command line has several faults, the one reported should be the one that helps the user
// most, so some cases combine a wrong option with a missing required one.
TEST(StationOptionsTest, CommandLineChecksComeInAUsefulOrder) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases{
      // An unknown option is named even though the required --callsign is missing too.
      {{"watch", "--station", "berlin", "--bogus"}, "The following argument was not expected: --bogus"},
      {{"replay", "--stationn", "rome"}, "not expected: --stationn"},
      {{"watch"}, "--callsign is required (or --simulation"},
      {{"watch", "--simulation", "--count", "0"}, "--count: Value 0 not in range"},
      {{"watch", "--simulation", "--station", "paris"}, "the presets are berlin, london"},
      {{"replay", "--out", "/tmp"}, "--station or --locator is required"},
  };
  for (const Case& c : cases) {
    const CliResult result = test::run_velmaro_cli(c.arguments, "");
    EXPECT_EQ(result.status, 2) << c.message;
    // Both streams are joined because this test is about which message appears, not where it is
    // printed.
    EXPECT_THAT(result.err + result.out, HasSubstr(c.message));
  }
  // Help must succeed although the callsign that watch otherwise requires is absent.
  const CliResult help = test::run_velmaro_cli({"watch", "--help"}, "");
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("new_york, san_francisco, rio_de_janeiro, lima, cape_town, new_delhi, singapore"));
  EXPECT_THAT(help.out, HasSubstr("--locator"));
}

}  // namespace
}  // namespace velmaro::cli
