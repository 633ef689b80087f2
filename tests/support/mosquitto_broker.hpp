#pragma once
// The real Mosquitto broker on 127.0.0.1 and a free port, for the MQTT tests, and a subscriber that
// records what it receives. MosquittoBroker::available() is false (with the reason in failure())
// when the `mosquitto` program is not installed or would not start.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_support.hpp"

struct mosquitto;

namespace velmaro::test {

class MosquittoBroker {
 public:
  // `settings` are further lines of the broker's configuration (a password_file, a TLS listener's
  // certificates); by default the broker lets anyone in. A persistent broker keeps its retained
  // messages and its subscribers' sessions over a stop() and start().
  explicit MosquittoBroker(std::string settings = "allow_anonymous true\n", bool persistent = false);
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;
  MosquittoBroker(MosquittoBroker&&) = delete;
  MosquittoBroker& operator=(MosquittoBroker&&) = delete;

  [[nodiscard]] bool available() const noexcept { return pid_ > 0; }
  [[nodiscard]] int port() const noexcept { return port_; }
  [[nodiscard]] const std::string& failure() const noexcept { return failure_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return folder_.path(); }
  // Ends the broker (SIGTERM, then SIGKILL); it forgets every retained message.
  void stop() noexcept;
  // Starts it again on the same port; false when it does not listen within 10 s.
  bool start();
  // What the broker has logged so far.
  [[nodiscard]] std::string log_text() const;

 private:
  TemporaryDirectory folder_;
  std::string settings_;
  bool persistent_ = false;
  std::int64_t pid_ = 0;
  int port_ = 0;
  std::string failure_;
};

// A mosquitto_passwd-made password file with one user, in `folder`; absent when mosquitto_passwd is
// missing.
[[nodiscard]] std::optional<std::filesystem::path> make_broker_password_file(const std::filesystem::path& folder,
                                                                             const std::string& user,
                                                                             const std::string& password);

struct ReceivedMessage {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// Subscribes to `filter` (such as "velmaro/#") on the broker and records every message; it connects
// again when the broker has been away. With a `session` name, the broker (a persistent one) keeps
// the messages that come while it is not connected for it.
class TestSubscriber {
 public:
  TestSubscriber(int port, const std::string& filter, const std::optional<std::string>& session = std::nullopt);
  ~TestSubscriber();
  TestSubscriber(const TestSubscriber&) = delete;
  TestSubscriber& operator=(const TestSubscriber&) = delete;
  TestSubscriber(TestSubscriber&&) = delete;
  TestSubscriber& operator=(TestSubscriber&&) = delete;

  [[nodiscard]] std::vector<ReceivedMessage> messages() const;
  // Waits until `done` holds for the messages so far; false after `timeout`.
  bool wait_until(const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
                  std::chrono::milliseconds timeout) const;
  // The newest message on `topic`, waiting up to `timeout` for one.
  [[nodiscard]] std::optional<ReceivedMessage> wait_for_topic(const std::string& topic,
                                                              std::chrono::milliseconds timeout) const;

  void add(ReceivedMessage message);

 private:
  mosquitto* handle_ = nullptr;
  bool subscribed_ = false;  // the constructor's thread only
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<ReceivedMessage> messages_;
};

}  // namespace velmaro::test
