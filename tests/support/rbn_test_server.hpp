#pragma once
// A loopback TCP server (127.0.0.1 only) that behaves like an RBN telnet node: it greets with
// "Please enter your call: ", checks the login line, then streams whatever the test sends. On
// command it drops the client, refuses connections, or sends raw bytes (telnet negotiation, overlong
// input, bytes above 0x7F). A stall is simply a pause in sending.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_sockets.hpp"

namespace velmaro::test {

class RbnTestServer {
 public:
  // Listens on 127.0.0.1 at a free port.
  RbnTestServer();
  ~RbnTestServer();
  RbnTestServer(const RbnTestServer&) = delete;
  RbnTestServer& operator=(const RbnTestServer&) = delete;
  RbnTestServer(RbnTestServer&&) = delete;
  RbnTestServer& operator=(RbnTestServer&&) = delete;

  [[nodiscard]] int port() const noexcept { return port_; }

  // Every login line received (with its line end), valid or not, in order.
  [[nodiscard]] std::vector<std::string> login_lines() const;
  // Connections accepted (whether or not they logged in properly).
  [[nodiscard]] int connections() const;
  // Waits until `count` clients have logged in with a valid line; false on time-out.
  bool wait_for_logins(int count, std::chrono::milliseconds timeout);
  // Waits until the current client has closed its side (or there is no client); false on time-out.
  bool wait_for_client_close(std::chrono::milliseconds timeout);

  // Sends to the current logged-in client; false when there is none or the send failed.
  bool send(std::string_view bytes);
  // Each line followed by CR LF.
  bool send_lines(const std::vector<std::string>& lines);
  // Sends `lines` (cycled) at about `lines_per_second` until `count` lines are out or `limit`
  // has passed; returns the number sent.
  std::size_t stream_lines(const std::vector<std::string>& lines, double lines_per_second, std::size_t count,
                           std::chrono::milliseconds limit);

  // Closes the current client's connection in order (FIN).
  void drop_client();
  // Aborts the current client's connection, so the client's next read fails with a reset (RST).
  void reset_client();
  // Stops listening at once, so every later connection attempt is refused, and listens again on
  // the same port. The port stays bound meanwhile: a free port could be taken by any other listener
  // on the machine (another test process), and an attempt would then connect to that one instead.
  void refuse_connections();
  void accept_connections();

  // Text sent after a valid login, before any test data.
  void set_welcome(std::string text);

 private:
  void accept_loop();
  void serve_login(SocketHandle client);
  void open_listener();

  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SocketHandle listener_ = NO_SOCKET;
  SocketHandle reserved_ = NO_SOCKET;  // bound, not listening, while connections are refused
  SocketHandle client_ = NO_SOCKET;
  int valid_logins_ = 0;
  int connections_ = 0;
  std::vector<std::string> login_lines_;
  std::string welcome_;
};

// A listener on 127.0.0.1 whose backlog is full and which never accepts: a connect to it neither
// succeeds nor fails, like a black-holed address.
class BlackHoleListener {
 public:
  BlackHoleListener();
  ~BlackHoleListener();
  BlackHoleListener(const BlackHoleListener&) = delete;
  BlackHoleListener& operator=(const BlackHoleListener&) = delete;
  BlackHoleListener(BlackHoleListener&&) = delete;
  BlackHoleListener& operator=(BlackHoleListener&&) = delete;

  [[nodiscard]] int port() const noexcept { return port_; }
  // True when a fresh connect attempt is still pending after `wait`.
  [[nodiscard]] bool swallows_connects(std::chrono::milliseconds wait) const;

 private:
  SocketHandle listener_ = NO_SOCKET;
  int port_ = 0;
  std::vector<SocketHandle> fillers_;
};

// "HHMMZ" of the current UTC time, for lines that must not expire from a 30-minute buffer.
[[nodiscard]] std::string current_utc_time_token();

}  // namespace velmaro::test
