/*
 * Wraps TCP client connections and listeners over Winsock and POSIX sockets. Small per-system
 * helpers at the top hide the differences, so the code below them is mostly shared. Connected and
 * listening sockets are put in non-blocking mode and the waiting is done in poll, which is what
 * makes time-outs, cancelling and closing from another thread possible. Closing has two stages: an
 * atomic flag, with a shutdown for connections, tells other threads to stop, while the native
 * handle is given back only in the destructor. Failures leave as SocketError with the system's
 * text, and running out of time while connecting or sending as SocketTimeoutError.
 */
#include "core/platform_socket.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#ifdef _MSC_VER
#pragma comment(lib, "ws2_32.lib")
#endif
#else
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace velmaro::platform {
namespace {

using Clock = std::chrono::steady_clock;
// A connect waits in slices this long so that a cancel is seen quickly.
constexpr std::chrono::milliseconds CONNECT_SLICE{50};

#ifdef _WIN32
using NativeSocket = SOCKET;
constexpr NativeSocket INVALID_NATIVE = INVALID_SOCKET;
// Must be called right after the failed call, since a later system call can overwrite the value.
int last_error() {
  return WSAGetLastError();
}
bool would_block(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
bool interrupted(int error) {
  return error == WSAEINTR;
}
int poll_native(pollfd* fds, unsigned long count, int timeout_ms) {
  return WSAPoll(fds, count, timeout_ms);
}
void close_native(NativeSocket socket) {
  closesocket(socket);
}
constexpr int SHUTDOWN_BOTH = SD_BOTH;
constexpr int SEND_FLAGS = 0;
std::string error_text(int error) {
  // FormatMessageA allocates the text itself and stores its address here, which is why the address
  // of the pointer is passed under a cast; LocalFree gives the buffer back. An error without a
  // system text falls back to its number.
  char* text = nullptr;
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 static_cast<DWORD>(error), 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string result = text != nullptr ? text : ("socket error " + std::to_string(error));
  LocalFree(text);
  // System messages end in a full stop and a line break, so "Access is denied." plus CR LF becomes
  // "Access is denied", ready to be placed in a longer sentence.
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.')) {
    result.pop_back();
  }
  return result;
}
bool set_non_blocking(NativeSocket socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}
void ensure_started() {
  // The static runs WSAStartup once even when several threads arrive together. Its result is kept,
  // so after a failure every later call throws as well.
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) {
    throw SocketError("Windows Sockets could not be started");
  }
}
#else
using NativeSocket = int;
constexpr NativeSocket INVALID_NATIVE = -1;
int last_error() {
  return errno;
}
bool would_block(int error) {
  // Covers a connect still under way (EINPROGRESS) as well as a send, receive or accept that has
  // nothing to do yet, so one test serves all four.
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}
bool interrupted(int error) {
  return error == EINTR;
}
int poll_native(pollfd* fds, nfds_t count, int timeout_ms) {
  return ::poll(fds, count, timeout_ms);
}
void close_native(NativeSocket socket) {
  ::close(socket);
}
constexpr int SHUTDOWN_BOTH = SHUT_RDWR;
constexpr int SEND_FLAGS = MSG_NOSIGNAL;  // a closed peer gives an error, never SIGPIPE
std::string error_text(int error) {
  return std::system_category().message(error);
}
bool set_non_blocking(NativeSocket socket) {
  // The current flags are read first and only O_NONBLOCK is added, so the socket's other flags
  // survive.
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}
void ensure_started() {}
#endif

NativeSocket native(std::intptr_t handle) {
  return static_cast<NativeSocket>(handle);
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, because poll takes a negative time-out as waiting without end. Fractions are
  // cut off, so 0.9 ms left counts as 0, and the upper bound keeps the result within an int.
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Waits for `events`; returns the revents, 0 on time-out.
short wait_for(NativeSocket socket, short events, int timeout_ms) {
  for (;;) {
    pollfd entry{};
    entry.fd = socket;
    entry.events = events;
    const int result = poll_native(&entry, 1, timeout_ms);
    if (result > 0) {
      return entry.revents;
    }
    if (result == 0) {
      return 0;
    }
    const int error = last_error();
    // A signal that interrupts the poll is no failure, so the wait starts again.
    if (!interrupted(error)) {
      throw SocketError(error_text(error));
    }
  }
}

// Owns the list that getaddrinfo writes through &first and frees it on every way out, exceptions
// included. Copying is forbidden because two owners would free the same list twice.
struct AddressList {
  addrinfo* first = nullptr;
  AddressList() = default;
  AddressList(const AddressList&) = delete;
  AddressList& operator=(const AddressList&) = delete;
  AddressList(AddressList&&) = delete;
  AddressList& operator=(AddressList&&) = delete;
  ~AddressList() {
    if (first != nullptr) {
      freeaddrinfo(first);
    }
  }
};

// The kind of a connect failure's system error.
SocketFailure failure_of(int error) {
#ifdef _WIN32
  if (error == WSAECONNREFUSED) {
    return SocketFailure::REFUSED;
  }
  if (error == WSAENETUNREACH || error == WSAEHOSTUNREACH) {
    return SocketFailure::UNREACHABLE;
  }
#else
  if (error == ECONNREFUSED) {
    return SocketFailure::REFUSED;
  }
  if (error == ENETUNREACH || error == EHOSTUNREACH) {
    return SocketFailure::UNREACHABLE;
  }
#endif
  // Other errors stay OTHER, even a time-out reported by the system itself. TIMED_OUT is set only
  // through SocketTimeoutError, when the caller's own deadline has passed.
  return SocketFailure::OTHER;
}

// One connect attempt to one address; returns the connected socket, or throws.
NativeSocket connect_one(const addrinfo& address, Clock::time_point deadline,
                         const TcpConnection::CancelCheck& cancelled) {
  const NativeSocket socket = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
  if (socket == INVALID_NATIVE) {
    throw SocketError(error_text(last_error()));
  }
  try {
    // Has to come before connect, which would otherwise block for as long as the system likes, out
    // of reach of the deadline and the cancel check.
    if (!set_non_blocking(socket)) {
      throw SocketError(error_text(last_error()));
    }
    // A result of 0 means the connection is already up, which can happen at once for a local
    // address. Otherwise "would block" means it is under way and the loop below waits for the
    // outcome.
    if (::connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) != 0) {
      const int error = last_error();
      if (!would_block(error)) {
        throw SocketError(error_text(error), failure_of(error));
      }
      for (;;) {
        if (cancelled && cancelled()) {
          throw SocketError("connect cancelled");
        }
        const int left = milliseconds_until(deadline);
        if (left <= 0) {
          throw SocketTimeoutError("timed out");
        }
        // With 120 ms left the waits are about 50, 50 and 20 ms, and the cancel check is asked
        // before each of them. The next round then finds nothing left and throws.
        const short events = wait_for(socket, POLLOUT, std::min<int>(left, static_cast<int>(CONNECT_SLICE.count())));
        if (events != 0) {
          break;
        }
      }
      // Poll wakes for a failed connect as well as for a successful one; only SO_ERROR tells them
      // apart, with 0 meaning connected.
      int socket_error = 0;
      socklen_t length = sizeof(socket_error);
      // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a byte pointer
      if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socket_error), &length) != 0) {
        throw SocketError(error_text(last_error()));
      }
      if (socket_error != 0) {
        throw SocketError(error_text(socket_error), failure_of(socket_error));
      }
    }
    return socket;
  } catch (...) {
    // The error text was put into the exception before this point, so closing the socket cannot
    // disturb it.
    close_native(socket);
    throw;
  }
}

}  // namespace

std::shared_ptr<TcpConnection> TcpConnection::connect(const std::string& host, int port,
                                                      std::chrono::milliseconds timeout, const CancelCheck& cancelled) {
  ensure_started();
  // One deadline covers name resolution and all addresses. With a timeout of 3000 ms, a first
  // address that refuses after 1000 ms leaves 2000 ms for the next; one that never answers uses up
  // everything.
  const Clock::time_point deadline = Clock::now() + timeout;
  addrinfo hints{};
  // Accepts both IPv4 and IPv6 results; they are tried in the order the resolver returns them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  AddressList addresses;
  const std::string service = std::to_string(port);
  // Name resolution cannot be interrupted; a caller that must not wait runs this on its own thread.
  const int resolved = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.first);
  if (resolved != 0) {
#ifdef _WIN32
    throw SocketError(error_text(resolved), SocketFailure::UNKNOWN_HOST);
#else
    // EAI_SYSTEM means that the real reason is in errno and says nothing about the host, hence
    // OTHER. The resolver's own codes have their texts in gai_strerror.
    throw SocketError(resolved == EAI_SYSTEM ? error_text(errno) : std::string(::gai_strerror(resolved)),
                      resolved == EAI_SYSTEM ? SocketFailure::OTHER : SocketFailure::UNKNOWN_HOST);
#endif
  }
  std::string last_failure = "no address";
  SocketFailure last_kind = SocketFailure::OTHER;
  bool timed_out = false;
  for (const addrinfo* address = addresses.first; address != nullptr; address = address->ai_next) {
    try {
      const NativeSocket socket = connect_one(*address, deadline, cancelled);
      return std::shared_ptr<TcpConnection>(new TcpConnection(static_cast<Handle>(socket)));
    } catch (const SocketTimeoutError& error) {
      last_failure = error.what();
      timed_out = true;
      break;  // the time is used up for every other address too
    } catch (const SocketError& error) {
      last_failure = error.what();
      last_kind = error.failure();
      // A cancelled attempt arrives here as an ordinary SocketError, so the check is asked a
      // second time to end the loop. It should therefore keep returning true once it has done so.
      if (cancelled && cancelled()) {
        break;
      }
    }
  }
  if (timed_out) {
    throw SocketTimeoutError(last_failure);
  }
  // The failure of the last address tried is the one reported: refused by the first and
  // unreachable at the second gives UNREACHABLE.
  throw SocketError(last_failure, last_kind);
}

TcpConnection::~TcpConnection() {
  shutdown_and_close();
  // The only place where a connection's handle is closed. Closing it earlier would let the system
  // give the same number to a new socket while another thread still uses this one.
  close_native(native(handle_));
}

void TcpConnection::set_io_timeout(std::chrono::milliseconds timeout) noexcept {
  // A negative value becomes 0, which means no waiting, where poll would take it as waiting
  // without end. A send or read already under way keeps the value it loaded at its start.
  io_timeout_ms_.store(std::max<long long>(0, timeout.count()));
}

void TcpConnection::send_all(std::string_view bytes) {
  // Set once for the whole call and not renewed after a partial send. It is looked at only when
  // the socket takes no more data, so a send that never has to wait is not cut off.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(io_timeout_ms_.load());
  while (!bytes.empty()) {
    if (closed()) {
      throw SocketError("connection closed");
    }
    // Keeps the length within the int that Winsock's send takes. 3,000,000 bytes go out in pieces
    // of at most 1,048,576, so at least three sends are needed; a piece taken only in part is
    // continued from where it stopped.
    const auto chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const auto sent = ::send(native(handle_), bytes.data(), chunk, SEND_FLAGS);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    const int error = last_error();
    if (sent < 0 && interrupted(error)) {
      continue;
    }
    if (sent < 0 && !would_block(error)) {
      throw SocketError(error_text(error));
    }
    const int left = milliseconds_until(deadline);
    if (left <= 0 || wait_while_open(POLLOUT, left) == 0) {
      throw SocketTimeoutError("timed out");
    }
  }
}

std::optional<std::size_t> TcpConnection::read_some(std::span<char> buffer) {
  if (closed()) {
    return 0;
  }
  const short events = wait_while_open(POLLIN, static_cast<int>(io_timeout_ms_.load()));
  // Zero means that nothing happened in time. An error or a hang-up also wakes the poll with a
  // non-zero value, and the recv below then reports it.
  if (events == 0) {
    return std::nullopt;
  }
  // Asked again because a shutdown from another thread is one of the things that end the wait.
  if (closed()) {
    return 0;
  }
  const auto length = static_cast<int>(std::min<std::size_t>(buffer.size(), 1 << 20));
  for (;;) {
    const auto received = ::recv(native(handle_), buffer.data(), length, 0);
    if (received >= 0) {
      return static_cast<std::size_t>(received);
    }
    const int error = last_error();
    if (interrupted(error)) {
      continue;
    }
    if (would_block(error)) {
      return std::nullopt;  // woken without data
    }
    // A shutdown can also fall between the check above and recv; its error then counts as an
    // ordinary end and not as a failure.
    if (closed()) {
      return 0;
    }
    throw SocketError(error_text(error));
  }
}

std::unique_ptr<TcpListener> TcpListener::listen(std::string_view address, int port, int backlog) {
  ensure_started();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  AddressList addresses;
  const std::string host(address);
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses.first) != 0 || addresses.first == nullptr) {
    throw SocketError("not a numeric address: " + host);
  }
  const addrinfo& chosen = *addresses.first;
  const NativeSocket socket = ::socket(chosen.ai_family, chosen.ai_socktype, chosen.ai_protocol);
  if (socket == INVALID_NATIVE) {
    throw SocketError(error_text(last_error()));
  }
  try {
    const int on = 1;
#ifdef _WIN32
    // Windows' SO_REUSEADDR would let another socket take the port over: ask for it alone instead.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a byte pointer
    ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof(on));
#else
    // A restarted server binds its port again while old connections linger in TIME_WAIT.
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
#endif
    // The order matters: the socket needs its address before it listens, and the first step that
    // fails stops the chain, so last_error() belongs to that step. A negative backlog is taken as
    // 0.
    if (::bind(socket, chosen.ai_addr, static_cast<int>(chosen.ai_addrlen)) != 0 ||
        ::listen(socket, std::max(backlog, 0)) != 0 || !set_non_blocking(socket)) {
      throw SocketError(error_text(last_error()));
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
      throw SocketError(error_text(last_error()));
    }
    // Both address families keep the port at the same place, in network byte order.
    const std::uint16_t network_port = bound.ss_family == AF_INET6
                                           // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
                                           ? reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port
                                           // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast)
                                           : reinterpret_cast<const sockaddr_in*>(&bound)->sin_port;
    // Port 8080 is stored as the bytes 1F 90, which a little-endian machine reads as 36895; ntohs
    // turns it back into 8080.
    return std::unique_ptr<TcpListener>(new TcpListener(static_cast<Handle>(socket), ntohs(network_port)));
  } catch (...) {
    close_native(socket);
    throw;
  }
}

TcpListener::~TcpListener() {
  // Connections already accepted have handles of their own and live on. No thread may still be
  // inside accept() at this point, since the listener's owner is a unique_ptr that a waiting
  // thread does not share.
  close_native(native(handle_));
}

// Not const: it takes a connection out of the listener's queue.
// NOLINTNEXTLINE(readability-make-member-function-const)
std::shared_ptr<TcpConnection> TcpListener::accept(std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // Looked at before every slice, so a closed listener gives null even when connections are
    // queued.
    if (closed()) {
      return nullptr;
    }
    // Short slices, so a close from another thread is seen at once (Windows cannot shut a listening
    // socket down to wake a waiting poll).
    const int left = milliseconds_until(deadline);
    const short events =
        wait_for(native(handle_), POLLIN, std::min<int>(left, static_cast<int>(CONNECT_SLICE.count())));
    // The listening socket is non-blocking, so if another thread takes the connection between the
    // poll and this accept, the call returns with an error instead of hanging.
    if (events != 0 && !closed()) {
      const NativeSocket accepted = ::accept(native(handle_), nullptr, nullptr);
      if (accepted != INVALID_NATIVE) {
        // Like a connected client socket: non-blocking, waits happen in poll.
        if (!set_non_blocking(accepted)) {
          // Saved first because close_native may overwrite the system's last error.
          const int error = last_error();
          close_native(accepted);
          throw SocketError(error_text(error));
        }
        return std::shared_ptr<TcpConnection>(new TcpConnection(static_cast<Handle>(accepted)));
      }
      const int error = last_error();
      // The connection was withdrawn before it was accepted, or another thread took it.
      if (!would_block(error) && !interrupted(error)) {
#ifdef _WIN32
        if (error != WSAECONNRESET) {
          throw SocketError(error_text(error));
        }
#else
        if (error != ECONNABORTED && error != EPROTO) {
          throw SocketError(error_text(error));
        }
#endif
      }
    }
    // The time left was measured before the poll, so even a timeout of 0 polls once and picks up a
    // connection that is already waiting.
    if (left <= 0) {
      return nullptr;
    }
  }
}

short TcpConnection::wait_while_open(short events, int timeout_ms) const {
#ifdef _WIN32
  // A shutdown from another thread does not wake a WSAPoll that is already waiting (wine's does
  // not, nor does every Windows version's), so the wait runs in slices and ends once the connection
  // is closed.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const int left = milliseconds_until(deadline);
    const int slice = std::min<int>(left, static_cast<int>(CONNECT_SLICE.count()));
    const short ready = wait_for(native(handle_), events, slice);
    // A wait no longer than its slice was the last one: 120 ms runs as about 50, 50 and 20, and
    // the third ends the loop with whatever the poll returned.
    if (ready != 0 || closed() || left <= slice) {
      return ready;
    }
  }
#else
  // Here a shutdown from another thread wakes the poll by itself, so one wait over the full time
  // is enough.
  return wait_for(native(handle_), events, timeout_ms);
#endif
}

void TcpConnection::shutdown_and_close() noexcept {
  // The exchange lets only the first caller shut the socket down. The flag is set before the
  // shutdown, so a thread woken by it already finds closed() true.
  if (closed_.exchange(true)) {
    return;
  }
  // Errors are of no interest here: the connection is being given up either way.
  ::shutdown(native(handle_), SHUTDOWN_BOTH);
}

// Must be called before bind, as the options have no effect on an address already bound. The plain
// integer type keeps the system's socket headers out of the class header.
void set_listening_socket_options(std::intptr_t socket) noexcept {
#ifdef _WIN32
  BOOL yes = TRUE;
  (void)::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                     sizeof(yes));
#else
  int yes = 1;
  (void)::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
#endif
}

}  // namespace velmaro::platform
