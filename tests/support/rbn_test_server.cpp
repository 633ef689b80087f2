#include "support/rbn_test_server.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "support/test_sockets.hpp"

namespace velmaro::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view GREETING = "Please enter your call: ";

sockaddr_in loopback(int port) {
  return loopback_address(port);
}

int bound_port(SocketHandle socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1:port (0: a free one), not yet listening. SO_REUSEPORT (Windows:
// SO_REUSEADDR, which means the same there) lets a second socket hold the port while the first still
// listens, so the port never becomes free in between.
SocketHandle bind_to(int port) {
  start_sockets();
  const SocketHandle socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket == NO_SOCKET) {
    throw std::runtime_error("socket failed");
  }
  set_socket_option(socket, SOL_SOCKET, SO_REUSEADDR, 1);
#ifndef _WIN32
  set_socket_option(socket, SOL_SOCKET, SO_REUSEPORT, 1);
#endif
  const sockaddr_in address = loopback(port);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = last_socket_error();
    close_socket(socket);
    throw std::runtime_error("cannot bind 127.0.0.1: " + std::system_category().message(error));
  }
  return socket;
}

void start_listening(SocketHandle socket, int backlog) {
  if (::listen(socket, backlog) != 0) {
    const int error = last_socket_error();
    close_socket(socket);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + std::system_category().message(error));
  }
}

SocketHandle listen_on(int port, int backlog) {
  const SocketHandle socket = bind_to(port);
  start_listening(socket, backlog);
  return socket;
}

bool send_all(SocketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
    const auto sent = ::send(socket, bytes.data(), chunk, SEND_NO_SIGNAL);
    if (sent < 0 && socket_interrupted(last_socket_error())) {
      continue;
    }
    if (sent <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// The client's login: bytes up to and including the first LF, within `limit`.
std::optional<std::string> read_login(SocketHandle client, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  while (line.find('\n') == std::string::npos && line.size() < 256) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return std::nullopt;
    }
    if (wait_for_socket(client, POLLIN, static_cast<int>(left)) == 0) {
      continue;
    }
    char byte = 0;
    const auto received = ::recv(client, &byte, 1, 0);
    if (received <= 0) {
      return line.empty() ? std::nullopt : std::optional<std::string>(line);
    }
    line.push_back(byte);
  }
  return line;
}

// What a real node accepts: a callsign of letters, digits, "/" and "-", then CR LF.
bool valid_login(std::string_view line) {
  if (line.size() < 3 || line.substr(line.size() - 2) != "\r\n") {
    return false;
  }
  const std::string_view callsign = line.substr(0, line.size() - 2);
  return std::all_of(callsign.begin(), callsign.end(),
                     [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-'; });
}

}  // namespace

RbnTestServer::RbnTestServer() : welcome_("Hello! Connected.\r\nLocal users: 586\r\n") {
  listener_ = listen_on(0, 16);
  port_ = bound_port(listener_);
  thread_ = std::thread([this] { accept_loop(); });
}

RbnTestServer::~RbnTestServer() {
  stopping_ = true;
  thread_.join();
  const std::lock_guard lock(mutex_);
  for (const SocketHandle socket : {client_, listener_, reserved_}) {
    if (socket != NO_SOCKET) {
      close_socket(socket);
    }
  }
}

void RbnTestServer::accept_loop() {
  while (!stopping_) {
    SocketHandle listener = NO_SOCKET;
    {
      const std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (listener == NO_SOCKET) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (wait_for_socket(listener, POLLIN, 20) == 0) {
      continue;
    }
    const std::lock_guard lock(mutex_);  // the listener may not be closed while accepting from it
    if (listener_ != listener) {
      continue;
    }
    const SocketHandle client = ::accept(listener, nullptr, nullptr);
    if (client == NO_SOCKET) {
      continue;
    }
    ++connections_;
    serve_login(client);
  }
}

// Runs under the lock: greets, checks the login line, then makes the client current.
void RbnTestServer::serve_login(SocketHandle client) {
  if (!send_all(client, GREETING)) {
    close_socket(client);
    return;
  }
  const auto line = read_login(client, std::chrono::seconds(5));
  if (line) {
    login_lines_.push_back(*line);
  }
  if (!line || !valid_login(*line) || !send_all(client, welcome_)) {
    close_socket(client);
    changed_.notify_all();
    return;
  }
  if (client_ != NO_SOCKET) {
    close_socket(client_);
  }
  client_ = client;
  ++valid_logins_;
  changed_.notify_all();
}

std::vector<std::string> RbnTestServer::login_lines() const {
  const std::lock_guard lock(mutex_);
  return login_lines_;
}

int RbnTestServer::connections() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

bool RbnTestServer::wait_for_logins(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return valid_logins_ >= count; });
}

bool RbnTestServer::wait_for_client_close(std::chrono::milliseconds timeout) {
  SocketHandle client = NO_SOCKET;
  {
    const std::lock_guard lock(mutex_);
    client = client_;
  }
  if (client == NO_SOCKET) {
    return true;
  }
  const auto deadline = Clock::now() + timeout;
  char scratch[4096];
  while (Clock::now() < deadline) {
    if (wait_for_socket(client, POLLIN, 20) == 0) {
      continue;
    }
    // Readable, so this receive does not wait.
    const auto received = ::recv(client, scratch, static_cast<int>(sizeof(scratch)), 0);
    if (received == 0) {
      return true;
    }
    if (received < 0) {
      const int error = last_socket_error();
      if (!socket_would_block(error) && !socket_interrupted(error)) {
        return true;
      }
    }
  }
  return false;
}

bool RbnTestServer::send(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  return client_ != NO_SOCKET && send_all(client_, bytes);
}

bool RbnTestServer::send_lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const auto& line : lines) {
    bytes += line;
    bytes += "\r\n";
  }
  return send(bytes);
}

std::size_t RbnTestServer::stream_lines(const std::vector<std::string>& lines, double lines_per_second,
                                        std::size_t count, std::chrono::milliseconds limit) {
  const auto start = Clock::now();
  const auto deadline = start + limit;
  std::size_t sent = 0;
  std::string batch;
  while (sent < count && Clock::now() < deadline) {
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const auto due = std::min(count, static_cast<std::size_t>(elapsed * lines_per_second) + 1);
    if (due <= sent) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    batch.clear();
    for (std::size_t i = sent; i < due; ++i) {
      batch += lines[i % lines.size()];
      batch += "\r\n";
    }
    if (!send(batch)) {
      break;
    }
    sent = due;
  }
  return sent;
}

void RbnTestServer::drop_client() {
  const std::lock_guard lock(mutex_);
  if (client_ != NO_SOCKET) {
    ::shutdown(client_, SHUTDOWN_BOTH);
    close_socket(client_);
    client_ = NO_SOCKET;
  }
}

void RbnTestServer::reset_client() {
  const std::lock_guard lock(mutex_);
  if (client_ != NO_SOCKET) {
    linger abort_on_close{};  // close() then sends RST instead of FIN
    abort_on_close.l_onoff = 1;
    abort_on_close.l_linger = 0;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a byte pointer
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
                 sizeof(abort_on_close));
    close_socket(client_);
    client_ = NO_SOCKET;
  }
}

void RbnTestServer::refuse_connections() {
  const std::lock_guard lock(mutex_);
  if (listener_ != NO_SOCKET) {
#ifndef _WIN32
    reserved_ = bind_to(port_);  // before the close, so the port is never free
#endif
    // The accept thread may be polling the listener, and a close alone would leave it listening
    // until that poll returns: an attempt in between would connect and then be reset. The
    // shutdown stops it listening at once.
    ::shutdown(listener_, SHUTDOWN_BOTH);
    close_socket(listener_);
    listener_ = NO_SOCKET;
#ifdef _WIN32
    // wine's SO_REUSEADDR lets no second socket bind beside a listening one, nor beside a
    // connection still open on the port: bind after the close, and where a connection is still
    // open, leave the port unbound (nothing listens, so attempts are refused all the same) until
    // accept_connections binds it again.
    try {
      reserved_ = bind_to(port_);
    } catch (const std::runtime_error&) {
      reserved_ = NO_SOCKET;
    }
#endif
  }
}

void RbnTestServer::accept_connections() {
  const std::lock_guard lock(mutex_);
  if (listener_ == NO_SOCKET) {
    SocketHandle socket = std::exchange(reserved_, NO_SOCKET);
#ifdef _WIN32
    // The connection that kept the port from being reserved may take a moment to close.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (socket == NO_SOCKET) {
      try {
        socket = bind_to(port_);
      } catch (const std::runtime_error&) {
        if (std::chrono::steady_clock::now() >= deadline) {
          throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
#endif
    start_listening(socket, 16);
    listener_ = socket;
  }
}

void RbnTestServer::set_welcome(std::string text) {
  const std::lock_guard lock(mutex_);
  welcome_ = std::move(text);
}

BlackHoleListener::BlackHoleListener() {
  listener_ = listen_on(0, 0);
  port_ = bound_port(listener_);
  // Fill the accept queue: once it is full the kernel drops further SYNs without an answer.
  for (int i = 0; i < 4; ++i) {
    const SocketHandle filler = ::socket(AF_INET, SOCK_STREAM, 0);
    (void)set_socket_non_blocking(filler);
    const sockaddr_in address = loopback(port_);
    // Left pending on purpose: these connects fill the queue and never complete.
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
    (void)::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    fillers_.push_back(filler);
  }
}

BlackHoleListener::~BlackHoleListener() {
  for (const SocketHandle filler : fillers_) {
    close_socket(filler);
  }
  close_socket(listener_);
}

bool BlackHoleListener::swallows_connects(std::chrono::milliseconds wait) const {
  const SocketHandle probe = ::socket(AF_INET, SOCK_STREAM, 0);
  (void)set_socket_non_blocking(probe);
  const sockaddr_in address = loopback(port_);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  bool pending = result != 0 && socket_would_block(last_socket_error());
  if (pending) {
    pending = wait_for_socket(probe, POLLOUT, static_cast<int>(wait.count())) == 0;
  }
  close_socket(probe);
  return pending;
}

std::string current_utc_time_token() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &now);
#else
  ::gmtime_r(&now, &utc);
#endif
  char text[8];
  std::snprintf(text, sizeof(text), "%02d%02dZ", utc.tm_hour, utc.tm_min);
  return text;
}

}  // namespace velmaro::test
