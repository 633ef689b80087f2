// What the program remembers between runs, and how its windows fit a small screen: the last
// station, window places clamped onto the screens there are, snapshot logging switched from the
// Tools menu, the selected row kept across refreshes.

#include "ui/remembered_settings.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QMenu>
#include <QSettings>
#include <QTest>

#include "core/station_locations.hpp"
#include "geo/maidenhead.hpp"
#include "support/test_support.hpp"
#include "ui/map_window.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using test::append;
using test::pair_spots;
using test::WINDOW_NOW;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Only builds the path; the file appears once QSettings writes to it. The folder must outlive each
// user of the path.
QString settings_file_in(const test::TemporaryDirectory& folder) {
  return QString::fromStdString((folder.path() / "velmaro.ini").string());
}

// QRect counts its last pixel as inside, so right() is 1365 and bottom() is 727.
const QRect LAPTOP{0, 0, 1366, 728};  // 1366 x 768 less a 40-pixel panel

// A shown main window on its own settings file, with a snapshot logger that starts switched off
// and writes to logs/berlin beside that file. Two of these built one after the other on the same
// file act as two runs of the program.
struct Window {
  test::ServiceFixture fixture;
  std::unique_ptr<VelmaroApp> app;

  // Without screens the window stays where it opened; with them it is fitted onto the given areas
  // instead of the real display's.
  Window(SpotList spots, const QString& settings_file, std::optional<QList<QRect>> screens = std::nullopt) {
    (void)test::application();
    // The spots have to be in the provider before the window is built on the service that reads
    // from it.
    fixture.provider->spots = std::move(spots);
    fixture.logger = std::make_shared<SnapshotCsvLogger>(
        std::filesystem::path(settings_file.toStdString()).parent_path() / "logs" / "berlin", 60, false);
    // Built again because the service takes its logger at construction; the logger set above would
    // otherwise not be the one in use.
    fixture.service = std::make_shared<PropagationService>(fixture.provider, fixture.logger);
    app = std::make_unique<VelmaroApp>(
        fixture.service, std::nullopt, "", [] { return WINDOW_NOW; }, settings_file);
    app->show();
    if (screens) {
      // The areas must be set before the fit, which works from them.
      app->set_screen_areas(*screens);
      app->fit_onto_screens();
    }
    // Lets the pending show, move and resize events run, so the tests read settled geometry.
    QApplication::processEvents();
  }
  ~Window() {
    // The window goes first, while the service and provider it uses still exist.
    app.reset();
    // Objects given to deleteLater() wait for an event loop, and none runs between tests, so their
    // deletion is carried out here.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  Window(Window&&) = delete;
  Window& operator=(Window&&) = delete;
};

TEST(RememberedSettingsTest, LastStationComesBackAsItWasChosen) {
  const test::TemporaryDirectory folder;
  QSettings settings(settings_file_in(folder), QSettings::IniFormat);
  // A file with nothing stored yet yields no station rather than a default one.
  EXPECT_FALSE(load_last_station(settings).has_value());

  const std::vector<StationLocation> stations{
      station_location_by_id("rome"),
      locator_station("jn58td", "Austria", "Vienna shack"),
      locator_station("JO53", "Fed. Rep. of Germany"),
  };
  // The stations are saved over one another in the same group, so the id left by Rome must not win
  // over the locator stored after it.
  for (const StationLocation& station : stations) {
    save_last_station(settings, station);
    // QSettings objects on the same file in one process see each other's changes at once, so no
    // sync() is needed before this second reader.
    QSettings reread(settings_file_in(folder), QSettings::IniFormat);
    EXPECT_EQ(load_last_station(reread), station) << station.id;
  }
  // The login callsign is never among the stored values.
  EXPECT_THAT(settings.allKeys().join(QLatin1Char(' ')).toStdString(), Not(HasSubstr("callsign")));

  // Values this program cannot use are forgotten rather than failing the start.
  struct Bad {
    const char* key;
    const char* value;
  };
  // A name outside the catalogue, a locator cut off in the middle of a pair, and one that is too
  // short.
  for (const Bad& bad : {Bad{"station/id", "paris"}, Bad{"station/locator", "JO6"}, Bad{"station/locator", "JO"}}) {
    // Removing the group clears its keys, so each bad value is judged alone and not beside the one
    // before it.
    settings.remove(QStringLiteral("station"));
    settings.setValue(QString::fromLatin1(bad.key), QString::fromLatin1(bad.value));
    // A home entity is supplied so that the refusal can only come from the id or the locator.
    settings.setValue(QStringLiteral("station/home_entity"), QStringLiteral("Austria"));
    EXPECT_FALSE(load_last_station(settings).has_value()) << bad.value;
  }
  settings.remove(QStringLiteral("station"));
  settings.setValue(QStringLiteral("station/locator"), QStringLiteral("JO53"));
  EXPECT_FALSE(load_last_station(settings).has_value()) << "a locator without a home entity";
}

TEST(RememberedSettingsTest, RememberedPlacesAreClampedOntoTheScreensThereAre) {
  // The minimum height equals the laptop's 728, so there is no vertical room left and each
  // laptop-only case ends at y = 0.
  const QSize minimum{860, 728};
  struct Case {
    const char* name;
    QRect wanted;
    QList<QRect> screens;
    QRect expected;
  };
  // A size is first brought between the minimum and the screen, then the position is pulled in.
  // For the right edge, height 700 grows to 728 and x drops from 1200 to 1366 - 900 = 466. With
  // two monitors, x 1900 to 2800 and y 100 to 900 lie wholly on the second one, so nothing
  // changes.
  const std::vector<Case> cases{
      {"fits as it is", QRect(100, 0, 900, 728), {LAPTOP}, QRect(100, 0, 900, 728)},
      {"from a taller monitor", QRect(200, 100, 900, 1000), {LAPTOP}, QRect(200, 0, 900, 728)},
      {"off the right edge", QRect(1200, 50, 900, 700), {LAPTOP}, QRect(466, 0, 900, 728)},
      {"on a detached second monitor", QRect(2000, 300, 900, 800), {LAPTOP}, QRect(466, 0, 900, 728)},
      {"above and left of the screen", QRect(-500, -300, 900, 740), {LAPTOP}, QRect(0, 0, 900, 728)},
      {"on the monitor it overlaps most",
       QRect(1900, 100, 900, 800),
       {LAPTOP, QRect(1366, 0, 1920, 1040)},
       QRect(1900, 100, 900, 800)},
      {"smaller than the minimum", QRect(10, 10, 300, 200), {LAPTOP}, QRect(10, 0, 860, 728)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clamp_onto_screens(c.wanted, c.screens, minimum), c.expected) << c.name;
  }
  // With no screens there is nothing to clamp to: the rectangle comes back untouched, and not even
  // the minimum is applied.
  EXPECT_EQ(clamp_onto_screens(QRect(5, 5, 10, 10), {}, minimum), QRect(5, 5, 10, 10));
}

TEST(RememberedSettingsTest, MainAndMapWindowsFitALaptopScreenAndComeBackWhereTheyWere) {
  const test::TemporaryDirectory folder;
  const QString file = settings_file_in(folder);
  QRect map_place;
  {
    Window window(pair_spots(AmateurBand::M20, "new_york", 5), file, QList<QRect>{LAPTOP});
    VelmaroApp& app = *window.app;
    // frameGeometry() includes the title bar and borders, which must be on the screen too;
    // geometry() covers only the area inside them.
    EXPECT_TRUE(LAPTOP.contains(app.frameGeometry()))
        << app.geometry().x() << "," << app.geometry().y() << " " << app.geometry().width() << "x"
        << app.geometry().height() << " min " << app.minimumSizeHint().height();
    EXPECT_EQ(app.frameGeometry().height(), 728);
    EXPECT_EQ(app.width(), 900);
    // A minimum above the screen's height would make Qt refuse the smaller size, and the window
    // could not fit.
    EXPECT_LE(app.minimumSize().height(), LAPTOP.height());
    // The whole window is usable at that height: every part keeps its minimum.
    EXPECT_LE(app.minimumSizeHint().height(), LAPTOP.height());

    MapWindow* map = app.open_map_window();
    QApplication::processEvents();
    EXPECT_TRUE(LAPTOP.contains(map->frameGeometry())) << map->geometry().x() << "," << map->geometry().y() << " "
                                                       << map->geometry().width() << "x" << map->geometry().height();
    EXPECT_EQ(map->minimumSize(), QSize(600, 600));
    map->resize(600, 600);
    map->move(700, 100);
    QApplication::processEvents();
    EXPECT_EQ(map->size(), QSize(600, 600));
    // Read after the events have run, so it is the place the map really took, to be compared with
    // the next start.
    map_place = map->geometry();
    // Set after the fit and just before closing, so it is this place, not the fitted one, that the
    // later starts must find.
    app.setGeometry(40, 20, 880, 760);
    app.close();
  }
  {
    // A later start, now on a larger screen: both windows where they were left.
    Window window({}, file, QList<QRect>{QRect(0, 0, 1920, 1040)});
    // 880 by 760 at (40, 20) lies well inside 1920 by 1040, so the clamp must leave it alone.
    EXPECT_EQ(window.app->geometry(), QRect(40, 20, 880, 760));
    EXPECT_EQ(window.app->open_map_window()->geometry(), map_place);
  }
  {
    // And back on a small screen, clamped onto it.
    Window window({}, file, QList<QRect>{QRect(0, 0, 800, 600)});
    // The stored 880 by 760 exceeds this screen both ways, so moving the window is not enough: it
    // has to shrink as well.
    EXPECT_TRUE(QRect(0, 0, 800, 600).contains(window.app->frameGeometry()));
    EXPECT_TRUE(QRect(0, 0, 800, 600).contains(window.app->open_map_window()->frameGeometry()));
  }
  // A fresh start places the map beside the main window where the screen has room.
  const test::TemporaryDirectory fresh;
  Window window({}, settings_file_in(fresh), QList<QRect>{QRect(0, 0, 1920, 1040)});
  const QRect map = window.app->open_map_window()->geometry();
  // right() is the last column inside the frame, so the map begins no further left than the main
  // window's edge.
  EXPECT_GE(map.left(), window.app->frameGeometry().right());
  EXPECT_LE(map.height(), 1040);
}

TEST(RememberedSettingsTest, ToolsMenuSwitchesSnapshotLoggingAndShowsWhereTheFilesGo) {
  const test::TemporaryDirectory folder;
  const QString file = settings_file_in(folder);
  Window window(pair_spots(AmateurBand::M20, "new_york", 5), file);
  VelmaroApp& app = *window.app;
  std::vector<std::string> tools;
  for (const QAction* action : app.tools_menu()->actions()) {
    if (!action->isSeparator()) {
      // Text and shortcut are joined by a space, so the entries without a shortcut end in a space
      // in the expected list.
      tools.push_back(action->text().toStdString() + " " + action->shortcut().toString().toStdString());
    }
  }
  // ElementsAre also checks the order, so adding or moving a menu entry means changing this list.
  EXPECT_THAT(tools, ElementsAre("Propagation map Ctrl+M", "Manage alerts\u2026 Ctrl+L", "My signal Ctrl+H",
                                 "Local JSON service\u2026 ", "Glance window Ctrl+G",
                                 "Open the glance window at start ", "Log snapshots to CSV files Ctrl+Shift+L",
                                 "Refresh now F5", "Station control\u2026 Ctrl+T", "MQTT\u2026 "));
  EXPECT_THAT(app.source_status()->text().toStdString(), HasSubstr("Logging: off  \u2022  "));

  // trigger() toggles the action as a click does; the logger, the status text and the stored
  // setting must all have followed by the next lines.
  app.snapshot_logging_action()->trigger();
  const std::string folder_text = (folder.path() / "logs" / "berlin").string();
  EXPECT_TRUE(window.fixture.logger->enabled());
  EXPECT_THAT(app.source_status()->text().toStdString(),
              HasSubstr("Logging: active, waiting for first snapshot \u2192 " + folder_text + "  \u2022  "));
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("logging/snapshots").toBool(), true);
  // The next refresh writes the first snapshot there.
  QTest::keyClick(&app, Qt::Key_F5);
  // The snapshot must be written out before the directory is looked for; the wait is limited to 60
  // seconds.
  ASSERT_TRUE(window.fixture.logger->flush(std::chrono::seconds{60}));
  EXPECT_TRUE(std::filesystem::exists(folder.path() / "logs" / "berlin"));

  // Switching from code instead of the menu has to keep the check mark and the stored value in
  // step as well.
  app.set_snapshot_logging(false);
  EXPECT_FALSE(app.snapshot_logging_action()->isChecked());
  EXPECT_THAT(app.source_status()->text().toStdString(), HasSubstr("Logging: off  \u2022  "));
  EXPECT_EQ(QSettings(file, QSettings::IniFormat).value("logging/snapshots").toBool(), false);
}

TEST(RememberedSettingsTest, SelectedRowStaysSelectedByBandAndRegionAcrossRefreshes) {
  const test::TemporaryDirectory folder;
  // Six, four and two spots rank the rows New York, Tokyo, Sydney, which puts Tokyo at index 1.
  SpotList spots = pair_spots(AmateurBand::M20, "new_york", 6);
  append(spots, pair_spots(AmateurBand::M15, "tokyo", 4));
  append(spots, pair_spots(AmateurBand::M10, "sydney", 2));
  Window window(spots, settings_file_in(folder));
  VelmaroApp& app = *window.app;
  VelmaroTable* table = app.main_table();
  ASSERT_EQ(table->topLevelItemCount(), 3);
  table->setFocus();
  table->setCurrentItem(table->topLevelItem(1));
  ASSERT_EQ(table->currentItem()->text(1).toStdString(), "Tokyo (JA)");

  // Sydney climbs above Tokyo: the selection follows Tokyo to its new row.
  append(window.fixture.provider->spots,
         pair_spots(AmateurBand::M10, "sydney", 5, WINDOW_NOW, test::NEAR_BERLIN, "DL0XYZ"));
  app.refresh_data();
  ASSERT_EQ(table->selectedItems().size(), 1);
  EXPECT_EQ(table->selectedItems().first()->text(1).toStdString(), "Tokyo (JA)");
  // The current item must move with the selection, since keyboard navigation starts from it.
  EXPECT_EQ(table->currentItem(), table->selectedItems().first());
  // New York and Sydney now stand above it, so the row went from 1 to 2; a selection kept by row
  // number would be on Sydney.
  EXPECT_EQ(table->indexOfTopLevelItem(table->currentItem()), 2);

  // A pair that leaves the table leaves nothing selected.
  window.fixture.provider->spots = pair_spots(AmateurBand::M20, "new_york", 6);
  app.refresh_data();
  // The selection must not slide to New York, the row that remains.
  EXPECT_TRUE(table->selectedItems().isEmpty());
}

}  // namespace
}  // namespace velmaro::ui
