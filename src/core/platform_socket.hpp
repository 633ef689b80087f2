#pragma once
// The TCP client connection of the platform layer: connect with a time-out, reads and sends with a
// time-out, and a two-way shutdown that another thread may call to end a blocked read at once.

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
  using Handle = std::intptr_t;
  explicit TcpConnection(Handle handle) noexcept : handle_(handle) {}

  Handle handle_;
  std::atomic<bool> closed_{false};
  std::atomic<long long> io_timeout_ms_{3000};
};

// For a listening socket about to be bound: on POSIX, address reuse (a restarted server binds
// at once while old connections linger) but never port sharing, so a second server on the same
// port fails to bind rather than taking a share of the connections; on Windows, exclusive use of
// the address. `socket` is the native handle. Errors are ignored: binding reports what matters.
void set_listening_socket_options(std::intptr_t socket) noexcept;

}  // namespace velmaro::platform
