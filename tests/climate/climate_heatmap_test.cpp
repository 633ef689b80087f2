// One band x region of a statistics file as the open-share table, its colour scale and the SVG
// heat map.

#include <chrono>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "climate/climate_heatmap.hpp"
#include "climate/climate_statistics.hpp"

namespace velmaro::climate {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Builds the day count from a calendar date, the form in which add_climate_day takes its days.
constexpr std::chrono::sys_days day(int y, unsigned m, unsigned d) {
  return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}};
}

ClimateCell cell_of(std::uint64_t steps, std::uint64_t open) {
  ClimateCell cell;
  cell.steps = steps;
  cell.open = open;
  return cell;
}

// Statistics with a gap: all 31 days of January and two of July make 33 days counted, while the
// period runs from the first to the last of them. The 300-second step is what the table prints as
// 5-minute steps.
ClimateStatistics sample(const std::string& station = "berlin") {
  ClimateStatistics statistics;
  statistics.station = station;
  statistics.step_seconds = 300;
  for (unsigned d = 1; d <= 31; ++d) {
    add_climate_day(statistics.days, day(2024, 1, d));
  }
  add_climate_day(statistics.days, day(2024, 7, 1));
  add_climate_day(statistics.days, day(2024, 7, 2));
  const std::size_t tokyo = *climate_region_index("tokyo");
  // Steps were counted but none was open, so this cell must show 0 and not stay blank like a cell
  // without steps.
  statistics.cell(AmateurBand::M10, tokyo, 1, 0) = cell_of(5, 0);
  statistics.cell(AmateurBand::M10, tokyo, 1, 7) = cell_of(93, 12);  // 12.90...%
  statistics.cell(AmateurBand::M10, tokyo, 1, 8) = cell_of(8, 1);    // exactly 12.5%: to the even 12
  // Fully open in the last hour column, which gives the widest label, 100.
  statistics.cell(AmateurBand::M10, tokyo, 7, 23) = cell_of(2, 2);
  // Other bands and regions stay out of the picture.
  statistics.cell(AmateurBand::M20, tokyo, 1, 7) = cell_of(10, 10);
  // February at 07 has steps for this other region only, so the table test can expect no share
  // there for Tokyo.
  statistics.cell(AmateurBand::M10, *climate_region_index("new_york"), 2, 7) = cell_of(10, 10);
  return statistics;
}

TEST(ClimateHeatmap, TableShowsTheOpenShareOfThePairByMonthAndHour) {
  const auto heatmap = climate_heatmap(sample(), AmateurBand::M10, *climate_region_index("tokyo"));
  // Exact comparison works because both sides are the same double division. Nothing is rounded
  // before the table or the picture is written.
  EXPECT_EQ(heatmap.open_share(1, 7), 12.0 / 93.0);
  EXPECT_EQ(heatmap.open_share(2, 7), std::nullopt);

  // Each hour takes four characters, right-aligned, and a row ends after its last filled cell. In
  // January the 0 stands under 00, hours 01 to 06 are 24 blanks, then 12 of 93 rounds to 13 and 1
  // of 8 to 12.
  std::string expected =
      "10 m to Tokyo (JA) from berlin: 2024-01-01 to 2024-07-02, 33 days counted\n"
      "Open share in % of the 5-minute steps counted (open or opening, score 45 or more); blank: no steps\n"
      "UTC  00  01  02  03  04  05  06  07  08  09  10  11  12  13  14  15  16  17  18  19  20  21  22  23\n"
      "Jan   0                          13  12\n";
  for (const char* month : {"Feb", "Mar", "Apr", "May", "Jun"}) {
    expected += std::string(month) + "\n";
  }
  // The 23 blank hours from 00 to 22 come first, four characters each, then 100 fills its column
  // with one leading blank.
  expected += "Jul" + std::string(23 * 4, ' ') + " 100\n";
  for (const char* month : {"Aug", "Sep", "Oct", "Nov", "Dec"}) {
    expected += std::string(month) + "\n";
  }
  EXPECT_EQ(climate_heatmap_table(heatmap), expected);

  // No day was added, so there is no first or last date to print and the period reads "no days".
  // The 600-second step shows that the step length in the heading follows the data.
  ClimateStatistics empty;
  empty.station = "JO62";
  empty.step_seconds = 600;
  EXPECT_THAT(climate_heatmap_table(climate_heatmap(empty, AmateurBand::M80, 0)),
              HasSubstr("80 m to New York (W2) from JO62: no days, 0 days counted\nOpen share in % of the 10-minute"));
}

TEST(ClimateHeatmap, ColourScaleRunsFromTheDarkBlueToTheAmberAndGetsBrighter) {
  EXPECT_EQ(hex_colour(climate_share_colour(0.0)), "#1b2a36");
  EXPECT_EQ(hex_colour(climate_share_colour(0.5)), "#2d9bc4");
  EXPECT_EQ(hex_colour(climate_share_colour(1.0)), "#ffd080");
  // Shares outside 0 to 1 take the colour of the nearer end.
  EXPECT_EQ(climate_share_colour(-0.5), climate_share_colour(0.0));
  EXPECT_EQ(climate_share_colour(1.5), climate_share_colour(1.0));
  // Weighted brightness as the eye sees it, with the Rec. 601 factors. It may stay equal from one
  // percent to the next but must not fall, so a brighter cell never means a smaller share.
  const auto luma = [](Rgb c) { return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue; };
  double previous = -1.0;
  for (int percent = 0; percent <= 100; ++percent) {
    const double now = luma(climate_share_colour(percent / 100.0));
    EXPECT_GE(now, previous) << percent;
    previous = now;
  }
  // The cell's number reads on either end of the scale.
  EXPECT_EQ(hex_colour(climate_text_colour(climate_share_colour(0.0))), "#eaf1f6");
  EXPECT_EQ(hex_colour(climate_text_colour(climate_share_colour(1.0))), "#111820");
}

TEST(ClimateHeatmap, SvgHasTitlePeriodCellsLegendAndTheMark) {
  // The station name holds characters that are markup in SVG. It has to appear escaped in the
  // title and nowhere in its raw form.
  const auto heatmap = climate_heatmap(sample("<A&B>"), AmateurBand::M10, *climate_region_index("tokyo"));
  const std::string svg = climate_heatmap_svg(heatmap);
  EXPECT_THAT(svg, ::testing::StartsWith("<svg xmlns=\"http://www.w3.org/2000/svg\""));
  EXPECT_THAT(svg, ::testing::EndsWith("</svg>\n"));
  EXPECT_THAT(svg, HasSubstr(">10 m to Tokyo (JA) from &lt;A&amp;B&gt;</text>"));
  EXPECT_THAT(svg, HasSubstr("2024-01-01 to 2024-07-02, 33 days counted"));
  EXPECT_THAT(svg, Not(HasSubstr("<A&B>")));
  // The four cells with steps, each filled with its colour and labelled with its percentage.
  for (const auto& [share, text] : {std::pair{0.0, ">0<"}, {12.0 / 93.0, ">13<"}, {0.125, ">12<"}, {1.0, ">100<"}}) {
    // The closing "/> directly after the colour ties the match to a shape whose last attribute is
    // its fill, and the angle brackets around the label make it the whole text of an element, so
    // 12 cannot match inside a longer number.
    EXPECT_THAT(svg, HasSubstr("fill=\"" + hex_colour(climate_share_colour(share)) + "\"/>")) << text;
    EXPECT_THAT(svg, HasSubstr(text));
  }
  // Size 10 is used for the cell labels alone, so counting it shows that cells without steps get
  // no label and that the other band and region added none.
  std::size_t labelled = 0;
  for (auto at = svg.find("font-size=\"10\""); at != std::string::npos; at = svg.find("font-size=\"10\"", at + 1)) {
    ++labelled;
  }
  EXPECT_EQ(labelled, 4U);
  EXPECT_THAT(svg, HasSubstr("<linearGradient id=\"scale\""));
  EXPECT_THAT(svg, HasSubstr(">no steps counted<"));
  // Without a mark nothing has a white outline, which makes the frame checked below attributable
  // to the mark.
  EXPECT_THAT(svg, Not(HasSubstr("stroke=\"#ffffff\"")));

  // July at 23 UTC marked: a white frame around that cell.
  const std::string marked = climate_heatmap_svg(heatmap, ClimateHeatmapMark{7, 23});
  // The mark is month 7, hour 23. With cells of 32 by 26 laid edge to edge, 792 is 23 widths right
  // of x = 56 and 260 is 6 heights below y = 104, the corner of the January 00 cell. A change to
  // the margins or the cell size moves these numbers.
  EXPECT_THAT(marked, HasSubstr("<rect x=\"792\" y=\"260\" width=\"32\" height=\"26\" fill=\"none\" "
                                "stroke=\"#ffffff\" stroke-width=\"2\"/>"));
  EXPECT_THAT(marked, HasSubstr(">now<"));
}

}  // namespace
}  // namespace velmaro::climate
