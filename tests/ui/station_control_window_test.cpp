// Station control in the desktop program: a real offscreen window whose rotator and radio are
// scripted loopback servers, the settings in a file in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "support/hamlib_test_server.hpp"
#include "support/test_support.hpp"
#include "ui/detail_window.hpp"
#include "ui/map_window.hpp"
#include "ui/station_control_center.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using test::HamlibTestServer;
using test::WINDOW_NOW;
using ::testing::HasSubstr;
using Reply = HamlibTestServer::Reply;

// An upper limit, not a delay: qWaitFor runs the event loop and returns as soon as its condition
// holds, so only a failing test waits this long.
constexpr int WAIT_MS = 60'000;

// A shown main window with its settings in a folder of its own. Members are destroyed in reverse
// order, so the folder, declared first, is removed last, after the window that may still write its
// settings there.
struct StationWindow {
  test::TemporaryDirectory folder;
  test::ServiceFixture fixture;
  std::unique_ptr<VelmaroApp> app;

  explicit StationWindow(SpotList spots) {
    (void)test::application();
    fixture.provider->spots = std::move(spots);
    // settings_file() may be called here because folder, a member declared earlier, is already
    // built when the constructor body runs.
    app = std::make_unique<VelmaroApp>(
        fixture.service, std::nullopt, "", [] { return WINDOW_NOW; }, settings_file());
    app->show();
    QApplication::processEvents();
  }
  ~StationWindow() {
    // Destroys the window before the fixture it reads from, then carries out the deletions that
    // deleteLater() left waiting, as no event loop runs after the test.
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  StationWindow(const StationWindow&) = delete;
  StationWindow& operator=(const StationWindow&) = delete;
  StationWindow(StationWindow&&) = delete;
  StationWindow& operator=(StationWindow&&) = delete;

  [[nodiscard]] QString settings_file() const {
    return QString::fromStdString((folder.path() / "velmaro.ini").string());
  }
  [[nodiscard]] QString status() const { return app->station_status()->text(); }
  // Connects the window to the scripted servers on the loopback interface. A port of 0 switches
  // that part off, yet its address is still filled with a usable port, so the settings remain well
  // formed.
  void enable(int rotator_port, int rig_port) const {
    StationControlSettings values;
    values.rotator_enabled = rotator_port > 0;
    values.rotator_address = "127.0.0.1:" + std::to_string(rotator_port > 0 ? rotator_port : 4533);
    values.rig_enabled = rig_port > 0;
    values.rig_address = "127.0.0.1:" + std::to_string(rig_port > 0 ? rig_port : 4532);
    app->station_control().apply_settings(values);
  }
};

// Tokyo open on 15 m, and a CW spot of a Japanese station at 21.0173 MHz a few minutes ago.
SpotList tokyo_open() {
  // Eight pair spots open the path, and the single CW spot after them gives the radio a definite
  // frequency: 21017.3 kHz, which is sent as 21017300 Hz.
  SpotList spots = test::pair_spots(AmateurBand::M15, "tokyo", 8);
  spots.push_back(make_spot(RbnSpot{.timestamp = WINDOW_NOW - std::chrono::minutes{3},
                                    .skimmer = make_skimmer(RbnSkimmer{Text("DL0ABC"), test::NEAR_BERLIN}),
                                    .dx_callsign = Text("JA1CW"),
                                    .dx = make_dx_details({.region_key = Text("tokyo")}),
                                    .snr_db = 12.0,
                                    .frequency_khz = 21017.3,
                                    .speed_wpm = PackedOptional<std::int32_t>(26),
                                    .band = AmateurBand::M15}));
  return spots;
}

// Standing at `azimuth`, range 0..360, accepting every command.
HamlibTestServer::Handler rotator_at(double azimuth) {
  // The azimuth is captured by value, because the handler lives on after this function has
  // returned.
  return [azimuth](const std::string& command) -> Reply {
    // Answers the query for the rotator's own limits, which the window needs when no range is set
    // by hand.
    if (command == "\\dump_state") {
      return {"1\n1\nmin_az=0.000000\nmax_az=360.000000\nmin_el=0\nmax_el=90\ndone\n"};
    }
    if (command == "p") {
      // std::to_string writes six decimals, so 123.4 is sent as 123.400000; the second line is the
      // elevation.
      return {std::to_string(azimuth) + "\n0.000000\n"};
    }
    // RPRT 0 is Hamlib's reply for a command carried out; other numbers report errors.
    return {"RPRT 0\n"};
  };
}

HamlibTestServer::Handler dummy_rig() {
  // Held through a shared pointer so that copies of the handler see the same frequency, and so
  // that the lambda can change it without being mutable.
  auto frequency = std::make_shared<std::string>("14030000");
  return [frequency](const std::string& command) -> Reply {
    // rfind with position 0 tests for a prefix. "F 21017300" stores "21017300", which a later "f"
    // reads back.
    if (command.rfind("F ", 0) == 0) {
      *frequency = command.substr(2);
    }
    if (command == "f") {
      return {*frequency + "\n"};
    }
    if (command == "m") {
      return {"CW\n500\n"};
    }
    return {"RPRT 0\n"};
  };
}

bool received(const HamlibTestServer& server, const std::string& command) {
  // One list is taken and searched, so both iterators belong to the same container even if further
  // commands arrive meanwhile.
  const auto commands = server.commands();
  return std::find(commands.begin(), commands.end(), command) != commands.end();
}

// Builds the exact text expected at the rotator: the bearing with two decimals, then an elevation
// fixed at 0.00. Berlin is the origin because the fixture gives its window no station.
std::string turn_command(const std::string& region, bool long_path) {
  double bearing = station_control::region_bearing_deg(station_location_by_id("berlin"), region);
  if (long_path) {
    bearing = station_control::long_path_deg(bearing);
  }
  return "P " + format_fixed(bearing, 2) + " 0.00";
}

TEST(StationControlSettingsTest, KeptBesideTheWatchListAndDamagedValuesSwitchOff) {
  const test::TemporaryDirectory folder;
  const QString file = QString::fromStdString((folder.path() / "velmaro.ini").string());
  {
    // The block ends the object's life, which writes its values out, so the next block reads them
    // as a later start would.
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(load_station_control_settings(settings), StationControlSettings{});  // off by default
    save_station_control_settings(
        settings,
        StationControlSettings{true, "shack:4533", station_control::AzimuthRange{0.0, 450.0}, true, "[::1]:4532"});
  }
  {
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(
        load_station_control_settings(settings),
        (StationControlSettings{true, "shack:4533", station_control::AzimuthRange{0.0, 450.0}, true, "[::1]:4532"}));
    // A hand-edited file: an unusable address switches its part off; a bad range falls back to
    // the rotator's own.
    settings.setValue(QStringLiteral("station_control/rotator_address"), QStringLiteral("shack;reboot:1"));
    settings.setValue(QStringLiteral("station_control/azimuth_range"), QStringLiteral("450..0"));
    const StationControlSettings loaded = load_station_control_settings(settings);
    // The damaged address switches off only the rotator, and its field falls back to the default;
    // the radio's settings stay as saved.
    EXPECT_FALSE(loaded.rotator_enabled);
    EXPECT_EQ(loaded.rotator_address, "127.0.0.1:4533");
    // "450..0" runs backwards, so no range is kept and the rotator's own limits apply.
    EXPECT_FALSE(loaded.azimuth_range);
    EXPECT_TRUE(loaded.rig_enabled);
  }
}

TEST(StationControlWindowTest, DialogFromTheToolsMenuSavesCheckedFields) {
  StationWindow window(tokyo_open());
  QMenu* tools = window.app->tools_menu();
  ASSERT_NE(tools, nullptr);
  // Beside Help, before it.
  const auto bar = window.app->menu_bar()->actions();
  EXPECT_LT(bar.indexOf(tools->menuAction()), bar.indexOf(window.app->help_menu()->menuAction()));
  auto* open = tools->findChild<QAction*>(QStringLiteral("stationControlAction"));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(), QStringLiteral("Station control\u2026"));
  // Opens the dialog without blocking; otherwise the test could not go on to fill in its fields.
  open->trigger();
  StationControlDialog* dialog = window.app->station_control().dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_FALSE(dialog->rotator_enabled()->isChecked());
  EXPECT_FALSE(dialog->rotator_address()->isEnabled());

  // A bad range is named in a message box and nothing is kept.
  dialog->rotator_enabled()->setChecked(true);
  // The blanks around the address are deliberate: the saved value further down has none.
  dialog->rotator_address()->setText(QStringLiteral(" 192.168.1.20:4533 "));
  dialog->azimuth_range()->setText(QStringLiteral("0..900"));
  dialog->save_button()->click();
  QApplication::processEvents();
  // The message box is a child of the dialog and is also shown without blocking, so it can be
  // found and closed from here.
  auto boxes = dialog->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_THAT(boxes.front()->text().toStdString(), HasSubstr("Azimuth range: not an azimuth range"));
  boxes.front()->close();
  // The address was valid, but one bad field must hold back the whole form, not just itself.
  EXPECT_FALSE(window.app->station_control().settings().rotator_enabled);

  // Only the range is corrected; the other fields must still hold what was typed before the
  // refusal.
  dialog->azimuth_range()->setText(QStringLiteral("-180..180"));
  dialog->save_button()->click();
  QApplication::processEvents();
  const StationControlSettings& kept = window.app->station_control().settings();
  EXPECT_TRUE(kept.rotator_enabled);
  EXPECT_EQ(kept.rotator_address, "192.168.1.20:4533");
  EXPECT_EQ(kept.azimuth_range, (station_control::AzimuthRange{-180.0, 180.0}));
  EXPECT_FALSE(kept.rig_enabled);
  QSettings stored(window.settings_file(), QSettings::IniFormat);
  EXPECT_EQ(stored.value(QStringLiteral("station_control/azimuth_range")).toString(), QStringLiteral("-180..180"));
  // Reading the file back must give the same settings as those in use, so a later start behaves
  // alike.
  EXPECT_EQ(load_station_control_settings(stored), kept);
}

TEST(StationControlWindowTest, DetailWindowRowAndMapActionsReachTheServers) {
  // Both servers are declared before the window, so they outlive it and its connections.
  HamlibTestServer rotator(rotator_at(10.0));
  HamlibTestServer rig(dummy_rig());
  StationWindow window(tokyo_open());
  window.enable(rotator.port(), rig.port());

  window.app->open_details(AmateurBand::M15, "tokyo");
  DetailWindow* details = window.app->detail_window();
  ASSERT_NE(details, nullptr);
  auto* turn = details->findChild<QPushButton*>(QStringLiteral("turnAntenna"));
  auto* turn_long = details->findChild<QPushButton*>(QStringLiteral("turnAntennaLongPath"));
  auto* tune = details->findChild<QPushButton*>(QStringLiteral("tuneRadio"));
  ASSERT_TRUE(turn && turn_long && tune);
  turn->click();
  // The click only hands the command over, and the server receives it later, so the test has to
  // wait for it to arrive.
  EXPECT_TRUE(QTest::qWaitFor([&] { return received(rotator, turn_command("tokyo", false)); }, WAIT_MS));
  turn_long->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return received(rotator, turn_command("tokyo", true)); }, WAIT_MS));
  // The latest CW spot from Tokyo on 15 m.
  tune->click();
  EXPECT_TRUE(QTest::qWaitFor([&] { return received(rig, "M CW 0"); }, WAIT_MS));
  // Checked without waiting: the frequency is sent before the mode, so it must be there once "M CW
  // 0" has arrived.
  EXPECT_TRUE(received(rig, "F 21017300"));
  // The status shows the frequency to three decimals, so 21.0173 MHz appears as 21.017.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.status().contains(QStringLiteral("Radio 21.017 MHz CW")); }, WAIT_MS))
      << window.status().toStdString();

  // A table row's context menu.
  QTreeWidget* table = window.app->main_table();
  ASSERT_GT(table->topLevelItemCount(), 0);
  QMenu* menu = window.app->row_context_menu(table, table->topLevelItem(0));
  ASSERT_NE(menu, nullptr);
  const auto actions = menu->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), QStringLiteral("Turn antenna"));
  EXPECT_EQ(actions[1]->text(), QStringLiteral("Turn antenna (long path)"));
  EXPECT_EQ(actions[2]->text(), QStringLiteral("Tune radio"));
  // The button above already sent this same command, so only what arrives after this count may
  // satisfy the wait.
  const std::size_t before = rotator.commands().size();
  actions[0]->trigger();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const auto commands = rotator.commands();
        return std::find(commands.begin() + static_cast<long>(before), commands.end(), turn_command("tokyo", false)) !=
               commands.end();
      },
      WAIT_MS));
  menu->deleteLater();

  // A region of the map: its context menu turns the antenna too.
  MapWindow* map = window.app->open_map_window();
  // Gives the map a chance to be laid out before a marker's position on it is asked for.
  QApplication::processEvents();
  const auto marker = map->view()->marker_position("tokyo");
  ASSERT_TRUE(marker);
  // Raises the signal directly at the marker, in place of a right click there.
  emit map->view()->customContextMenuRequested(marker->toPoint());
  auto menus = map->view()->findChildren<QMenu*>();
  ASSERT_EQ(menus.size(), 1);
  // The long-path command is already in the list too, from the detail window's button, so again
  // only later ones count.
  const std::size_t before_map = rotator.commands().size();
  // Index 1 is the long-path entry, as the command awaited below confirms.
  menus.front()->actions().at(1)->trigger();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const auto commands = rotator.commands();
        return std::find(commands.begin() + static_cast<long>(before_map), commands.end(),
                         turn_command("tokyo", true)) != commands.end();
      },
      WAIT_MS));
  menus.front()->close();
}

TEST(StationControlWindowTest, ActionsAreOffUntilEnabled) {
  StationWindow window(tokyo_open());
  window.app->open_details(AmateurBand::M15, "tokyo");
  DetailWindow* details = window.app->detail_window();
  ASSERT_NE(details, nullptr);
  EXPECT_FALSE(details->findChild<QPushButton*>(QStringLiteral("turnAntenna"))->isEnabled());
  EXPECT_FALSE(details->findChild<QPushButton*>(QStringLiteral("tuneRadio"))->isEnabled());
  HamlibTestServer rig(dummy_rig());
  // Enables the radio alone; the detail window that is already open must update its buttons
  // without being reopened.
  window.enable(0, rig.port());
  EXPECT_FALSE(details->findChild<QPushButton*>(QStringLiteral("turnAntenna"))->isEnabled());
  EXPECT_TRUE(details->findChild<QPushButton*>(QStringLiteral("tuneRadio"))->isEnabled());
  // Having the radio enabled is not yet news: nothing has been tuned, so the line stays empty.
  EXPECT_TRUE(window.status().isEmpty());
}

TEST(StationControlWindowTest, PolledHeadingDrawsTheBeamAndShowsInTheStatusLine) {
  HamlibTestServer rotator(rotator_at(123.4));
  StationWindow window(tokyo_open());
  MapWindow* map = window.app->open_map_window();
  EXPECT_FALSE(map->view()->rotator_heading());
  window.enable(rotator.port(), 0);
  // The status rounds the heading to whole degrees, while the map below keeps the full 123.4.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.status() == QStringLiteral("Rotator 123\u00b0"); }, WAIT_MS))
      << window.status().toStdString();
  ASSERT_TRUE(map->view()->rotator_heading());
  EXPECT_DOUBLE_EQ(*map->view()->rotator_heading(), 123.4);
  // Polled again about once a second.
  const auto polls = [&] {
    const auto commands = rotator.commands();
    return std::count(commands.begin(), commands.end(), std::string("p"));
  };
  const auto seen = polls();
  // Two more polls are required, so a single one that was already under way does not pass for
  // regular polling.
  EXPECT_TRUE(QTest::qWaitFor([&] { return polls() >= seen + 2; }, WAIT_MS));
  // Switched off: no beam, no status.
  window.enable(0, 0);
  // Must hold directly after the call, with no events processed: the last heading may not linger
  // once the rotator is off.
  EXPECT_FALSE(map->view()->rotator_heading());
  EXPECT_TRUE(window.status().isEmpty());
}

// The rotator holds its answer until the test lets it go: a refresh meanwhile runs and ends on the
// GUI thread as always, and the answer arrives afterwards.
TEST(StationControlWindowTest, StalledRotatorDoesNotHoldARefresh) {
  // These three are declared before the server because its handler refers to them and may still be
  // running while the server is being destroyed.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  HamlibTestServer rotator([&](const std::string& command) -> Reply {
    if (command == "p") {
      std::unique_lock lock(mutex);
      // The predicate covers both a release that came before the wait and a spurious wake-up. The
      // time limit lets the handler finish if the test stops before releasing it.
      changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
      return {"45.0\n0.0\n"};
    }
    return {"RPRT 0\n"};
  });
  StationWindow window(tokyo_open());
  window.enable(rotator.port(), 0);
  // Makes sure the question has reached the server and is being held; without this the refresh
  // might run before there was a stall.
  ASSERT_TRUE(rotator.wait_for_command("p", std::chrono::seconds(60)));
  const auto refreshes = window.fixture.provider->requests;
  window.app->refresh_data();
  // The count has risen by the time refresh_data() returns, so the refresh did not wait for the
  // rotator.
  EXPECT_GT(window.fixture.provider->requests, refreshes);
  window.app->main_table()->topLevelItem(0)->setSelected(true);
  QApplication::processEvents();
  // A slow answer is not yet a failed one, so neither an error nor a heading may show.
  EXPECT_FALSE(window.status().contains(QStringLiteral("no answer")));
  EXPECT_FALSE(window.app->station_control().rotator_heading());
  {
    // The flag is changed under the mutex so that the handler cannot check it, miss the
    // notification and then sleep on. The block frees the mutex before notify_all(), so the woken
    // handler can take it at once.
    const std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // The held answer still counts when it comes: 45.0 is shown padded to three digits.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.status() == QStringLiteral("Rotator 045\u00b0"); }, WAIT_MS))
      << window.status().toStdString();
}

TEST(StationControlWindowTest, ServerErrorShowsInTheStatusLine) {
  // Refuses whatever it is asked, so the first command sent is the one that fails.
  HamlibTestServer rig([](const std::string&) { return Reply{"RPRT -9\n"}; });
  StationWindow window(tokyo_open());
  window.enable(0, rig.port());
  // An empty spot list leaves no spotted frequency to tune to, so 20 m gets 14030000 Hz, as the
  // expected message shows.
  window.app->station_control().tune_radio(AmateurBand::M20, "new_york", {}, WINDOW_NOW);
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.status().contains(QStringLiteral("RPRT -9")); }, WAIT_MS));
  // The message names the server, quotes the refused command and puts Hamlib's code into words.
  // The port is taken from the server because it differs from run to run.
  EXPECT_EQ(window.status().toStdString(), "Radio at 127.0.0.1:" + std::to_string(rig.port()) +
                                               ": \"F 14030000\" refused with RPRT -9: command rejected");
}

}  // namespace
}  // namespace velmaro::ui
