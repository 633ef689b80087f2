// velmaro-cli watch --mqtt against the loopback RBN test server and the real Mosquitto broker: the
// retained pair topics, the state, Home Assistant's discovery messages and an alert's event.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cli/watch_command.hpp"
#include "cli/watch_runner.hpp"
#include "core/logging.hpp"
#ifndef _WIN32
#include "support/hamlib_test_server.hpp"  // RefusingPort
#endif
#include "support/mosquitto_broker.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using test::count_of;
using test::ReceivedMessage;
using test::SharedOutput;
using ::testing::HasSubstr;

// "HHMMZ" of the given instant.
std::string time_token(const Instant& instant) {
  return fmt::format("{:%H%M}Z", std::chrono::floor<std::chrono::minutes>(instant.utc));
}

// Skimmers near Berlin hearing US stations at the given time token on the frequency (kHz).
std::vector<std::string> spots_towards_new_york(const std::string& time, const char* frequency) {
  std::vector<std::string> lines;
  for (const char* skimmer : {"DL1HWS-#", "DL1AMQ-#", "DK0TE-#"}) {
    for (const char* dx : {"W1AW", "K1TTT", "W2GD", "N2GM", "K2LE", "W1KM", "N1MM", "K1AR"}) {
      lines.push_back(fmt::format("DX de {}:  {}  {}  CW  18 dB  25 WPM  CQ  {}", skimmer, frequency, dx, time));
    }
  }
  return lines;
}

// The newest message on `topic` among `messages`; empty JSON when none.
nlohmann::json newest(const std::vector<ReceivedMessage>& messages, const std::string& topic) {
  const auto found = std::find_if(messages.rbegin(), messages.rend(),
                                  [&](const ReceivedMessage& message) { return message.topic == topic; });
  return found == messages.rend() || found->payload.empty() ? nlohmann::json() : nlohmann::json::parse(found->payload);
}

// An alert needs a feed that has run for both score windows (20 minutes): the watch's clock runs
// 25 minutes ahead of the feed's login, and the spots carry the times of that clock.
TEST(WatchMqttTest, PairTopicsStateDiscoveryAndAnAlertEventReachTheBroker) {
  test::MosquittoBroker broker;
  if (!broker.available()) {
    GTEST_SKIP() << "no MQTT broker for this test: " << broker.failure();
  }
  test::RbnTestServer server;
  const test::TestSubscriber listening(broker.port(), "#");
  const auto ahead = 25min;
  WatchOptions options;
  options.callsign = "DL1ABC";
  options.host = "127.0.0.1";
  options.port = server.port();
  options.interval_seconds = 1.0;
  options.no_download = true;
  options.alerts = {"20m:new_york"};
  options.mqtt.broker = "127.0.0.1:" + std::to_string(broker.port());
  options.mqtt.home_assistant = true;
  options.clock = [ahead] { return now_local() + ahead; };

  SharedOutput out_buffer;
  SharedOutput err_buffer;
  std::ostream out(&out_buffer);
  std::ostream err(&err_buffer);
  int status = -1;
  std::thread watch([&] { status = run_watch(options, out, err); });

  EXPECT_TRUE(server.wait_for_logins(1, 60s));
  // 15 m towards New York makes the data current while the watched 20 m pair stays closed, so a
  // refresh arms it.
  const auto clock_now = [ahead] { return now_local() + ahead; };
  EXPECT_TRUE(server.send_lines(spots_towards_new_york(time_token(clock_now()), "21025.0")));
  EXPECT_TRUE(out_buffer.wait_for("\n   1  15 m   New York (W2) ", 60s));
  const auto armed_at = out_buffer.text().size();
  EXPECT_TRUE(out_buffer.wait_until(
      [&](const std::string& text) { return count_of(text.substr(armed_at), "\n== ") >= 2; }, 60s));
  auto lines = spots_towards_new_york(time_token(clock_now() - 15min), "14025.0");
  const auto now_lines = spots_towards_new_york(time_token(clock_now()), "14025.0");
  lines.insert(lines.end(), now_lines.begin(), now_lines.end());
  EXPECT_TRUE(server.send_lines(lines));
  EXPECT_TRUE(out_buffer.wait_for("ALERT ", 60s)) << out_buffer.text();
  const bool event = listening.wait_until(
      [](const std::vector<ReceivedMessage>& messages) {
        return std::any_of(messages.begin(), messages.end(),
                           [](const ReceivedMessage& message) { return message.topic == "velmaro/berlin/events"; });
      },
      60s);
  std::raise(SIGINT);
  watch.join();
  ASSERT_EQ(status, 0) << err_buffer.text();
  ASSERT_TRUE(event);

  const auto messages = listening.messages();
  const nlohmann::json opening = newest(messages, "velmaro/berlin/events");
  EXPECT_EQ(opening["event"], "opening");
  EXPECT_EQ(opening["station"], "berlin");
  EXPECT_EQ(opening["pair"]["band"], "20m");
  EXPECT_EQ(opening["pair"]["region_key"], "new_york");
  EXPECT_EQ(opening["pair"]["active_alert"], true);
  EXPECT_THAT(opening["text"].get<std::string>(), HasSubstr("20 m \u2022 New York (W2) is"));

  // A subscriber that comes later finds every pair and the state retained; the state says offline
  // once watch has ended.
  const test::TestSubscriber late(broker.port(), "#");
  EXPECT_TRUE(late.wait_until(
      [](const std::vector<ReceivedMessage>& received) {
        const auto pairs = std::count_if(received.begin(), received.end(), [](const ReceivedMessage& message) {
          return message.retained && message.topic.rfind("velmaro/berlin/", 0) == 0 &&
                 count_of(message.topic, "/") == 3;
        });
        return pairs == 50 && !newest(received, "velmaro/berlin/state").is_null() &&
               !newest(received, "homeassistant/sensor/velmaro_berlin/20m_new_york_score/config").is_null();
      },
      60s));
  const auto retained = late.messages();
  const nlohmann::json pair = newest(retained, "velmaro/berlin/20m/new_york");
  EXPECT_EQ(pair["band"], "20m");
  EXPECT_EQ(pair["active_alert"], true);
  EXPECT_GE(pair["score"].get<int>(), 45);
  EXPECT_EQ(newest(retained, "velmaro/berlin/state")["availability"], "offline");
  const nlohmann::json open_sensor =
      newest(retained, "homeassistant/binary_sensor/velmaro_berlin/20m_new_york_open/config");
  EXPECT_EQ(open_sensor["state_topic"], "velmaro/berlin/20m/new_york");
  EXPECT_EQ(open_sensor["availability_topic"], "velmaro/berlin/state");
  const nlohmann::json score_sensor = newest(retained, "homeassistant/sensor/velmaro_berlin/20m_new_york_score/config");
  EXPECT_EQ(score_sensor["value_template"], "{{ value_json.score }}");
  // While it ran, the state said online with the data state.
  const nlohmann::json online = [&] {
    for (const ReceivedMessage& message : messages) {
      if (message.topic == "velmaro/berlin/state" && message.payload.find("\"online\"") != std::string::npos) {
        return nlohmann::json::parse(message.payload);
      }
    }
    return nlohmann::json();
  }();
  EXPECT_EQ(online["station"]["id"], "berlin");
  EXPECT_TRUE(online.contains("data"));
  EXPECT_FALSE(online.contains("pairs"));
}

// A broker that cannot be reached holds up no refresh: watch runs its refreshes and ends as usual,
// and the log says the broker cannot be reached.
// The port that refuses comes with the Hamlib test server, which the Windows build leaves out.
#ifndef _WIN32
TEST(WatchMqttTest, ABrokerThatIsDownHoldsUpNoRefresh) {
  test::RbnTestServer server;
  const test::RefusingPort broker;
  const log::Capture logs;
  const auto result = test::run_watch_command({"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port",
                                               std::to_string(server.port()), "--interval", "1", "--count", "3",
                                               "--mqtt", "127.0.0.1:" + std::to_string(broker.port())});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count_of(result.out, "\n== "), 3U);
  EXPECT_TRUE(logs.contains("cannot be reached (Connection refused)"));
}
#endif

TEST(WatchMqttTest, BadMqttOptionsFailBeforeAnyConnection) {
  test::RbnTestServer server;
  const std::string port = std::to_string(server.port());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--mqtt", "broker:port"}, "error: --mqtt: MQTT broker: not a HOST:PORT address"},
      {{"--mqtt", "127.0.0.1", "--mqtt-topic-prefix", "a/#"}, "error: --mqtt: not a usable MQTT topic prefix"},
      {{"--mqtt", "127.0.0.1", "--mqtt-ca-file", "/nonexistent/ca.pem"}, "error: --mqtt: cannot read the MQTT CA file"},
      {{"--mqtt-home-assistant"}, "--mqtt-home-assistant requires --mqtt"},
  };
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(message);
    std::vector<std::string> command{"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", port, "--count", "1"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const auto result = test::run_watch_command(command);
    EXPECT_NE(result.status, 0);
    EXPECT_THAT(result.err, HasSubstr(message));
  }
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace velmaro::cli
