// Opening alerts in the desktop program: a real offscreen window over a provider the test fills, the
// watch list in a settings file in a temporary folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTest>

#include "core/logging.hpp"
#include "presentation/window_texts.hpp"
#include "service/replay_provider.hpp"
#include "support/test_support.hpp"
#include "ui/alert_center.hpp"
#include "ui/map_window.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using presentation::WatchedPair;
using test::append;
using test::pair_spots;
using test::WINDOW_NOW;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One run of the program for a test: the fixture's provider and service with a VelmaroApp on top.
// Building a second one on the same settings file stands for a restart.
struct AlertWindow {
  test::ServiceFixture fixture;
  std::unique_ptr<VelmaroApp> app;

  // The spots go into the provider before the app exists, so its first refresh already sees them.
  // The clock is fixed at WINDOW_NOW, so spot ages and scores don't depend on when the test runs.
  AlertWindow(SpotList spots, const QString& settings_file) {
    (void)test::application();
    fixture.provider->spots = std::move(spots);
    app = std::make_unique<VelmaroApp>(
        fixture.service, std::nullopt, "", [] { return WINDOW_NOW; }, settings_file);
    app->show();
    QApplication::processEvents();
  }
  ~AlertWindow() {
    // The app goes while the fixture it uses is still alive. Objects released with deleteLater()
    // wait for an event loop that isn't running here, so their deletion events are delivered by
    // hand.
    app.reset();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  AlertWindow(const AlertWindow&) = delete;
  AlertWindow& operator=(const AlertWindow&) = delete;
  AlertWindow(AlertWindow&&) = delete;
  AlertWindow& operator=(AlertWindow&&) = delete;
};

// Shared by the tests that seed or read the file and the window that uses it, so both sides mean
// the same path.
QString settings_file_in(const test::TemporaryDirectory& folder) {
  return QString::fromStdString((folder.path() / "velmaro.ini").string());
}

// New York on 20 m heard by three skimmers near Berlin in both ten-minute windows: open, stable.
SpotList new_york_open() {
  // Each skimmer contributes at WINDOW_NOW and 12 minutes earlier. With ten-minute windows, 12
  // minutes back lies in the previous one (10 to 20 minutes ago), so neither window is empty.
  SpotList spots;
  for (const char* skimmer : {"DL0ABC", "DL0DEF", "DL0GHI"}) {
    append(spots, pair_spots(AmateurBand::M20, "new_york", 20, WINDOW_NOW, test::NEAR_BERLIN, skimmer));
    append(spots, pair_spots(AmateurBand::M20, "new_york", 20, WINDOW_NOW - std::chrono::minutes{12}, test::NEAR_BERLIN,
                             skimmer));
  }
  // Something else in the table, below it in the ranking.
  append(spots, pair_spots(AmateurBand::M15, "tokyo", 2));
  return spots;
}

// Finds a row by the whole text of its first two columns, or gives null. A watched pair has a star
// in that text, so "20 m New York (W2)" doesn't match once the pair is watched.
QTreeWidgetItem* row_of(const QTreeWidget& table, const std::string& band_and_region) {
  for (int index = 0; index < table.topLevelItemCount(); ++index) {
    QTreeWidgetItem* row = table.topLevelItem(index);
    if ((row->text(0) + QLatin1Char(' ') + row->text(1)).toStdString() == band_and_region) {
      return row;
    }
  }
  return nullptr;
}

// Follows one pair through its whole cycle: unheard at the start, open after new spots arrive,
// then still open. Only the step from closed to open may notify.
TEST(AlertsWindowTest, AWatchedPairThatOpensNotifiesOnceWithOneLogLineAndOneFlashOfItsRow) {
  const test::TemporaryDirectory folder;
  {
    // The inner scope matters: QSettings writes its changes at the latest when destroyed, and the
    // window must find them in the file.
    QSettings settings(settings_file_in(folder), QSettings::IniFormat);
    save_watch_list(settings, {WatchedPair{AmateurBand::M20, "new_york", 45}});
  }
  // Capturing starts before the window is built, so lines logged while loading the list or during
  // the first refresh would be caught too.
  const log::Capture capture;
  // The first refresh has current data in which New York is not heard: below the minimum, so the
  // pair is armed.
  AlertWindow window(test::pair_spots(AmateurBand::M15, "tokyo", 2), settings_file_in(folder));
  VelmaroApp& app = *window.app;
  ASSERT_THAT(app.alerts().watch_list(), ElementsAre(WatchedPair{AmateurBand::M20, "new_york", 45}));
  EXPECT_TRUE(capture.messages("velmaro.alerts").empty());

  // Only the data changes; the clock stands still. The pair goes from unheard to a score of at
  // least 45, which is the crossing that alerts.
  window.fixture.provider->spots = new_york_open();
  app.refresh_data();
  const auto alerts = capture.messages("velmaro.alerts");
  ASSERT_EQ(alerts.size(), 1U);
  EXPECT_THAT(alerts[0], StartsWith("Alert: 20 m \u2022 New York (W2) is open: score "));
  EXPECT_THAT(alerts[0], HasSubstr(" (alert from 45)"));

  // Offscreen there is no system tray: the note in the status line carries it instead.
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_FALSE(AlertCenter::uses_tray());
  EXPECT_EQ(app.alerts().tray_icon(), nullptr);
  EXPECT_TRUE(app.alert_note()->isVisible());
  EXPECT_EQ(app.alert_note()->text().toStdString(), alerts[0]);

  // The row, marked as watched, lights up once and returns to its own colours.
  QTreeWidgetItem* row = row_of(*app.main_table(), "20 m \u2605 New York (W2)");
  ASSERT_NE(row, nullptr);
  // Columns 0 and 7 are both checked so that a flash confined to the first cell would fail.
  EXPECT_EQ(row->background(0).color(), QColor(QString::fromLatin1(ALERT_FLASH_BACKGROUND)));
  EXPECT_EQ(row->background(7).color(), QColor(QString::fromLatin1(ALERT_FLASH_BACKGROUND)));
  // The colour to return to depends on the score, so it is derived from the score the row itself
  // shows in column 3.
  const int score = row->text(3).toInt();
  const QColor own(QString::fromLatin1(presentation::row_tag(score).background.data()));
  // qWaitFor runs the event loop, without which the timer ending the flash couldn't fire. It
  // returns as soon as the colour matches; 60 seconds is only the upper limit.
  EXPECT_TRUE(QTest::qWaitFor([&] { return row->background(0).color() == own; }, 60'000));
  EXPECT_EQ(row->background(7).color(), own);
  QTreeWidgetItem* other = row_of(*app.main_table(), "15 m Tokyo (JA)");
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other->background(0).color(), QColor(QString::fromLatin1(ALERT_FLASH_BACKGROUND)));

  // Further refreshes with the pair still open: no second alert, no second flash.
  app.refresh_data();
  app.refresh_data();
  EXPECT_EQ(capture.messages("velmaro.alerts").size(), 1U);
  // Looked up again because a refresh may replace the table's items, which would leave the earlier
  // pointer dangling.
  row = row_of(*app.main_table(), "20 m \u2605 New York (W2)");
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->background(0).color(), own);
}

// The watch list names Tokyo before New York, so the order of alerts can be told apart from the
// order in which the spots are added.
TEST(AlertsWindowTest, SeveralAlertsOfOneRefreshAllShowInTheNote) {
  const test::TemporaryDirectory folder;
  {
    QSettings settings(settings_file_in(folder), QSettings::IniFormat);
    save_watch_list(settings,
                    {WatchedPair{AmateurBand::M15, "tokyo", 20}, WatchedPair{AmateurBand::M20, "new_york", 45}});
  }
  const log::Capture capture;
  // Only Sydney is heard at first, so both watched pairs start below their minimum and are armed
  // by the same refresh.
  AlertWindow window(test::pair_spots(AmateurBand::M10, "sydney", 2), settings_file_in(folder));
  VelmaroApp& app = *window.app;
  // This already holds a little Tokyo; the loop adds three skimmers in both ten-minute windows, as
  // for New York, to lift Tokyo over its minimum of 20.
  SpotList both = new_york_open();
  for (const char* skimmer : {"DL0ABC", "DL0DEF", "DL0GHI"}) {
    append(both, pair_spots(AmateurBand::M15, "tokyo", 20, WINDOW_NOW, test::NEAR_BERLIN, skimmer));
    append(both, pair_spots(AmateurBand::M15, "tokyo", 20, WINDOW_NOW - std::chrono::minutes{12}, test::NEAR_BERLIN,
                            skimmer));
  }
  window.fixture.provider->spots = both;
  app.refresh_data();
  const auto alerts = capture.messages("velmaro.alerts");
  ASSERT_EQ(alerts.size(), 2U);
  EXPECT_THAT(alerts[0], StartsWith("Alert: 15 m \u2022 Tokyo (JA) is "));
  EXPECT_THAT(alerts[1], StartsWith("Alert: 20 m \u2022 New York (W2) is "));
  // Both in the note, in watch-list order, not only the last one.
  EXPECT_EQ(app.alert_note()->text().toStdString(), alerts[0] + "\n" + alerts[1]);
}

// A replayed stretch: New York open from the first refresh on, closed for half an hour, open again.
// Open from the start is no opening (the windows were still filling); the reopening notifies once.
TEST(AlertsWindowTest, AReplayedPairOpenFromTheStartNotifiesOnlyAtItsReopening) {
  const test::TemporaryDirectory folder;
  {
    QSettings settings(settings_file_in(folder), QSettings::IniFormat);
    save_watch_list(settings, {WatchedPair{AmateurBand::M20, "new_york", 45}});
  }
  (void)test::application();
  const log::Capture capture;
  // The recording covers 90 minutes and ends at WINDOW_NOW, with an entry every two minutes.
  const Instant first = WINDOW_NOW - std::chrono::minutes{90};
  SpotList recording;
  for (int minute = 0; minute <= 90; minute += 2) {
    const Instant at = first + std::chrono::minutes{minute};
    append(recording, pair_spots(AmateurBand::M15, "tokyo", 2, at));
    // New York is present at minutes 0 to 30 and 60 to 90 and absent from 32 to 58. Tokyo is there
    // throughout, so during the gap data still arrives and only New York is missing.
    if (minute <= 30 || minute >= 60) {
      for (const char* skimmer : {"DL0ABC", "DL0DEF", "DL0GHI"}) {
        append(recording, pair_spots(AmateurBand::M20, "new_york", 10, at, test::NEAR_BERLIN, skimmer));
      }
    }
  }
  auto provider = std::make_shared<ReplaySpotProvider>(recording);
  auto logger = std::make_shared<SnapshotCsvLogger>("unused", 60, false);
  auto service = std::make_shared<PropagationService>(provider, logger);
  // The test and the app's clock function share this instant, so moving it forward moves the app's
  // time. AlertWindow can't serve here because its clock is fixed.
  auto now = std::make_shared<Instant>(first);
  auto app = std::make_unique<VelmaroApp>(
      service, std::nullopt, "", [now] { return *now; }, settings_file_in(folder));
  app->show();
  std::optional<Instant> alerted_at;
  // One refresh for each minute, as in a live run, so the gap is seen as closed before the pair
  // returns. Jumping straight from minute 30 to 60 would skip the closing that re-arms it.
  for (int step = 1; step <= 90; ++step) {
    *now = first + std::chrono::minutes{step};
    app->refresh_data();
    // Keeps the time of the first alert only; later steps leave it alone.
    if (!alerted_at && !capture.messages("velmaro.alerts").empty()) {
      alerted_at = *now;
    }
  }
  const auto alerts = capture.messages("velmaro.alerts");
  ASSERT_EQ(alerts.size(), 1U);
  EXPECT_THAT(alerts[0], StartsWith("Alert: 20 m \u2022 New York (W2) is "));
  ASSERT_TRUE(alerted_at.has_value());
  // Together with the count of one, this rules out an alert for the pair being open at the start:
  // the single alert must come from the return at minute 60 or later.
  EXPECT_GE(*alerted_at, first + std::chrono::minutes{60});
  EXPECT_EQ(app->alert_note()->text().toStdString(), alerts[0]);
  // The same teardown as in AlertWindow, done by hand because this test builds the app itself.
  app.reset();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Two runs share one settings file. The first fills the watch list through the detail windows, and
// the second must find it again and then edits it through the dialog.
TEST(AlertsWindowTest, TheDetailCheckBoxAndTheDialogKeepTheWatchListInTheSettingsFileAcrossRuns) {
  const test::TemporaryDirectory folder;
  {
    // Leaving this scope ends the first run, so what is read below comes from the file and not
    // from a live window.
    AlertWindow window(new_york_open(), settings_file_in(folder));
    VelmaroApp& app = *window.app;
    EXPECT_TRUE(app.alerts().watch_list().empty());
    app.open_details(AmateurBand::M20, "new_york");
    ASSERT_NE(app.detail_window(), nullptr);
    auto* box = app.detail_window()->findChild<QCheckBox*>(QStringLiteral("alertCheckBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), "Alert me when this opens");
    EXPECT_FALSE(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    // The check box offers no minimum, so the pair gets the default of 45.
    EXPECT_THAT(app.alerts().watch_list(), ElementsAre(WatchedPair{AmateurBand::M20, "new_york", 45}));
    // Another pair from its own detail window.
    app.open_details(AmateurBand::M15, "tokyo");
    auto* tokyo_box = app.detail_window()->findChild<QCheckBox*>(QStringLiteral("alertCheckBox"));
    ASSERT_NE(tokyo_box, nullptr);
    EXPECT_FALSE(tokyo_box->isChecked());
    // Unlike the mouse click above, setChecked() emits no clicked signal, so the watch list has to
    // follow the state of the box itself.
    tokyo_box->setChecked(true);
    EXPECT_EQ(app.alerts().watch_list().size(), 2U);
  }
  // The station selection is not remembered; the watch list is.
  const QSettings written(settings_file_in(folder), QSettings::IniFormat);
  // QSettings numbers array entries from 1 in the file and keeps their count under "size", so the
  // first pair is alerts/1 and the second alerts/2.
  EXPECT_EQ(written.value(QStringLiteral("alerts/1/region")).toString().toStdString(), "new_york");
  EXPECT_EQ(written.value(QStringLiteral("alerts/2/band")).toString().toStdString(), "15m");
  EXPECT_EQ(written.value(QStringLiteral("alerts/size")).toInt(), 2);

  AlertWindow window(new_york_open(), settings_file_in(folder));
  VelmaroApp& app = *window.app;
  EXPECT_THAT(app.alerts().watch_list(),
              ElementsAre(WatchedPair{AmateurBand::M20, "new_york", 45}, WatchedPair{AmateurBand::M15, "tokyo", 45}));
  app.open_details(AmateurBand::M20, "new_york");
  // This pointer is used again at the end of the test, so the New York detail window has to stay
  // open while the dialog changes the list.
  auto* box = app.detail_window()->findChild<QCheckBox*>(QStringLiteral("alertCheckBox"));
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());

  // "Manage alerts..." beside the box opens the dialog; the map window's button raises the same one.
  auto* manage = app.detail_window()->findChild<QPushButton*>(QStringLiteral("manageAlertsButton"));
  ASSERT_NE(manage, nullptr);
  EXPECT_EQ(manage->text().toStdString(), "Manage alerts...");
  QTest::mouseClick(manage, Qt::LeftButton);
  AlertsDialog* dialog = app.alerts().dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle().toStdString(), "Manage alerts");
  EXPECT_FALSE(dialog->isModal());
  // The dialog belongs to the main window although the button sits in the detail window, so
  // closing the detail window doesn't take it along.
  EXPECT_EQ(dialog->parentWidget(), &app);
  MapWindow* map = app.open_map_window();
  ASSERT_NE(map->manage_alerts_button(), nullptr);
  EXPECT_EQ(map->manage_alerts_button()->text().toStdString(), "Manage alerts...");
  QTest::mouseClick(map->manage_alerts_button(), Qt::LeftButton);
  // The same pointer and a single dialog by that name show that the second button reuses the open
  // dialog.
  EXPECT_EQ(app.alerts().dialog(), dialog);
  EXPECT_EQ(test::dialogs_named(app, "velmaroAlertsDialog").size(), 1U);

  QTableWidget& table = *dialog->table();
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(table.item(0, 0)->text().toStdString(), "20 m \u2022 New York (W2)");
  EXPECT_EQ(table.item(1, 0)->text().toStdString(), "15 m \u2022 Tokyo (JA)");
  EXPECT_EQ(dialog->minimum_editor(0)->value(), 45);
  EXPECT_EQ(dialog->minimum_editor(0)->minimum(), 1);
  EXPECT_EQ(dialog->minimum_editor(0)->maximum(), 100);

  // The minimum of Tokyo to 60; then New York removed, and its detail check box follows.
  dialog->minimum_editor(1)->setValue(60);
  // The edit reaches the watch list at once; the dialog has no separate step to apply it.
  EXPECT_THAT(app.alerts().watch_list(),
              ElementsAre(WatchedPair{AmateurBand::M20, "new_york", 45}, WatchedPair{AmateurBand::M15, "tokyo", 60}));
  // Removal acts on the selected row, so the button stays disabled until there is one.
  EXPECT_FALSE(dialog->remove_button()->isEnabled());
  table.selectRow(0);
  ASSERT_TRUE(dialog->remove_button()->isEnabled());
  QTest::mouseClick(dialog->remove_button(), Qt::LeftButton);
  EXPECT_THAT(app.alerts().watch_list(), ElementsAre(WatchedPair{AmateurBand::M15, "tokyo", 60}));
  ASSERT_EQ(table.rowCount(), 1);
  EXPECT_EQ(table.item(0, 0)->text().toStdString(), "15 m \u2022 Tokyo (JA)");
  // Rows and editors are addressed by current position: with New York gone, Tokyo moves from row 1
  // to row 0 and takes its 60 with it.
  EXPECT_EQ(dialog->minimum_editor(0)->value(), 60);
  EXPECT_FALSE(box->isChecked());
  // Ticking it again adds it back at the default minimum, and the dialog shows it.
  box->setChecked(true);
  // A pair added again goes to the end of the list, so New York is now row 1 and not back at its
  // old place in row 0.
  ASSERT_EQ(table.rowCount(), 2);
  EXPECT_EQ(dialog->minimum_editor(1)->value(), 45);
}

TEST(AlertsWindowTest, TheDialogAddsAPairItselfAndRefusesAMinimumOutsideOneToAHundredVisibly) {
  const test::TemporaryDirectory folder;
  AlertWindow window(new_york_open(), settings_file_in(folder));
  VelmaroApp& app = *window.app;
  AlertsDialog* dialog = app.alerts().show_dialog();
  ASSERT_NE(dialog, nullptr);
  // The dialog must really be on show, since isVisible() on its error label is false while a
  // parent is hidden.
  QApplication::processEvents();
  dialog->add_band()->setCurrentText(QStringLiteral("15 m"));
  dialog->add_region()->setCurrentText(QStringLiteral("Tokyo (JA)"));
  struct Case {
    const char* minimum;
    bool added;
  };
  // 0 and 101 are the nearest values outside the range, "fifty" is no number and "-5" is a number
  // with a sign. Each refusal must leave the list empty and say why.
  for (const Case& c : {Case{"0", false}, Case{"101", false}, Case{"fifty", false}, Case{"-5", false}}) {
    SCOPED_TRACE(c.minimum);
    dialog->add_minimum()->setText(QString::fromLatin1(c.minimum));
    QTest::mouseClick(dialog->add_button(), Qt::LeftButton);
    EXPECT_TRUE(app.alerts().watch_list().empty());
    EXPECT_TRUE(dialog->add_error()->isVisible());
    EXPECT_THAT(dialog->add_error()->text().toStdString(), HasSubstr("must be a whole number from 1 to 100"));
  }
  dialog->add_minimum()->setText(QStringLiteral(" 70 "));
  // Adds with the Return key instead of the button, so both ways are covered. The spaces around 70
  // must be ignored, and the band and region chosen earlier must have survived the refusals.
  QTest::keyClick(dialog->add_minimum(), Qt::Key_Return);
  EXPECT_THAT(app.alerts().watch_list(), ElementsAre(WatchedPair{AmateurBand::M15, "tokyo", 70}));
  // A successful add has to clear the message left by the last refusal.
  EXPECT_FALSE(dialog->add_error()->isVisible());
  ASSERT_EQ(dialog->table()->rowCount(), 1);
  EXPECT_EQ(dialog->table()->item(0, 0)->text().toStdString(), "15 m \u2022 Tokyo (JA)");
  // The tables mark the watched pair at once, without waiting for a refresh.
  EXPECT_NE(row_of(*app.main_table(), "15 m \u2605 Tokyo (JA)"), nullptr);
  EXPECT_NE(row_of(*app.main_table(), "20 m New York (W2)"), nullptr);
  // The center refuses an out-of-range minimum instead of clamping it.
  EXPECT_FALSE(app.alerts().set_minimum(AmateurBand::M15, "tokyo", 150));
  // Still 70: the refused 150 neither replaced the value nor became 100.
  EXPECT_THAT(app.alerts().watch_list(), ElementsAre(WatchedPair{AmateurBand::M15, "tokyo", 70}));
}

TEST(AlertsWindowTest, ADamagedSettingsFileKeepsItsValidEntriesAndNeverFailsTheStart) {
  const test::TemporaryDirectory folder;
  {
    QSettings settings(settings_file_in(folder), QSettings::IniFormat);
    settings.beginWriteArray(QStringLiteral("alerts"), 4);
    // Only the second entry is valid. The others fail on the band "12m", the region "atlantis" and
    // the minimum 450, which is above 100.
    const std::array<std::array<const char*, 3>, 4> entries{
        {{"12m", "tokyo", "45"}, {"10m", "tokyo", "50"}, {"20m", "atlantis", "45"}, {"40m", "lima", "450"}}};
    for (std::size_t index = 0; index < entries.size(); ++index) {
      // setArrayIndex() counts from 0 while the file counts from 1, so index 0 is written as
      // alerts/1.
      settings.setArrayIndex(static_cast<int>(index));
      settings.setValue(QStringLiteral("band"), QString::fromLatin1(entries[index][0]));
      settings.setValue(QStringLiteral("region"), QString::fromLatin1(entries[index][1]));
      settings.setValue(QStringLiteral("minimum"), QString::fromLatin1(entries[index][2]));
    }
    settings.endArray();
  }
  const log::Capture capture;
  // Without spots no pair can open, so the lines counted below come from loading the list and not
  // from alerts.
  AlertWindow window({}, settings_file_in(folder));
  EXPECT_THAT(window.app->alerts().watch_list(), ElementsAre(WatchedPair{AmateurBand::M10, "tokyo", 50}));
  // One line for each of the three dropped entries, so a rejected entry leaves a trace in the log.
  EXPECT_EQ(capture.messages("velmaro.alerts").size(), 3U);
}

}  // namespace
}  // namespace velmaro::ui
