#pragma once
// A small HTTP client over a plain loopback socket, for the local JSON service's tests: whole
// exchanges, and an event-stream reader that collects Server-Sent Events as they arrive.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::platform {
class TcpConnection;
}

namespace velmaro::test {

struct RawResponse {
  int status = 0;  // 0 when no status line came
  std::string head;
  std::string body;
  [[nodiscard]] std::string header(std::string_view name) const;  // case-insensitive; "" when absent
};

// Connects to 127.0.0.1:port, sends `request` as it is and reads until the server closes.
[[nodiscard]] RawResponse raw_exchange(int port, std::string_view request,
                                       std::chrono::milliseconds timeout = std::chrono::seconds{60});
// "METHOD PATH HTTP/1.1" with Host and "Connection: close".
[[nodiscard]] RawResponse http_request(int port, std::string_view method, std::string_view path);

struct ServerSentEvent {
  std::string name;
  std::string data;
};

class EventStreamReader {
 public:
  // Connects and asks for `path`; the events are read as `wait_for` is called.
  EventStreamReader(int port, std::string_view path);
  ~EventStreamReader();
  EventStreamReader(const EventStreamReader&) = delete;
  EventStreamReader& operator=(const EventStreamReader&) = delete;

  // Reads until `count` events have arrived in all or `timeout` passed; the events so far.
  const std::vector<ServerSentEvent>& wait_for(std::size_t count, std::chrono::milliseconds timeout);
  // Reads until the server closes the stream; false after `timeout`.
  bool wait_for_close(std::chrono::milliseconds timeout);
  [[nodiscard]] const std::string& raw() const { return raw_; }
  [[nodiscard]] const std::vector<ServerSentEvent>& events() const { return events_; }

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);
  void parse();

  std::shared_ptr<platform::TcpConnection> connection_;
  std::string raw_;
  std::size_t parsed_ = 0;
  bool closed_ = false;
  std::vector<ServerSentEvent> events_;
};

}  // namespace velmaro::test
