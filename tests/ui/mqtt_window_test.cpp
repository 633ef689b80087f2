// MQTT in the desktop program: the [mqtt] settings, the dialog, and a real offscreen window that
// publishes its refreshes and an alert's event to the Mosquitto broker on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <nlohmann/json.hpp>

#include "support/mosquitto_broker.hpp"
#include "support/test_support.hpp"
#include "ui/alert_center.hpp"
#include "ui/mqtt_center.hpp"
#include "ui/program.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using namespace std::chrono_literals;
using presentation::WatchedPair;
using test::append;
using test::pair_spots;
using test::ReceivedMessage;
using test::WINDOW_NOW;
using ::testing::HasSubstr;

// Takes MQTT settings from an ini file through the running program to a broker and back, either as
// messages a subscriber receives or as the state of the dialog's widgets. MqttWindow shows a
// VelmaroApp over a fixture whose provider hands out the spots a test gives it; the test swaps
// them and calls refresh_data() to make something change. The ini file in a temporary folder is
// the shared state, so a test that wants publishing on must save its settings before it builds the
// window. After the dialog has acted, the tests open the same file again to see what was kept.
struct MqttWindow {
  test::ServiceFixture fixture;
  std::unique_ptr<VelmaroApp> app;

  MqttWindow(SpotList spots, const QString& settings_file) {
    (void)test::application();
    // The spots go in before the app is built, so its first refresh already finds them.
    fixture.provider->spots = std::move(spots);
    // The clock stands still at WINDOW_NOW, the moment the test spots are dated from, so they do
    // not age while a test waits for the broker.
    app = std::make_unique<VelmaroApp>(
        fixture.service, std::nullopt, "", [] { return WINDOW_NOW; }, settings_file);
    app->show();
    QApplication::processEvents();
  }
  ~MqttWindow() {
    app.reset();
    // Objects released with deleteLater() wait for an event loop, and none runs here. This
    // delivers their deletion now, while the fixture they may refer to still exists.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  MqttWindow(const MqttWindow&) = delete;
  MqttWindow& operator=(const MqttWindow&) = delete;
  MqttWindow(MqttWindow&&) = delete;
  MqttWindow& operator=(MqttWindow&&) = delete;
};

// Gives the one path that both the window and the test's own QSettings open.
QString settings_file_in(const test::TemporaryDirectory& folder) {
  return QString::fromStdString((folder.path() / "velmaro.ini").string());
}

// New York on 20 m heard by three skimmers near Berlin in both ten-minute windows: open, stable.
SpotList new_york_open() {
  SpotList spots;
  for (const char* skimmer : {"DL0ABC", "DL0DEF", "DL0GHI"}) {
    append(spots, pair_spots(AmateurBand::M20, "new_york", 20, WINDOW_NOW, test::NEAR_BERLIN, skimmer));
    // Twelve minutes back lies between 10 and 20 minutes ago, so this spot falls into the earlier
    // of the two windows.
    append(spots, pair_spots(AmateurBand::M20, "new_york", 20, WINDOW_NOW - std::chrono::minutes{12}, test::NEAR_BERLIN,
                             skimmer));
  }
  // The Tokyo pair is the one the window starts with, so New York is the only pair that is new
  // after the swap.
  append(spots, pair_spots(AmateurBand::M15, "tokyo", 2));
  return spots;
}

TEST(MqttSettingsFileTest, OffByDefaultAndKeptAcrossRunsWithoutAPassword) {
  const test::TemporaryDirectory folder;
  QSettings settings(settings_file_in(folder), QSettings::IniFormat);
  // The file does not exist yet, so loading has to give the same values as a default-constructed
  // struct.
  EXPECT_EQ(load_mqtt_settings(settings), MqttDesktopSettings{});
  MqttDesktopSettings values;
  values.enabled = true;
  values.values.broker = "192.168.1.20:8883";
  values.values.topic_prefix = "shack/velmaro";
  values.values.ca_file = "/etc/ca.pem";
  values.values.home_assistant = true;
  values.values.username = "operator";
  values.values.password_file = "/home/me/.mqtt-password";
  save_mqtt_settings(settings, values);
  QSettings again(settings_file_in(folder), QSettings::IniFormat);
  EXPECT_EQ(load_mqtt_settings(again), values);
  // Looks at the raw text, where a stray key would show. The password_file key does not match,
  // because an underscore follows the word there, and neither does its path, which has no equals
  // sign after it.
  EXPECT_THAT(test::read_file(folder.path() / "velmaro.ini"), ::testing::Not(HasSubstr("password=")));
}

// The window's refreshes reach the broker: every pair retained, and the event of a watched pair
// that opens; the dialog switches publishing off again.
TEST(MqttWindowTest, RefreshesAndAnOpeningReachTheBrokerUntilTheDialogSwitchesItOff) {
  test::MosquittoBroker broker;
  if (!broker.available()) {
    GTEST_SKIP() << "no MQTT broker for this test: " << broker.failure();
  }
  const test::TemporaryDirectory folder;
  {
    // The inner block ends before the window is built: the QSettings destructor writes out what is
    // still pending.
    QSettings settings(settings_file_in(folder), QSettings::IniFormat);
    save_watch_list(settings, {WatchedPair{AmateurBand::M20, "new_york", 45}});
    MqttDesktopSettings values;
    values.enabled = true;
    values.values.broker = "127.0.0.1:" + std::to_string(broker.port());
    values.values.home_assistant = true;
    save_mqtt_settings(settings, values);
  }
  // Subscribes to every topic before the window starts, because a message that is not retained
  // goes only to clients subscribed at that moment.
  const test::TestSubscriber subscriber(broker.port(), "#");
  // The first refresh has current data without New York: the pair is armed.
  MqttWindow window(pair_spots(AmateurBand::M15, "tokyo", 2), settings_file_in(folder));
  VelmaroApp& app = *window.app;
  ASSERT_NE(app.mqtt().publisher(), nullptr);
  // Waits until the first state has arrived before the spots change; otherwise the opening could
  // not be told from the starting state.
  ASSERT_TRUE(subscriber.wait_for_topic("velmaro/berlin/15m/tokyo", 60s));
  window.fixture.provider->spots = new_york_open();
  app.refresh_data();

  const auto event = subscriber.wait_for_topic("velmaro/berlin/events", 60s);
  ASSERT_TRUE(event);
  const auto opening = nlohmann::json::parse(event->payload);
  EXPECT_EQ(opening["event"], "opening");
  EXPECT_EQ(opening["pair"]["region_key"], "new_york");
  EXPECT_FALSE(event->retained);
  EXPECT_TRUE(subscriber.wait_until(
      [](const std::vector<ReceivedMessage>& messages) {
        // Searches from the newest message back, since the pair's topic may carry older states
        // without an alert. The newest one decides; if its key is missing, the null does not equal
        // true and the wait goes on.
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
          if (it->topic == "velmaro/berlin/20m/new_york") {
            return nlohmann::json::parse(it->payload)["active_alert"] == true;
          }
        }
        return false;
      },
      60s));
  // Home Assistant finds devices by such config topics: the component, then the node
  // velmaro_berlin, then the object 20m_new_york_open.
  EXPECT_TRUE(subscriber.wait_for_topic("homeassistant/binary_sensor/velmaro_berlin/20m_new_york_open/config", 60s));

  // Switched off in the dialog: the state says offline, and the setting is kept.
  MqttDialog* dialog = app.mqtt().show_dialog();
  EXPECT_EQ(dialog->broker()->text().toStdString(), "127.0.0.1:" + std::to_string(broker.port()));
  dialog->enabled()->setChecked(false);
  EXPECT_FALSE(dialog->broker()->isEnabled());
  QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
  // The click is delivered before mouseClick returns, so the publisher must be gone without any
  // further event processing.
  EXPECT_EQ(app.mqtt().publisher(), nullptr);
  // Compares the very last message, so a pair published after the offline state would keep this
  // from holding.
  EXPECT_TRUE(subscriber.wait_until(
      [](const std::vector<ReceivedMessage>& messages) {
        return !messages.empty() && messages.back().topic == "velmaro/berlin/state" &&
               messages.back().payload == R"({"availability":"offline"})";
      },
      60s));
  QSettings settings(settings_file_in(folder), QSettings::IniFormat);
  EXPECT_FALSE(load_mqtt_settings(settings).enabled);
}

#ifndef _WIN32
// Windows files carry no group or others bits: the folder's access list guards them.
TEST(MqttWindowTest, TheDialogRefusesAPasswordFileOthersMayReadAndSavesNothing) {
  const test::TemporaryDirectory folder;
  const auto password_file = folder.path() / "mqtt-password";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // next line takes the write permission away.
  std::ofstream(password_file) << "secret\n";
  // Replaces the mode with 0404: the owner can still read the file, so the refusal comes from the
  // others bit and not from a failed read.
  std::filesystem::permissions(password_file, std::filesystem::perms::owner_read | std::filesystem::perms::others_read);
  MqttWindow window(pair_spots(AmateurBand::M15, "tokyo", 2), settings_file_in(folder));
  MqttDialog* dialog = window.app->mqtt().show_dialog();
  dialog->enabled()->setChecked(true);
  dialog->broker()->setText(QStringLiteral("127.0.0.1:1883"));
  dialog->username()->setText(QStringLiteral("operator"));
  dialog->password_file()->setText(QString::fromStdString(password_file.string()));
  QTest::mouseClick(dialog->save_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog->isVisible());
  // isVisibleTo() asks whether the message would show along with the dialog.
  EXPECT_TRUE(dialog->problem()->isVisibleTo(dialog));
  EXPECT_THAT(dialog->problem()->text().toStdString(), HasSubstr("may be read by others"));
  EXPECT_EQ(window.app->mqtt().publisher(), nullptr);
  // The stored setting is still off although the box is ticked: the check comes before anything is
  // saved.
  QSettings settings(settings_file_in(folder), QSettings::IniFormat);
  EXPECT_FALSE(load_mqtt_settings(settings).enabled);
  dialog->close();
}
#endif

TEST(MqttCommandLineTest, ScreenshotMqttOptionRendersTheDialog) {
  const auto parsed = parse_command_line({"velmaro", "--screenshot-mqtt", "mqtt.png"});
  ASSERT_TRUE(std::holds_alternative<CommandLine>(parsed));
  EXPECT_EQ(std::get<CommandLine>(parsed).screenshot_mqtt_file, "mqtt.png");
  // An empty file name is an error, and so is a second screenshot option beside this one.
  for (const QStringList& bad : {QStringList{"velmaro", "--screenshot-mqtt", ""},
                                 QStringList{"velmaro", "--screenshot-mqtt", "a.png", "--screenshot", "b.png"},
                                 QStringList{"velmaro", "--screenshot-mqtt", "a.png", "--screenshot-my-signal", "b"}}) {
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(parse_command_line(bad))) << bad.join(' ').toStdString();
  }
}

}  // namespace
}  // namespace velmaro::ui
