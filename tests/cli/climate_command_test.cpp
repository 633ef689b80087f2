// velmaro-cli climate: the merge of statistics files made in parts.

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"
#include "climate/climate_statistics.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using climate::ClimateStatistics;
using test::run_velmaro_cli;

std::chrono::sys_days day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

ClimateStatistics statistics_of(std::string station, std::chrono::sys_days counted, int score) {
  ClimateStatistics statistics;
  statistics.station = std::move(station);
  statistics.step_seconds = 300;
  statistics.modes = std::vector<std::string>{"CW", "RTTY"};
  climate::add_climate_day(statistics.days, counted);
  statistics.cold_days = 1;
  auto& cell = statistics.cell(AmateurBand::M10, *climate::climate_region_index("tokyo"), 1, 7);
  cell.steps = 12;
  cell.scored = 12;
  cell.open = score >= 45 ? 12 : 0;
  cell.scores[static_cast<std::size_t>(score)] = 12;
  return statistics;
}

TEST(ClimateMergeCommand, WritesTheExactSumOfTheFiles) {
  const test::TemporaryDirectory folder;
  const auto a = folder.path() / "a.csv";
  const auto b = folder.path() / "b.csv";
  const auto c = folder.path() / "c.csv";
  const auto first = statistics_of("madrid", day(2025, 1, 1), 50);
  const auto second = statistics_of("madrid", day(2025, 1, 2), 30);
  const auto third = statistics_of("madrid", day(2025, 1, 4), 50);
  climate::write_climate_statistics(first, a);
  climate::write_climate_statistics(second, b);
  climate::write_climate_statistics(third, c);

  const auto out = folder.path() / "out" / "all.csv";
  const auto result = run_velmaro_cli({"climate", "merge", a.string(), b.string(), c.string(), "--out", out.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "climate merge: 3 files, 3 days (3 cold), written to " + out.string() + "\n");
  const std::string expected = climate::climate_statistics_text(
      climate::merge_climate_statistics(climate::merge_climate_statistics(first, second), third));
  EXPECT_EQ(test::read_file(out), expected);
  EXPECT_THAT(expected, testing::HasSubstr("# days: 2025-01-01..2025-01-02,2025-01-04..2025-01-04\n"));
  EXPECT_THAT(expected, testing::HasSubstr("\n10m,tokyo,1,7,36,36,24,"));
}

TEST(ClimateMergeCommand, RefusesMismatchedOrDamagedFilesAndWritesNothing) {
  const test::TemporaryDirectory folder;
  const auto madrid = folder.path() / "madrid.csv";
  climate::write_climate_statistics(statistics_of("madrid", day(2025, 1, 1), 50), madrid);
  const auto berlin = folder.path() / "berlin.csv";
  climate::write_climate_statistics(statistics_of("berlin", day(2025, 1, 2), 50), berlin);
  const auto same_day = folder.path() / "same_day.csv";
  climate::write_climate_statistics(statistics_of("madrid", day(2025, 1, 1), 30), same_day);
  auto one_minute = statistics_of("madrid", day(2025, 1, 3), 50);
  one_minute.step_seconds = 60;
  const auto minute = folder.path() / "minute.csv";
  climate::write_climate_statistics(one_minute, minute);
  const auto damaged = folder.path() / "damaged.csv";
  {
    std::string text = test::read_file(madrid);
    text.replace(text.find("10m,tokyo,1,7,12"), 16, "10m,tokyo,1,7,11");
    std::ofstream(damaged, std::ios::binary) << text;
  }

  struct Case {
    std::filesystem::path second;
    std::string message;
  };
  const std::vector<Case> cases{
      {berlin, "cannot be added: the statistics are of different stations (madrid and berlin)"},
      {same_day, "cannot be added: the statistics count some days twice"},
      {minute, "cannot be added: the statistics have different steps (300 s and 60 s)"},
      {damaged, damaged.string() + " line 8: the counts do not add up"},
  };
  const auto out = folder.path() / "out.csv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second.string());
    const auto result =
        run_velmaro_cli({"climate", "merge", madrid.string(), c.second.string(), "--out", out.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, testing::HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  EXPECT_EQ(run_velmaro_cli({"climate", "merge", madrid.string()}).status, 2);  // no --out
  EXPECT_EQ(run_velmaro_cli({"climate", "merge", (folder.path() / "none.csv").string(), "--out", out.string()}).status,
            2);
}

}  // namespace
}  // namespace velmaro::cli
