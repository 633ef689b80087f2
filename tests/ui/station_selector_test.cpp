/*
 * Drives the station location dialog through simulated keys, clicks and direct widget calls, then
 * checks what it accepts, which error it reports and what it hands back. Selector opens a dialog
 * whose errors go to RecordingMessages, so a refused start leaves a record to inspect instead of a
 * message box. A test sets the widgets, triggers a start, and then reads either the recorded
 * messages or the selected location and login callsign. Where the home entity matters, the test
 * first waits for the country file, which is read in the background. The blocking
 * select_station_location is driven by an action queued before the call.
 */
#include "ui/station_selector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "core/station_locations.hpp"
#include "geo/maidenhead.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using ::testing::ElementsAre;

// Keeps the errors in the order they came, so a test can check their number as well as their
// wording. An empty list after a start means nothing was refused.
class RecordingMessages final : public SelectorMessages {
 public:
  struct Shown {
    // Kept for comparing addresses; it does not own the widget.
    QWidget* owner;
    std::string title;
    std::string text;
  };
  std::vector<Shown> shown;

  // Returns at once, so a refused start comes straight back to the test with nothing to dismiss.
  void show_error(QWidget* owner, const QString& title, const QString& text) override {
    shown.push_back({owner, title.toStdString(), text.toStdString()});
  }
};

// Holds its own reference to the recorder beside the dialog, so the test can read what the dialog
// reported. The dialog is declared last and is therefore destroyed first.
struct Selector {
  std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
  std::unique_ptr<StationLocationSelector> window;

  explicit Selector(bool live_mode) {
    (void)test::application();
    // Qt needs the application object before the first widget is built, hence the call to
    // application() ahead of this.
    window = std::make_unique<StationLocationSelector>(live_mode, messages);
    window->show();
    // QApplication::focusWidget() is null without an active window. Activating it and processing
    // events once lets the first test check where the focus starts.
    window->activateWindow();
    QApplication::processEvents();
  }
};

// Returns the texts in the order findChildren yields the labels. Callers compare with ElementsAre,
// so the order counts.
std::vector<std::string> label_texts(const QWidget& window) {
  std::vector<std::string> texts;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    // Leaves out labels that are hidden inside the window, such as those in a hidden panel,
    // whether or not the window itself is on screen.
    if (label->isVisibleTo(&window)) {
      texts.push_back(label->text().toStdString());
    }
  }
  return texts;
}

// The list holds six entries: the five presets and, at the end, the one for entering a locator.
TEST(StationSelectorTest, OffersTheFivePresetsWithBerlinPreselectedAndAnEmptyCallsign) {
  Selector selector(true);
  StationLocationSelector& window = *selector.window;
  EXPECT_EQ(window.windowTitle().toStdString(), "Select station location");
  std::vector<std::string> presets;
  for (int index = 0; index < window.station_list()->count(); ++index) {
    presets.push_back(window.station_list()->itemText(index).toStdString());
  }
  EXPECT_THAT(presets, ElementsAre("Berlin, Germany", "London, United Kingdom", "Stockholm, Sweden", "Rome, Italy",
                                   "Madrid, Spain", "My locator\u2026"));
  EXPECT_EQ(window.station_list()->currentText().toStdString(), "Berlin, Germany");
  EXPECT_FALSE(window.station_list()->isEditable());
  EXPECT_EQ(QApplication::focusWidget(), window.station_list());
  ASSERT_NE(window.callsign_field(), nullptr);
  EXPECT_TRUE(window.callsign_field()->text().isEmpty());
  EXPECT_THAT(label_texts(window), ElementsAre("Select station location", "Your callsign for RBN login",
                                               "Sent unencrypted to RBN; not saved by Velmaro."));
  EXPECT_EQ(window.start_button()->text().toStdString(), "Start");
  // Fixed size in both directions.
  EXPECT_EQ(window.minimumSize(), window.maximumSize());
  // The preselected entry is not yet a choice: the selection stays empty until a start succeeds.
  EXPECT_FALSE(window.selected_location().has_value());
}

TEST(StationSelectorTest, LiveModeValidatesTheCallsignBeforeStarting) {
  struct Case {
    const char* typed;
    // No value marks input that must be refused.
    std::optional<std::string> accepted;
  };
  // Outer blanks are trimmed and letters raised, so "  dl1abc  " is accepted as "DL1ABC", and a
  // "/p" suffix is allowed. A blank inside the call, a "!" and text with nothing left after
  // trimming are refused.
  const std::vector<Case> cases{
      {"", std::nullopt},        {"   ", std::nullopt},    {"DL1 ABC", std::nullopt},
      {"dl1abc!", std::nullopt}, {"  dl1abc  ", "DL1ABC"}, {"dl1abc/p", "DL1ABC/P"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(std::string("typed '") + test_case.typed + "'");
    Selector selector(true);
    StationLocationSelector& window = *selector.window;
    // Rome is not the preselected entry, so finding "rome" in the result shows that it follows the
    // list.
    window.station_list()->setCurrentText("Rome, Italy");
    window.callsign_field()->setText(test_case.typed);
    QTest::mouseClick(window.start_button(), Qt::LeftButton);
    if (test_case.accepted) {
      EXPECT_TRUE(selector.messages->shown.empty());
      ASSERT_TRUE(window.selected_location().has_value());
      EXPECT_EQ(window.selected_location()->id, "rome");
      EXPECT_EQ(window.selected_login_callsign(), *test_case.accepted);
      EXPECT_EQ(window.result(), QDialog::Accepted);
      EXPECT_FALSE(window.isVisible());
    } else {
      ASSERT_EQ(selector.messages->shown.size(), 1U);
      EXPECT_EQ(selector.messages->shown[0].owner, &window);
      EXPECT_EQ(selector.messages->shown[0].title, "RBN login");
      EXPECT_EQ(selector.messages->shown[0].text, "Enter your own valid RBN login callsign.");
      EXPECT_FALSE(window.selected_location().has_value());
      EXPECT_TRUE(window.isVisible());
      // A refused callsign stays exactly as typed, blanks included, so that the user can correct
      // it.
      EXPECT_EQ(window.callsign_field()->text().toStdString(), test_case.typed);
    }
  }
}

TEST(StationSelectorTest, ReturnStartsLikeTheButtonWhereverTheFocusIs) {
  {
    Selector selector(true);
    selector.window->callsign_field()->setText("g4abc");
    selector.window->callsign_field()->setFocus();
    QTest::keyClick(selector.window->callsign_field(), Qt::Key_Return);
    ASSERT_TRUE(selector.window->selected_location().has_value());
    EXPECT_EQ(selector.window->selected_location()->id, "berlin");
    EXPECT_EQ(selector.window->selected_login_callsign(), "G4ABC");
  }
  {
    Selector selector(true);
    QTest::keyClick(selector.window->station_list(), Qt::Key_Return);
    // The callsign is still empty, so the single error proves that Return on the list did attempt
    // a start.
    EXPECT_EQ(selector.messages->shown.size(), 1U);
    EXPECT_FALSE(selector.window->selected_location().has_value());
  }
  {
    // Escape is no way out: only the close control cancels.
    Selector selector(false);
    QTest::keyClick(selector.window->station_list(), Qt::Key_Escape);
    EXPECT_TRUE(selector.window->isVisible());
  }
}

// callsign_field() is null in this mode, so code that serves both modes must check it before use.
// Key_Enter is the keypad key, which has to start the dialog just as Return does.
TEST(StationSelectorTest, SimulationModeHasNoCallsignAndReturnsThePresetWithAnEmptyCallsign) {
  Selector selector(false);
  StationLocationSelector& window = *selector.window;
  EXPECT_EQ(window.callsign_field(), nullptr);
  EXPECT_THAT(label_texts(window), ElementsAre("Select station location"));
  window.station_list()->setCurrentText("Madrid, Spain");
  QTest::keyClick(window.station_list(), Qt::Key_Enter);
  ASSERT_TRUE(window.selected_location().has_value());
  EXPECT_EQ(window.selected_location()->id, "madrid");
  EXPECT_EQ(window.selected_login_callsign(), "");
}

// Waits until the selector has read its country file (a background thread).
void wait_for_country_file(const StationLocationSelector& window) {
  // Gives up after 6000 rounds of 10 ms, about a minute. qWait keeps processing events, so work
  // handed back to the window's thread can arrive meanwhile.
  for (int round = 0; round < 6000 && !window.country_file_ready(); ++round) {
    QTest::qWait(10);
  }
  // A failed ASSERT leaves this helper but not the calling test, which carries on.
  ASSERT_TRUE(window.country_file_ready());
}

TEST(StationSelectorTest, MyLocatorTakesA4Or6CharacterLocatorAndTheCallsignsHomeEntity) {
  struct Case {
    const char* locator;
    const char* callsign;
    // Without a value the entity has to come from the callsign; an empty string means the user has
    // emptied the field.
    std::optional<const char*> entity_typed;
    std::optional<StationLocation> accepted;
    const char* error_title;
    const char* error;
  };
  // The expected centres come from the same conversion, but the "JN58" row spells its numbers out.
  // JN starts at 0 east and 40 north, 5 and 8 add 10 and 8 degrees, and half a square adds 1 and
  // 0.5, giving 11.0 and 48.5.
  const GeoPoint jo53 = maidenhead_to_center("JO53");
  const GeoPoint jn58td = maidenhead_to_center("JN58TD");
  // Accepted locators get a lower-case id and an upper-case name. "JO6" fails on a length no
  // locator has, whereas "JO" and "JO62QM53" have valid lengths that a station may not use.
  // "JO62YA" fails because subsquare letters end at X.
  const std::vector<Case> cases{
      {"jo53", "dl1abc", std::nullopt,
       StationLocation{"jo53", "JO53", jo53.latitude, jo53.longitude, "Fed. Rep. of Germany"}, "", ""},
      {" JN58td ", "OE1ABC", std::nullopt,
       StationLocation{"jn58td", "JN58TD", jn58td.latitude, jn58td.longitude, "Austria"}, "", ""},
      // A German call operated portable in Austria: the entity is changed by hand.
      {"JN58", "DL1ABC", "austria", StationLocation{"jn58", "JN58", 48.5, 11.0, "Austria"}, "", ""},
      {"JO6", "DL1ABC", std::nullopt, std::nullopt, "Station locator",
       "Maidenhead locator must contain 2, 4, 6, or 8 characters"},
      {"JO", "DL1ABC", std::nullopt, std::nullopt, "Station locator",
       "A station locator has 4 or 6 characters, such as JO62 or JO62QM"},
      {"JO62QM53", "DL1ABC", std::nullopt, std::nullopt, "Station locator",
       "A station locator has 4 or 6 characters, such as JO62 or JO62QM"},
      {"JO62YA", "DL1ABC", std::nullopt, std::nullopt, "Station locator", "Invalid Maidenhead subsquare"},
      {"JO62", "DL1ABC", "Atlantis", std::nullopt, "Home entity",
       "The country file has no entity named \u201cAtlantis\u201d."},
      {"JO62", "DL1ABC", "", std::nullopt, "Home entity",
       "Enter the home entity: the country-file name of the country whose stations count as home stations, such as "
       "Austria."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locator);
    Selector selector(true);
    StationLocationSelector& window = *selector.window;
    EXPECT_FALSE(window.locator_panel()->isVisible());
    window.station_list()->setCurrentText(QString::fromUtf8(MY_LOCATOR_ENTRY));
    EXPECT_TRUE(window.locator_panel()->isVisible());
    // The entity for a callsign is looked up in the country file, so the file must be ready before
    // the callsign is typed.
    wait_for_country_file(window);
    QTest::keyClicks(window.callsign_field(), QString::fromLatin1(c.callsign));
    if (c.entity_typed) {
      // Typed after the callsign, so that the entity entered by hand replaces the one derived from
      // it. Key events make QLineEdit emit textEdited, which setText would not.
      window.home_entity_field()->clear();
      QTest::keyClicks(window.home_entity_field(), QString::fromUtf8(*c.entity_typed));
      // keyClicks sends nothing for an empty string, so a Backspace gives the field a key press
      // all the same.
      if (std::string(*c.entity_typed).empty()) {
        QTest::keyClick(window.home_entity_field(), Qt::Key_Backspace);
      }
    }
    QTest::keyClicks(window.locator_field(), QString::fromLatin1(c.locator));
    window.start();
    if (c.accepted) {
      EXPECT_TRUE(selector.messages->shown.empty());
      EXPECT_EQ(window.selected_location(), c.accepted);
    } else {
      ASSERT_EQ(selector.messages->shown.size(), 1U);
      EXPECT_EQ(selector.messages->shown[0].title, c.error_title);
      EXPECT_EQ(selector.messages->shown[0].text, c.error);
      EXPECT_FALSE(window.selected_location().has_value());
      EXPECT_TRUE(window.isVisible());
    }
  }
}

TEST(StationSelectorTest, TheRememberedStationIsPreselected) {
  (void)test::application();
  const auto messages = std::make_shared<RecordingMessages>();
  {
    // This window is not shown, so the panel is checked with isVisibleTo; isVisible would be false
    // in any case.
    StationLocationSelector window(false, messages, nullptr, SelectorStart{station_location_by_id("rome"), nullptr});
    EXPECT_EQ(window.station_list()->currentText().toStdString(), "Rome, Italy");
    EXPECT_FALSE(window.locator_panel()->isVisibleTo(&window));
  }
  // These coordinates are not the centre of JN58TD, which lies near 48.15 north and 11.63 east.
  // The last check therefore shows that a start takes the position from the locator, not from the
  // remembered values.
  const StationLocation own{"jn58td", "Vienna shack", 48.1, 16.3, "Austria"};
  // The loader yields an empty CtyDatabasePtr. The dialog must still report the country file as
  // ready and accept the remembered entity unchanged.
  StationLocationSelector window(false, messages, nullptr, SelectorStart{own, [] { return CtyDatabasePtr(); }});
  window.show();
  EXPECT_EQ(window.station_list()->currentText(), QString::fromUtf8(MY_LOCATOR_ENTRY));
  EXPECT_TRUE(window.locator_panel()->isVisible());
  EXPECT_EQ(window.locator_field()->text().toStdString(), "JN58TD");
  EXPECT_EQ(window.station_name_field()->text().toStdString(), "Vienna shack");
  EXPECT_EQ(window.home_entity_field()->text().toStdString(), "Austria");
  wait_for_country_file(window);
  QTest::keyClick(window.station_list(), Qt::Key_Return);
  ASSERT_TRUE(window.selected_location().has_value());
  EXPECT_EQ(window.selected_location()->id, "jn58td");
  EXPECT_EQ(window.selected_location()->display_name, "Vienna shack");
  EXPECT_EQ(window.selected_location()->home_entity, "Austria");
  EXPECT_EQ(window.selected_location()->point(), maidenhead_to_center("JN58TD"));
}

// Runs `action` on the open selector once select_station_location has shown it.
void on_open_selector(std::function<void(StationLocationSelector&)> action) {
  // Must be queued before the blocking call, whose event loop fires the timer. The action is moved
  // into the lambda because this function has long returned by then.
  QTimer::singleShot(0, [action = std::move(action)] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      // Hidden selectors are skipped, and the search stops at the first match because the action
      // may close it.
      if (auto* selector = qobject_cast<StationLocationSelector*>(widget); selector && selector->isVisible()) {
        action(*selector);
        return;
      }
    }
    ADD_FAILURE() << "no open selector";
  });
}

TEST(StationSelectorTest, SelectStationLocationReturnsTheSelectionOrNothingWhenClosed) {
  (void)test::application();
  on_open_selector([](StationLocationSelector& selector) { selector.close(); });
  EXPECT_EQ(select_station_location(true), std::nullopt);

  on_open_selector([](StationLocationSelector& selector) {
    // This dialog has no callsign field, so the click starts it without one and login_callsign
    // comes back empty.
    EXPECT_EQ(selector.callsign_field(), nullptr);
    selector.station_list()->setCurrentText("Stockholm, Sweden");
    selector.start_button()->click();
  });
  const auto selection = select_station_location(true);
  ASSERT_TRUE(selection.has_value());
  EXPECT_EQ(selection->station.id, "stockholm");
  EXPECT_EQ(selection->login_callsign, "");

  // Every start offers Berlin and an empty field again.
  on_open_selector([](StationLocationSelector& selector) {
    EXPECT_EQ(selector.station_list()->currentText().toStdString(), "Berlin, Germany");
    selector.close();
  });
  EXPECT_EQ(select_station_location(true), std::nullopt);
}

// Surrounding blanks and tabs and the letter case do not matter, but the spelling does: with a
// hyphen in place of the underscore the mode is not live.
TEST(StationSelectorTest, LiveModeFollowsTheTrimmedLowerCasedDataSourceMode) {
  EXPECT_TRUE(is_live_mode("rbn_live"));
  EXPECT_TRUE(is_live_mode("  RBN_Live \t"));
  EXPECT_FALSE(is_live_mode("rbn-live"));
  EXPECT_FALSE(is_live_mode("simulation"));
  EXPECT_EQ(startup_default_station_location().id, "berlin");
}

}  // namespace
}  // namespace velmaro::ui
