// The detail window's opening statistics: the pair's heat map read off the GUI thread from the
// station's statistics file, a hint without one, the reason for a file that cannot be read, and the
// --screenshot-detail option.

#include <chrono>
#include <fstream>
#include <variant>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include "climate/climate_statistics.hpp"
#include "core/station_locations.hpp"
#include "geo/maidenhead.hpp"
#include "support/test_support.hpp"
#include "ui/climate_heatmap_view.hpp"
#include "ui/program.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using ::testing::HasSubstr;

// Gives each test a view whose file has already been read. A wait that runs out after 60 seconds
// records a failure but does not stop the function, so the caller still gets a view, perhaps one
// that is not loaded.
std::unique_ptr<ClimateHeatmapView> view_of(const std::filesystem::path& file,
                                            const StationLocation& station = station_location_by_id("berlin")) {
  (void)test::application();
  // The mark is month 3, hour 8, the same cell the first test fills for the same band and region.
  auto view = std::make_unique<ClimateHeatmapView>(file, climate::climate_station_arguments(station), AmateurBand::M10,
                                                   "tokyo", climate::ClimateHeatmapMark{3, 8}, nullptr);
  // The size is taken before the load is waited for, so it need not equal the size hint that the
  // tests read afterwards.
  view->resize(view->sizeHint());
  // qWaitFor keeps handling events while it polls; a plain sleep would hold up whatever the
  // reading thread posts to the GUI thread.
  EXPECT_TRUE(QTest::qWaitFor([&] { return view->loaded(); }, 60'000));
  return view;
}

TEST(ClimateHeatmapView, ShowsThePairOfTheStationsFileWithNowFramed) {
  const test::TemporaryDirectory folder;
  climate::ClimateStatistics statistics;
  statistics.station = "berlin";
  statistics.step_seconds = 300;
  // A day in March, so that it belongs to the month of the cell filled below.
  climate::add_climate_day(statistics.days, std::chrono::sys_days{std::chrono::year{2025} / 3 / 1});
  climate::ClimateCell cell;
  // Twelve steps of 300 seconds make 3600, one full hour. All twelve are scored and open, so the
  // open share is 12 / 12 = 1.0.
  cell.steps = 12;
  cell.scored = 12;
  cell.open = 12;
  cell.scores[80] = 12;
  // The dereference needs "tokyo" to be a known region key.
  statistics.cell(AmateurBand::M10, *climate::climate_region_index("tokyo"), 3, 8) = cell;
  const auto file = folder.path() / "berlin.csv";
  climate::write_climate_statistics(statistics, file);

  const auto view = view_of(file);
  ASSERT_TRUE(view->heatmap().has_value());
  EXPECT_EQ(view->heatmap()->open_share(3, 8), 1.0);
  // Hour 9 was never filled: a cell without data has no share at all, which differs from a share
  // of 0.0.
  EXPECT_EQ(view->heatmap()->open_share(3, 9), std::nullopt);
  EXPECT_TRUE(view->hint().isEmpty());
  EXPECT_GT(view->sizeHint().height(), 150);

  // March at 08 UTC: the full-share colour inside the white frame.
  const QImage picture = view->grab().toImage();
  const auto amber = climate::climate_share_colour(1.0);
  bool found_amber = false;
  bool found_frame = false;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor pixel = picture.pixelColor(x, y);
      // The match is exact, so at least one pixel must carry the unblended colour. One hit
      // anywhere in the picture is enough for either flag.
      found_amber =
          found_amber || (pixel.red() == amber.red && pixel.green() == amber.green && pixel.blue() == amber.blue);
      found_frame = found_frame || pixel == QColor(Qt::white);
    }
  }
  EXPECT_TRUE(found_amber);
  EXPECT_TRUE(found_frame);
}

TEST(ClimateHeatmapView, WithoutAFileSaysHowToMakeOneAndNamesABrokenFile) {
  const test::TemporaryDirectory folder;
  // The "climate" folder is not created either, so both the folder and the file are absent.
  const auto missing = folder.path() / "climate" / "berlin.csv";
  auto view = view_of(missing);
  EXPECT_FALSE(view->heatmap().has_value());
  EXPECT_THAT(view->hint().toStdString(),
              HasSubstr("No opening statistics for this station yet: velmaro-cli climate --input rbn-archive "
                        "DAYS.zip --station berlin --out \"" +
                        missing.string() + "\""));
  // With only a hint to show, the view asks for less than 60 pixels of height, against more than
  // 150 with a map.
  EXPECT_LT(view->sizeHint().height(), 60);

  // A station of one's own is named by its locator and home entity, as the command takes them.
  const auto own = folder.path() / "climate" / "jn58td.csv";
  // The locator goes in as "JN58td" and must come out as "JN58TD" in the command.
  view = view_of(own, locator_station("JN58td", "Austria"));
  EXPECT_THAT(view->hint().toStdString(),
              HasSubstr("DAYS.zip --locator JN58TD --home-entity \"Austria\" --out \"" + own.string() + "\""));

  const auto broken = folder.path() / "broken.csv";
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before the view opens it.
  std::ofstream(broken) << "# velmaro climate statistics 1\nnonsense\n";
  view = view_of(broken);
  EXPECT_FALSE(view->heatmap().has_value());
  EXPECT_THAT(view->hint().toStdString(), HasSubstr("The opening statistics cannot be read: "));
  EXPECT_THAT(view->hint().toStdString(), HasSubstr("broken.csv"));
}

TEST(ClimateHeatmapView, ScreenshotDetailOption) {
  const auto parsed = parse_command_line({"velmaro", "--screenshot-detail", "detail.png", "--station", "madrid"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_detail_file, "detail.png");
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_station_id, "madrid");
  // An empty file name is refused, and so are two screenshot options in one call.
  for (const QStringList& bad : {QStringList{"velmaro", "--screenshot-detail", ""},
                                 QStringList{"velmaro", "--screenshot-detail", "a.png", "--screenshot", "b.png"}}) {
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parse_command_line(bad))) << bad.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace velmaro::ui
