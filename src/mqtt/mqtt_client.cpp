/*
 * Keeps one connection to an MQTT broker on a background thread and sends what callers hand over.
 * publish and set_goodbye only store messages in the shared state; run connects, turns the
 * library's network loop and drains that state whenever the broker has accepted the login. The
 * library's callbacks run inside the loop and report back through the same state. After a failure
 * run waits, with growing delays, and connects anew, while retained values and a bounded queue
 * wait for the next connection. On a stop with a live connection it sends the remaining messages
 * and the goodbye before disconnecting.
 */
#include "mqtt/mqtt_client.hpp"

#include <algorithm>
#include <atomic>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <mosquitto.h>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/platform.hpp"

namespace velmaro::mqtt {
namespace {

using namespace std::chrono_literals;

// At least once: the broker acknowledges each message, and one may arrive twice.
constexpr int QOS = 1;
// How long one turn of the network loop waits for traffic: the longest a handed-over message waits
// before it is sent, and the longest a stop waits for the loop.
constexpr int LOOP_TIMEOUT_MS = 100;
// Has to stay below STOP_TIMEOUT, which also covers the loop turn in progress and the final
// disconnect.
constexpr auto GOODBYE_TIMEOUT = 2s;
constexpr auto STOP_TIMEOUT = 4s;

void initialise_library() {
  // mosquitto_lib_init is not thread-safe; it runs once for the process (and is never undone, as
  // another client may still use the library).
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// Frees the handle also when make_handle throws halfway through the setup.
struct HandleDeleter {
  void operator()(mosquitto* handle) const noexcept { mosquitto_destroy(handle); }
};
using Handle = std::unique_ptr<mosquitto, HandleDeleter>;

}  // namespace

// Owned jointly by the client and its thread, so it stays valid for whichever ends last. The mutex
// guards retained, queue and goodbye; options and address are set before the thread starts and
// only read afterwards.
struct MqttClient::Shared {
  struct Retained {
    std::string payload;
    // True while the newest payload has still to be sent on the current connection.
    bool pending = true;
  };

  BrokerOptions options;
  std::string address;
  mutable std::mutex mutex;
  std::map<std::string, Retained> retained;  // by topic, its newest value
  std::deque<Message> queue;                 // not retained, oldest first
  std::vector<Message> goodbye;
  std::atomic<bool> connected{false};
  std::atomic<long long> connections{0};
  std::atomic<long long> dropped{0};
  // Network thread only.
  std::atomic<int> unacknowledged{0};
  bool outage_reported = false;
  std::string refusal;  // the broker's answer when it refused the login

  // The messages to send now: every retained one not yet sent, then the queue.
  std::vector<Message> take_pending() {
    std::vector<Message> messages;
    const std::lock_guard lock(mutex);
    for (auto& [topic, value] : retained) {
      if (value.pending) {
        messages.push_back(Message{topic, value.payload, true});
        // Cleared while the lock is held: a publish that comes during the sending sets it again,
        // and the newer value goes out on the next turn.
        value.pending = false;
      }
    }
    messages.insert(messages.end(), std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
    // The strings were moved out above, so the emptied entries have to go before the lock is
    // released.
    queue.clear();
    return messages;
  }
  // After a (re)connection the broker may have lost what it held: every retained value goes again.
  void mark_all_retained_pending() {
    const std::lock_guard lock(mutex);
    for (auto& entry : retained) {
      entry.second.pending = true;
    }
  }
  // Messages taken but not sent (the connection broke meanwhile) wait for the next connection.
  void put_back(std::vector<Message> messages) {
    const std::lock_guard lock(mutex);
    // Newest first, so that the queue keeps their order ahead of what came meanwhile.
    for (std::size_t i = messages.size(); i-- > 0;) {
      Message& message = messages[i];
      if (message.retained) {
        const auto found = retained.find(message.topic);
        // A payload that differs was replaced meanwhile, and the newer one is already pending. A
        // goodbye message whose topic is not in the map is not stored either.
        if (found != retained.end() && found->second.payload == message.payload) {
          found->second.pending = true;
        }
      } else if (queue.size() < QUEUE_LIMIT) {
        queue.push_front(std::move(message));
      } else {
        // As the newest go back first, a full queue costs the oldest: with two free places for A,
        // B and C, C and B return and A is lost.
        ++dropped;
      }
    }
  }
};

namespace {

// Called from within mosquitto_loop once the broker has answered the login; user_data is the
// pointer given to mosquitto_new.
void on_connect(mosquitto* /*handle*/, void* user_data, int code) {
  auto& shared = *static_cast<MqttClient::Shared*>(user_data);
  const auto logger = log::get("mqtt");
  if (code != 0) {
    // The loop then ends the connection; the outage report names this reason.
    shared.refusal = mosquitto_connack_string(code);
    return;
  }
  shared.mark_all_retained_pending();
  // Only now may run send; a successful mosquitto_connect alone does not set this.
  shared.connected = true;
  const long long count = ++shared.connections;
  shared.outage_reported = false;
  if (count == 1) {
    logger->info("Connected to the MQTT broker {}.", shared.address);
  } else {
    logger->info("Connected to the MQTT broker {} again.", shared.address);
  }
}

void on_disconnect(mosquitto* /*handle*/, void* user_data, int /*code*/) {
  // Changes only the flag; waiting and reconnecting are left to run.
  static_cast<MqttClient::Shared*>(user_data)->connected = false;
}

// At this quality of service the library calls this when the broker's acknowledgement is in, which
// balances the increment in send.
void on_publish(mosquitto* /*handle*/, void* user_data, int /*message_id*/) {
  --static_cast<MqttClient::Shared*>(user_data)->unacknowledged;
}

// Called by the constructor, so unusable options throw to the caller before a thread exists.
Handle make_handle(MqttClient::Shared& shared) {
  initialise_library();
  // No client id is given, so the library makes one up; that requires the clean-session flag to be
  // true.
  Handle handle(mosquitto_new(nullptr, true, &shared));
  if (!handle) {
    throw std::bad_alloc();
  }
  const BrokerOptions& options = shared.options;
  mosquitto_connect_callback_set(handle.get(), on_connect);
  mosquitto_disconnect_callback_set(handle.get(), on_disconnect);
  mosquitto_publish_callback_set(handle.get(), on_publish);
  // The will travels in the connect request, so it must be set before mosquitto_connect.
  if (options.last_will) {
    const Message& will = *options.last_will;
    if (mosquitto_will_set(handle.get(), will.topic.c_str(), static_cast<int>(will.payload.size()), will.payload.data(),
                           QOS, will.retained) != MOSQ_ERR_SUCCESS) {
      throw InvalidValueError(fmt::format("not a usable MQTT last-will topic: {}", will.topic));
    }
  }
  if (options.username) {
    const char* password = options.password ? options.password->c_str() : nullptr;
    if (mosquitto_username_pw_set(handle.get(), options.username->c_str(), password) != MOSQ_ERR_SUCCESS) {
      throw InvalidValueError("the MQTT user name must be valid UTF-8");
    }
  }
  if (options.ca_file) {
    // libmosquitto opens the file with the narrow fopen, which reads the ANSI code page on Windows.
    const std::optional<std::string> narrow_name = platform::narrow_file_name(*options.ca_file);
    // The order matters: narrow_name is dereferenced only after it is known to hold a value.
    if (!std::ifstream(*options.ca_file) || !narrow_name ||
        mosquitto_tls_set(handle.get(), narrow_name->c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      throw InvalidValueError(fmt::format("cannot read the MQTT CA file {}", platform::utf8_text(*options.ca_file)));
    }
  }
  return handle;
}

// Logs the first failure of an outage as a warning (an error when the broker refused the login)
// and the later ones quietly. `reason` completes "The MQTT broker HOST:PORT ...".
void report_outage(MqttClient::Shared& shared, const std::string& reason, std::chrono::milliseconds delay) {
  const auto logger = log::get("mqtt");
  // A repeated failure is quiet even after a refusal, since outage_reported is tested first;
  // on_connect resets it, so the next outage is loud again.
  const auto level = shared.outage_reported    ? spdlog::level::debug
                     : !shared.refusal.empty() ? spdlog::level::err
                                               : spdlog::level::warn;
  logger->log(level, "The MQTT broker {} {}; trying again in {:g} s.", shared.address, reason,
              static_cast<double>(delay.count()) / 1000.0);
  shared.outage_reported = true;
  // Otherwise a later network failure would still be put down to the refused login.
  shared.refusal.clear();
}

std::string unreachable(const std::string& why) {
  return fmt::format("cannot be reached ({})", why);
}

// May read errno, so call it straight after the failing library call, before anything else can
// overwrite it.
std::string failure_text(int code) {
  // MOSQ_ERR_ERRNO: the system's reason ("Connection refused").
  return code == MOSQ_ERR_ERRNO ? std::system_category().message(errno) : std::string(mosquitto_strerror(code));
}

void send(mosquitto* handle, MqttClient::Shared& shared, std::vector<Message> messages) {
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    // Counted ahead of the call and taken back on each failure, so only messages the library
    // accepted are awaited.
    ++shared.unacknowledged;
    const int code = mosquitto_publish(handle, nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                       message.payload.data(), QOS, message.retained);
    if (code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST) {
      --shared.unacknowledged;
      // The failed message and those after it go back: a break at index 2 of 5 removes 0 and 1 and
      // returns 2 to 4.
      messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(i));
      shared.put_back(std::move(messages));
      return;
    }
    if (code != MOSQ_ERR_SUCCESS) {
      --shared.unacknowledged;
      // Any other error concerns this message alone; it is given up and the rest still go.
      log::get("mqtt")->warn("An MQTT message to {} was not sent: {}", message.topic, mosquitto_strerror(code));
    }
  }
}

void say_goodbye(mosquitto* handle, MqttClient::Shared& shared) {
  std::vector<Message> goodbye;
  {
    // The scope must end before take_pending, which locks the same non-recursive mutex.
    const std::lock_guard lock(shared.mutex);
    goodbye = shared.goodbye;
  }
  send(handle, shared, shared.take_pending());
  // Sent after the pending messages, so that a retained goodbye is the last value on its topic.
  send(handle, shared, std::move(goodbye));
  const auto deadline = std::chrono::steady_clock::now() + GOODBYE_TIMEOUT;
  // Acknowledgements arrive only while the loop turns, so it is kept turning until none is owed,
  // the connection drops or time runs out.
  while (shared.connected && shared.unacknowledged > 0 && std::chrono::steady_clock::now() < deadline) {
    if (mosquitto_loop(handle, LOOP_TIMEOUT_MS, 1) != MOSQ_ERR_SUCCESS) {
      return;
    }
  }
  // After an orderly disconnect the broker discards the last will, so the goodbye has to carry the
  // news itself.
  mosquitto_disconnect(handle);
  (void)mosquitto_loop(handle, LOOP_TIMEOUT_MS, 1);
}

// The network thread: connect, loop, send what waits; after a failure wait, doubling the delay.
void run(const std::shared_ptr<MqttClient::Shared>& shared_pointer, const std::shared_ptr<Handle>& handle_pointer,
         const StopSignal& stop) {
  MqttClient::Shared& shared = *shared_pointer;
  mosquitto* handle = handle_pointer->get();
  const BrokerOptions& options = shared.options;
  auto delay = options.first_reconnect_delay;
  // True from a successful mosquitto_connect until a failure; shared.connected follows later, with
  // the broker's acceptance.
  bool session = false;
  // Returns true when the thread should end. The delay is doubled after the wait: starting at 1 s
  // with a limit of 5 s, the waits are 1, 2, 4, 5 and 5 s.
  const auto fail = [&](const std::string& reason) {
    shared.connected = false;
    session = false;
    shared.unacknowledged = 0;
    report_outage(shared, reason, delay);
    const bool stopping = stop.wait_for(delay);
    delay = std::min(delay * 2, options.longest_reconnect_delay);
    return stopping;
  };
  while (!stop.requested()) {
    try {
      if (!session) {
        const int code =
            mosquitto_connect(handle, options.host.c_str(), options.port, static_cast<int>(options.keep_alive.count()));
        if (code != MOSQ_ERR_SUCCESS) {
          if (fail(unreachable(failure_text(code)))) {
            break;
          }
          continue;
        }
        session = true;
      }
      const int code = mosquitto_loop(handle, LOOP_TIMEOUT_MS, 1);
      if (code != MOSQ_ERR_SUCCESS) {
        const std::string reason = shared.refusal.empty() ? unreachable(failure_text(code))
                                                          : fmt::format("refused the connection ({})", shared.refusal);
        if (fail(reason)) {
          break;
        }
        continue;
      }
      if (shared.connected) {
        // Reset only once the login is accepted, so a broker that takes the connection but refuses
        // the login still meets growing delays.
        delay = options.first_reconnect_delay;
        send(handle, shared, shared.take_pending());
      }
    } catch (const std::exception& error) {
      // Caught here so that an exception counts as an outage and does not end the thread.
      log::get("mqtt")->error("MQTT: {}", error.what());
      if (fail(unreachable(error.what()))) {
        break;
      }
    }
  }
  if (session && shared.connected) {
    say_goodbye(handle, shared);
  }
  shared.connected = false;
}

}  // namespace

MqttClient::MqttClient(BrokerOptions options) : shared_(std::make_shared<Shared>()) {
  if (options.host.empty() || options.port < 1 || options.port > 65'535) {
    throw InvalidValueError(fmt::format("not a usable MQTT broker address: {}:{}", options.host, options.port));
  }
  // An IPv6 host has colons of its own, so it is bracketed: ::1 with port 1883 becomes [::1]:1883.
  // This must precede the move of options below.
  shared_->address = options.host.find(':') != std::string::npos ? fmt::format("[{}]:{}", options.host, options.port)
                                                                 : fmt::format("{}:{}", options.host, options.port);
  shared_->options = std::move(options);
  // make_handle reads shared_->options, so they have to be in place by now.
  auto handle = std::make_shared<Handle>(make_handle(*shared_));
  // Started last, when all it uses is ready; the captured pointers keep state and handle alive for
  // as long as the thread needs them.
  thread_ = BackgroundThread("mqtt", [shared = shared_, handle](const StopSignal& stop) { run(shared, handle, stop); });
}

MqttClient::~MqttClient() {
  thread_.stop_and_join(wait_on_destruction_ ? std::chrono::duration_cast<std::chrono::milliseconds>(STOP_TIMEOUT)
                                             : std::chrono::milliseconds{0});
}

// Lets the thread begin its goodbye now, while the destructor later passes a zero wait.
void MqttClient::close_without_waiting() {
  wait_on_destruction_ = false;
  thread_.request_stop();
}

// Does not touch the network. Several values for one retained topic collapse into the newest;
// other messages each keep a place in the queue.
void MqttClient::publish(std::vector<Message> messages) {
  const std::lock_guard lock(shared_->mutex);
  for (Message& message : messages) {
    if (message.retained) {
      auto& entry = shared_->retained[message.topic];
      entry.payload = std::move(message.payload);
      entry.pending = true;
    } else {
      if (shared_->queue.size() >= QUEUE_LIMIT) {
        // A full queue gives up its oldest message for the new one.
        shared_->queue.pop_front();
        ++shared_->dropped;
      }
      shared_->queue.push_back(std::move(message));
    }
  }
}

// Replaces the earlier goodbye as a whole; an empty list means none is sent.
void MqttClient::set_goodbye(std::vector<Message> goodbye) {
  const std::lock_guard lock(shared_->mutex);
  shared_->goodbye = std::move(goodbye);
}

// A snapshot: the network thread may change it right after the read.
bool MqttClient::connected() const {
  return shared_->connected;
}

// Counts accepted logins, so a rise between two reads means the client has connected anew.
long long MqttClient::connections() const {
  return shared_->connections;
}

long long MqttClient::dropped() const {
  return shared_->dropped;
}

std::string MqttClient::address() const {
  return shared_->address;
}

}  // namespace velmaro::mqtt
