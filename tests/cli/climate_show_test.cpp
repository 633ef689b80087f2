// velmaro-cli climate show: a statistics file's pair as the terminal table and the SVG heat map.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"
#include "climate/climate_heatmap.hpp"
#include "climate/climate_statistics.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using ::testing::HasSubstr;

// Builds statistics with one filled cell, for 15 m and Tokyo, so the expected table holds a single
// number. All 12 steps are scored and 3 are open, which gives 3 / 12 = 25 percent, and the score
// histogram puts the same 12 steps at 50 so that its total agrees with the scored count.
climate::ClimateStatistics statistics() {
  climate::ClimateStatistics result;
  result.station = "tokyo_test";
  result.step_seconds = 300;
  climate::add_climate_day(result.days, std::chrono::sys_days{std::chrono::year{2025} / 3 / 1});
  climate::ClimateCell cell;
  cell.steps = 12;
  cell.scored = 12;
  cell.open = 3;
  cell.scores[50] = 12;
  result.cell(AmateurBand::M15, *climate::climate_region_index("tokyo"), 3, 9) = cell;
  return result;
}

TEST(ClimateShowCommand, PrintsTheTableAndWritesTheHeatMap) {
  const test::TemporaryDirectory folder;
  const auto file = folder.path() / "stats.csv";
  const auto written = statistics();
  climate::write_climate_statistics(written, file);
  // Computed from the statistics in memory, not from the file, so the comparisons below also cover
  // writing the file and reading it back.
  const auto heatmap = climate::climate_heatmap(written, AmateurBand::M15, *climate::climate_region_index("tokyo"));

  auto run = test::run_velmaro_cli({"climate", "show", file.string(), "--band", "15m", "--region", "tokyo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, climate::climate_heatmap_table(heatmap));
  // A literal check beside the comparison with the program's own renderer, which alone would
  // accept a mistake made by both. Columns are four characters wide, so hour index 9 follows 9 * 4
  // = 36 blanks.
  EXPECT_THAT(run.out, HasSubstr("\nMar" + std::string(9 * 4, ' ') + "  25\n"));

  const auto svg = folder.path() / "heat.svg";
  // The band is spelled with a blank this time; both spellings must select the same band.
  run = test::run_velmaro_cli(
      {"climate", "show", file.string(), "--band", "15 m", "--region", "tokyo", "--svg", svg.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, climate::climate_heatmap_table(heatmap) + "heat map written to " + svg.string() + "\n");
  EXPECT_EQ(test::read_file(svg), climate::climate_heatmap_svg(heatmap));
}

TEST(ClimateShowCommand, BadChoicesAndUnreadableFilesFailClearly) {
  const test::TemporaryDirectory folder;
  const auto file = folder.path() / "stats.csv";
  climate::write_climate_statistics(statistics(), file);
  const auto broken = folder.path() / "broken.csv";
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before the command opens it.
  std::ofstream(broken) << "band,region\n";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // Status 2 stands for a bad choice or a missing input file, status 1 for content that cannot be
  // parsed or an SVG that cannot be written. The SVG case points into a folder that does not
  // exist.
  const std::vector<Case> cases{
      {{file.string(), "--band", "12m", "--region", "tokyo"},
       2,
       "error: --band: unknown band 12m (80m, 40m, 20m, 15m, 10m)\n"},
      {{file.string(), "--band", "10m", "--region", "paris"}, 2, "error: --region: unknown region paris (new_york, "},
      {{broken.string(), "--band", "10m", "--region", "tokyo"}, 1, "error: " + broken.string() + " line 1"},
      {{file.string(), "--band", "10m", "--region", "tokyo", "--svg", (folder.path() / "no" / "x.svg").string()},
       1,
       "x.svg could not be written"},
      {{(folder.path() / "none.csv").string(), "--band", "10m", "--region", "tokyo"}, 2, "none.csv"},
  };
  for (const auto& test_case : cases) {
    std::vector<std::string> arguments{"climate", "show"};
    arguments.insert(arguments.end(), test_case.arguments.begin(), test_case.arguments.end());
    const auto run = test::run_velmaro_cli(arguments);
    EXPECT_EQ(run.status, test_case.status) << test_case.message;
    EXPECT_THAT(run.err, HasSubstr(test_case.message));
  }
}

}  // namespace
}  // namespace velmaro::cli
