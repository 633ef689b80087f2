// The statistics file: the fixed text form and its exact round trip, the exact merge and its
// refusals, and clear errors for files that are damaged or hostile.

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "climate/climate_statistics.hpp"
#include "support/test_support.hpp"

namespace velmaro::climate {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// Invalid dates are not caught here: chrono counts on from the first of the month, so day(2025, 2,
// 30) would yield 2 March. Dates that must be refused are therefore given to the parser as text.
constexpr sys_days day(int y, unsigned m, unsigned d) {
  return sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

// A cell with the given scores (absent: a step without a score) and open steps among them.
ClimateCell cell_of(const std::vector<std::optional<int>>& scores, std::uint64_t open) {
  // The steps and scored counts follow from the list, while open is taken as given and not checked
  // against the scores. cell_of({52, 60, std::nullopt, 3}, 2) yields 4 steps, 3 scored, one count
  // each in bins 3, 52 and 60, and open 2.
  ClimateCell cell;
  for (const auto& score : scores) {
    ++cell.steps;
    if (score) {
      ++cell.scored;
      // The score is used directly as the bin index, so it must lie in 0 to 100; a negative one
      // would turn into a huge index.
      ++cell.scores[static_cast<std::size_t>(*score)];
    }
  }
  cell.open = open;
  return cell;
}

// The days may come in any order because add_climate_day sorts and joins them. Two samples have
// the same station, step and modes, so they can be merged as long as their days differ.
ClimateStatistics sample(std::vector<sys_days> days, std::uint64_t cold_days = 0) {
  ClimateStatistics statistics;
  statistics.station = "madrid";
  statistics.step_seconds = 300;
  statistics.modes = std::vector<std::string>{"CW", "RTTY"};
  for (const auto d : days) {
    add_climate_day(statistics.days, d);
  }
  statistics.cold_days = cold_days;
  // The three cells are filled in the order 10 m, 80 m, 20 m, so a writer that kept insertion
  // order would fail the layout test. The region lookup is dereferenced unchecked and needs a
  // known name.
  statistics.cell(AmateurBand::M10, *climate_region_index("tokyo"), 1, 7) = cell_of({52, 60, std::nullopt, 3}, 2);
  statistics.cell(AmateurBand::M80, *climate_region_index("new_york"), 12, 23) = cell_of({0, 100}, 1);
  // One step without any score: the cell still counts as used and gets its own row, with an
  // all-zero histogram.
  statistics.cell(AmateurBand::M20, *climate_region_index("hawaii"), 6, 0) = cell_of({std::nullopt}, 0);
  return statistics;
}

ClimateStatistics parse(const std::string& text) {
  std::istringstream input(text);
  return parse_climate_statistics(input, "stats.csv");
}

std::string histogram(std::initializer_list<std::pair<int, int>> counts) {
  // Parentheses are needed: braces would make a vector of just two elements instead of one zero
  // for each bin.
  std::vector<int> bins(CLIMATE_SCORE_BINS, 0);
  for (const auto& [score, count] : counts) {
    // A score given twice keeps its last count; the counts are not added.
    bins[static_cast<std::size_t>(score)] = count;
  }
  return fmt::format("{}", fmt::join(bins, ","));
}

// s0 and s1 as written, the other bins 0.
std::string raw_bins(const std::string& s0, const std::string& s1) {
  // The two bins are strings so that a test can write values no int holds. With
  // 18446744073709551615 and 4 the sum wraps around to 3, which equals the scored count of that
  // row, so only an explicit overflow check can refuse it.
  std::string text = s0 + "," + s1;
  for (std::size_t score = 2; score < CLIMATE_SCORE_BINS; ++score) {
    text += ",0";
  }
  return text;
}

std::string header_lines(std::string_view days = "2025-01-01..2025-01-02") {
  std::string text = "band,region,month,hour,steps,scored,open";
  for (int score = 0; score <= 100; ++score) {
    text += fmt::format(",s{}", score);
  }
  return fmt::format(
      "# velmaro climate statistics 1\n# station: madrid\n# step_seconds: 300\n# modes: CW,RTTY\n# days: {}\n"
      "# cold_days: 0\n{}\n",
      days, text);
}

TEST(ClimateStatisticsFile, HasTheFixedLayoutAndReadsBackByteIdentical) {
  // Three consecutive days and a separate one must come out as two ranges.
  const ClimateStatistics statistics = sample({day(2025, 1, 1), day(2025, 1, 2), day(2025, 1, 3), day(2025, 3, 1)}, 1);
  const std::string text = climate_statistics_text(statistics);

  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  // Six metadata lines, the column line and one row for each of the three filled cells; untouched
  // cells get no row.
  ASSERT_EQ(lines.size(), 10U);
  EXPECT_EQ(lines[0], "# velmaro climate statistics 1");
  EXPECT_EQ(lines[1], "# station: madrid");
  EXPECT_EQ(lines[2], "# step_seconds: 300");
  EXPECT_EQ(lines[3], "# modes: CW,RTTY");
  EXPECT_EQ(lines[4], "# days: 2025-01-01..2025-01-03,2025-03-01..2025-03-01");
  EXPECT_EQ(lines[5], "# cold_days: 1");
  EXPECT_THAT(lines[6], testing::StartsWith("band,region,month,hour,steps,scored,open,s0,s1,s2,"));
  EXPECT_THAT(lines[6], testing::EndsWith(",s99,s100"));
  // Band order (80 m first), then region, month and hour.
  EXPECT_EQ(lines[7], "80m,new_york,12,23,2,2,1," + histogram({{0, 1}, {100, 1}}));
  EXPECT_EQ(lines[8], "20m,hawaii,6,0,1,0,0," + histogram({}));
  EXPECT_EQ(lines[9], "10m,tokyo,1,7,4,3,2," + histogram({{3, 1}, {52, 1}, {60, 1}}));
  // getline drops the line ends, so the newline after the last row has to be checked on the whole
  // text.
  EXPECT_EQ(text.back(), '\n');

  const ClimateStatistics read = parse(text);
  // Both directions are needed: equal values show that nothing was lost in reading, equal bytes
  // that the written form is unique.
  EXPECT_EQ(read, statistics);
  EXPECT_EQ(climate_statistics_text(read), text);

  // Through a real file, and with all modes and no days.
  const test::TemporaryDirectory folder;
  // The modes stay unset, which is written as "all", and the empty day list is written as "none";
  // both must read back as the same unset and empty values.
  ClimateStatistics empty;
  empty.station = "JO62";
  empty.step_seconds = 60;
  // The test does not create the folder "sub", so the writer has to.
  write_climate_statistics(empty, folder.path() / "sub" / "JO62.csv");
  const std::string empty_text = test::read_file(folder.path() / "sub" / "JO62.csv");
  EXPECT_THAT(empty_text, testing::HasSubstr("# modes: all\n# days: none\n# cold_days: 0\n"));
  EXPECT_EQ(read_climate_statistics(folder.path() / "sub" / "JO62.csv"), empty);
}

TEST(ClimateStatisticsFile, DayListKeepsRangesSortedAndJoined) {
  std::vector<ClimateDayRange> days;
  // The result tells whether the day was new. Day 3 goes in before day 1, so the list has to sort,
  // and with day 2 absent the two stay separate ranges.
  EXPECT_TRUE(add_climate_day(days, day(2025, 1, 3)));
  EXPECT_TRUE(add_climate_day(days, day(2025, 1, 1)));
  EXPECT_EQ(climate_days_text(days), "2025-01-01..2025-01-01,2025-01-03..2025-01-03");
  // Day 2 touches both neighbours, so three days collapse into one range; adding it again returns
  // false and leaves the list as it is.
  EXPECT_TRUE(add_climate_day(days, day(2025, 1, 2)));
  EXPECT_FALSE(add_climate_day(days, day(2025, 1, 2)));
  EXPECT_EQ(climate_days_text(days), "2025-01-01..2025-01-03");
  // Across a month and a leap day.
  std::vector<ClimateDayRange> leap;
  add_climate_day(leap, day(2024, 2, 28));
  add_climate_day(leap, day(2024, 3, 1));
  // In 2024 only 29 February lies between the two days already held, so it closes the gap.
  add_climate_day(leap, day(2024, 2, 29));
  // Ranges that merely touch are accepted and joined on reading, here 5 January with 6 to 7
  // January, whereas overlapping ranges are an error.
  EXPECT_EQ(climate_days_text(leap), "2024-02-28..2024-03-01");
  // A single day is read as well as a range of one.
  EXPECT_EQ(parse(header_lines("2025-01-05,2025-01-06..2025-01-07")).days,
            (std::vector<ClimateDayRange>{{day(2025, 1, 5), day(2025, 1, 7)}}));
}

TEST(ClimateStatisticsMerge, AddsCountsExactlyAndJoinsTheDays) {
  const ClimateStatistics january = sample({day(2025, 1, 1), day(2025, 1, 2)}, 1);
  ClimateStatistics march = sample({day(2025, 3, 1)});
  // A cell filled on one side only must come through the merge unchanged.
  march.cell(AmateurBand::M15, *climate_region_index("sydney"), 3, 12) = cell_of({45, 44}, 1);
  march.cold_days = 1;

  const ClimateStatistics sum = merge_climate_statistics(january, march);
  EXPECT_EQ(climate_days_text(sum.days), "2025-01-01..2025-01-02,2025-03-01..2025-03-01");
  EXPECT_EQ(sum.cold_days, 2U);
  EXPECT_EQ(sum.day_count(), 3U);
  // Both samples hold this cell with 4 steps, 3 scored and open 2, so each count doubles.
  const ClimateCell& tokyo = sum.cell(AmateurBand::M10, *climate_region_index("tokyo"), 1, 7);
  EXPECT_EQ(tokyo.steps, 8U);
  EXPECT_EQ(tokyo.scored, 6U);
  EXPECT_EQ(tokyo.open, 4U);
  EXPECT_EQ(tokyo.scores[52], 2U);
  EXPECT_EQ(sum.cell(AmateurBand::M15, *climate_region_index("sydney"), 3, 12), cell_of({45, 44}, 1));
  // The order of the files does not matter, nor does an adjacent range.
  EXPECT_EQ(climate_statistics_text(merge_climate_statistics(march, january)), climate_statistics_text(sum));
  const ClimateStatistics next_day = merge_climate_statistics(january, sample({day(2025, 1, 3)}));
  EXPECT_EQ(climate_days_text(next_day.days), "2025-01-01..2025-01-03");
}

TEST(ClimateStatisticsMerge, RefusesDifferentStationsStepsModesAndSharedDays) {
  // The gap between 1 and 5 January matters to the two shared-day cases below.
  const ClimateStatistics base = sample({day(2025, 1, 1), day(2025, 1, 5)});
  struct Case {
    const char* name;
    std::function<void(ClimateStatistics&)> change;
    const char* message;
  };
  const std::vector<Case> cases{
      {"station", [](ClimateStatistics& s) { s.station = "berlin"; }, "different stations (madrid and berlin)"},
      {"step", [](ClimateStatistics& s) { s.step_seconds = 60; }, "different steps (300 s and 60 s)"},
      {"modes", [](ClimateStatistics& s) { s.modes.reset(); }, "different modes (CW,RTTY and all)"},
      {"mode list", [](ClimateStatistics& s) { s.modes = std::vector<std::string>{"CW"}; },
       "different modes (CW,RTTY and CW)"},
      {"shared day",
       [](ClimateStatistics& s) {
         // The new range runs from 31 December to 1 January and meets the base only on its last
         // day.
         s.days.clear();
         add_climate_day(s.days, day(2024, 12, 31));
         add_climate_day(s.days, day(2025, 1, 1));
       },
       "count some days twice"},
      {"range around a day",
       [](ClimateStatistics& s) {
         // Neither end, 2 or 9 January, is a day of the base, but 5 January lies inside. Comparing
         // only the ends of this range with the base would miss it.
         s.days = {{day(2025, 1, 2), day(2025, 1, 9)}};
       },
       "count some days twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 1 February is not in the base, so without the change this merge would succeed and the
    // refusal can come only from the case itself.
    ClimateStatistics other = sample({day(2025, 2, 1)});
    c.change(other);
    try {
      (void)merge_climate_statistics(base, other);
      ADD_FAILURE() << "merged";
    } catch (const ClimateFileError& error) {
      EXPECT_THAT(error.what(), testing::HasSubstr(c.message));
    }
  }
  // Counts that would wrap around are refused, not wrapped.
  ClimateStatistics huge = sample({day(2025, 2, 1)});
  // The base holds 4 steps in the same cell, so a plain addition would wrap around to 3.
  huge.cell(AmateurBand::M10, *climate_region_index("tokyo"), 1, 7).steps = UINT64_MAX;
  EXPECT_THROW((void)merge_climate_statistics(base, huge), ClimateFileError);
}

TEST(ClimateStatisticsFile, DamagedFilesGiveErrorsNamingTheLine) {
  // The cases cut this row at fixed offsets: substr(3) continues after the band, substr(9) after
  // the region and substr(15) after the steps count. Changing the row's text means changing those
  // offsets.
  const std::string good_row = "10m,tokyo,1,7,4,3,2," + histogram({{3, 1}, {52, 1}, {60, 1}});
  const std::string header = header_lines();
  struct Case {
    std::string name;
    std::string text;
    std::string message;
  };
  // A row must agree with itself: the bins add up to scored, so three filled bins with scored 2
  // are refused, and so is open 3 for scores 3, 52 and 60, where open 2 is accepted. The binary
  // case gives its length because it contains NUL bytes, which would otherwise end the string.
  const std::vector<Case> cases{
      {"empty", "", "stats.csv line 1: not a velmaro climate statistics file"},
      {"other file", "band,region\n", "stats.csv line 1: not a velmaro climate statistics file"},
      {"truncated metadata", "# velmaro climate statistics 1\n# station: madrid\n",
       "line 3: the file ends before its \"# step_seconds:\" line"},
      {"station with a path", "# velmaro climate statistics 1\n# station: ../../etc\n", "line 2: the station is"},
      {"zero step", "# velmaro climate statistics 1\n# station: madrid\n# step_seconds: 0\n",
       "line 3: step_seconds is a number from 1 to 86400"},
      {"lower-case mode", "# velmaro climate statistics 1\n# station: madrid\n# step_seconds: 300\n# modes: cw\n",
       "line 4: modes are \"all\""},
      {"bad day", header_lines("2025-02-30..2025-03-01"), "line 5: \"2025-02-30..2025-03-01\" is no day range"},
      {"reversed range", header_lines("2025-03-01..2025-02-01"), "line 5:"},
      {"overlapping ranges", header_lines("2025-01-01..2025-01-05,2025-01-03..2025-01-09"),
       "line 5: the day ranges are not sorted or overlap"},
      {"cold days beyond days",
       "# velmaro climate statistics 1\n# station: madrid\n# step_seconds: 300\n# modes: all\n# days: "
       "2025-01-01..2025-01-02\n# cold_days: 3\n",
       "line 6: cold_days is a number from 0 to the 2 days counted"},
      {"no column header", header.substr(0, header.rfind("band,")) + "band,region\n", "line 7: expected the column"},
      {"short row", header + "10m,tokyo,1,7,4\n", "line 8: a row has 108 fields, found 5"},
      {"unknown band", header + "12m" + good_row.substr(3) + "\n", "line 8: unknown band \"12m\""},
      {"unknown region", header + "10m,mars" + good_row.substr(9) + "\n", "line 8: unknown region \"mars\""},
      {"month 13", header + "10m,tokyo,13" + good_row.substr(11) + "\n", "line 8: the month is"},
      {"hour 24", header + "10m,tokyo,1,24" + good_row.substr(12) + "\n", "line 8: the hour is"},
      {"negative count", header + "10m,tokyo,1,7,-4" + good_row.substr(15) + "\n", "line 8: steps is not a count"},
      {"count beyond 64 bits", header + "10m,tokyo,1,7,99999999999999999999" + good_row.substr(15) + "\n",
       "line 8: steps is not a count"},
      {"histogram off", header + "10m,tokyo,1,7,4,2,2," + histogram({{3, 1}, {52, 1}, {60, 1}}) + "\n",
       "line 8: the counts do not add up"},
      {"open without open scores", header + "10m,tokyo,1,7,4,3,3," + histogram({{3, 1}, {52, 1}, {60, 1}}) + "\n",
       "line 8: the counts do not add up"},
      {"histogram wraps", header + "10m,tokyo,1,7,4,3,0," + raw_bins("18446744073709551615", "4") + "\n",
       "line 8: the score counts overflow"},
      {"repeated row", header + good_row + "\n" + good_row + "\n",
       "line 9: a second row for 10m,tokyo,1,7 (the first is line 8)"},
      {"overlong line", header + std::string(CLIMATE_MAX_LINE_BYTES + 10, '1'), "line 8: longer than"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "line 1: not a velmaro climate statistics file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)parse(c.text);
      ADD_FAILURE() << "read";
    } catch (const ClimateFileError& error) {
      // Only a part of the message is compared, so most cases leave out the file name and some
      // stop before the explanation.
      EXPECT_THAT(error.what(), testing::HasSubstr(c.message));
    }
  }
  // The good row itself reads, with Windows line ends too.
  std::string windows = header + good_row + "\n";
  // After the insertion the newline sits at at + 1, so the search resumes at at + 2; starting one
  // earlier would find the same newline for ever.
  for (std::size_t at = windows.find('\n'); at != std::string::npos; at = windows.find('\n', at + 2)) {
    windows.insert(at, "\r");
  }
  EXPECT_EQ(parse(windows).cell(AmateurBand::M10, *climate_region_index("tokyo"), 1, 7),
            cell_of({52, 60, std::nullopt, 3}, 2));
  // The temporary folder lives until the end of the full expression, so the folder exists during
  // the call and only the file is missing. It raises the same error type as a damaged file.
  EXPECT_THROW((void)read_climate_statistics(test::TemporaryDirectory().path() / "missing.csv"), ClimateFileError);
}

}  // namespace
}  // namespace velmaro::climate
