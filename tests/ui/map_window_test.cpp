// The propagation map window with real widgets on the offscreen platform: opening from the badge,
// following refreshes and the band chooser, markers, tooltips, clicks into the detail window,
// skimmer dots, and the --screenshot-map option of the program.
#include "ui/map_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <numbers>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QTest>

#include "core/station_locations.hpp"
#include "feed/simulation.hpp"
#include "presentation/window_texts.hpp"
#include "service/service.hpp"
#include "support/test_support.hpp"
#include "ui/program.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using test::append;
using test::pair_spots;
using test::WINDOW_NOW;
using ::testing::HasSubstr;

constexpr GeoPoint TOKYO_SKIMMER{35.7, 139.7};

// A skimmer standing in a region (Tokyo unless named) that heard `count` German stations a minute
// before `now`.
SpotList return_spots(AmateurBand band, int count, const Instant& now = WINDOW_NOW, const std::string& region = "tokyo",
                      GeoPoint location = TOKYO_SKIMMER, const std::string& callsign = "JA1ZZZ") {
  SpotList spots;
  RbnSkimmer skimmer{Text(callsign), location, Text("Japan")};
  skimmer.region_key = Text(region);
  const auto receiver = make_skimmer(std::move(skimmer));
  const auto german = make_dx_details({.country = Text("Fed. Rep. of Germany")});
  for (int index = 0; index < count; ++index) {
    RbnSpot spot{.timestamp = now - std::chrono::minutes{1} - std::chrono::seconds{index},
                 .skimmer = receiver,
                 .dx_callsign = "DL" + std::to_string(index) + "ABC",
                 .dx = german,
                 .snr_db = 10.0,
                 .band = band,
                 .is_cq = true};
    spots.push_back(make_spot(std::move(spot)));
  }
  return spots;
}

// 20 m towards Tokyo strong, 15 m towards Tokyo weaker, 40 m towards New York, return evidence only
// on 10 m from Tokyo.
SpotList map_spots() {
  SpotList spots = pair_spots(AmateurBand::M20, "tokyo", 9);
  append(spots, pair_spots(AmateurBand::M15, "tokyo", 3));
  append(spots, pair_spots(AmateurBand::M40, "new_york", 5, WINDOW_NOW, test::NEAR_BERLIN, "DL0XYZ"));
  append(spots, return_spots(AmateurBand::M10, 6));
  return spots;
}

struct MapFixture {
  test::ServiceFixture fixture;
  Instant now = WINDOW_NOW;
  std::unique_ptr<VelmaroApp> app;

  explicit MapFixture(SpotList spots) {
    (void)test::application();
    fixture.provider->spots = std::move(spots);
    app = std::make_unique<VelmaroApp>(fixture.service, std::nullopt, "", [this] { return now; });
    app->show();
    QApplication::processEvents();
  }
  ~MapFixture() {
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  MapFixture(const MapFixture&) = delete;
  MapFixture& operator=(const MapFixture&) = delete;
  MapFixture(MapFixture&&) = delete;
  MapFixture& operator=(MapFixture&&) = delete;

  MapWindow& open_map() {
    MapWindow* map = app->open_map_window();
    map->resize(800, 840);
    QApplication::processEvents();
    return *map;
  }
};

TEST(MapWindowTest, TheBadgeOpensOneMapOnClickAndOnReturn) {
  MapFixture window(map_spots());
  QLabel* badge = window.app->station_badge();
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(window.app->map_window(), nullptr);
  EXPECT_EQ(badge->focusPolicy(), Qt::StrongFocus);
  QTest::mouseClick(badge, Qt::LeftButton);
  MapWindow* opened = window.app->map_window();
  ASSERT_NE(opened, nullptr);
  EXPECT_TRUE(opened->isVisible());
  opened->close();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(window.app->map_window(), nullptr);

  badge->setFocus();
  QTest::keyClick(badge, Qt::Key_Return);
  ASSERT_NE(window.app->map_window(), nullptr);
  // A second Return brings the same window forward rather than a second one.
  QTest::keyClick(badge, Qt::Key_Return);
  EXPECT_EQ(window.app->findChildren<MapWindow*>().size(), 1);
  // Other keys and buttons open nothing new and the main window closes the map with it.
  window.app->close();
  EXPECT_FALSE(window.app->map_window() != nullptr && window.app->map_window()->isVisible());
}

TEST(MapWindowTest, FollowsEveryRefreshAndTheChosenBand) {
  MapFixture window(map_spots());
  MapWindow& map = window.open_map();
  MapView& view = *map.view();
  EXPECT_EQ(view.content().now, WINDOW_NOW);
  EXPECT_EQ(view.content().station.id, "berlin");
  EXPECT_FALSE(view.band().has_value());
  // "All": Tokyo shows its best band, 20 m.
  const auto best = map_evaluation(view.content().evaluations, "tokyo", std::nullopt);
  ASSERT_TRUE(best.has_value());
  EXPECT_EQ(best->band, AmateurBand::M20);
  EXPECT_THAT(view.region_tooltip("tokyo").toStdString(), HasSubstr("Band: 20 m"));

  QTest::mouseClick(map.band_button(AmateurBand::M15), Qt::LeftButton);
  EXPECT_EQ(view.band(), AmateurBand::M15);
  EXPECT_THAT(view.region_tooltip("tokyo").toStdString(), HasSubstr("Band: 15 m"));
  QTest::mouseClick(map.band_button(std::nullopt), Qt::LeftButton);
  EXPECT_FALSE(view.band().has_value());

  // The next refresh (new spots, later time) reaches the open map.
  window.now = WINDOW_NOW + std::chrono::minutes{2};
  append(window.fixture.provider->spots, pair_spots(AmateurBand::M10, "sydney", 8, window.now));
  window.app->refresh_data();
  EXPECT_EQ(view.content().now, window.now);
  const auto sydney = map_evaluation(view.content().evaluations, "sydney", std::nullopt);
  ASSERT_TRUE(sydney.has_value());
  EXPECT_EQ(sydney->band, AmateurBand::M10);
  EXPECT_GT(sydney->score, 0);
}

TEST(MapWindowTest, TooltipIsTheTableRowAndAClickOpensTheDetailWindow) {
  MapFixture window(map_spots());
  MapWindow& map = window.open_map();
  MapView& view = *map.view();
  const auto row = presentation::table_row_values(*map_evaluation(view.content().evaluations, "tokyo", std::nullopt));
  const std::string tooltip = view.region_tooltip("tokyo").toStdString();
  for (std::size_t column = 0; column < row.size(); ++column) {
    EXPECT_THAT(tooltip, HasSubstr(std::string(presentation::TABLE_COLUMNS[column].heading) + ": " + row[column]));
  }

  const auto marker = view.marker_position("tokyo");
  ASSERT_TRUE(marker.has_value());
  EXPECT_EQ(view.region_at(*marker), "tokyo");
  EXPECT_EQ(view.region_at(QPointF(2, 2)), std::nullopt);
  // A click beside every marker opens nothing.
  QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(3, 3));
  EXPECT_EQ(window.app->detail_window(), nullptr);
  QTest::mouseClick(&view, Qt::LeftButton, {}, marker->toPoint());
  ASSERT_NE(window.app->detail_window(), nullptr);
  EXPECT_THAT(window.app->detail_label()->text().toStdString(), HasSubstr("Tokyo"));
  EXPECT_THAT(window.app->detail_label()->text().toStdString(), HasSubstr("20 m"));

  // With 15 m chosen the click opens the 15 m pair, in the same single detail window.
  QTest::mouseClick(map.band_button(AmateurBand::M15), Qt::LeftButton);
  QTest::mouseClick(&view, Qt::LeftButton, {}, marker->toPoint());
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(test::dialogs_named(*window.app, "velmaroDetailWindow").size(), 1U);
  EXPECT_THAT(window.app->detail_label()->text().toStdString(), HasSubstr("15 m"));
}

TEST(MapWindowTest, AllShowsNoBandForARegionWithoutScoresAndTheReturnBandWhereOnlyReturnEvidenceExists) {
  SpotList spots = map_spots();
  // A skimmer in the Sydney region hearing German stations on 15 m: return evidence only.
  append(spots, return_spots(AmateurBand::M15, 5, WINDOW_NOW, "sydney", {-33.9, 151.2}, "VK2ZZZ"));
  MapFixture window(std::move(spots));
  MapWindow& map = window.open_map();
  MapView& view = *map.view();
  ASSERT_FALSE(view.band().has_value());
  const struct {
    const char* region;
    std::optional<AmateurBand> band;
    std::string label_start;
    bool with_score;
  } cases[] = {
      {"tokyo", AmateurBand::M20, "20 m  Tokyo (JA)  ", true},
      {"new_york", AmateurBand::M40, "40 m  New York (W2)  ", true},
      // Return evidence only: that band, but neither band nor score beside the marker.
      {"sydney", AmateurBand::M15, "Sydney (VK2)", false},
      // Nothing on any band: no band at all (it used to read "80 m  Cape Town (ZS)  0").
      {"cape_town", std::nullopt, "Cape Town (ZS)", false},
  };
  for (const auto& item : cases) {
    const auto shown = map_evaluation(view.content().evaluations, item.region, std::nullopt);
    EXPECT_EQ(shown ? std::optional<AmateurBand>(shown->band) : std::nullopt, item.band) << item.region;
    const std::string label = view.region_label(item.region).toStdString();
    if (item.with_score) {
      EXPECT_EQ(label, item.label_start + std::to_string(shown->score)) << item.region;
    } else {
      EXPECT_EQ(label, item.label_start) << item.region;
    }
  }
  EXPECT_GT(map_evaluation(view.content().evaluations, "sydney", std::nullopt)->outbound.score, 0);

  // A click opens the details of the band shown, and nothing where no band is shown.
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.marker_position("cape_town")->toPoint());
  EXPECT_EQ(window.app->detail_window(), nullptr);
  QTest::mouseClick(&view, Qt::LeftButton, {}, view.marker_position("sydney")->toPoint());
  ASSERT_NE(window.app->detail_window(), nullptr);
  EXPECT_THAT(window.app->detail_label()->text().toStdString(), HasSubstr("15 m"));
  EXPECT_THAT(window.app->detail_label()->text().toStdString(), HasSubstr("Sydney"));

  // One band chosen: every region shows that band's score, 0 included.
  QTest::mouseClick(map.band_button(AmateurBand::M80), Qt::LeftButton);
  EXPECT_EQ(view.region_label("cape_town").toStdString(), "Cape Town (ZS)  0");
}

TEST(MapEvaluationTest, EqualScoresFollowTheRankingOrderNotTheBandOrder) {
  const auto at = [](AmateurBand band, int score, int outbound_score) {
    PropagationEvaluation evaluation;
    evaluation.band = band;
    evaluation.region.key = "tokyo";
    evaluation.score = score;
    evaluation.outbound.score = outbound_score;
    return evaluation;
  };
  const struct {
    const char* name;
    std::vector<PropagationEvaluation> ranked;
    std::optional<AmateurBand> expected;
  } cases[] = {
      {"inbound tie",
       {at(AmateurBand::M10, 40, 0), at(AmateurBand::M80, 40, 0), at(AmateurBand::M20, 30, 90)},
       AmateurBand::M10},
      {"inbound beats return", {at(AmateurBand::M80, 0, 80), at(AmateurBand::M15, 5, 0)}, AmateurBand::M15},
      {"return tie",
       {at(AmateurBand::M15, 0, 20), at(AmateurBand::M80, 0, 20), at(AmateurBand::M40, 0, 10)},
       AmateurBand::M15},
      {"nothing", {at(AmateurBand::M80, 0, 0), at(AmateurBand::M40, 0, 0)}, std::nullopt},
  };
  for (const auto& item : cases) {
    const auto shown = map_evaluation(item.ranked, "tokyo", std::nullopt);
    EXPECT_EQ(shown ? std::optional<AmateurBand>(shown->band) : std::nullopt, item.expected) << item.name;
  }
}

TEST(MapWindowTest, MarkersLieInTheDirectionOfTheTablesHeading) {
  MapFixture window(map_spots());
  MapView& view = *window.open_map().view();
  const QPointF centre(view.width() / 2.0, view.height() / 2.0);
  for (const DxRegion& region : dx_regions()) {
    const auto evaluation = map_evaluation(view.content().evaluations, region.key, AmateurBand::M20);
    ASSERT_TRUE(evaluation.has_value());
    const QPointF marker = *view.marker_position(region.key);
    double heading = std::atan2(marker.x() - centre.x(), centre.y() - marker.y()) * 180.0 / std::numbers::pi;
    heading = heading < 0.0 ? heading + 360.0 : heading;
    const double difference = std::fmod(std::abs(heading - evaluation->azimuth_deg) + 360.0, 360.0);
    EXPECT_LE(std::min(difference, 360.0 - difference), 0.6) << region.key;
  }
}

TEST(MapSkimmersTest, InboundAndReturnSkimmersOfTheCurrentWindowOnly) {
  SpotList spots = map_spots();
  // Too old, in the future, and a German skimmer hearing a German station (neither kind).
  append(spots,
         pair_spots(AmateurBand::M20, "tokyo", 2, WINDOW_NOW - std::chrono::minutes{12}, {48.1, 11.6}, "DL0OLD"));
  append(spots, pair_spots(AmateurBand::M20, "tokyo", 2, WINDOW_NOW + std::chrono::minutes{3}, {48.1, 11.6}, "DL0NEW"));
  const std::vector<MapSkimmer> skimmers = map_skimmers(spots, WINDOW_NOW, default_station_location());
  std::vector<std::string> seen;
  for (const MapSkimmer& skimmer : skimmers) {
    seen.push_back(skimmer.callsign + " " + std::string(label(skimmer.band)) +
                   (skimmer.hears_home_entity ? " return" : " inbound"));
  }
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre("DL0ABC 20 m inbound", "DL0ABC 15 m inbound", "DL0XYZ 40 m inbound",
                                                    "JA1ZZZ 10 m return"));
  // Madrid's home entity is Spain: the Tokyo skimmer heard no Spanish station.
  for (const MapSkimmer& skimmer : map_skimmers(spots, WINDOW_NOW, station_location_by_id("madrid"))) {
    EXPECT_FALSE(skimmer.hears_home_entity) << skimmer.callsign;
  }
}

TEST(MapWindowTest, DrawsLandMarkersPathsAndSkimmers) {
  MapFixture window(map_spots());
  MapView& view = *window.open_map().view();
  QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  view.render_map(painter);
  painter.end();
  // The station's land (Berlin) and the ocean in the daytime part of the map are their colours.
  const auto colour_at = [&image](const QPointF& point) {
    return QColor(image.pixel(point.toPoint())).name().toStdString();
  };
  std::size_t land = 0;
  std::size_t inbound = 0;
  std::size_t return_dots = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour(image.pixel(x, y));
      land += colour.name() == QStringLiteral("#3f7f99") ? 1 : 0;
      inbound += colour.name() == QStringLiteral("#8fd8ff") ? 1 : 0;
      return_dots += colour.name() == QStringLiteral("#ffb050") ? 1 : 0;
    }
  }
  EXPECT_GT(land, 1000U);
  EXPECT_GT(inbound, 0U);
  EXPECT_GT(return_dots, 0U);
  // A region with a score is filled with its row tag's background.
  const auto tokyo = map_evaluation(view.content().evaluations, "tokyo", std::nullopt);
  EXPECT_EQ(colour_at(*view.marker_position("tokyo")), std::string(presentation::row_tag(tokyo->score).background));
}

TEST(MapWindowTest, RegionLabelsNeverCoverEachOtherAtAnyStation) {
  // East of the station the markers of Singapore, Sydney and New Delhi lie close together from
  // Madrid: each label must still find a free place.
  (void)test::application();
  for (const StationLocation& station : station_locations()) {
    auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
    VelmaroApp window(service, station);
    window.setAttribute(Qt::WA_DontShowOnScreen);
    MapWindow* map = window.open_map_window();
    map->setAttribute(Qt::WA_DontShowOnScreen);
    map->show();
    map->resize(820, 860);
    QApplication::processEvents();
    static_cast<void>(map->grab());
    const std::vector<QRectF>& boxes = map->view()->label_boxes();
    EXPECT_GE(boxes.size(), 8U) << station.id;
    for (std::size_t first = 0; first < boxes.size(); ++first) {
      for (std::size_t second = first + 1; second < boxes.size(); ++second) {
        EXPECT_FALSE(boxes[first].intersects(boxes[second])) << station.id << ": labels " << first << " and " << second;
      }
    }
    window.close();
  }
}

TEST(MapWindowTest, LegendAndLabelsStayInsideTheRimDownToTheSmallestWindow) {
  EXPECT_THAT(MapView::legend_entries(), ::testing::Contains(QStringLiteral("Sun overhead (sub-solar point)")));
  (void)test::application();
  const auto inside_disc = [](const MapView& view, const QRectF& box) {
    for (const QPointF& corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()}) {
      const QPointF offset = corner - view.disc_centre();
      if (std::hypot(offset.x(), offset.y()) > view.disc_radius()) {
        return false;
      }
    }
    return true;
  };
  // The legend keeps off the sun, so the sun's place decides where the legend may go: times of day
  // and year with the sun below the station's markers, beside them and far away.
  const std::array times{make_utc_instant(2026, 12, 18, 10, 0, 0), make_utc_instant(2026, 12, 18, 13, 0, 0),
                         make_utc_instant(2026, 12, 18, 14, 0, 0), make_utc_instant(2026, 6, 18, 1, 0, 0),
                         make_utc_instant(2026, 6, 18, 7, 0, 0),   make_utc_instant(2026, 6, 18, 19, 0, 0)};
  // The smallest map, the map of a 1366 x 768 laptop, and the default.
  for (const Instant& now : times) {
    for (const QSize size : {QSize(600, 600), QSize(820, 728), QSize(820, 860)}) {
      for (const StationLocation& station : station_locations()) {
        SCOPED_TRACE(station.id + " " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " at " +
                     format_iso_utc(now));
        auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
        const test::TemporaryDirectory folder;
        VelmaroApp window(
            service, station, {}, [now] { return now; },
            QString::fromStdString((folder.path() / "velmaro.ini").string()));
        window.setAttribute(Qt::WA_DontShowOnScreen);
        MapWindow* map = window.open_map_window();
        map->setAttribute(Qt::WA_DontShowOnScreen);
        map->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(map->size(), size);
        static_cast<void>(map->grab());
        const MapView& view = *map->view();
        EXPECT_TRUE(inside_disc(view, view.legend_box()));
        EXPECT_GE(view.label_boxes().size(), 8U);
        for (const QRectF& box : view.label_boxes()) {
          EXPECT_TRUE(inside_disc(view, box)) << box.x() << "," << box.y();
          // In the smallest window a marker may lie under the legend; its label then may cover it.
          if (size.height() >= 700) {
            EXPECT_FALSE(box.intersects(view.legend_box()));
          }
        }
        // The smallest window leaves some stations' labels too little room; from a laptop's map on
        // none covers another.
        const std::vector<QRectF>& boxes = view.label_boxes();
        for (std::size_t first = 0; size.height() >= 700 && first < boxes.size(); ++first) {
          for (std::size_t second = first + 1; second < boxes.size(); ++second) {
            EXPECT_FALSE(boxes[first].intersects(boxes[second])) << "labels " << first << " and " << second;
          }
        }
        window.close();
      }
    }
  }
}

TEST(MapCommandLineTest, ScreenshotMapOptions) {
  const auto parsed = parse_command_line({"velmaro", "--screenshot-map", "map.png", "--station", "madrid"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_map_file, "map.png");
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_station_id, "madrid");
  for (const QStringList& bad : {QStringList{"velmaro", "--screenshot-map", ""},
                                 QStringList{"velmaro", "--screenshot-map", "a.png", "--screenshot", "b.png"},
                                 QStringList{"velmaro", "--screenshot-map", "a.png", "--station", "paris"}}) {
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parse_command_line(bad))) << bad.join(' ').toStdString();
  }
}

TEST(MapCommandLineTest, ScreenshotMapWritesThePicture) {
  (void)test::application();
  const test::TemporaryDirectory folder;
  const std::filesystem::path file = folder.path() / "map.png";
  QProcess process;
  process.start(QStringLiteral(VELMARO_TEST_RUNTIME_DIR "/velmaro"),
                {QStringLiteral("--screenshot-map"), QString::fromStdString(file.string()), QStringLiteral("--station"),
                 QStringLiteral("madrid")});
  ASSERT_TRUE(process.waitForFinished(60'000));
  ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  const QImage image(QString::fromStdString(file.string()));
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 600);
  EXPECT_EQ(QColor(image.pixel(2, image.height() / 2)).name().toStdString(), "#111820");
}

}  // namespace
}  // namespace velmaro::ui
