#include "support/rbn_test_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmaro::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view GREETING = "Please enter your call: ";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int bound_port(int socket) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("getsockname failed");
  }
  return ntohs(address.sin_port);
}

// A socket bound to 127.0.0.1:port (0: a free one), not yet listening. SO_REUSEPORT lets a second
// socket hold the port while the first still listens, so the port never becomes free in between.
int bind_to(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) {
    throw std::runtime_error("socket failed");
  }
  const int on = 1;
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  ::setsockopt(socket, SOL_SOCKET, SO_REUSEPORT, &on, sizeof(on));
  const sockaddr_in address = loopback(port);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    const int error = errno;
    ::close(socket);
    throw std::runtime_error("cannot bind 127.0.0.1: " + std::system_category().message(error));
  }
  return socket;
}

void start_listening(int socket, int backlog) {
  if (::listen(socket, backlog) != 0) {
    const int error = errno;
    ::close(socket);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + std::system_category().message(error));
  }
}

int listen_on(int port, int backlog) {
  const int socket = bind_to(port);
  start_listening(socket, backlog);
  return socket;
}

bool send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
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
std::optional<std::string> read_login(int client, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  while (line.find('\n') == std::string::npos && line.size() < 256) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      return std::nullopt;
    }
    pollfd entry{client, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left)) <= 0) {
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
  if (client_ >= 0) {
    ::close(client_);
  }
  if (listener_ >= 0) {
    ::close(listener_);
  }
  if (reserved_ >= 0) {
    ::close(reserved_);
  }
}

void RbnTestServer::accept_loop() {
  while (!stopping_) {
    int listener = -1;
    {
      const std::lock_guard lock(mutex_);
      listener = listener_;
    }
    if (listener < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) {
      continue;
    }
    const std::lock_guard lock(mutex_);  // the listener may not be closed while accepting from it
    if (listener_ != listener) {
      continue;
    }
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) {
      continue;
    }
    ++connections_;
    serve_login(client);
  }
}

// Runs under the lock: greets, checks the login line, then makes the client current.
void RbnTestServer::serve_login(int client) {
  if (!send_all(client, GREETING)) {
    ::close(client);
    return;
  }
  const auto line = read_login(client, std::chrono::seconds(5));
  if (line) {
    login_lines_.push_back(*line);
  }
  if (!line || !valid_login(*line) || !send_all(client, welcome_)) {
    ::close(client);
    changed_.notify_all();
    return;
  }
  if (client_ >= 0) {
    ::close(client_);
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
  int client = -1;
  {
    const std::lock_guard lock(mutex_);
    client = client_;
  }
  if (client < 0) {
    return true;
  }
  const auto deadline = Clock::now() + timeout;
  char scratch[4096];
  while (Clock::now() < deadline) {
    pollfd entry{client, POLLIN, 0};
    if (::poll(&entry, 1, 20) <= 0) {
      continue;
    }
    const auto received = ::recv(client, scratch, sizeof(scratch), MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
      return true;
    }
  }
  return false;
}

bool RbnTestServer::send(std::string_view bytes) {
  const std::lock_guard lock(mutex_);
  return client_ >= 0 && send_all(client_, bytes);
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
  if (client_ >= 0) {
    ::shutdown(client_, SHUT_RDWR);
    ::close(client_);
    client_ = -1;
  }
}

void RbnTestServer::reset_client() {
  const std::lock_guard lock(mutex_);
  if (client_ >= 0) {
    const linger abort_on_close{1, 0};  // close() then sends RST instead of FIN
    ::setsockopt(client_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof(abort_on_close));
    ::close(client_);
    client_ = -1;
  }
}

void RbnTestServer::refuse_connections() {
  const std::lock_guard lock(mutex_);
  if (listener_ >= 0) {
    reserved_ = bind_to(port_);  // before the close, so the port is never free
    // The accept thread may be polling the listener, and a close alone would leave it listening
    // until that poll returns: an attempt in between would connect and then be reset. The
    // shutdown stops it listening at once.
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    listener_ = -1;
  }
}

void RbnTestServer::accept_connections() {
  const std::lock_guard lock(mutex_);
  if (listener_ < 0) {
    const int socket = std::exchange(reserved_, -1);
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
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    const sockaddr_in address = loopback(port_);
    ::connect(filler, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    fillers_.push_back(filler);
  }
}

BlackHoleListener::~BlackHoleListener() {
  for (const int filler : fillers_) {
    ::close(filler);
  }
  ::close(listener_);
}

bool BlackHoleListener::swallows_connects(std::chrono::milliseconds wait) const {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const sockaddr_in address = loopback(port_);
  const int result = ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  bool pending = result != 0 && errno == EINPROGRESS;
  if (pending) {
    pollfd entry{probe, POLLOUT, 0};
    pending = ::poll(&entry, 1, static_cast<int>(wait.count())) == 0;
  }
  ::close(probe);
  return pending;
}

std::string current_utc_time_token() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[8];
  std::snprintf(text, sizeof(text), "%02d%02dZ", utc.tm_hour, utc.tm_min);
  return text;
}

}  // namespace velmaro::test
