// The detail window's history plot: it follows every refresh of its pair, and with snapshot logging
// on it shows the history of an earlier run after a restart.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QTest>

#include "core/station_locations.hpp"
#include "support/test_support.hpp"
#include "ui/detail_window.hpp"
#include "ui/history_plot.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using namespace std::chrono_literals;
using test::pair_spots;
using test::WINDOW_NOW;

// A window over `service` whose clock the test moves.
struct ClockedWindow {
  std::shared_ptr<Instant> now = std::make_shared<Instant>(WINDOW_NOW);
  std::unique_ptr<VelmaroApp> app;

  explicit ClockedWindow(std::shared_ptr<PropagationService> service, const Instant& start) {
    (void)test::application();
    *now = start;
    app = std::make_unique<VelmaroApp>(std::move(service), std::nullopt, "", [clock = now] { return *clock; });
    app->show();
    QApplication::processEvents();
  }
  ~ClockedWindow() {
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  ClockedWindow(const ClockedWindow&) = delete;
  ClockedWindow& operator=(const ClockedWindow&) = delete;
  ClockedWindow(ClockedWindow&&) = delete;
  ClockedWindow& operator=(ClockedWindow&&) = delete;

  void refresh_at(const Instant& time) {
    *now = time;
    app->refresh_data();
  }
};

int current_score(const VelmaroApp& app, AmateurBand band, const std::string& region_key) {
  const auto& history = app.score_history();
  const auto points = history.series(band, region_key, WINDOW_NOW - 48h, WINDOW_NOW + 48h);
  return points.empty() ? -1 : points.back().score;
}

// Pixels of the score line's colour in the plot as it is drawn now.
int score_line_pixels(HistoryPlot& plot) {
  const QImage image = plot.grab().toImage().convertToFormat(QImage::Format_RGB32);
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor colour = image.pixelColor(x, y);
      count += std::abs(colour.red() - 0x8f) + std::abs(colour.green() - 0xd8) + std::abs(colour.blue() - 0xff) < 30;
    }
  }
  return count;
}

TEST(DetailHistoryTest, PlotSitsUnderTheTextAndFollowsEveryRefreshOfItsPair) {
  test::ServiceFixture fixture;
  fixture.provider->spots = pair_spots(AmateurBand::M20, "tokyo", 2, WINDOW_NOW - 2min);
  ClockedWindow window(fixture.service, WINDOW_NOW - 2min);
  window.refresh_at(WINDOW_NOW - 1min);
  window.app->open_details(AmateurBand::M20, "tokyo");
  DetailWindow* details = window.app->detail_window();
  ASSERT_NE(details, nullptr);
  HistoryPlot* plot = details->findChild<HistoryPlot*>();
  ASSERT_NE(plot, nullptr);
  EXPECT_EQ(plot, details->history_plot());
  QApplication::processEvents();

  // Under the text, above the (still empty) alert row and the Close button.
  EXPECT_TRUE(plot->isVisible());
  EXPECT_GE(plot->geometry().top(), details->text_label()->geometry().bottom());
  EXPECT_EQ(plot->height(), HISTORY_PLOT_HEIGHT_PX);

  // Two refreshes so far, the current one marked as now.
  ASSERT_EQ(plot->points().size(), 2U);
  EXPECT_EQ(plot->now(), WINDOW_NOW - 1min);
  EXPECT_EQ(plot->points().back().time, WINDOW_NOW - 1min);
  const int quiet_pixels = score_line_pixels(*plot);
  // Less than an hour of history: the plot says since when it collects.
  const auto since = (WINDOW_NOW - 2min).local();
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(since - std::chrono::floor<std::chrono::days>(since)).count();
  EXPECT_EQ(plot->caption(), QStringLiteral("Collecting since %1:%2, local time")
                                 .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                                 .arg(minutes % 60, 2, 10, QLatin1Char('0')));

  // Tokyo opens: the next refresh adds its point at once, with the score the text shows.
  fixture.provider->spots = pair_spots(AmateurBand::M20, "tokyo", 9, WINDOW_NOW);
  window.refresh_at(WINDOW_NOW);
  ASSERT_EQ(plot->points().size(), 3U);
  EXPECT_EQ(plot->now(), WINDOW_NOW);
  EXPECT_EQ(plot->points().back().score, current_score(*window.app, AmateurBand::M20, "tokyo"));
  EXPECT_GT(plot->points().back().score, plot->points().front().score);
  EXPECT_THAT(details->text_label()->text().toStdString(),
              ::testing::HasSubstr("Score " + std::to_string(plot->points().back().score) + "/100"));
  // The rise is drawn: more of the line's colour than before.
  EXPECT_GT(score_line_pixels(*plot), quiet_pixels);

  // Points older than six hours leave the plot though the history keeps them.
  window.refresh_at(WINDOW_NOW + 6h + 30s);
  EXPECT_EQ(plot->points().size(), 1U);
  EXPECT_EQ(window.app->score_history().size(), 4U);

  // Another pair's window plots that pair.
  window.app->open_details(AmateurBand::M80, "new_york");
  ASSERT_NE(window.app->detail_window(), nullptr);
  EXPECT_EQ(window.app->detail_window()->history_plot()->points().size(), 1U);
  // An hour later the plot has an hour of data and shows its usual span.
  window.refresh_at(WINDOW_NOW + 7h + 31min);
  EXPECT_EQ(window.app->detail_window()->history_plot()->caption().toStdString(), "Last 6 hours, local time");
}

TEST(DetailHistoryTest, WithLoggingOnARestartPlotsTheEarlierRunsHistory) {
  const test::TemporaryDirectory folder;
  const auto run = [&](const Instant& start, int refreshes, const std::function<void(ClockedWindow&)>& check) {
    auto provider = std::make_shared<test::FixedSpotProvider>();
    provider->spots = pair_spots(AmateurBand::M20, "tokyo", 6, start);
    auto logger = std::make_shared<SnapshotCsvLogger>(folder.path(), 60, true);
    auto service = std::make_shared<PropagationService>(provider, logger);
    ClockedWindow window(service, start);
    for (int index = 1; index < refreshes; ++index) {
      window.refresh_at(start + 1min * index);
    }
    ASSERT_TRUE(logger->flush(60s));
    check(window);
  };

  // The first run logs a snapshot a minute for five minutes, and has nothing to read at its start.
  run(WINDOW_NOW - 30min, 5, [](ClockedWindow& window) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.app->history_backfill_pending(); }, 60'000));
    EXPECT_EQ(window.app->score_history().size(), 5U);
  });
  // The second starts later; once the back-fill is read, the earlier five minutes are in its plot.
  run(WINDOW_NOW, 1, [](ClockedWindow& window) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window.app->history_backfill_pending(); }, 60'000));
    window.app->open_details(AmateurBand::M20, "tokyo");
    const auto& points = window.app->detail_window()->history_plot()->points();
    ASSERT_EQ(points.size(), 6U);
    EXPECT_EQ(points.front().time, WINDOW_NOW - 30min);
    EXPECT_EQ(points[4].time, WINDOW_NOW - 26min);
    EXPECT_EQ(points.back().time, WINDOW_NOW);
    EXPECT_GT(points.front().score, 0);
  });
}

}  // namespace
}  // namespace velmaro::ui
