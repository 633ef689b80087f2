// velmaro-cli climate: statistics of generated archive days (parts add up to the whole, any number of
// jobs gives the same file, the cold start, the replay's own scores), and the exact merge of files.

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"
#include "climate/climate_statistics.hpp"
#include "presentation/labels.hpp"
#include "support/pattern_match.hpp"
#include "support/synthetic_archive_day.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using climate::ClimateStatistics;
using test::run_velmaro_cli;
using ::testing::HasSubstr;

// The date is not checked: a day past the month's end runs on into the next month, so day(2025, 2,
// 30) would be 2 March.
std::chrono::sys_days day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// Statistics of one cold day with a single filled cell, January at hour 7 for 10 m and Tokyo. The
// month is fixed at 1, so `counted` should be a day in January. `score` is used as an index into
// the cell's scores and must lie within them.
ClimateStatistics statistics_of(std::string station, std::chrono::sys_days counted, int score) {
  ClimateStatistics statistics;
  statistics.station = std::move(station);
  statistics.step_seconds = 300;
  statistics.modes = std::vector<std::string>{"CW", "RTTY"};
  climate::add_climate_day(statistics.days, counted);
  statistics.cold_days = 1;
  auto& cell = statistics.cell(AmateurBand::M10, *climate::climate_region_index("tokyo"), 1, 7);
  // At 300 s a step an hour has 12 steps, and here all 12 have the same score. The scores must add
  // up to `scored`, and `scored` may not exceed `steps`, or the file is refused when it is read. A
  // score of 50 makes all 12 open, a score of 30 none.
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
  // 3 January is left out on purpose of the check below: the merged days must be written as two
  // ranges, 1 to 2 January and 4 January alone.
  const auto third = statistics_of("madrid", day(2025, 1, 4), 50);
  climate::write_climate_statistics(first, a);
  climate::write_climate_statistics(second, b);
  climate::write_climate_statistics(third, c);

  // The folder "out" does not exist yet, so the command has to create it.
  const auto out = folder.path() / "out" / "all.csv";
  const auto result = run_velmaro_cli({"climate", "merge", a.string(), b.string(), c.string(), "--out", out.string()});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "climate merge: 3 files, 3 days (3 cold), written to " + out.string() + "\n");
  // The expected text comes from the library's own merge, taken two at a time in the order of the
  // files, and must match byte for byte. The two checks after it pin the text itself: 12 + 12 + 12
  // gives 36 steps and 36 scored, and 12 + 0 + 12 gives 24 open.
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
  // Same station and same day as the first file but another score, so it is the day that is
  // refused as counted twice, not a file with equal contents.
  climate::write_climate_statistics(statistics_of("madrid", day(2025, 1, 1), 30), same_day);
  // The day differs from the first file's, so the step length is the only thing that keeps these
  // two from being added.
  auto one_minute = statistics_of("madrid", day(2025, 1, 3), 50);
  one_minute.step_seconds = 60;
  const auto minute = folder.path() / "minute.csv";
  climate::write_climate_statistics(one_minute, minute);
  const auto damaged = folder.path() / "damaged.csv";
  {
    // Lowers the steps of the filled cell from 12 to 11 while its scored count stays 12, which
    // cannot be. The 16 is the length of the text searched for; were that text absent, replace
    // would throw and the test would fail here.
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
  // All cases share this one path. None may create the file, so its absence can be checked after
  // each of them.
  const auto out = folder.path() / "out.csv";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second.string());
    const auto result =
        run_velmaro_cli({"climate", "merge", madrid.string(), c.second.string(), "--out", out.string()});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, testing::HasSubstr(c.message));
    EXPECT_FALSE(std::filesystem::exists(out));
  }
  // Status 2 stands for a call that cannot be carried out as given, here without --out or with a
  // first file that does not exist. The files above were read or compared and then refused, which
  // gives 1.
  EXPECT_EQ(run_velmaro_cli({"climate", "merge", madrid.string()}).status, 2);  // no --out
  EXPECT_EQ(run_velmaro_cli({"climate", "merge", (folder.path() / "none.csv").string(), "--out", out.string()}).status,
            2);
}

// Generated archive days from `first` on, one file each, named as the RBN names them.
std::vector<std::filesystem::path> write_archive_days(const std::filesystem::path& folder, std::chrono::sys_days first,
                                                      int count, std::size_t rows) {
  std::vector<std::filesystem::path> files;
  for (int index = 0; index < count; ++index) {
    // Adding days to a sys_days crosses a month's end correctly: 30 January plus 2 is 1 February,
    // written as 20250201.csv. Inside this loop `day` is the variable and hides the function of
    // that name.
    const auto day = first + std::chrono::days{index};
    const std::chrono::year_month_day date{day};
    const auto file = folder / fmt::format("{:04}{:02}{:02}.csv", static_cast<int>(date.year()),
                                           static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    // The last argument differs from day to day but is the same in each run of the tests, starting
    // at 1000 for the first day. The unnamed stream is closed at the end of the statement, so each
    // file is complete before its path is handed on.
    std::ofstream(file, std::ios::binary)
        << test::synthetic_archive_day(rows, day, 1000 + static_cast<unsigned>(index));
    files.push_back(file);
  }
  return files;
}

// The fixed options come first, then `more`, and the input files last, in the order given. A test
// can therefore pass files out of day order and see what the command makes of it.
std::vector<std::string> climate_arguments(const std::vector<std::filesystem::path>& files,
                                           const std::filesystem::path& out, std::vector<std::string> more = {}) {
  std::vector<std::string> arguments{"climate",
                                     "--input",
                                     "rbn-archive",
                                     "--station",
                                     "berlin",
                                     "--cty",
                                     (test::source_directory() / "data" / "cty.dat").string(),
                                     "--nodes",
                                     (test::rbn_fixture_directory() / "rbn_nodes_table.json").string(),
                                     "--out",
                                     out.string()};
  arguments.insert(arguments.end(), more.begin(), more.end());
  for (const auto& file : files) {
    arguments.push_back(file.string());
  }
  return arguments;
}

// Four generated days across a month's end, shared by the tests of the command (generated once).
class ClimateCommandTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The days are 30 and 31 January and 1 and 2
  // February with 4000 rows each. The tests also write their results into this folder, so each
  // result needs a file name of its own.
  static void SetUpTestSuite() {
    folder_ = new test::TemporaryDirectory();
    days_ = write_archive_days(folder_->path(), day(2025, 1, 30), 4, 4000);
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  // Valid only between SetUpTestSuite and TearDownTestSuite, as the pointer is null outside them.
  static const std::filesystem::path& folder() { return folder_->path(); }
  static const std::vector<std::filesystem::path>& days() { return days_; }

  // One run; its file's text, checked to have succeeded.
  static std::string climate_file(const std::vector<std::filesystem::path>& files, const std::string& name,
                                  std::vector<std::string> more = {}) {
    // The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
    // After a failed run without a file the result is an empty string, so the caller's comparison
    // fails too instead of reading a file that is not there.
    const auto out = folder() / name;
    const auto result = run_velmaro_cli(climate_arguments(files, out, std::move(more)));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, out.string() + "\n");
    return std::filesystem::exists(out) ? test::read_file(out) : std::string();
  }

 private:
  static inline test::TemporaryDirectory* folder_ = nullptr;
  static inline std::vector<std::filesystem::path> days_;
};

TEST_F(ClimateCommandTest, RunsOverPartsAddUpExactlyToTheRunOverTheWhole) {
  // The whole run is the yardstick for everything below. Of its four days only 30 January has no
  // day before it, hence one cold day.
  const std::string whole = climate_file(days(), "whole.csv");
  EXPECT_THAT(whole, HasSubstr("# station: berlin\n# step_seconds: 300\n# modes: CW,RTTY\n"
                               "# days: 2025-01-30..2025-02-02\n# cold_days: 1\n"));

  // Each part still reads the day before its first as warm-up: only the first day is cold.
  const std::string january = climate_file(days(), "january.csv", {"--to", "2025-01-31"});
  const std::string february = climate_file(days(), "february.csv", {"--from", "2025-02-01"});
  const std::string one_day = climate_file(days(), "one_day.csv", {"--from", "2025-01-31", "--to", "2025-01-31"});
  EXPECT_THAT(february, HasSubstr("# days: 2025-02-01..2025-02-02\n# cold_days: 0\n"));
  EXPECT_THAT(one_day, HasSubstr("# days: 2025-01-31..2025-01-31\n# cold_days: 0\n"));

  const auto merged = folder() / "merged.csv";
  ASSERT_EQ(run_velmaro_cli({"climate", "merge", (folder() / "january.csv").string(),
                             (folder() / "february.csv").string(), "--out", merged.string()})
                .status,
            0);
  // Compares the whole file, header included: 1 cold day from January plus 0 from February gives
  // the 1 of the whole run, and the two spans of days join into one.
  EXPECT_EQ(test::read_file(merged), whole);

  // Single days from several runs add up the same way.
  const std::string first = climate_file(days(), "first.csv", {"--to", "2025-01-30"});
  const std::string last_two = climate_file(days(), "last_two.csv", {"--from", "2025-02-01"});
  const auto again = folder() / "again.csv";
  // The parts are named last to first, so this also shows that the order of the files does not
  // change the merged result.
  ASSERT_EQ(
      run_velmaro_cli({"climate", "merge", (folder() / "last_two.csv").string(), (folder() / "one_day.csv").string(),
                       (folder() / "first.csv").string(), "--out", again.string()})
          .status,
      0);
  EXPECT_EQ(test::read_file(again), whole);
}

TEST_F(ClimateCommandTest, AnyNumberOfJobsWritesTheSameFile) {
  const std::string one = climate_file(days(), "jobs1.csv", {"--jobs", "1"});
  EXPECT_EQ(climate_file(days(), "jobs2.csv", {"--jobs", "2"}), one);
  EXPECT_EQ(climate_file(days(), "jobs3.csv", {"--jobs", "3"}), one);
  // Files named in another order are read in day order all the same.
  std::vector<std::filesystem::path> reversed(days().rbegin(), days().rend());
  EXPECT_EQ(climate_file(reversed, "reversed.csv", {"--jobs", "2"}), one);
}

TEST_F(ClimateCommandTest, CountsEveryStepOfTheDayAndLeavesOutTheColdStartOfADayWithoutItsPredecessor) {
  // 31 January left out: 1 February starts cold, like 30 January.
  const std::vector<std::filesystem::path> gap{days()[0], days()[2], days()[3]};
  const auto out = folder() / "gap.csv";
  const auto result = run_velmaro_cli(climate_arguments(gap, out, {"--jobs", "2"}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err,
              HasSubstr("climate: 3 days counted (2025-01-30..2025-01-30,2025-02-01..2025-02-02), 2 cold (no previous "
                        "day among the inputs, their first 20 minutes not counted: 2025-01-30, 2025-02-01)\n"));
  // The pattern has two forms because the list of other modes in brackets appears only when some
  // rows were left out. The generated rows decide which one applies, so either is accepted.
  EXPECT_THAT(result.err, test::ContainsPattern("climate: 12000 archive rows read, [0-9]+ of other modes left out "
                                                "\\(RTTY [0-9]+\\)|climate: 12000 archive rows read, 0 of other"));
  EXPECT_THAT(result.err, HasSubstr("rows of previous days read again for their last window"));
  EXPECT_THAT(result.err, test::ContainsPattern("climate: [0-9]+\\.[0-9] s with 2 jobs\n"));

  const auto statistics = climate::read_climate_statistics(out);
  EXPECT_EQ(statistics.cold_days, 2U);
  const std::size_t tokyo = *climate::climate_region_index("tokyo");
  // Every pair counts every step: 12 an hour, less the four of 00:00-00:15 on a cold day.
  for (const AmateurBand band : ALL_BANDS) {
    EXPECT_EQ(statistics.cell(band, tokyo, 1, 0).steps, 8U);   // 30 January, cold
    // February's two days fall into the same cell: 8 steps from the cold 1st plus 12 from the warm
    // 2nd make 20. At hour 23 both days count in full, 24 steps, and March, which has no input,
    // stays at 0.
    EXPECT_EQ(statistics.cell(band, tokyo, 2, 0).steps, 20U);  // 1 February cold, 2 February warm
    EXPECT_EQ(statistics.cell(band, tokyo, 1, 1).steps, 12U);
    EXPECT_EQ(statistics.cell(band, tokyo, 2, 23).steps, 24U);
    EXPECT_EQ(statistics.cell(band, tokyo, 3, 12).steps, 0U);
  }
}

// A day's counts are what the replay's snapshots of the same steps show: every pair's score, and
// open where the status is open or opening at 45 or more.
TEST_F(ClimateCommandTest, CountsTheScoresTheReplayWritesForTheSameSteps) {
  const test::TemporaryDirectory scratch;
  // Dense enough that the data are current at every step, even in the night's trough.
  const auto dense = write_archive_days(scratch.path(), day(2025, 6, 1), 2, 30'000);
  const auto out = scratch.path() / "day.csv";
  // 1 June is read only to warm up, so 2 June has no cold start and each of its hours must count
  // all 12 steps.
  const auto result = run_velmaro_cli(climate_arguments(dense, out, {"--from", "2025-06-02"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto statistics = climate::read_climate_statistics(out);

  // The replay gets the same two files and steps through the same times: 00:00 to 23:55 every 300
  // s is 288 steps. Another span or step would make the two counts impossible to compare.
  const auto replayed =
      run_velmaro_cli({"replay", "--input", "rbn-archive", "--station", "berlin", "--cty",
                       (test::source_directory() / "data" / "cty.dat").string(), "--nodes",
                       (test::rbn_fixture_directory() / "rbn_nodes_table.json").string(), "--out",
                       (scratch.path() / "snapshots").string(), "--from", "2025-06-02T00:00:00Z", "--to",
                       "2025-06-02T23:55:00Z", "--step", "300", dense[0].string(), dense[1].string()});
  ASSERT_EQ(replayed.status, 0) << replayed.err;
  climate::ClimateStatistics expected;
  std::istringstream snapshots(test::read_file(scratch.path() / "snapshots" / "propagation_snapshots_20250602.csv"));
  std::string line;
  std::getline(snapshots, line);  // the header
  std::size_t rows = 0;
  while (std::getline(snapshots, line)) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    // Splitting this way drops an empty field at the end of a line. The check below makes sure
    // that the fields up to index 9 are there before they are read.
    for (std::string field; std::getline(split, field, ';');) {
      fields.push_back(field);
    }
    ASSERT_GE(fields.size(), 10U);
    // The hour is taken by position: in a time written like 2025-06-02T07:05:00Z, characters 11
    // and 12 are 07.
    const unsigned hour = static_cast<unsigned>(std::stoi(fields[0].substr(11, 2)));
    const int score = std::stoi(fields[5]);
    const auto trend = trend_from_text(fields[9]);
    ASSERT_TRUE(trend.has_value()) << fields[9];
    auto& cell = expected.cell(*band_from_text(fields[1]), *climate::climate_region_index(fields[2]), 6, hour);
    ++cell.steps;
    ++cell.scored;
    ++cell.scores[static_cast<std::size_t>(score)];
    const std::string status = presentation::display_opening_status(score, *trend);
    // Both conditions must hold: a score of 44 adds nothing whatever its status, and a score of 45
    // or more adds nothing when the status is neither open nor opening. The 45 must stay the same
    // as the limit the command itself counts by.
    cell.open += score >= 45 && (status == "open" || status == "opening") ? 1 : 0;
    ++rows;
  }
  // The snapshots hold the directional bands: 20, 15 and 10 m.
  EXPECT_EQ(rows, 288U * 30U);
  for (const AmateurBand band : ALL_BANDS) {
    for (std::size_t region = 0; region < climate::CLIMATE_REGIONS; ++region) {
      for (unsigned hour = 0; hour < 24; ++hour) {
        const auto& cell = statistics.cell(band, region, 6, hour);
        SCOPED_TRACE(fmt::format("{} {} {}", compact_label(band), climate::climate_region_keys()[region], hour));
        ASSERT_EQ(cell.steps, 12U);
        ASSERT_EQ(cell.scored, 12U);  // the data were current at every step
        // The snapshots have no rows for the other bands, so their expected cells stay zero. Those
        // bands are checked for steps and scored counts only, while a directional band must match
        // in the whole cell, including how often each score occurred.
        if (directional(band)) {
          ASSERT_EQ(cell, expected.cell(band, region, 6, hour));
        }
      }
    }
  }
  // Something opened, and not everything did.
  std::uint64_t open = 0;
  std::uint64_t scored = 0;
  for (const auto& cell : statistics.cells) {
    open += cell.open;
    scored += cell.scored;
  }
  // Without this the comparison above could pass on a day on which no pair, or every pair, was
  // open, and the rule for open would hardly be tested.
  EXPECT_GT(open, 0U);
  EXPECT_LT(open, scored);
}

TEST_F(ClimateCommandTest, BadOptionsAndUnusableInputFailWithClearMessages) {
  const auto out = folder() / "bad.csv";
  const auto duplicate = folder() / "copy-of-30-jan.csv";
  // The copy's name does not give a day in digits, yet the command must find that it holds 30
  // January, which it can learn only from the rows. The next file has a heading but no rows, and a
  // name without a date, so its day cannot be found at all.
  std::filesystem::copy_file(days()[0], duplicate, std::filesystem::copy_options::overwrite_existing);
  const auto undated = folder() / "notes.csv";
  std::ofstream(undated) << "callsign,freq,dx,date\n";
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    int status;
    std::string message;
  };
  // Status 2 is for options that are missing or malformed, status 1 for well-formed calls whose
  // input cannot be used. A missing input file belongs to the second group here, unlike in the
  // merge command, where it gives 2.
  const std::vector<Case> cases{
      {"no input kind",
       {"climate", "--station", "berlin", "--out", out.string(), days()[0].string()},
       2,
       "--input rbn-archive is required"},
      {"no out",
       {"climate", "--input", "rbn-archive", "--station", "berlin", days()[0].string()},
       2,
       "--out is required"},
      {"zero step", climate_arguments({days()[0]}, out, {"--step", "0"}), 2, "--step is a number of minutes"},
      {"no jobs", climate_arguments({days()[0]}, out, {"--jobs", "0"}), 2, "--jobs is a number from 1 to 64"},
      {"bad day", climate_arguments({days()[0]}, out, {"--from", "30.01.2025"}), 2,
       "--from is not a day in the form YYYY-MM-DD: 30.01.2025"},
      {"reversed span", climate_arguments({days()[0]}, out, {"--from", "2025-02-01", "--to", "2025-01-01"}), 2,
       "--to lies before --from"},
      {"bad modes", climate_arguments({days()[0]}, out, {"--modes", "CW,"}), 2, "--modes takes all or mode names"},
      {"no day in the span", climate_arguments({days()[0]}, out, {"--from", "2025-03-01"}), 1,
       "no input file holds a day from 2025-03-01 to the last"},
      {"one day twice", climate_arguments({days()[0], duplicate}, out), 1, "both hold 2025-01-30"},
      {"undated file", climate_arguments({undated}, out), 1, "notes.csv: the day of the file is unknown"},
      {"missing file", climate_arguments({folder() / "20250105.csv"}, out), 1, "20250105.csv: cannot be opened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = run_velmaro_cli(c.arguments);
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    // All cases name the same output, so a file left by one of them would also make the later ones
    // fail.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
}  // namespace velmaro::cli
