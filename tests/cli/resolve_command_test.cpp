// velmaro-cli resolve on real files: one JSON line per callsign, exit status 2 for unusable files.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/resolve_command.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

// What one run of the command leaves behind: its exit status, each output line parsed as JSON, and
// the error text. The tests compare fields of the parsed lines, so key order and spacing in the
// output do not matter to them.
struct Outcome {
  int status;
  std::vector<nlohmann::json> lines;
  std::string errors;
};

Outcome run(const ResolveOptions& options) {
  std::ostringstream output;
  std::ostringstream errors;
  // The members must stay in this order. A braced initializer is evaluated from left to right, so
  // run_resolve has filled the error stream before errors.str() copies it.
  Outcome outcome{run_resolve(options, output, errors), {}, errors.str()};
  std::istringstream lines(output.str());
  for (std::string line; std::getline(lines, line);) {
    // A line that is not valid JSON throws here and fails the test, so each expectation on the
    // lines also checks the format.
    outcome.lines.push_back(nlohmann::json::parse(line));
  }
  return outcome;
}

void write(const std::filesystem::path& path, std::string_view bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // command opens the file.
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ResolveCommand, OneLinePerCallsignWithBothResolutions) {
  test::TemporaryDirectory folder;
  const auto nodes = folder.path() / "nodes.json";
  write(nodes, R"([{"call": "DK9IG", "grid": "JO62"}, {"call": "W3LPL", "grid": "FM19"}])");
  ResolveOptions options;
  options.cty = test::bundled_cty_file();
  options.nodes = nodes;
  options.band = "20m";
  // A listed node in lower case with a skimmer suffix, a listed node far from Berlin, and a
  // callsign that neither source knows.
  options.callsigns = {"dk9ig-#", "W3LPL", "QQ0QQ"};
  const auto outcome = run(options);
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  ASSERT_EQ(outcome.lines.size(), 3U);

  const auto& first = outcome.lines[0];
  EXPECT_EQ(first["call"], "dk9ig-#");  // as given
  EXPECT_EQ(first["cty"]["entity_name"], "Fed. Rep. of Germany");
  EXPECT_EQ(first["cty"]["region_key"], nullptr);
  EXPECT_EQ(first["skimmer"]["normalized_callsign"], "DK9IG");
  EXPECT_EQ(first["skimmer"]["band_weight"], 1.0);  // Berlin is near JO62
  // The centre of the grid square: JO62 spans 52 to 53 degrees north and 12 to 14 degrees east,
  // which gives 52.5 and 13.0.
  EXPECT_EQ(first["skimmer"]["location"], (nlohmann::json{{"latitude", 52.5}, {"longitude", 13.0}}));

  EXPECT_EQ(outcome.lines[1]["cty"]["region_key"], "new_york");
  EXPECT_EQ(outcome.lines[1]["skimmer"]["band_weight"], 0.0);
  // An unknown callsign is no error: it keeps its line, with null for both resolutions, and the
  // status stays 0.
  EXPECT_EQ(outcome.lines[2]["cty"], nullptr);
  EXPECT_EQ(outcome.lines[2]["skimmer"], nullptr);

  options.band.reset();  // without a band: no weight
  EXPECT_EQ(run(options).lines[0]["skimmer"]["band_weight"], nullptr);
}

TEST(ResolveCommand, CacheFormatNodesAndStartUpCopiesWork) {
  ResolveOptions options;
  options.nodes = test::source_directory() / "data" / "rbn_nodes.json";
  options.station_id = "london";
  options.callsigns = {"UY2RA"};
  const auto outcome = run(options);  // the country file from the cache or the start-up copy
  ASSERT_EQ(outcome.status, 0) << outcome.errors;
  EXPECT_EQ(outcome.lines.at(0)["skimmer"]["maidenhead_locator"], "KO51IM");
  EXPECT_EQ(outcome.lines.at(0)["cty"]["entity_name"], "Ukraine");
}

TEST(ResolveCommand, UnusableInputGivesStatusTwoAndAMessage) {
  test::TemporaryDirectory folder;
  const auto not_cty = folder.path() / "page.html";
  write(not_cty, "<html>Service unavailable</html>");
  const auto object = folder.path() / "object.json";
  write(object, R"({"nodes": {}})");
  const std::vector<std::pair<ResolveOptions, std::string>> cases{
      {ResolveOptions{folder.path() / "missing.dat", std::nullopt, "berlin", std::nullopt, {"K1A"}}, "missing.dat"},
      {ResolveOptions{not_cty, std::nullopt, "berlin", std::nullopt, {"K1A"}}, "no usable entities"},
      {ResolveOptions{test::bundled_cty_file(), object, "berlin", std::nullopt, {"K1A"}}, "fetched_at"},
      {ResolveOptions{test::bundled_cty_file(), std::nullopt, "paris", std::nullopt, {"K1A"}}, "paris"},
      {ResolveOptions{test::bundled_cty_file(), std::nullopt, "berlin", "17m", {"K1A"}}, "17m"},
  };
  for (const auto& [options, fragment] : cases) {
    const auto outcome = run(options);
    EXPECT_EQ(outcome.status, 2) << fragment;
    // Nothing may reach the output before the fault is found, so a caller never gets a partial
    // result with status 2.
    EXPECT_TRUE(outcome.lines.empty());
    EXPECT_NE(outcome.errors.find(fragment), std::string::npos) << outcome.errors;
  }
}

}  // namespace
}  // namespace velmaro::cli
