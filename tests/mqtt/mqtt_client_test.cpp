// The MQTT client against the real Mosquitto broker on loopback: retained values for late
// subscribers, the broker going away and coming back, the bounded queue, the login from the
// environment, TLS, and the settings' checks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/station_locations.hpp"
#include "mqtt/mqtt_client.hpp"
#include "mqtt/mqtt_settings.hpp"
#include "mqtt/verdict_publisher.hpp"
#include "support/mosquitto_broker.hpp"
#include "support/test_certificates.hpp"
#include "support/test_support.hpp"

namespace velmaro::mqtt {
namespace {

using namespace std::chrono_literals;
using test::MosquittoBroker;
using test::ReceivedMessage;
using test::TestSubscriber;
using ::testing::HasSubstr;

// NOLINTNEXTLINE(cppcoreguidelines-macro-usage): GTEST_SKIP must run in the test body
#define SKIP_WITHOUT_BROKER(broker)                                         \
  if (!(broker).available()) {                                              \
    GTEST_SKIP() << "no MQTT broker for this test: " << (broker).failure(); \
  }

// Sets an environment variable for the test's duration.
class ScopedVariable {
 public:
  // Keeps the name as a pointer without copying it, so the name must outlive the object. Declare
  // it before the client that depends on it: locals are destroyed in reverse order, and the
  // variable then outlasts the client.
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    test::set_environment_variable(name, value);  // before any thread reads it
  }
  // Removes the variable; a value it had before is not brought back.
  ~ScopedVariable() { test::set_environment_variable(name_, std::nullopt); }
  // A copy or a moved-from object would remove the variable a second time, possibly while the test
  // still needs it.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ScopedVariable(ScopedVariable&&) = delete;
  ScopedVariable& operator=(ScopedVariable&&) = delete;

 private:
  const char* name_;
};

// Short reconnect delays let the tests that restart the broker see several attempts within their
// time limits. The host stays at the default of BrokerOptions.
BrokerOptions loopback(int port) {
  BrokerOptions options;
  options.port = port;
  options.first_reconnect_delay = 100ms;
  options.longest_reconnect_delay = 400ms;
  return options;
}

// Polls every 20 ms. The condition is tested before the deadline, so one that already holds
// returns at once and one that comes true during the last sleep still counts. The steady clock
// keeps a change of the system time from stretching or cutting the wait.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Compares whole topics, without MQTT wildcards.
std::size_t count_topic(const std::vector<ReceivedMessage>& messages, const std::string& topic) {
  return static_cast<std::size_t>(std::count_if(
      messages.begin(), messages.end(), [&](const ReceivedMessage& message) { return message.topic == topic; }));
}

TEST(MqttClientTest, RetainedValuesReachALateSubscriberAndEventsTheListeningOne) {
  MosquittoBroker broker;
  SKIP_WITHOUT_BROKER(broker);
  // Subscribes before the client exists, so it can receive the event, which the broker does not
  // keep.
  const TestSubscriber early(broker.port(), "velmaro/#");
  MqttClient client(loopback(broker.port()));
  // The first two messages share a retained topic, so the second replaces the first while both
  // wait. The event is queued last, which makes its arrival the signal that the earlier values can
  // be counted.
  client.publish({{"velmaro/berlin/10m/tokyo", R"({"score":12})", true},
                  {"velmaro/berlin/10m/tokyo", R"({"score":52})", true},
                  {"velmaro/berlin/events", R"({"event":"opening"})", false}});
  ASSERT_TRUE(early.wait_for_topic("velmaro/berlin/events", 60s));

  const TestSubscriber late(broker.port(), "velmaro/#");
  const auto retained = late.wait_for_topic("velmaro/berlin/10m/tokyo", 60s);
  ASSERT_TRUE(retained);
  // A broker sets this flag on a value it delivers because of a new subscription, so it shows that
  // the value came from the store and not from a live publish.
  EXPECT_TRUE(retained->retained);
  // Only the topic's newest value was waiting to be sent.
  EXPECT_EQ(retained->payload, R"({"score":52})");
  EXPECT_EQ(count_topic(early.messages(), "velmaro/berlin/10m/tokyo"), 1U);
  // Checked after the retained value has arrived, since an empty message list would pass at any
  // time.
  EXPECT_EQ(count_topic(late.messages(), "velmaro/berlin/events"), 0U);
  EXPECT_TRUE(client.connected());
}

TEST(MqttClientTest, ACleanStopSendsTheGoodbyeInsteadOfTheLastWill) {
  MosquittoBroker broker;
  SKIP_WITHOUT_BROKER(broker);
  // Declared outside the block so that it is still listening when the client is destroyed.
  const TestSubscriber subscriber(broker.port(), "velmaro/#");
  {
    BrokerOptions options = loopback(broker.port());
    // The last will and the goodbye share a topic and differ by "clean":true alone, so the payload
    // tells which of the two was sent.
    options.last_will = Message{"velmaro/berlin/state", R"({"availability":"offline"})", true};
    MqttClient client(options);
    client.set_goodbye({{"velmaro/berlin/state", R"({"availability":"offline","clean":true})", true}});
    client.publish({{"velmaro/berlin/state", R"({"availability":"online"})", true}});
    // Waits for the online state before the client goes out of scope. The stop is then that of a
    // connected client with its value delivered.
    ASSERT_TRUE(subscriber.wait_for_topic("velmaro/berlin/state", 60s));
  }
  const auto state = subscriber.wait_until(
      [](const std::vector<ReceivedMessage>& messages) {
        // Looks at the newest message, because the online state is in the list as well.
        return !messages.empty() && messages.back().payload == R"({"availability":"offline","clean":true})";
      },
      60s);
  EXPECT_TRUE(state);
}

// The broker goes away: publishing still returns at once, the client tries again with its growing
// delay, and once the broker is back (having forgotten every retained value) the newest values and
// the events queued meanwhile arrive.
TEST(MqttClientTest, PublishingResumesWhenTheBrokerComesBack) {
  MosquittoBroker broker;
  SKIP_WITHOUT_BROKER(broker);
  // Started before the client, so that its log lines are captured from the first connection on.
  const log::Capture logs;
  MqttClient client(loopback(broker.port()));
  client.publish({{"velmaro/berlin/state", "one", true}});
  ASSERT_TRUE(wait_until([&] { return client.connected(); }, 60s));

  broker.stop();
  ASSERT_TRUE(wait_until([&] { return !client.connected(); }, 60s));
  // The second value for the state topic has to replace "one", while the event takes its own place
  // in the queue.
  client.publish({{"velmaro/berlin/state", "two", true}, {"velmaro/berlin/events", "while away", false}});
  client.publish({{"velmaro/berlin/10m/tokyo", "pair", true}});
  // Holds the restart back until the client has reported a retry, so the test really passes
  // through the waiting phase.
  EXPECT_TRUE(wait_until([&] { return logs.contains("trying again in"); }, 60s));

  ASSERT_TRUE(broker.start()) << broker.failure();
  // Counts successful connections since the client was created: the first one and this one.
  ASSERT_TRUE(wait_until([&] { return client.connections() == 2; }, 60s));
  // The count goes up just before the line is logged.
  const std::string reconnected = "Connected to the MQTT broker 127.0.0.1:" + std::to_string(broker.port()) + " again.";
  EXPECT_TRUE(wait_until([&] { return logs.contains(reconnected); }, 60s));
  // The restarted broker has no old values, so "two" and "pair" can come only from what the client
  // queued while it was away.
  const TestSubscriber late(broker.port(), "velmaro/#");
  const auto state = late.wait_for_topic("velmaro/berlin/state", 60s);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->payload, "two");
  EXPECT_TRUE(late.wait_for_topic("velmaro/berlin/10m/tokyo", 60s));
  // The event went out before this subscriber listened; one that listens now sees the next.
  client.publish({{"velmaro/berlin/events", "after", false}});
  EXPECT_TRUE(late.wait_for_topic("velmaro/berlin/events", 60s));
  // One event and two retained values are far from filling the queue, so an outage of this size
  // must lose nothing.
  EXPECT_EQ(client.dropped(), 0);
}

TEST(MqttClientTest, WhileTheBrokerIsAwayOnlyTheNewestEventsWait) {
  MosquittoBroker broker("allow_anonymous true\n", true);
  SKIP_WITHOUT_BROKER(broker);
  // The broker keeps this subscriber's session over its restart, so it receives what the client
  // sends whenever that comes.
  const TestSubscriber subscriber(broker.port(), "velmaro/#", "away-test-subscriber");
  broker.stop();
  MqttClient client(loopback(broker.port()));
  // The broker is already stopped, so nothing leaves the queue during the loop. Events on one
  // topic do not replace each other as retained values do, so each takes a place.
  for (std::size_t i = 0; i < MqttClient::QUEUE_LIMIT + 5; ++i) {
    client.publish({{"velmaro/berlin/events", std::to_string(i), false}});
  }
  // The oldest go first: with payloads counting from 0, the five dropped are 0 to 4, so 5 must be
  // the first to arrive and QUEUE_LIMIT + 4 the last.
  EXPECT_EQ(client.dropped(), 5);
  EXPECT_FALSE(client.connected());

  ASSERT_TRUE(broker.start()) << broker.failure();
  ASSERT_TRUE(subscriber.wait_until(
      [](const std::vector<ReceivedMessage>& messages) { return messages.size() >= MqttClient::QUEUE_LIMIT; }, 60s));
  const auto messages = subscriber.messages();
  EXPECT_EQ(messages.front().payload, "5");
  EXPECT_EQ(messages.back().payload, std::to_string(MqttClient::QUEUE_LIMIT + 4));
}

// The login from the environment reaches a broker that demands one; neither the user name nor the
// password is ever logged, and a wrong password is refused and reported.
TEST(MqttClientTest, TheLoginFromTheEnvironmentReachesTheBrokerAndIsNeverLogged) {
  const test::TemporaryDirectory folder;
  const std::string user = "shack-user-7";
  const std::string password = "s3cret-Pass-91";
  const auto password_file = test::make_broker_password_file(folder.path(), user, password);
  if (!password_file) {
    GTEST_SKIP() << "mosquitto_passwd is not installed (Debian package mosquitto)";
  }
  MosquittoBroker broker("allow_anonymous false\npassword_file " + password_file->string() + "\n");
  SKIP_WITHOUT_BROKER(broker);
  const log::Capture logs;
  // The user name spans both blocks, while each block sets its own password and removes it at its
  // end.
  const ScopedVariable user_variable(USERNAME_VARIABLE, user);
  {
    const ScopedVariable password_variable(PASSWORD_VARIABLE, "wrong-Pass-13");
    MqttSettings settings;
    settings.broker = "127.0.0.1:" + std::to_string(broker.port());
    // The password variable must be set before broker_options() runs, as the login is gathered
    // there.
    MqttClient refused(broker_options(settings, "berlin"));
    // The count of connections is 0 from the start, so the log line is needed to show that an
    // attempt was made and turned down.
    EXPECT_TRUE(wait_until([&] { return logs.contains("refused the connection"); }, 60s));
    EXPECT_EQ(refused.connections(), 0);
  }
  {
    const ScopedVariable password_variable(PASSWORD_VARIABLE, password);
    MqttSettings settings;
    settings.broker = "127.0.0.1:" + std::to_string(broker.port());
    // The environment takes precedence over the settings: with this name the broker would refuse
    // the login.
    settings.username = "not-this-one";
    const BrokerOptions options = broker_options(settings, "berlin");
    EXPECT_EQ(options.username, user);
    MqttClient client(options);
    EXPECT_TRUE(wait_until([&] { return client.connections() == 1; }, 60s));
  }
  // The capture spans both clients, so the refused login is searched as well as the accepted one.
  for (const auto& record : logs.records()) {
    EXPECT_THAT(record.message, ::testing::Not(HasSubstr(password)));
    EXPECT_THAT(record.message, ::testing::Not(HasSubstr("wrong-Pass-13")));
    EXPECT_THAT(record.message, ::testing::Not(HasSubstr(user)));
  }
}

TEST(MqttClientTest, WithACaFileTheConnectionIsTlsAndTheBrokerIsChecked) {
  const auto& certificates = test::test_certificates();
  MosquittoBroker broker("allow_anonymous true\ncertfile " + certificates.localhost.certificate_file.string() +
                         "\nkeyfile " + certificates.localhost.key_file.string() + "\n");
  SKIP_WITHOUT_BROKER(broker);
  const log::Capture logs;
  BrokerOptions options = loopback(broker.port());
  // Naming an authority file is what switches this client to TLS; no other option differs from the
  // plain tests.
  options.ca_file = certificates.authority_file;
  MqttClient client(options);
  EXPECT_TRUE(wait_until([&] { return client.connections() == 1; }, 60s));

  // A broker whose certificate names another host is refused.
  MosquittoBroker other("allow_anonymous true\ncertfile " + certificates.other_host.certificate_file.string() +
                        "\nkeyfile " + certificates.other_host.key_file.string() + "\n");
  SKIP_WITHOUT_BROKER(other);
  // Only the port changes, so the second client relies on the same authority file and the same
  // host as the first.
  options.port = other.port();
  MqttClient refused(options);
  EXPECT_TRUE(wait_until([&] { return logs.contains("(A TLS error occurred.)"); }, 60s));
  EXPECT_EQ(refused.connections(), 0);
}

// Home Assistant's sensors follow the watch list: a pair no longer watched loses its two discovery
// messages (an empty retained message removes them), so a later subscriber finds only the others.
TEST(VerdictPublisherTest, DiscoveryFollowsTheWatchList) {
  MosquittoBroker broker;
  SKIP_WITHOUT_BROKER(broker);
  MqttSettings settings;
  settings.broker = "127.0.0.1:" + std::to_string(broker.port());
  // The settings leave the topic prefix alone, so the "velmaro" in the state topic below is its
  // default.
  settings.home_assistant = true;
  const StationLocation berlin = station_location_by_id("berlin");
  const presentation::WatchedPair tokyo{AmateurBand::M10, "tokyo", 45};
  const presentation::WatchedPair new_york{AmateurBand::M20, "new_york", 60};
  const std::string tokyo_open = "homeassistant/binary_sensor/velmaro_berlin/10m_tokyo_open/config";
  const std::string new_york_score = "homeassistant/sensor/velmaro_berlin/20m_new_york_score/config";
  verdict::Refresh refresh{berlin, "Simulation", true, DataState{}, make_utc_instant(2026, 3, 4, 18, 0)};
  {
    // One publisher has to handle both refreshes: it finds the pair to remove by comparing the new
    // watch list with what it announced before.
    VerdictPublisher publisher(settings, berlin);
    refresh.watched = {tokyo, new_york};
    publisher.publish(refresh, {});
    const TestSubscriber first(broker.port(), "homeassistant/#");
    // Makes sure the sensor was announced before the pair is dropped; otherwise its absence at the
    // end would prove nothing.
    const auto config = first.wait_for_topic(tokyo_open, 60s);
    ASSERT_TRUE(config);
    const auto json = nlohmann::json::parse(config->payload);
    EXPECT_EQ(json["state_topic"], "velmaro/berlin/10m/tokyo");
    EXPECT_EQ(json["unique_id"], "velmaro_berlin_10m_tokyo_open");
    EXPECT_EQ(json["device"]["identifiers"][0], "velmaro_berlin");

    refresh.watched = {new_york};
    publisher.publish(refresh, {});
    ASSERT_TRUE(first.wait_until(
        [&](const std::vector<ReceivedMessage>& messages) {
          return std::count_if(messages.begin(), messages.end(), [](const ReceivedMessage& message) {
                   // The text stops before the sensor's own ending, so it matches both discovery
                   // topics of the pair. The empty payload separates the removals from the
                   // announcements, which have the same topics.
                   return message.topic.find("/10m_tokyo_") != std::string::npos && message.payload.empty();
                 }) == 2;
        },
        60s));
  }
  const TestSubscriber late(broker.port(), "homeassistant/#");
  // The remaining pair's message shows that the subscription works before the absence of the other
  // is checked.
  ASSERT_TRUE(late.wait_for_topic(new_york_score, 60s));
  EXPECT_EQ(count_topic(late.messages(), tokyo_open), 0U);
}

TEST(MqttSettingsTest, BadSettingsFailWithTheirReason) {
  const test::TemporaryDirectory folder;
  // Readable by its owner, so the group's read permission is the one thing that can make this file
  // fail.
  const auto open_file = folder.path() / "open";
  std::ofstream(open_file) << "pw\n";
  std::filesystem::permissions(open_file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                              std::filesystem::perms::group_read);
  struct Case {
    MqttSettings settings;
    std::string message;
  };
  // Starts from settings with a valid address and changes one thing, so the error can be put down
  // to that change.
  const auto with = [](auto change) {
    MqttSettings settings;
    settings.broker = "127.0.0.1:1883";
    change(settings);
    return settings;
  };
  // A prefix is refused when it is empty, starts with a slash or holds a wildcard. A folder given
  // as the password file gets the same message as a path that does not exist.
  std::vector<Case> cases{
      {with([](MqttSettings& s) { s.broker = "broker:port"; }), "MQTT broker: not a HOST:PORT address"},
      {with([](MqttSettings& s) { s.topic_prefix = "velmaro/#"; }), "not a usable MQTT topic prefix"},
      {with([](MqttSettings& s) { s.topic_prefix = "home/+/velmaro"; }), "not a usable MQTT topic prefix"},
      {with([](MqttSettings& s) { s.topic_prefix = "/velmaro"; }), "not a usable MQTT topic prefix"},
      {with([](MqttSettings& s) { s.topic_prefix = ""; }), "not a usable MQTT topic prefix"},
      {with([&](MqttSettings& s) { s.password_file = folder.path() / "missing"; }), "cannot read the MQTT password"},
      {with([&](MqttSettings& s) { s.password_file = folder.path(); }), "cannot read the MQTT password"},
  };
#ifndef _WIN32
  // Windows files carry no group or others bits: the folder's access list guards them.
  cases.push_back({with([&](MqttSettings& s) { s.password_file = open_file; }), "may be read by others"});
#endif
  for (const Case& entry : cases) {
    SCOPED_TRACE(entry.message);
    // Matches a part of the message, which leaves room for details such as a path around it.
    EXPECT_THAT([&] { (void)broker_options(entry.settings, "berlin"); },
                ::testing::ThrowsMessage<InvalidValueError>(HasSubstr(entry.message)));
  }
}

TEST(MqttSettingsTest, TheSettingsGiveAddressLoginLastWillAndTopics) {
  const test::TemporaryDirectory folder;
  const auto password_file = folder.path() / "password";
  // Binary mode writes the bytes as given on every system. The password is the first line without
  // its "\r\n", and the second line is ignored.
  std::ofstream(password_file, std::ios::binary) << "from-the-file\r\nsecond line\n";
  // Owner access alone, because a file that the group may read is refused outside Windows.
  std::filesystem::permissions(password_file, std::filesystem::perms::owner_read);
  MqttSettings settings;
  // The brackets keep the colons of an IPv6 address apart from the one before the port, and they
  // are not part of the host.
  settings.broker = "[::1]:8883";
  settings.topic_prefix = "shack/velmaro";
  settings.username = "operator";
  settings.password_file = password_file;
  const BrokerOptions options = broker_options(settings, "my station");
  EXPECT_EQ(options.host, "::1");
  EXPECT_EQ(options.port, 8883);
  // Holds only while the login variables are unset, since they would win over these settings;
  // ScopedVariable removes them after the login test.
  EXPECT_EQ(options.username, "operator");
  EXPECT_EQ(options.password, "from-the-file");
  ASSERT_TRUE(options.last_will);
  // The space in the station name becomes an underscore, while the slash in the prefix stays and
  // makes two topic levels.
  EXPECT_EQ(*options.last_will, (Message{"shack/velmaro/my_station/state", R"({"availability":"offline"})", true}));

  settings.broker = "broker.example";
  EXPECT_EQ(broker_options(settings, "berlin").port, DEFAULT_PORT);
  EXPECT_EQ(pair_topic("velmaro", "berlin", AmateurBand::M10, "tokyo"), "velmaro/berlin/10m/tokyo");
  // A slash would add a level and the wildcards are not allowed in a published topic, so each such
  // character becomes one underscore: "a/b+#" turns into "a_b__".
  EXPECT_EQ(pair_topic("velmaro", "a/b+#", AmateurBand::M80, "new_york"), "velmaro/a_b__/80m/new_york");
  EXPECT_EQ(events_topic("velmaro", "berlin"), "velmaro/berlin/events");
}

}  // namespace
}  // namespace velmaro::mqtt
