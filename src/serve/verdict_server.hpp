#pragma once
// The local JSON service: the current verdict document at GET /api/v1/verdict, its refreshes and
// the watched pairs' events as Server-Sent Events at GET /api/v1/events, and a small page at GET /
// that shows the table and follows the events. Read-only: every other method is answered 405.
//
// It has no authentication, so it listens on 127.0.0.1 unless the user names another address.
// Bounded: at most `max_connections` connections are served at once (more are answered 503 and
// closed), requests have a size limit, reads and writes time out, and every event-stream client has
// a small queue: a client that does not keep up is dropped. Publishing only hands the texts to the
// server and never waits on a client.

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_thread.hpp"
#include "station_control/station_control.hpp"

namespace velmaro::serve {

inline constexpr int DEFAULT_SERVE_PORT = 8073;

// "HOST:PORT", "[v6 address]:PORT" or "HOST" (port 8073); port 0 for any free port.
// InvalidValueError otherwise.
[[nodiscard]] station_control::ServerAddress parse_serve_address(std::string_view text);

struct ServeOptions {
  station_control::ServerAddress address{std::string(station_control::DEFAULT_HOST), DEFAULT_SERVE_PORT};
  std::size_t max_connections = 16;
  // The longest request line and header line, and the longest body the server reads.
  std::size_t max_request_bytes = 8192;
  std::chrono::milliseconds read_timeout{5000};
  std::chrono::milliseconds write_timeout{5000};
  // Events waiting for one event-stream client; one more drops that client.
  std::size_t client_queue_events = 16;
  // A comment line on idle event streams, so a vanished client is noticed.
  std::chrono::milliseconds keep_alive_interval{15000};
};

class ServeError : public std::runtime_error {
 public:
  explicit ServeError(const std::string& message) : std::runtime_error(message) {}
};

class VerdictServer {
 public:
  // Binds the address at once and serves on its own threads. Throws ServeError naming the address
  // when it cannot be bound.
  explicit VerdictServer(ServeOptions options);
  ~VerdictServer();  // stops
  VerdictServer(const VerdictServer&) = delete;
  VerdictServer& operator=(const VerdictServer&) = delete;
  VerdictServer(VerdictServer&&) = delete;
  VerdictServer& operator=(VerdictServer&&) = delete;

  // The bound port (the one chosen when the options named port 0).
  [[nodiscard]] int port() const;
  [[nodiscard]] const std::string& host() const;
  // "http://127.0.0.1:8073/" (an IPv6 host in brackets).
  [[nodiscard]] std::string url() const;

  // Hands one refresh to the server: the verdict document's JSON text and the JSON texts of the
  // events it made. Returns at once; the clients get them from their own threads.
  void publish(std::string document, const std::vector<std::string>& events = {});

  // Ends every connection and the threads (a bounded wait).
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;  // shared with the connection threads
  BackgroundThread listener_;
};

// The page served at GET /: self-contained HTML, its style and script inline, carrying the current
// verdict document (null when there is none yet) so it shows the table before the first event.
[[nodiscard]] std::string page_html(const std::string* document);

}  // namespace velmaro::serve
