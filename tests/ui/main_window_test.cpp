/*
 * Drives the application's main window under Google Test and Qt Test, mostly against a fake spot
 * provider and a fixed clock, and checks what a user would see. Data runs from the provider's spot
 * list through the propagation service, which ranks band and region pairs, to the tables, best
 * panel, status lines and detail window. Most tests build a Window, act through clicks, keys or
 * refresh_data(), and compare widget texts with the presentation functions' output. Other tests
 * build the service by hand to check refresh timing and a live feed connection on the loopback.
 * Provider data must be in place before the app is created or refreshed, and deferred deletions
 * must be flushed before checking that a dialog is gone.
 */
#include "ui/velmaro_app.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>

#include <QDesktopServices>
#include <QHeaderView>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>

#include "core/config.hpp"
#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "presentation/window_texts.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"
#include "service/snapshot_logging.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"
#include "ui/help_menu.hpp"
#include "ui/look.hpp"
#include "ui/wrapping_label.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using test::append;
using test::pair_spots;
using test::WINDOW_NOW;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Owns one running main window together with the service it reads from. The app is declared after
// the fixture, so it is destroyed first and does not outlive the provider and service it uses.
struct Window {
  test::ServiceFixture fixture;
  std::unique_ptr<VelmaroApp> app;

  // Shows a window over the given spots. A connection of nullopt leaves the provider without a
  // connection state; texts such as "disconnected" or "connecting" make the best panel warn about
  // outdated data.
  explicit Window(SpotList spots, std::optional<std::string> connection = std::nullopt) {
    (void)test::application();
    // The provider is filled before the app exists because the app's construction already performs
    // the first refresh; spots set later would appear only after another refresh_data().
    fixture.provider->spots = std::move(spots);
    fixture.provider->connection = std::move(connection);
    // The clock is pinned to WINDOW_NOW, so the ages of the spots, and with them the ranking, do
    // not depend on when the tests run.
    app = std::make_unique<VelmaroApp>(fixture.service, std::nullopt, "", [] { return WINDOW_NOW; });
    app->show();
    // Lets the pending show and layout events run, so that tests can read final sizes and
    // positions straight after construction.
    QApplication::processEvents();
  }
  ~Window() {
    // The reset is explicit, not left to the member destructor, so that deletions queued while the
    // window goes down can be flushed on the next line. Objects given to deleteLater() are
    // otherwise freed only by a running event loop and could linger into the next test.
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  Window(Window&&) = delete;
  Window& operator=(Window&&) = delete;
};

// Collects the cells from left to right, so the result can be compared directly with
// presentation::table_row_values().
std::vector<std::string> row_texts(const QTreeWidgetItem& row) {
  std::vector<std::string> texts;
  for (int column = 0; column < row.columnCount(); ++column) {
    texts.push_back(row.text(column).toStdString());
  }
  return texts;
}

// Joins columns 0 and 1 of the top-level rows, for example "20 m Tokyo (JA)". This is the same
// form that expected_pairs() builds, so both lists can be compared for content and order at once.
std::vector<std::string> band_and_region(const QTreeWidget& table) {
  std::vector<std::string> rows;
  for (int index = 0; index < table.topLevelItemCount(); ++index) {
    rows.push_back(table.topLevelItem(index)->text(0).toStdString() + " " +
                   table.topLevelItem(index)->text(1).toStdString());
  }
  return rows;
}

// Twelve directional pairs and six low-band pairs with scores above 0, each with its own number of
// DX stations so that the ranking is strict.
SpotList twelve_directional_and_six_low_pairs() {
  SpotList spots;
  const std::vector<std::string> regions{"new_york", "tokyo", "sydney", "cape_town"};
  // The counter runs on through both loops: 20 m gets 1 to 4, 15 m 5 to 8, 10 m 9 to 12, 40 m 13
  // to 15 and 80 m 16 to 18. Resetting it between the loops would bring back ties.
  int dx_count = 1;
  for (const AmateurBand band : {AmateurBand::M20, AmateurBand::M15, AmateurBand::M10}) {
    for (const auto& region : regions) {
      append(spots, pair_spots(band, region, dx_count++));
    }
  }
  for (const AmateurBand band : {AmateurBand::M40, AmateurBand::M80}) {
    for (const std::string region : {"new_york", "lima", "singapore"}) {
      append(spots, pair_spots(band, region, dx_count++));
    }
  }
  return spots;
}

// The pairs a table should show: the first `limit` of the ranked evaluations that pass `keep`.
template <typename Keep>
std::vector<std::string> expected_pairs(const std::vector<PropagationEvaluation>& ranked, Keep keep,
                                        std::size_t limit) {
  std::vector<std::string> pairs;
  for (const auto& evaluation : ranked) {
    // Once the limit is reached the remaining evaluations are passed over, so the order of
    // `ranked` decides which pairs survive. A limit far above the number of candidates, such as
    // 99, makes the function count the qualifying pairs.
    if (pairs.size() < limit && keep(evaluation)) {
      pairs.push_back(std::string(label(evaluation.band)) + " " + evaluation.region.name);
    }
  }
  return pairs;
}

// The point is in viewport coordinates, which is why click_row() sends its click to the viewport
// and not to the table itself. The index must name an existing row.
QPoint row_centre(const QTreeWidget& table, int index) {
  return table.visualItemRect(table.topLevelItem(index)).center();
}

// Clicks with the left button and then runs the event loop once, so that the effects of the click,
// such as a newly opened detail window, are there when it returns.
void click_row(QTreeWidget& table, int index) {
  QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, row_centre(table, index));
  QApplication::processEvents();
}

TEST(MainWindowTest, TablesShowTheFirstQualifyingRowsInRankingOrderWithTheirTexts) {
  Window window(twelve_directional_and_six_low_pairs());
  // Asks the same service again at the time the window's clock reports. Spots and time are
  // unchanged, so this ranking must match the one the tables were filled from.
  const auto ranked = window.fixture.service->refresh(WINDOW_NOW);
  // Both predicates split the bands at 20 m: that band and those with a higher index count as
  // directional, those below as low. A pair therefore belongs to at most one table, and a score of
  // 0 keeps it out of both.
  const auto is_directional = [](const PropagationEvaluation& evaluation) {
    return band_index(evaluation.band) >= band_index(AmateurBand::M20) && evaluation.score > 0;
  };
  const auto is_low = [](const PropagationEvaluation& evaluation) {
    return band_index(evaluation.band) < band_index(AmateurBand::M20) && evaluation.score > 0;
  };
  // Makes sure there are more candidates than places, 12 for 10 rows and 6 for 4. Without this
  // surplus the comparisons below could pass even if the tables did not cut off their lists.
  ASSERT_EQ(expected_pairs(ranked, is_directional, 99).size(), 12U);
  ASSERT_EQ(expected_pairs(ranked, is_low, 99).size(), 6U);

  const QTreeWidget& main = *window.app->main_table();
  const QTreeWidget& low = *window.app->low_table();
  EXPECT_EQ(band_and_region(main), expected_pairs(ranked, is_directional, 10));
  EXPECT_EQ(band_and_region(low), expected_pairs(ranked, is_low, 4));
  // 40 m and 80 m mix in ranking order.
  EXPECT_THAT(band_and_region(low),
              ElementsAre(StartsWith("80 m"), StartsWith("80 m"), StartsWith("80 m"), StartsWith("40 m")));

  // Every row carries the eight cells, the colours of its score's tag and the fixed row height.
  for (const QTreeWidget* table : {&main, &low}) {
    for (int index = 0; index < table->topLevelItemCount(); ++index) {
      const QTreeWidgetItem& row = *table->topLevelItem(index);
      const auto evaluation = window.app->evaluation_of(table, &row);
      // An assertion that ends the test, since the optional is dereferenced right below.
      ASSERT_TRUE(evaluation.has_value());
      const auto cells = presentation::table_row_values(*evaluation);
      EXPECT_EQ(row_texts(row), std::vector<std::string>(cells.begin(), cells.end()));
      // The tag is chosen from the score alone and must colour the whole row, so the loop checks
      // background and foreground in all eight columns.
      const auto& tag = presentation::row_tag(evaluation->score);
      for (int column = 0; column < 8; ++column) {
        EXPECT_EQ(row.background(column).color().name().toStdString(), tag.background);
        EXPECT_EQ(row.foreground(column).color().name().toStdString(), tag.foreground);
        EXPECT_EQ(row.textAlignment(column), Qt::AlignCenter);
      }
      EXPECT_EQ(table->visualItemRect(&row).height(), TREEVIEW_ROW_HEIGHT);
    }
  }
}

TEST(MainWindowTest, TablesHaveFixedCentredHeadingsOnlyColumnsAndTheirVisibleHeights) {
  // No spots are needed: headings, widths and heights must be right for empty tables too.
  Window window({});
  for (VelmaroTable* table : {window.app->main_table(), window.app->low_table()}) {
    EXPECT_FALSE(table->rootIsDecorated());
    EXPECT_EQ(table->topLevelItemCount(), 0);
    const QHeaderView& header = *table->header();
    int total = 0;
    for (int column = 0; column < table->columnCount(); ++column) {
      const auto& expected = presentation::TABLE_COLUMNS[static_cast<std::size_t>(column)];
      EXPECT_EQ(table->headerItem()->text(column).toStdString(), expected.heading);
      EXPECT_EQ(header.sectionSize(column), expected.width_px);
      EXPECT_EQ(header.sectionResizeMode(column), QHeaderView::Fixed);
      total += header.sectionSize(column);
    }
    // The sum of the fixed widths. Together with the switched-off stretching of the last section
    // it means that clicks further right than 743 pixels hit no column, which the test for the
    // Return key makes use of.
    EXPECT_EQ(total, 743);
    EXPECT_FALSE(header.stretchLastSection());
  }
  const int heading_height = window.app->low_table()->header()->height();
  // The low table is exactly two rows high although it may hold four, so its lower rows are
  // reached by scrolling. The main table has room for its full ten rows.
  EXPECT_EQ(window.app->low_table()->height(), heading_height + 2 * TREEVIEW_ROW_HEIGHT);
  EXPECT_GE(window.app->main_table()->height(), heading_height + 10 * TREEVIEW_ROW_HEIGHT);
  EXPECT_GE(window.app->low_table()->parentWidget()->height(), LOW_TABLE_SECTION_MINIMUM_HEIGHT);
  EXPECT_EQ(window.app->size(), QSize(900, 840));
  EXPECT_EQ(window.app->minimumSize(), QSize(860, 740));
  EXPECT_EQ(window.app->windowTitle().toStdString(), "Velmaro");
}

TEST(MainWindowTest, StylesGiveTheNamedColoursAndFonts) {
  Window window(pair_spots(AmateurBand::M20, "tokyo", 5));
  // One styled widget with its expected colours and font. The name goes into the failure trace,
  // because the shared checks in the loop would not tell which widget failed.
  struct Case {
    const char* name;
    const QWidget* widget;
    const char* foreground;
    const char* background;
    int point_size;
    bool bold;
  };
  const std::vector<Case> cases{
      {"best band", window.app->best_band(), "#ffffff", "#163d52", 30, true},
      {"best region", window.app->best_region(), "#8fd8ff", "#163d52", 18, true},
      {"best details", window.app->best_details(), "#ffffff", "#163d52", 15, false},
      {"data state", window.app->data_status(), "#ffd080", "#111820", 9, false},
      {"source and logging", window.app->source_status(), "#8ea0af", "#111820", 9, false},
      {"copyright", window.app->copyright(), "#5f7180", "#111820", 8, false},
      {"header source", window.app->header_source(), "#9fb0bf", "#111820", 10, false},
      {"main table", window.app->main_table(), "#eaf1f6", "#18242f", 11, false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const QWidget& widget = *test_case.widget;
    // Qt paints item views with the Text and Base palette roles but labels with WindowText and
    // Window, so the roles to compare depend on the kind of widget.
    const bool is_table = qobject_cast<const QTreeWidget*>(&widget) != nullptr;
    const QPalette& palette = widget.palette();
    EXPECT_EQ(palette.color(is_table ? QPalette::Text : QPalette::WindowText).name().toStdString(),
              test_case.foreground);
    EXPECT_EQ(palette.color(is_table ? QPalette::Base : QPalette::Window).name().toStdString(), test_case.background);
    EXPECT_EQ(widget.font().pointSize(), test_case.point_size);
    EXPECT_EQ(widget.font().bold(), test_case.bold);
    EXPECT_EQ(widget.font().family(), ui_font_family());
  }
  EXPECT_EQ(window.app->main_table()->palette().color(QPalette::Highlight).name().toStdString(), "#245e7d");
  // The menu bar and its menus speak in the window's font, not the system's menu font (a serif
  // stand-in under wine).
  std::vector<const QWidget*> menus{window.app->menu_bar()};
  for (const QMenu* menu : window.app->menu_bar()->findChildren<QMenu*>()) {
    menus.push_back(menu);
  }
  for (const QWidget* menu : menus) {
    // Menus that have not been shown yet may not have received their final font; polishing them by
    // hand makes the font checks independent of whether a menu was opened.
    menu->ensurePolished();
    EXPECT_EQ(menu->font().family(), ui_font_family()) << menu->metaObject()->className();
    EXPECT_EQ(menu->font().pointSize(), 9) << menu->metaObject()->className();
  }
  const QHeaderView& heading = *window.app->main_table()->header();
  EXPECT_EQ(heading.font().pointSize(), 10);
  EXPECT_TRUE(heading.font().bold());
  EXPECT_EQ(window.app->copyright()->text().toStdString(), COPYRIGHT_TEXT);
  EXPECT_EQ(window.app->header_source()->text().toStdString(), "Station: Berlin, Germany • Source: Simulation");
}

TEST(MainWindowTest, BestPanelShowsTheTopDirectionalRowAndWarnsWhenDataMayBeOutdated) {
  // One provider state and the panel it should produce. The band text also selects the checks made
  // below: empty while waiting for spots, a dash when there is no recommendation, otherwise a real
  // band.
  struct Case {
    const char* name;
    SpotList spots;
    std::optional<std::string> connection;
    std::string band;
    std::string region;
    bool outdated;
  };
  // The 40 m pair has twice as many DX stations as the 15 m pair, 12 against 6, and still must not
  // reach the panel, which takes its recommendation from the directional bands.
  SpotList directional = pair_spots(AmateurBand::M15, "tokyo", 6);
  append(directional, pair_spots(AmateurBand::M40, "new_york", 12));
  const std::vector<Case> cases{
      {"current", directional, std::nullopt, "15 m", "Tokyo (JA)", false},
      {"connection lost, spots still in the buffer", directional, "disconnected", "15 m", "Tokyo (JA)", true},
      {"reconnecting", directional, "connecting", "15 m", "Tokyo (JA)", true},
      {"only low bands", pair_spots(AmateurBand::M40, "new_york", 12), std::nullopt, "–", "No current recommendation",
       false},
      // Before the first usable spot: no bare dash, the panel and both tables wait.
      {"nothing yet", {}, std::nullopt, "", "Waiting for the first spots\u2026", false},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // A fresh window for each case, since the spots and connection state have to be set before the
    // first refresh.
    Window window(test_case.spots, test_case.connection);
    EXPECT_EQ(window.app->best_band()->text().toStdString(), test_case.band);
    EXPECT_EQ(window.app->best_region()->text().toStdString(), test_case.region);
    const std::string details = window.app->best_details()->text().toStdString();
    // With no spots at all the details stay empty and both tables show the waiting text. There is
    // no row to read, so the case ends here.
    if (test_case.band.empty()) {
      EXPECT_EQ(details, "");
      EXPECT_EQ(window.app->main_table()->placeholder().toStdString(), "Waiting for the first spots\u2026");
      EXPECT_EQ(window.app->low_table()->placeholder().toStdString(), "Waiting for the first spots\u2026");
      continue;
    }
    // Low-band spots exist, so the app is no longer waiting, but the main table is empty and
    // explains that nothing in it scores. Continuing here also avoids asking for a first row that
    // does not exist.
    if (test_case.band == "–") {
      EXPECT_EQ(details, "Waiting for usable observations");
      EXPECT_EQ(window.app->main_table()->placeholder().toStdString(),
                "No band and region with a score or return score above 0");
      continue;
    }
    // The details repeat the third cell of the main table's first row, which ties the panel to the
    // row it claims to describe.
    EXPECT_THAT(details, StartsWith(window.app->main_table()->topLevelItem(0)->text(2).toStdString() + " • Score "));
    if (test_case.outdated) {
      // The warning sits on a line of its own at the very end, after the normal details, so a lost
      // connection does not hide the recommendation.
      EXPECT_THAT(details, EndsWith("\nData may be outdated"));
    } else {
      EXPECT_THAT(details, Not(HasSubstr("Data may be outdated")));
    }
  }
}

TEST(MainWindowTest, StatusLinesShowDataStateSourceAndLogging) {
  Window window(pair_spots(AmateurBand::M20, "tokyo", 3));
  const std::string data_line = window.app->data_status()->text().toStdString();
  EXPECT_THAT(data_line, StartsWith("Simulation • Current observations available • Last usable: "));
  EXPECT_THAT(data_line, EndsWith(" • Window: 10 min"));
  // Compares the whole line with the presentation function for the same data state, while the two
  // checks above pin down the fixed wording at both ends.
  EXPECT_EQ(data_line, presentation::data_state_text(window.fixture.service->data_state(), true));
  EXPECT_EQ(window.app->source_status()->text().toStdString(), "Logging: off  •  Simulation: ready");

  // A second window with its own provider, alive beside the first, shows the text for a feed that
  // has delivered no usable spot.
  Window empty({});
  EXPECT_THAT(empty.app->data_status()->text().toStdString(),
              StartsWith("Simulation • Collecting data; no current spots yet • Last usable: none yet"));
}

TEST(MainWindowTest, LongStatusLinesWrapAt820PixelsAndNeverWidenTheWindow) {
  Window window(pair_spots(AmateurBand::M20, "tokyo", 3));
  // Thirty numbered parts of 21 or 22 characters make about 650 characters, far too long for one
  // line. The number in the last part shows later that the end of the text was kept.
  std::string long_status;
  for (int part = 0; part < 30; ++part) {
    long_status += "Fehler beim Lesen " + std::to_string(part) + ", ";
  }
  // The provider's status is read during a refresh, so the new text reaches the label only after
  // refresh_data(), and its new height only after the events have run.
  window.fixture.provider->status_text = long_status;
  window.app->refresh_data();
  QApplication::processEvents();
  const QLabel& line = *window.app->source_status();
  EXPECT_THAT(line.text().toStdString(), HasSubstr("Fehler beim Lesen 29"));
  // One pixel of tolerance over the 820 pixel limit. The height check that follows proves that the
  // text was wrapped and not merely cut off at that width.
  EXPECT_LE(line.width(), 821);
  EXPECT_GT(line.height(), 3 * line.fontMetrics().height());
  // The minimum width asked for by the contents stays within the window's 860 pixel minimum;
  // otherwise the long text would force the window wider.
  EXPECT_LE(window.app->minimumSizeHint().width(), 860);
  EXPECT_EQ(window.app->size(), QSize(900, 840));
  // The copyright stays beside it, inside the footer.
  const QRect copyright = window.app->copyright()->geometry();
  EXPECT_LE(line.geometry().right(), copyright.left());
  EXPECT_LE(copyright.right(), window.app->copyright()->parentWidget()->width());
}

// Windows names zones in words ("W. Europe Daylight Time"): the data-state line keeps the time and
// its zone together, on one line when they fit beside the other parts and never split across two.
TEST(MainWindowTest, DataStateLineWithALongZoneNameBreaksOnlyBetweenItsParts) {
  Window window(pair_spots(AmateurBand::M20, "tokyo", 3));
  // The accessor returns a more general label type, and set_text_in_parts() needs the derived
  // class. The cast is not checked at run time, so it holds only while the data-state line is
  // created as a WrappingLabel.
  auto& line = static_cast<WrappingLabel&>(*window.app->data_status());
  const QString separator = QStringLiteral(" \u2022 ");
  const QString last_usable = QStringLiteral("Last usable: 2026-12-18 09:44:54 Central European Daylight Time");
  struct Case {
    QString text;
    int lines;
  };
  // The number of lines depends on the length of the parts and not on how many there are: four
  // short parts fit on one line, while three parts with a long first one need two.
  const std::array<Case, 3> cases{{
      {QStringList{"Simulation", "Current observations available", last_usable, "Window: 10 min"}.join(separator), 1},
      {QStringList{"No current usable observations; previous data is outdated", last_usable, "Window: 10 min"}.join(
           separator),
       2},
      {QStringList{"Connection interrupted; results may be outdated", last_usable, "Window: 10 min",
                   "The RBN server refused the connection"}
           .join(separator),
       2},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    line.set_text_in_parts(c.text, separator);
    QApplication::processEvents();
    // The label stores its line breaks as newline characters in the text, so splitting gives the
    // lines as they are shown.
    const QStringList shown = line.text().split(QLatin1Char('\n'));
    EXPECT_EQ(shown.size(), c.lines);
    // Joining with the separator must give back the input exactly. This holds only if each break
    // stands in place of one separator and no part was split, dropped or reordered.
    EXPECT_EQ(shown.join(separator), c.text);
    // At least one shown line contains the complete time with its zone name, so a break inside
    // that part fails here.
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                            [&](const QString& shown_line) { return shown_line.contains(last_usable); }));
    // Nothing clipped: the label is as tall as its lines and inside the footer, at most 820 pixels wide.
    EXPECT_GE(line.height(), c.lines * line.fontMetrics().height());
    EXPECT_LE(line.width(), 821);
    EXPECT_LE(line.geometry().right(), line.parentWidget()->width());
    for (const QString& shown_line : shown) {
      // Measures each line in the label's own font: a line wider than the label would be clipped
      // or wrapped a second time.
      EXPECT_LE(line.fontMetrics().horizontalAdvance(shown_line), line.width());
    }
  }
  EXPECT_EQ(window.app->size(), QSize(900, 840));
}

TEST(MainWindowTest, RefreshRunsAtOnceAndKeepsExactlyOneThirtySecondTimer) {
  Window window(pair_spots(AmateurBand::M20, "tokyo", 3));
  // One request and one start right after construction show that the window fills itself at once
  // and does not wait 30 seconds for the first timer.
  EXPECT_EQ(window.fixture.provider->requests, 1);
  EXPECT_EQ(window.fixture.provider->starts, 1);
  EXPECT_TRUE(window.app->refresh_pending());
  EXPECT_EQ(window.app->refresh_interval_ms(), 30'000);
  window.app->refresh_data();
  window.app->refresh_data();
  // Each manual refresh adds exactly one request, 1 + 2 = 3, and leaves a timer pending, so
  // refreshing by hand does not stop the automatic cycle.
  EXPECT_EQ(window.fixture.provider->requests, 3);
  EXPECT_TRUE(window.app->refresh_pending());
}

// Serves no spots and notes the time of every refresh that asks for them.
class RecordingProvider final : public SpotProvider {
 public:
  // The times as passed in by the caller, thus on the speeded-up clock and not in real time, in
  // the order of the calls.
  std::vector<Instant> refreshes;

  [[nodiscard]] std::string name() const override { return "Simulation"; }
  void start() override {}
  void stop() override {}
  [[nodiscard]] SpotList get_spots(const Instant& now) override {
    refreshes.push_back(now);
    return {};
  }
  [[nodiscard]] std::string status() const override { return "bereit"; }
};

TEST(MainWindowTest, RefreshesNeverComeEarlySoTheSnapshotLoggerWritesEverySecondOne) {
  // The real event loop and the real snapshot logger, with time 60 times faster: refreshes 500 ms
  // apart stand for 30 s, and the logger keeps its minute. A timer that fires early makes two
  // refreshes fall short of the minute and the snapshot of the second one is skipped.
  static constexpr int SPEED_UP = 60;
  (void)test::application();
  const test::TemporaryDirectory folder;
  auto provider = std::make_shared<RecordingProvider>();
  auto logger = std::make_shared<SnapshotCsvLogger>(folder.path() / "snapshots", SNAPSHOT_LOG_INTERVAL_SECONDS, true);
  auto service = std::make_shared<PropagationService>(provider, logger);
  // Taken before the app is created, so the first refresh falls at or just after WINDOW_NOW. The
  // steady clock is used because a correction of the system time must not look like an early or
  // late refresh.
  const auto started = std::chrono::steady_clock::now();
  const Clock fast_clock = [started] {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    // Scales the real time that has passed: 500 ms are 500,000 microseconds, times 60 gives 30
    // seconds after WINDOW_NOW.
    return WINDOW_NOW + elapsed * SPEED_UP;
  };
  VelmaroApp app(service, std::nullopt, "", fast_clock, QString::fromStdString((folder.path() / "alerts.ini").string()),
                 DEFAULT_REFRESH_INTERVAL / SPEED_UP);
  EXPECT_EQ(app.refresh_interval_ms(), 500);
  constexpr std::size_t REFRESHES = 14;
  // The first refresh comes at once and thirteen intervals of 500 ms follow, about 6.5 seconds in
  // total. The limit of 120 seconds leaves room for a heavily loaded machine, and waiting this way
  // keeps the event loop and its timers running.
  ASSERT_TRUE(QTest::qWaitFor([&] { return provider->refreshes.size() >= REFRESHES; }, 120'000));
  app.close_window();  // also ends the logger's writer after the queued snapshots

  std::set<std::string> snapshot_times;
  // The file name is derived from WINDOW_NOW alone, so the whole run of about six and a half
  // scaled minutes is expected in this one file. It is read after close_window(), when the queued
  // snapshots have been written.
  const std::string file = test::read_file(folder.path() / "snapshots" / snapshot_file_name(WINDOW_NOW));
  std::istringstream lines(file);
  std::string line;
  std::getline(lines, line);  // header
  while (std::getline(lines, line)) {
    // The first field of a row is the snapshot's time. The set merges rows of the same snapshot,
    // so its size counts snapshots and not rows.
    snapshot_times.insert(line.substr(0, line.find(';')));
  }
  const std::vector<Instant>& refreshes = provider->refreshes;
  std::vector<bool> written;
  for (const Instant& refresh : refreshes) {
    // Matches refreshes and snapshots by their formatted time, which must have the same form as in
    // the file.
    written.push_back(snapshot_times.count(format_iso_utc(refresh)) == 1);
  }
  // Equal counts mean that no snapshot in the file has a time that was not also the time of a
  // refresh.
  EXPECT_EQ(snapshot_times.size(), static_cast<std::size_t>(std::count(written.begin(), written.end(), true)));
  EXPECT_TRUE(written.front());
  for (std::size_t index = 1; index < refreshes.size(); ++index) {
    // Late is fine (a busy machine); early never.
    EXPECT_GE(refreshes[index] - refreshes[index - 1], std::chrono::seconds{30}) << "refresh " << index;
    // With refreshes at 0, 30 and 60 seconds the logger writes the first, skips the second and
    // writes the third. Had the third come at 59.9 seconds, it would be skipped as well, leaving
    // two neighbours without a snapshot.
    EXPECT_TRUE(written[index] || written[index - 1]) << "no snapshot at refreshes " << index - 1 << " and " << index;
  }
}

TEST(MainWindowTest, DetailWindowIsOneAtATimeAndFollowsItsPairThroughRefreshes) {
  // Tokyo leads the main table with 8 DX stations before Sydney with 3, and the 80 m pair goes to
  // the low table, so the rows clicked below are known.
  SpotList spots = pair_spots(AmateurBand::M20, "tokyo", 8);
  append(spots, pair_spots(AmateurBand::M15, "sydney", 3));
  append(spots, pair_spots(AmateurBand::M80, "new_york", 4));
  Window window(spots);
  VelmaroApp& app = *window.app;
  QTreeWidget& main = *app.main_table();
  ASSERT_EQ(main.topLevelItemCount(), 2);
  ASSERT_EQ(main.topLevelItem(0)->text(1).toStdString(), "Tokyo (JA)");

  click_row(main, 0);
  ASSERT_NE(app.detail_window(), nullptr);
  EXPECT_EQ(app.detail_window()->windowTitle().toStdString(), "20 m \u2022 Tokyo (JA) \u2014 details");
  EXPECT_FALSE(app.detail_window()->isModal());
  EXPECT_EQ(app.detail_window()->parentWidget(), &app);
  const std::string tokyo_text = app.detail_label()->text().toStdString();
  EXPECT_THAT(tokyo_text, StartsWith("20 m • Tokyo (JA)\nDirection: "));
  // The label must hold exactly the details of the clicked row's evaluation, combined with the
  // service's current data state.
  EXPECT_EQ(tokyo_text, presentation::evaluation_details(*app.evaluation_of(&main, main.topLevelItem(0)),
                                                         window.fixture.service->data_state()));

  // A second row replaces the first window; the low table opens the same way.
  click_row(main, 1);
  EXPECT_EQ(test::dialogs_named(app, "velmaroDetailWindow").size(), 1U);
  EXPECT_THAT(app.detail_label()->text().toStdString(), StartsWith("15 m • Sydney (VK2)"));
  click_row(*app.low_table(), 0);
  EXPECT_EQ(test::dialogs_named(app, "velmaroDetailWindow").size(), 1U);
  EXPECT_THAT(app.detail_label()->text().toStdString(), StartsWith("80 m • New York (W2)"));

  // Back to Tokyo; then Tokyo's spots vanish: the pair leaves the table, the window stays and follows.
  click_row(main, 0);
  // The address is kept to tell an updated window from a replaced one: after the refresh the app
  // must still return this same dialog.
  const QDialog* tokyo_window = app.detail_window();
  // Replacing the list removes Tokyo's spots entirely, so the pair the window follows no longer
  // has a row that it could be looked up from.
  window.fixture.provider->spots = pair_spots(AmateurBand::M15, "sydney", 3);
  app.refresh_data();
  EXPECT_EQ(band_and_region(main), std::vector<std::string>{"15 m Sydney (VK2)"});
  ASSERT_EQ(app.detail_window(), tokyo_window);
  const std::string followed = app.detail_label()->text().toStdString();
  EXPECT_THAT(followed, StartsWith("20 m • Tokyo (JA)\n"));
  // Nothing heard either way: no recommendation is explained.
  EXPECT_THAT(followed, HasSubstr("\n\nNo observations for this band and region in the last 10 minutes"));
  EXPECT_THAT(followed, Not(HasSubstr("Score 0/100")));
  // Guards against a window that stays open but keeps its old text.
  EXPECT_NE(followed, tokyo_text);
  EXPECT_THAT(followed, Not(HasSubstr("Simulation •")));

  // Its Close button closes it; later refreshes open nothing again.
  auto* close_button = app.detail_window()->findChild<QPushButton*>();
  ASSERT_NE(close_button, nullptr);
  EXPECT_EQ(close_button->text().toStdString(), "Close");
  QTest::mouseClick(close_button, Qt::LeftButton);
  // Closing leaves the deletion to the event loop, so it is flushed here before the app is asked
  // whether it still has a detail window.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(app.detail_window(), nullptr);
  app.refresh_data();
  EXPECT_TRUE(test::dialogs_named(app, "velmaroDetailWindow").empty());
}

TEST(MainWindowTest, ReturnOpensTheSelectedRowWhileHeadingsAndEmptySpaceOpenNothing) {
  SpotList spots = pair_spots(AmateurBand::M20, "tokyo", 8);
  append(spots, pair_spots(AmateurBand::M15, "sydney", 3));
  Window window(spots);
  VelmaroApp& app = *window.app;
  QTreeWidget& main = *app.main_table();

  // Headings, the space below the last row and Return without a selection open nothing.
  QTest::mouseClick(main.header()->viewport(), Qt::LeftButton, {}, QPoint(100, main.header()->height() / 2));
  // Five pixels above the lower edge is empty space: two rows are filled and the table is at least
  // ten rows high.
  QTest::mouseClick(main.viewport(), Qt::LeftButton, {}, QPoint(100, main.viewport()->height() - 5));
  // Return acts on the selected row, so a selection left from earlier would open a window and
  // spoil the check.
  main.clearSelection();
  QTest::keyClick(&main, Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(app.detail_window(), nullptr);

  // Return on the selected row, and a click right of the last column at a row's height.
  main.setCurrentItem(main.topLevelItem(1));
  QTest::keyClick(&main, Qt::Key_Return);
  ASSERT_NE(app.detail_window(), nullptr);
  EXPECT_THAT(app.detail_label()->text().toStdString(), StartsWith("15 m • Sydney (VK2)"));
  // The columns end at 743 pixels, so x = 800 lies right of them, while y comes from the first
  // row. The whole width of a row therefore reacts, and the Sydney window is replaced by Tokyo's.
  QTest::mouseClick(main.viewport(), Qt::LeftButton, {}, QPoint(800, row_centre(main, 0).y()));
  EXPECT_THAT(app.detail_label()->text().toStdString(), StartsWith("20 m • Tokyo (JA)"));
  EXPECT_EQ(test::dialogs_named(app, "velmaroDetailWindow").size(), 1U);
}

// Records what QDesktopServices is asked to open.
class UrlRecorder : public QObject {
  Q_OBJECT

 public:
  std::vector<QUrl> urls;

 public slots:
  // Called by name through Qt's meta-object system, so it must remain a slot named "open" taking a
  // QUrl, and the class needs Q_OBJECT. As the class is defined in a source file, its generated
  // code is included at the end.
  void open(const QUrl& url) { urls.push_back(url); }
};

TEST(MainWindowTest, MenuBarReadsToolsHelpThenExitAndAboutOpensOwnedDialogsWithTheWebsiteLink) {
  Window window({});
  VelmaroApp& app = *window.app;
  std::vector<std::string> bar;
  for (const QAction* action : app.menu_bar()->actions()) {
    bar.push_back(action->text().toStdString());
  }
  EXPECT_THAT(bar, ElementsAre("Tools", "Help", "Exit"));
  std::vector<std::string> help;
  for (const QAction* action : app.help_menu()->actions()) {
    help.push_back(action->text().toStdString());
  }
  EXPECT_THAT(help, ElementsAre("About", "Check for updates"));
  QAction* about = app.help_menu()->actions().first();

  // Triggered twice on purpose: unlike the detail window, About is not limited to one, and the
  // second call must open another dialog beside the first.
  about->trigger();
  about->trigger();
  QApplication::processEvents();
  const auto dialogs = test::dialogs_named(app, "velmaroAboutDialog");
  ASSERT_EQ(dialogs.size(), 2U);
  QDialog& dialog = *dialogs.front();
  EXPECT_EQ(dialog.windowTitle().toStdString(), "About Velmaro");
  EXPECT_FALSE(dialog.isModal());
  EXPECT_TRUE(dialog.isVisible());
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  std::vector<std::string> texts;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    texts.push_back(label->text().toStdString());
  }
  const auto lines = presentation::about_lines();
  // The labels are listed in the order in which they are found under the dialog, so this checks
  // both the wording and the sequence of the lines.
  EXPECT_EQ(texts, std::vector<std::string>(lines.begin(), lines.end()));
  EXPECT_EQ(lines[1], "Version " + std::string(PROGRAM_VERSION));

  auto* link = dialog.findChild<PressableLabel*>("websiteLink");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->text().toStdString(), WEBSITE_HOST);
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(link->font().underline());
  EXPECT_EQ(link->palette().color(QPalette::WindowText).name().toStdString(), "#78c9f2");
  UrlRecorder recorder;
  // Redirects https addresses to the recorder for this one click, so that no browser starts during
  // the test. The handler is registered for the whole process and must be removed again before the
  // local recorder goes away.
  QDesktopServices::setUrlHandler("https", &recorder, "open");
  QTest::mouseClick(link, Qt::LeftButton);
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(recorder.urls, std::vector<QUrl>{QUrl(QString::fromUtf8(WEBSITE_URL.data()))});
  // Without any browser the press changes nothing else.
  QTest::mouseClick(link, Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible());
}

TEST(MainWindowTest, ExitAndTheCloseControlStopTheServiceAndCloseOwnedWindows) {
  // Both ways out must have the same effect, so the same checks run for the menu entry and for
  // closing the window directly.
  for (const bool use_exit : {true, false}) {
    SCOPED_TRACE(use_exit ? "Exit" : "close control");
    Window window(pair_spots(AmateurBand::M20, "tokyo", 3));
    VelmaroApp& app = *window.app;
    click_row(*app.main_table(), 0);
    // Opens an About dialog next to the detail window, so that both kinds of owned window are
    // there to be closed.
    app.help_menu()->actions().first()->trigger();
    ASSERT_NE(app.detail_window(), nullptr);
    if (use_exit) {
      // Exit is the last entry of the menu bar and acts directly as an action, without a menu
      // below it.
      app.menu_bar()->actions().last()->trigger();
    } else {
      app.close();
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Exactly one stop, although closing might reach the shutdown by more than one path. It is
    // checked while the app object still exists, so the stop comes from closing and not from the
    // destructor.
    EXPECT_EQ(window.fixture.provider->stops, 1);
    EXPECT_FALSE(app.isVisible());
    EXPECT_FALSE(app.refresh_pending());
    EXPECT_EQ(app.detail_window(), nullptr);
    EXPECT_TRUE(test::dialogs_named(app, "velmaroAboutDialog").empty());
  }
}

TEST(MainWindowTest, ClosingEndsTheLiveFeedConnectionWithinItsBounds) {
  (void)test::application();
  test::RbnTestServer server;
  const StationLocation& station = default_station_location();
  RbnLiveProviderOptions options;
  options.host = "127.0.0.1";
  // The port is taken from the running test server, so the server must be created before the
  // options are filled in.
  options.port = server.port();
  options.login_callsign = "DL1ABC";
  options.station = station;
  // The start-up copies only: the test never leaves the loopback.
  const auto refuse = []() -> std::string { throw std::runtime_error("no downloads in tests"); };
  options.callsign_resolver = std::make_shared<CtyCallsignResolver>(nullptr, refuse);
  options.node_resolver = std::make_shared<RbnNodeResolver>(nullptr, refuse, station.point());
  auto provider = std::make_shared<RbnLiveProvider>(std::move(options));
  // The logger is switched off by its last argument, which is also why the status line below
  // starts with "Logging: off".
  auto service = std::make_shared<PropagationService>(
      provider, std::make_shared<SnapshotCsvLogger>("unused", 60, false), station, "DL1ABC");

  VelmaroApp app(service, station, "DL1ABC");
  // Waits until the client has logged in; closing earlier would test an attempt to connect and not
  // a live connection.
  ASSERT_TRUE(server.wait_for_logins(1, std::chrono::seconds{10}));
  app.refresh_data();
  // The first 20 characters are compared because the rest depends on the connection. QString
  // counts the bullet as one character, so the cut falls right after "RBN".
  EXPECT_EQ(app.source_status()->text().left(20).toStdString(), "Logging: off  •  RBN");
  EXPECT_THAT(app.data_status()->text().toStdString(), Not(StartsWith("Simulation")));

  app.close();
  // Read directly after close() without waiting or running events, so the shutdown has to be
  // complete when close() returns.
  EXPECT_EQ(provider->connection_state(), "disconnected");
  EXPECT_THAT(provider->status(), StartsWith("beendet"));
  // The server's view of the same event: the socket must really be closed within five seconds, not
  // just be reported as disconnected by the provider.
  EXPECT_TRUE(server.wait_for_client_close(std::chrono::seconds{5}));
  EXPECT_FALSE(app.refresh_pending());
}

TEST(MainWindowTest, AFeedThatCannotConnectSaysWhyInTheWindowsLanguage) {
  (void)test::application();
  const StationLocation& station = default_station_location();
  // One unreachable target and the English reason the window should give for it. The name in the
  // second case ends in .invalid, a reserved domain that does not resolve.
  struct Case {
    const char* host;
    int port;
    const char* reason;
  };
  // Port 1 of the loopback: privileged, so nothing of the tests listens there, and refused at once.
  for (const Case& c : {Case{"127.0.0.1", 1, "connection refused"},
                        Case{"nonexistent.invalid", 7000, "host not found: nonexistent.invalid"}}) {
    SCOPED_TRACE(c.host);
    RbnLiveProviderOptions options;
    options.host = c.host;
    options.port = c.port;
    options.login_callsign = "DL1ABC";
    options.station = station;
    const auto refuse = []() -> std::string { throw std::runtime_error("no downloads in tests"); };
    options.callsign_resolver = std::make_shared<CtyCallsignResolver>(nullptr, refuse);
    options.node_resolver = std::make_shared<RbnNodeResolver>(nullptr, refuse, station.point());
    auto provider = std::make_shared<RbnLiveProvider>(std::move(options));
    auto service = std::make_shared<PropagationService>(
        provider, std::make_shared<SnapshotCsvLogger>("unused", 60, false), station, "DL1ABC");
    VelmaroApp app(service, station, "DL1ABC");
    // Looking up a name can take long on some systems, hence the generous limit. The loop normally
    // ends as soon as the provider reports a problem, and qWait() keeps Qt's events running
    // between the polls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while (!provider->connection_problem() && std::chrono::steady_clock::now() < deadline) {
      QTest::qWait(20);
    }
    ASSERT_TRUE(provider->connection_problem().has_value());
    // The status lines are rebuilt during a refresh, so the problem found meanwhile is shown only
    // after this call.
    app.refresh_data();
    // The reason is the last part of the data-state line. The tool tips of both status lines carry
    // it too, on a line of its own after "Connection: ".
    EXPECT_THAT(app.data_status()->text().toStdString(), EndsWith(std::string(" \u2022 ") + c.reason));
    EXPECT_THAT(app.data_status()->toolTip().toStdString(), HasSubstr(std::string("\nConnection: ") + c.reason));
    EXPECT_THAT(app.source_status()->toolTip().toStdString(), HasSubstr(std::string("\nConnection: ") + c.reason));
    app.close();
  }
}

TEST(MainWindowTest, WorldMapBadgeIsTheBundledMapSubsampledIntoItsBox) {
  Window window({});
  // The path is passed on as UTF-16, so a folder name with characters outside the local code page
  // still works on Windows.
  const QImage map(QString::fromStdU16String(world_map_image_path().u16string()));
  ASSERT_FALSE(map.isNull()) << "the bundled world map";
  const QLabel* badge = window.app->station_badge();
  ASSERT_NE(badge, nullptr);
  // Uses the same factor function as the presentation layer and repeats the reduction, so the
  // expected size follows the image if the map is replaced. The limits of 200 by 140 pixels below
  // are fixed.
  const int factor = presentation::station_badge_subsample_factor(map.width(), map.height());
  EXPECT_EQ(badge->pixmap().size(), subsample_image(map, factor).size());
  EXPECT_LE(badge->pixmap().width(), 200);
  EXPECT_LE(badge->pixmap().height(), 140);
}

TEST(SubsampleImageTest, KeepsEveryFactorthPixelWithoutFiltering) {
  (void)test::application();
  QImage image(400, 100, QImage::Format_ARGB32);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The colour encodes the position: red is x modulo 256, green is y, and blue tells the two
      // halves of x apart. At x = 300 red is 44 and blue 100, while at x = 44 blue is 0, so a
      // wrongly chosen or blended pixel stands out.
      image.setPixel(x, y, qRgb(x % 256, y, (x / 256) * 100));
    }
  }
  const QImage halved = subsample_image(image, 2);
  ASSERT_EQ(halved.size(), QSize(200, 50));
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {1, 1}, {127, 10}, {199, 49}}) {
    // Pixel (199, 49) must equal (398, 98) of the source, which has red 142, green 98 and blue
    // 100. Averaging with neighbours would give other values.
    EXPECT_EQ(halved.pixel(x, y), image.pixel(2 * x, 2 * y));
  }
  // Sizes that do not divide evenly are rounded up, because pixel 0 is kept as well: 400 / 3 gives
  // 134 columns, the last from x = 399, and 100 / 3 gives 34 rows.
  EXPECT_EQ(subsample_image(image, 3).size(), QSize(134, 34));
  // The pixels are left uninitialised, which does no harm as just the size is compared. A factor
  // of 1 must leave it unchanged.
  const QImage small(100, 50, QImage::Format_ARGB32);
  EXPECT_EQ(subsample_image(small, 1).size(), QSize(100, 50));
}

}  // namespace
}  // namespace velmaro::ui

#include "main_window_test.moc"
