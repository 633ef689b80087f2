#pragma once
// A connection to an MQTT broker that never makes its caller wait: publish() hands messages to the
// client's own thread ("mqtt"), which connects, reconnects with a growing delay after the broker
// has gone, and sends what is waiting once it is connected again.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/background_thread.hpp"

namespace velmaro::mqtt {

inline constexpr int DEFAULT_PORT = 1883;

struct Message {
  std::string topic;
  std::string payload;
  // A retained message is the topic's current value: the broker hands it to every later
  // subscriber, and the client sends it again after each reconnection.
  bool retained = false;

  friend bool operator==(const Message&, const Message&) = default;
};

struct BrokerOptions {
  std::string host{"127.0.0.1"};
  int port = DEFAULT_PORT;
  // Absent: no login. The password is only ever handed to the broker, never logged.
  std::optional<std::string> username;
  std::optional<std::string> password;
  // TLS with the broker's certificate checked against this CA file (and its name against host);
  // absent: a plain connection.
  std::optional<std::filesystem::path> ca_file;
  // Published by the broker for this client when the connection breaks without a goodbye.
  std::optional<Message> last_will;
  std::chrono::seconds keep_alive{30};
  // The wait before the next connection attempt doubles from the first to the longest delay.
  std::chrono::milliseconds first_reconnect_delay{1'000};
  std::chrono::milliseconds longest_reconnect_delay{60'000};
};

class MqttClient {
 public:
  // Messages that are not retained and wait while the broker cannot be reached: beyond this the
  // oldest is dropped (retained ones keep only their topic's newest value, so they are bounded by
  // the number of topics).
  static constexpr std::size_t QUEUE_LIMIT = 200;

  // Starts the thread, which connects at once. Throws InvalidValueError for a host or port that
  // cannot be used, or a CA file that cannot be read.
  explicit MqttClient(BrokerOptions options);
  // Sends `goodbye` (a retained "offline" state, say) when connected, disconnects cleanly and ends
  // the thread within a few seconds.
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;
  MqttClient(MqttClient&&) = delete;
  MqttClient& operator=(MqttClient&&) = delete;

  // Returns at once. Retained messages replace what waits for their topic; the others join the
  // bounded queue.
  void publish(std::vector<Message> messages);
  // Messages sent at a clean stop, before the disconnection.
  void set_goodbye(std::vector<Message> goodbye);
  // Asks the thread to say goodbye and end, and lets the destructor return without waiting for it:
  // for callers that must never wait on the network (a window). The thread owns what it touches.
  void close_without_waiting();
  // Whether the broker has accepted the connection (and it has not broken since).
  [[nodiscard]] bool connected() const;
  // Connections the broker has accepted so far.
  [[nodiscard]] long long connections() const;
  // Messages not retained that were dropped because the queue was full.
  [[nodiscard]] long long dropped() const;
  // "127.0.0.1:1883".
  [[nodiscard]] std::string address() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
  BackgroundThread thread_;
  bool wait_on_destruction_ = true;
};

}  // namespace velmaro::mqtt
