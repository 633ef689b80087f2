#pragma once
// The TCP sockets of the platform layer. The client connection: connect with a time-out, reads and
// sends with a time-out, and a two-way shutdown that another thread may call to end a blocked read at
// once. The listening socket beside it accepts connections of the same kind.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmaro::platform {

// What went wrong, for a user-facing text in the program's own language.
enum class SocketFailure { OTHER, UNKNOWN_HOST, REFUSED, UNREACHABLE, TIMED_OUT };

// Name resolution, connect, send and receive failures; the message is the system's error text.
class SocketError : public std::runtime_error {
 public:
  explicit SocketError(const std::string& message, SocketFailure failure = SocketFailure::OTHER)
      : std::runtime_error(message), failure_(failure) {}
  [[nodiscard]] SocketFailure failure() const noexcept { return failure_; }

 private:
  SocketFailure failure_;
};

// A connect or send that did not finish within its time-out.
class SocketTimeoutError : public SocketError {
 public:
  explicit SocketTimeoutError(const std::string& message) : SocketError(message, SocketFailure::TIMED_OUT) {}
};

class TcpConnection {
 public:
  // Polled while connecting; returning true abandons the attempt (SocketError "connect cancelled").
  using CancelCheck = std::function<bool()>;

  // Resolves `host` and connects to the first address that accepts within `timeout` in all.
  // Throws SocketError (SocketTimeoutError when the time ran out).
  [[nodiscard]] static std::shared_ptr<TcpConnection> connect(const std::string& host, int port,
                                                              std::chrono::milliseconds timeout,
                                                              const CancelCheck& cancelled = {});

  ~TcpConnection();
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  TcpConnection(TcpConnection&&) = delete;
  TcpConnection& operator=(TcpConnection&&) = delete;

  // Time-out of every later send and read.
  void set_io_timeout(std::chrono::milliseconds timeout) noexcept;

  // Sends all bytes; SocketTimeoutError when the peer takes none for the time-out, SocketError on
  // any other failure (also after shutdown).
  void send_all(std::string_view bytes);

  // Reads up to `buffer.size()` bytes. Returns the count (0: the peer closed the connection, or the
  // connection was shut down), or absent when nothing arrived within the time-out. SocketError on
  // a failure such as a reset.
  [[nodiscard]] std::optional<std::size_t> read_some(std::span<char> buffer);

  // Shuts the connection down in both directions and marks it closed; a read blocked on another
  // thread returns at once. Safe from any thread, any number of times; never throws. The socket
  // handle itself is released when the last owner lets go, so no thread can ever use a reused handle.
  void shutdown_and_close() noexcept;
  [[nodiscard]] bool closed() const noexcept { return closed_.load(); }

 private:
  friend class TcpListener;
  using Handle = std::intptr_t;
  explicit TcpConnection(Handle handle) noexcept : handle_(handle) {}
  // poll() for `events` up to `timeout_ms`, ending early once the connection is closed; the revents,
  // 0 on time-out.
  [[nodiscard]] short wait_while_open(short events, int timeout_ms) const;

  Handle handle_;
  std::atomic<bool> closed_{false};
  std::atomic<long long> io_timeout_ms_{3000};
};

// For a listening socket about to be bound: on POSIX, address reuse (a restarted server binds
// at once while old connections linger) but never port sharing, so a second server on the same
// port fails to bind rather than taking a share of the connections; on Windows, exclusive use of
// the address. `socket` is the native handle. Errors are ignored: binding reports what matters.
void set_listening_socket_options(std::intptr_t socket) noexcept;
// The address a listening socket binds unless the user names another: only this machine can connect.
inline constexpr std::string_view LOOPBACK_ADDRESS = "127.0.0.1";

class TcpListener {
 public:
  // Binds the numeric IPv4 or IPv6 `address` at `port` (0: a free port the system picks) and
  // listens with room for `backlog` connections not yet accepted. Throws SocketError (a busy port
  // is an error on every system: the port is never shared with another listener).
  [[nodiscard]] static std::unique_ptr<TcpListener> listen(std::string_view address, int port, int backlog = 16);

  ~TcpListener();
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;
  TcpListener(TcpListener&&) = delete;
  TcpListener& operator=(TcpListener&&) = delete;

  // The port it listens on (the one picked when 0 was asked for).
  [[nodiscard]] int port() const noexcept { return port_; }

  // Waits up to `timeout` for a connection and accepts it; null when none came in that time or the
  // listener is closed. SocketError on a failure of the listener itself.
  [[nodiscard]] std::shared_ptr<TcpConnection> accept(std::chrono::milliseconds timeout);

  // Stops accepting: an accept waiting on another thread returns null within a few milliseconds.
  // Safe from any thread, any number of times; the port stays bound until the listener is destroyed.
  void close() noexcept { closed_.store(true); }
  [[nodiscard]] bool closed() const noexcept { return closed_.load(); }

 private:
  using Handle = std::intptr_t;
  TcpListener(Handle handle, int port) noexcept : handle_(handle), port_(port) {}

  Handle handle_;
  int port_;
  std::atomic<bool> closed_{false};
};

}  // namespace velmaro::platform
