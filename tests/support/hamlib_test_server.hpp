#pragma once
// Loopback stand-ins for Hamlib's network daemons (127.0.0.1 only). HamlibTestServer answers each
// command line through a handler the test gives, so it can show what the dummy daemons cannot: other
// azimuth ranges, a one-line `m` answer, a reset in the middle of an answer, a stall, garbage,
// RPRT -1. HamlibDaemon runs the real `rotctld -m 1` or `rigctld -m 1` on a free port.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmaro::test {

class HamlibTestServer {
 public:
  struct Reply {
    std::string bytes;  // sent as given (nothing: a stall)
    enum class Then { STAY, CLOSE, RESET } then = Then::STAY;
  };
  // Called on the server's thread with each command line (without its line end).
  using Handler = std::function<Reply(const std::string& command)>;

  explicit HamlibTestServer(Handler handler);
  ~HamlibTestServer();
  HamlibTestServer(const HamlibTestServer&) = delete;
  HamlibTestServer& operator=(const HamlibTestServer&) = delete;
  HamlibTestServer(HamlibTestServer&&) = delete;
  HamlibTestServer& operator=(HamlibTestServer&&) = delete;

  [[nodiscard]] int port() const noexcept { return port_; }
  // Every command line received, in order.
  [[nodiscard]] std::vector<std::string> commands() const;
  [[nodiscard]] int connections() const;
  // Waits until a command beginning with `prefix` has arrived; false on time-out.
  bool wait_for_command(std::string_view prefix, std::chrono::milliseconds timeout) const;

 private:
  void serve();

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> commands_;
  int connections_ = 0;
  std::thread thread_;
};

// A port on 127.0.0.1 that is bound but not listening: every connection to it is refused, and no
// other listener can take it meanwhile.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  RefusingPort(RefusingPort&&) = delete;
  RefusingPort& operator=(RefusingPort&&) = delete;
  [[nodiscard]] int port() const noexcept { return port_; }

 private:
  int socket_ = -1;
  int port_ = 0;
};

// The real daemon (`rotctld` or `rigctld`) with the dummy model (-m 1) on 127.0.0.1 and a free port;
// ended (SIGTERM, then SIGKILL) by the destructor. available() is false when the program is missing
// or would not start.
class HamlibDaemon {
 public:
  explicit HamlibDaemon(const std::string& program);
  ~HamlibDaemon();
  HamlibDaemon(const HamlibDaemon&) = delete;
  HamlibDaemon& operator=(const HamlibDaemon&) = delete;
  HamlibDaemon(HamlibDaemon&&) = delete;
  HamlibDaemon& operator=(HamlibDaemon&&) = delete;

  [[nodiscard]] bool available() const noexcept { return pid_ > 0; }
  [[nodiscard]] int port() const noexcept { return port_; }
  [[nodiscard]] const std::string& failure() const noexcept { return failure_; }

 private:
  void end() noexcept;
  std::int64_t pid_ = 0;
  int port_ = 0;
  std::string failure_;
};

}  // namespace velmaro::test
