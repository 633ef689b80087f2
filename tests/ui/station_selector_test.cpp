#include "ui/station_selector.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using ::testing::ElementsAre;

class RecordingMessages final : public SelectorMessages {
 public:
  struct Shown {
    QWidget* owner;
    std::string title;
    std::string text;
  };
  std::vector<Shown> shown;

  void show_error(QWidget* owner, const QString& title, const QString& text) override {
    shown.push_back({owner, title.toStdString(), text.toStdString()});
  }
};

struct Selector {
  std::shared_ptr<RecordingMessages> messages = std::make_shared<RecordingMessages>();
  std::unique_ptr<StationLocationSelector> window;

  explicit Selector(bool live_mode) {
    (void)test::application();
    window = std::make_unique<StationLocationSelector>(live_mode, messages);
    window->show();
    window->activateWindow();
    QApplication::processEvents();
  }
};

std::vector<std::string> label_texts(const QWidget& window) {
  std::vector<std::string> texts;
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    texts.push_back(label->text().toStdString());
  }
  return texts;
}

TEST(StationSelectorTest, OffersTheFivePresetsWithBerlinPreselectedAndAnEmptyCallsign) {
  Selector selector(true);
  StationLocationSelector& window = *selector.window;
  EXPECT_EQ(window.windowTitle().toStdString(), "Select station location");
  std::vector<std::string> presets;
  for (int index = 0; index < window.station_list()->count(); ++index) {
    presets.push_back(window.station_list()->itemText(index).toStdString());
  }
  EXPECT_THAT(presets, ElementsAre("Berlin, Germany", "London, United Kingdom", "Stockholm, Sweden", "Rome, Italy",
                                   "Madrid, Spain"));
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
  EXPECT_FALSE(window.selected_location().has_value());
}

TEST(StationSelectorTest, LiveModeValidatesTheCallsignBeforeStarting) {
  struct Case {
    const char* typed;
    std::optional<std::string> accepted;
  };
  const std::vector<Case> cases{
      {"", std::nullopt},        {"   ", std::nullopt},    {"DL1 ABC", std::nullopt},
      {"dl1abc!", std::nullopt}, {"  dl1abc  ", "DL1ABC"}, {"dl1abc/p", "DL1ABC/P"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(std::string("typed '") + test_case.typed + "'");
    Selector selector(true);
    StationLocationSelector& window = *selector.window;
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

// Runs `action` on the open selector once select_station_location has shown it.
void on_open_selector(std::function<void(StationLocationSelector&)> action) {
  QTimer::singleShot(0, [action = std::move(action)] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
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

TEST(StationSelectorTest, LiveModeFollowsTheTrimmedLowerCasedDataSourceMode) {
  EXPECT_TRUE(is_live_mode("rbn_live"));
  EXPECT_TRUE(is_live_mode("  RBN_Live \t"));
  EXPECT_FALSE(is_live_mode("rbn-live"));
  EXPECT_FALSE(is_live_mode("simulation"));
  EXPECT_EQ(startup_default_station_location().id, "berlin");
}

}  // namespace
}  // namespace velmaro::ui
