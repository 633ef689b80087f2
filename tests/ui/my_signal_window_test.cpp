// "My signal": the window opened from Tools and from the map, following every refresh and the chosen
// span, its empty state, the map layer, and the --screenshot-my-signal option.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "feed/simulation.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"
#include "ui/map_window.hpp"
#include "ui/my_signal_layer.hpp"
#include "ui/my_signal_window.hpp"
#include "ui/program.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using test::WINDOW_NOW;

// Follows reports of the user's own callsigns from the provider to the table, the headline, the
// map's dots and the stored settings. MySignalFixture hands over a ready list of reports and a
// clock that a test can move, while LiveMySignal runs the real live provider against an RBN server
// on loopback. With either one, a test changes the input, calls refresh_data() where new reports
// are to show, and reads the widgets. The window and the map share the chosen span, so a change in
// one shows in the other.
struct MySignalFixture {
  test::ServiceFixture fixture;
  // The app's clock reads this field through the captured pointer, so a test moves time by
  // assigning to it. It has to outlive the app.
  Instant now = WINDOW_NOW;
  std::unique_ptr<VelmaroApp> app;

  explicit MySignalFixture(HeardSpotList heard) {
    (void)test::application();
    fixture.provider->heard = std::move(heard);
    // The callsign goes in with blanks and in lower case, while the reports in these tests spell
    // it DL1ABC.
    app = std::make_unique<VelmaroApp>(fixture.service, std::nullopt, " dl1abc ", [this] { return now; });
    app->show();
    QApplication::processEvents();
  }
  ~MySignalFixture() {
    // The app goes first because its clock still points into this object. The next line then
    // carries out deletions left by deleteLater(), for which no event loop is running.
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // Copying or moving would leave the app's clock reading the old object, so both are ruled out.
  MySignalFixture(const MySignalFixture&) = delete;
  MySignalFixture& operator=(const MySignalFixture&) = delete;
  MySignalFixture(MySignalFixture&&) = delete;
  MySignalFixture& operator=(MySignalFixture&&) = delete;
};

// Compares the whole text, so an ampersand for a shortcut or trailing dots in the menu entry would
// count as no match. Gives null when nothing matches, which the caller has to check.
QAction* tools_action(const VelmaroApp& app, const QString& text) {
  for (QAction* action : app.tools_menu()->actions()) {
    if (action->text() == text) {
      return action;
    }
  }
  return nullptr;
}

// Reads the rows in the order the table shows them, so comparing the result with a list also
// checks the sorting.
std::vector<std::string> column(const QTreeWidget& table, int index) {
  std::vector<std::string> cells;
  for (int row = 0; row < table.topLevelItemCount(); ++row) {
    cells.push_back(table.topLevelItem(row)->text(index).toStdString());
  }
  return cells;
}

TEST(MySignalWindowTest, OpensFromToolsFollowsEveryRefreshAndTheChosenSpan) {
  MySignalFixture window(simulated_heard_spots(WINDOW_NOW, "DL1ABC"));
  // Tools stands left of Help.
  const QList<QAction*> menus = window.app->menu_bar()->actions();
  ASSERT_GE(menus.size(), 2);
  EXPECT_EQ(menus.indexOf(window.app->tools_menu()->menuAction()) + 1,
            menus.indexOf(window.app->help_menu()->menuAction()));
  QAction* action = tools_action(*window.app, QStringLiteral("My signal"));
  ASSERT_NE(action, nullptr);
  action->trigger();
  MySignalWindow* my_signal = window.app->my_signal_window();
  ASSERT_NE(my_signal, nullptr);
  EXPECT_EQ(my_signal->windowTitle(), QStringLiteral("My signal"));
  action->trigger();  // a second time: the same window
  EXPECT_EQ(test::dialogs_named(*window.app, "velmaroMySignalWindow").size(), 1U);

  // 30 minutes by default: all nine reports, newest first, with the per-band lines.
  EXPECT_EQ(my_signal->minutes(), 30);
  // The window refills this same widget on every change, so the reference serves until the end of
  // the test.
  const QTreeWidget& table = *my_signal->table();
  EXPECT_EQ(column(table, 1), (std::vector<std::string>{"VK2RBN", "W6RBN", "JA1RBN", "ZS6RBN", "PY2RBN", "W1RBN",
                                                        "DK9RBN", "OH6RBN", "G4RBN"}));
  EXPECT_EQ(column(table, 3).back(), "160 m");
  EXPECT_EQ(table.topLevelItem(0)->text(0), QStringLiteral("17:58"));
  EXPECT_EQ(my_signal->headline()->text(),
            QStringLiteral("Heard in the last 30 minutes: 9 spots by 9 skimmers on 5 bands."));
  // 160 m has to open the text: the lines run by band and not by the time of the reports.
  EXPECT_TRUE(my_signal->band_lines()->text().startsWith(QStringLiteral("160 m: 1 skimmer, best SNR 9 dB")));
  // The line break in front makes sure that 30 m starts a line of its own.
  EXPECT_TRUE(my_signal->band_lines()->text().contains(QStringLiteral("\n30 m: 2 skimmers, best SNR 27 dB")));
  // isHidden() asks for the note's own flag, whether or not the window is on screen.
  EXPECT_TRUE(my_signal->empty_note()->isHidden());

  // 10 minutes: the four newest; the map layer follows the span.
  MapWindow* map = window.app->open_map_window();
  // The map opens after the window and takes over its 30 minutes: nine dots for nine reports.
  EXPECT_EQ(map->view()->content().my_signal.size(), 9U);
  my_signal->minutes_button(10)->click();
  EXPECT_EQ(my_signal->minutes(), 10);
  EXPECT_EQ(table.topLevelItemCount(), 4);
  EXPECT_EQ(map->view()->content().my_signal.size(), 4U);

  // The next refresh brings a new report on top, without a click.
  auto spots = simulated_heard_spots(WINDOW_NOW, "DL1ABC");
  // The clock moves along with the new report, which would otherwise be dated one minute in the
  // future.
  window.now = WINDOW_NOW + std::chrono::minutes{1};
  spots.push_back(std::make_shared<const HeardSpot>(
      HeardSpot{.timestamp = window.now,
                .skimmer = make_skimmer({"KM3T", GeoPoint{42.5, -71.5}, std::nullopt}),
                .dx_callsign = "DL1ABC/P",
                .band = FeedBand::M12,
                .frequency_khz = 24905.0,
                .snr_db = 30.0}));
  window.fixture.provider->heard = spots;
  // The provider's new list reaches the window through this call; the span stays at the 10 minutes
  // chosen before.
  window.app->refresh_data();
  EXPECT_EQ(table.topLevelItem(0)->text(1), QStringLiteral("KM3T"));
  // A call with a suffix such as /P counts as the user's own and is shown as it was sent.
  EXPECT_EQ(table.topLevelItem(0)->text(2), QStringLiteral("DL1ABC/P"));
  EXPECT_EQ(table.topLevelItem(0)->text(3), QStringLiteral("12 m"));
  // The four earlier reports plus the new one: one minute more pushes none of the four out of the
  // ten-minute span.
  EXPECT_EQ(map->view()->content().my_signal.size(), 5U);
}

TEST(MySignalWindowTest, EmptyStateSaysWhatTheRbnNeeds) {
  MySignalFixture window({});
  MySignalWindow* my_signal = window.app->open_my_signal_window();
  EXPECT_EQ(my_signal->table()->topLevelItemCount(), 0);
  EXPECT_EQ(my_signal->headline()->text(), QStringLiteral("Not heard in the last 30 minutes."));
  ASSERT_FALSE(my_signal->empty_note()->isHidden());
  const QString note = my_signal->empty_note()->text();
  EXPECT_TRUE(note.contains(QStringLiteral("CQ or TEST call")));
  EXPECT_TRUE(note.contains(QStringLiteral("callsign sent clearly")));
  EXPECT_TRUE(note.contains(QStringLiteral("No spot is no proof")));
  // With no reports there is nothing to sum up by band, so the note stands alone.
  EXPECT_TRUE(my_signal->band_lines()->isHidden());
}

TEST(MySignalWindowTest, MapLayerDrawsDotsBySnrAndOpensTheWindow) {
  MySignalFixture window(simulated_heard_spots(WINDOW_NOW, "DL1ABC"));
  MapWindow* map = window.app->open_map_window();
  // The size is fixed and the layout settled before the first count, because the counts are
  // compared with each other and depend on the size of the map.
  map->resize(800, 840);
  QApplication::processEvents();
  MapView& view = *map->view();
  // Draws the map into an image and counts the pixels of exactly this colour. Blended pixels at
  // the edge of a dot do not match, so the result is a little smaller than the dot looks.
  const auto count_colour = [&view](const QColor& wanted) {
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    view.render_map(painter);
    // Painting has to be finished before the pixels are read.
    painter.end();
    std::size_t count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        count += QColor(image.pixel(x, y)) == wanted ? 1 : 0;
      }
    }
    return count;
  };
  const QColor strong = snr_colour(27.0);  // DK9RBN on 30 m
  const QColor weak = snr_colour(3.0);     // JA1RBN on 20 m
  const std::size_t strong_all = count_colour(strong);
  const std::size_t weak_all = count_colour(weak);
  EXPECT_GT(strong_all, 40U);  // the legend's dot and the skimmer's
  EXPECT_GT(weak_all, 40U);
  // 20 m alone: the 30 m skimmer's dot goes (the legend stays), the 20 m one stays.
  map->band_button(AmateurBand::M20)->click();
  // Fewer than before but more than none: what is left belongs to the legend.
  EXPECT_LT(count_colour(strong), strong_all);
  EXPECT_GT(count_colour(strong), 0U);
  // Equal to the pixel, so the band filter must neither move nor redraw the 20 m dot differently.
  EXPECT_EQ(count_colour(weak), weak_all);
  // Back to all bands, so that the zero counts below come from the layer's switch and not from the
  // band filter.
  map->band_button(std::nullopt)->click();
  // The switch hides the whole layer.
  ASSERT_TRUE(map->my_signal_layer_button()->isChecked());
  map->my_signal_layer_button()->click();
  EXPECT_FALSE(view.my_signal_visible());
  // Zero, where the band filter left some pixels: the legend goes together with the layer.
  EXPECT_EQ(count_colour(strong), 0U);
  EXPECT_EQ(count_colour(weak), 0U);

  // No line above opens the window in this test, so the map's own button has to do it.
  map->my_signal_button()->click();
  EXPECT_NE(window.app->my_signal_window(), nullptr);
}

TEST(MySignalWindowTest, SnrClassesAndOneDotPerSkimmerAndBand) {
  // A limit belongs to the stronger class: 25.0 dB is in the first, 24.9 in the second, and 15.0
  // is still in the second.
  EXPECT_EQ(snr_colour(25.0), snr_classes()[0].colour);
  EXPECT_EQ(snr_colour(24.9), snr_classes()[1].colour);
  EXPECT_EQ(snr_colour(15.0), snr_classes()[1].colour);
  EXPECT_EQ(snr_colour(6.0), snr_classes()[2].colour);
  EXPECT_EQ(snr_colour(-12.0), snr_classes()[3].colour);
  // A report without an SNR has a colour of its own, so it cannot pass for a very weak one.
  EXPECT_NE(snr_colour(std::nullopt), snr_classes()[3].colour);

  heard::HeardRow row{
      .skimmer = "W3LPL", .band = FeedBand::M30, .snr_db = 8.0, .skimmer_location = GeoPoint{39.1, -77.2}};
  // Same skimmer and band as the first row, so the two share one dot. The stronger one comes
  // second, so simply keeping the first row would give 8 dB and fail.
  heard::HeardRow better = row;
  better.snr_db = 19.0;
  heard::HeardRow other_band = row;
  other_band.band = FeedBand::M20;
  // Without a location there is no place to draw a dot, so this row must drop out.
  heard::HeardRow nowhere = row;
  nowhere.skimmer = "XX9XX";
  nowhere.skimmer_location.reset();
  const auto skimmers = my_signal_skimmers({row, better, other_band, nowhere});
  // Four rows give two dots: two rows merge, one is on another band and one has no location. The
  // index checks below rely on this size.
  ASSERT_EQ(skimmers.size(), 2U);
  EXPECT_EQ(skimmers[0].band, FeedBand::M30);  // band order, 160 m first
  EXPECT_EQ(skimmers[0].snr_db, 19.0);         // the best of its reports
  EXPECT_EQ(skimmers[1].band, FeedBand::M20);
  // Still 8 dB: the 19 dB were measured on 30 m and must not carry over to the same skimmer's dot
  // on 20 m.
  EXPECT_EQ(skimmers[1].snr_db, 8.0);
}

// The share of a widget's pixels, as the window draws them, that have exactly this colour.
double colour_share(QWidget& window, const QWidget& part, const QColor& colour) {
  // Grabs the whole window and cuts out the part, so backgrounds and styles that come from the
  // parents are included. The positions fit as long as one widget unit is one image pixel.
  const QImage image = window.grab().toImage();
  const QRect area(part.mapTo(&window, QPoint(0, 0)), part.size());
  int matching = 0;
  // bottom() is the last row inside the area, so the loop includes it: a part 20 high that starts
  // at 5 ends at 24.
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      matching += QColor(image.pixel(x, y)) == colour ? 1 : 0;
    }
  }
  // An empty part gives 0 instead of a division by zero.
  return area.isEmpty() ? 0.0 : static_cast<double>(matching) / (area.width() * area.height());
}

TEST(MySignalWindowTest, HeadingAndCloseButtonWearTheDarkLook) {
  MySignalFixture window(simulated_heard_spots(WINDOW_NOW, "DL1ABC"));
  MySignalWindow* my_signal = window.app->open_my_signal_window();
  // Lets the window finish its layout and styling before it is grabbed.
  QApplication::processEvents();
  const QColor heading_background(QStringLiteral("#293846"));
  // Mostly the heading's background; the rest is its white bold text.
  EXPECT_GT(colour_share(*my_signal, *my_signal->table()->header(), heading_background), 0.6);
  EXPECT_EQ(my_signal->table()->header()->font().pointSize(), 10);
  EXPECT_TRUE(my_signal->table()->header()->font().bold());
  EXPECT_GT(colour_share(*my_signal, *my_signal->close_button(), heading_background), 0.6);
  EXPECT_EQ(my_signal->close_button()->palette().color(QPalette::ButtonText).name(), QStringLiteral("#ffffff"));
}

// The main window over the live feed of a loopback RBN server, logged in as DL1ABC, with its
// settings in a temporary folder.
struct LiveMySignal {
  // A reference, because the server outlives each window: one test connects two of them to it, one
  // after the other.
  test::RbnTestServer& server;
  QString settings_file;
  std::shared_ptr<RbnLiveProvider> provider;
  std::unique_ptr<VelmaroApp> app;

  LiveMySignal(test::RbnTestServer& rbn, QString settings) : server(rbn), settings_file(std::move(settings)) {
    (void)test::application();
    const StationLocation& station = default_station_location();
    RbnLiveProviderOptions options;
    options.host = "127.0.0.1";
    options.port = server.port();
    options.login_callsign = "DL1ABC";
    options.station = station;
    // The start-up copies only: the test never leaves the loopback.
    const auto refuse = []() -> std::string { throw std::runtime_error("no downloads in tests"); };
    options.callsign_resolver = std::make_shared<CtyCallsignResolver>(nullptr, refuse);
    options.node_resolver = std::make_shared<RbnNodeResolver>(nullptr, refuse, station.point());
    provider = std::make_shared<RbnLiveProvider>(std::move(options));
    auto service = std::make_shared<PropagationService>(
        provider, std::make_shared<SnapshotCsvLogger>("unused", 60, false), station, "DL1ABC");
    // No test clock here, unlike in the fixture above: the spots sent by the server carry the
    // current UTC time.
    app = std::make_unique<VelmaroApp>(service, station, "DL1ABC", nullptr, settings_file);
  }
  // In the test below this runs at the end of the inner block, so the first window is gone before
  // the second opens the same settings file.
  ~LiveMySignal() {
    app->close();
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  LiveMySignal(const LiveMySignal&) = delete;
  LiveMySignal& operator=(const LiveMySignal&) = delete;
  LiveMySignal(LiveMySignal&&) = delete;
  LiveMySignal& operator=(LiveMySignal&&) = delete;

  // Waits (generously: CI's cores are busy) until the feed holds `count` own-call spots.
  [[nodiscard]] bool wait_for_heard(std::size_t count) const {
    // A steady clock, so a change of the system time can neither shorten nor stretch the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
    while (provider->heard_spots(now_utc()).size() != count) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      // Keeps Qt's events running during the pause; a plain sleep would hold up everything on this
      // thread.
      QTest::qWait(20);
    }
    return true;
  }
};

// Setting the text from code does not send editingFinished, the signal a user's Enter key would
// cause, so it is sent by hand.
void type_callsigns(MySignalWindow& window, const QString& text) {
  window.callsign_field()->setText(text);
  emit window.callsign_field()->editingFinished();
}

TEST(MySignalWindowTest, FurtherOwnCallsignsReachTheLiveFeedAndAreRemembered) {
  const test::TemporaryDirectory folder;
  const QString settings_file = QString::fromStdString((folder.path() / "velmaro.ini").string());
  test::RbnTestServer server;
  const std::string time = test::current_utc_time_token();
  // Asks the provider and not the text field, so it shows which calls the feed is really looking
  // for.
  const auto base_callsigns = [](const LiveMySignal& live) { return live.provider->own_calls().base_callsigns(); };
  {
    LiveMySignal live(server, settings_file);
    // The connection stands before any callsign is entered, so the changes below meet a running
    // feed.
    ASSERT_TRUE(server.wait_for_logins(1, std::chrono::seconds{30}));
    MySignalWindow* window = live.app->open_my_signal_window();
    EXPECT_EQ(window->title()->text(), QStringLiteral("Where DL1ABC is heard"));

    // An entry that is no callsign changes nothing and says why.
    type_callsigns(*window, QStringLiteral("dr1a, DL/"));
    EXPECT_FALSE(window->callsign_error()->isHidden());
    EXPECT_EQ(window->callsign_error()->text(), QStringLiteral("Not a callsign: DL/"));
    // The valid dr1a is not taken either: one wrong entry rejects the whole line.
    EXPECT_TRUE(window->further_callsigns().empty());
    EXPECT_EQ(base_callsigns(live), std::vector<std::string>{"DL1ABC"});

    // A contest call, looked for on the running connection from its next line on; the login call
    // counts anyway.
    type_callsigns(*window, QStringLiteral(" dr1a dl1abc"));
    EXPECT_TRUE(window->callsign_error()->isHidden());
    // A blank separates calls as a comma does. The login call is left out of the field, and DR1A
    // is put in upper case.
    EXPECT_EQ(window->callsign_field()->text(), QStringLiteral("DR1A"));
    EXPECT_EQ(window->title()->text(), QStringLiteral("Where DL1ABC, DR1A is heard"));
    EXPECT_EQ(base_callsigns(live), (std::vector<std::string>{"DL1ABC", "DR1A"}));
    ASSERT_TRUE(server.send_lines({
        "DX de W3LPL-#: 10112.0 DR1A CW 17 dB 25 WPM CQ " + time,    // 30 m: the contest call
        "DX de K1TTT-#: 10114.0 K9XYZ CW 12 dB 22 WPM CQ " + time,   // someone else
        "DX de G4ZFE-#: 1822.5 DL1ABC/P CW 8 dB 20 WPM CQ " + time,  // 160 m: the login call
        "DX de G4ZFE-#: 14025.0 DR1AB CW 8 dB 20 WPM CQ " + time,    // only begins with the contest call
    }));
    // Two of the four lines count: DR1A and DL1ABC/P.
    ASSERT_TRUE(live.wait_for_heard(2));
    live.app->refresh_data();
    // K9XYZ and DR1AB are missing, so a call has to match as a whole and not by its first letters.
    EXPECT_EQ(column(*window->table(), 2), (std::vector<std::string>{"DL1ABC/P", "DR1A"}));

    // Taken off the list: its spots leave the window at once, the login call's stay.
    type_callsigns(*window, QString());
    EXPECT_EQ(base_callsigns(live), std::vector<std::string>{"DL1ABC"});
    // There is no refresh_data() in between: the change of the list itself updates the table.
    EXPECT_EQ(column(*window->table(), 2), std::vector<std::string>{"DL1ABC/P"});
    EXPECT_EQ(window->title()->text(), QStringLiteral("Where DL1ABC is heard"));
    {
      QSettings settings(settings_file, QSettings::IniFormat);
      // An empty list removes the key instead of storing an empty value.
      EXPECT_FALSE(settings.contains(QStringLiteral("my_signal/callsigns")));
    }
    // Stores two calls for the second run; the block ends right after, which closes the first
    // window.
    type_callsigns(*window, QStringLiteral("DR1A, DA0HQ"));
  }
  // The next start looks for them from its first connection on and shows them in the field.
  LiveMySignal live(server, settings_file);
  // Checked before waiting for the login, so the stored calls must have been loaded while the
  // window was being built.
  EXPECT_EQ(base_callsigns(live), (std::vector<std::string>{"DL1ABC", "DR1A", "DA0HQ"}));
  // The server counts logins over its whole life: the first run made one, so this one is the
  // second.
  ASSERT_TRUE(server.wait_for_logins(2, std::chrono::seconds{30}));
  ASSERT_TRUE(server.send_lines({"DX de W3LPL-#: 18081.0 DA0HQ CW 11 dB 25 WPM CQ " + time}));
  // A new provider starts with no spots, so one is enough although the first run had received two.
  ASSERT_TRUE(live.wait_for_heard(1));
  MySignalWindow* window = live.app->open_my_signal_window();
  EXPECT_EQ(window->callsign_field()->text(), QStringLiteral("DR1A, DA0HQ"));
  live.app->refresh_data();
  // The band follows from the frequency: 18081 kHz lies in the 17 m band.
  EXPECT_EQ(column(*window->table(), 3), std::vector<std::string>{"17 m"});
}

TEST(MySignalCommandLineTest, ScreenshotMySignalOption) {
  const auto parsed = parse_command_line({"velmaro", "--screenshot-my-signal", "heard.png", "--station", "rome"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_my_signal_file, "heard.png");
  // The station is kept as the plain text given and belongs to the screenshot.
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_station_id, "rome");
  // Refused are an empty file name and a second screenshot option, whichever window that one is
  // for.
  for (const QStringList& bad :
       {QStringList{"velmaro", "--screenshot-my-signal", ""},
        QStringList{"velmaro", "--screenshot-my-signal", "a.png", "--screenshot", "b.png"},
        QStringList{"velmaro", "--screenshot-my-signal", "a.png", "--screenshot-map", "b.png"}}) {
    // Prints the whole command line on a failure, since the loop alone would not tell which of the
    // three it was.
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parse_command_line(bad))) << bad.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace velmaro::ui
