#include "support/http_test_server.hpp"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <mutex>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "support/test_sockets.hpp"

namespace velmaro::test {
namespace {

std::string header_value(const std::string& request, const std::string& name) {
  std::string lower = request;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const auto at = lower.find("\r\n" + name + ":");
  if (at == std::string::npos) {
    return {};
  }
  const auto start = request.find_first_not_of(' ', at + name.size() + 3);
  const auto end = request.find("\r\n", start);
  return request.substr(start, end - start);
}

bool wait_for(SocketHandle connection, short events) {
  return wait_for_socket(connection, events, 20) != 0;
}

// One accepted connection, plain or TLS. Over TLS the socket is non-blocking, so every wait is a
// 20 ms poll and a stopping server never hangs in a handshake or a write.
class Connection {
 public:
  Connection(SocketHandle socket, SSL_CTX* tls_context, const std::atomic<bool>& stopping)
      : socket_(socket), stopping_(stopping) {
    if (tls_context != nullptr) {
      (void)set_socket_non_blocking(socket_);
      tls_ = SSL_new(tls_context);
      // OpenSSL takes a Windows socket handle as an int too.
      SSL_set_fd(tls_, static_cast<int>(socket_));
    }
  }
  ~Connection() {
    if (tls_ != nullptr) {
      SSL_free(tls_);
    }
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The TLS handshake; false when it failed (a client that rejects the certificate) or the
  // server stops.
  bool handshake() {
    while (tls_ != nullptr && !stopping_) {
      const int result = SSL_accept(tls_);
      if (result == 1) {
        return true;
      }
      if (!wait_after(result)) {
        return false;
      }
    }
    return !stopping_;
  }

  // Up to `size` bytes: > 0 read, 0 nothing within 20 ms, -1 closed or failed.
  long read_some(char* buffer, std::size_t size) {
    if (tls_ == nullptr) {
      if (!wait_for(socket_, POLLIN)) {
        return 0;
      }
      const auto received = ::recv(socket_, buffer, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), 0);
      return received > 0 ? static_cast<long>(received) : -1;
    }
    const int received = SSL_read(tls_, buffer, static_cast<int>(size));
    if (received > 0) {
      return received;
    }
    return wait_after(received) ? 0 : -1;
  }

  bool send_all(const char* data, std::size_t size) {
    while (size > 0) {
      if (stopping_) {
        return false;
      }
      long sent = 0;
      if (tls_ == nullptr) {
        sent = static_cast<long>(
            ::send(socket_, data, static_cast<int>(std::min<std::size_t>(size, 1 << 20)), SEND_NO_SIGNAL));
        if (sent <= 0) {
          return false;
        }
      } else {
        sent = SSL_write(tls_, data, static_cast<int>(std::min<std::size_t>(size, 16384)));
        if (sent <= 0) {
          if (!wait_after(static_cast<int>(sent))) {
            return false;
          }
          continue;
        }
      }
      data += sent;
      size -= static_cast<std::size_t>(sent);
    }
    return true;
  }

  // The end of the response: TLS close_notify, then no more bytes from this side.
  void finish() {
    // On this non-blocking socket a full send buffer takes the close_notify only once there is
    // room; a client that never gets it may read the end of the body as a cut (Schannel does).
    for (int attempt = 0; tls_ != nullptr && attempt < 1000 && !stopping_; ++attempt) {
      const int result = SSL_shutdown(tls_);
      if (result >= 0 || !wait_after(result)) {
        break;
      }
    }
    ::shutdown(socket_, SHUTDOWN_SEND);
  }

 private:
  // After a TLS call that did not complete: waits for the socket when OpenSSL asks for it.
  bool wait_after(int result) {
    const int error = SSL_get_error(tls_, result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
      (void)wait_for(socket_, POLLIN);
      return true;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
      (void)wait_for(socket_, POLLOUT);
      return true;
    }
    return false;
  }

  SocketHandle socket_;
  const std::atomic<bool>& stopping_;
  SSL* tls_ = nullptr;
};

}  // namespace

HttpTestServer::HttpTestServer() {
  listen_on_loopback();
}

HttpTestServer::HttpTestServer(const TlsIdentity& identity) {
#ifndef _WIN32
  // OpenSSL writes to the socket with plain write(): a client that hangs up would raise SIGPIPE.
  static std::once_flag ignore_sigpipe;
  std::call_once(ignore_sigpipe, [] { (void)std::signal(SIGPIPE, SIG_IGN); });
#endif
  tls_context_.reset(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  // OpenSSL reads file names as UTF-8 on Windows too (where the path's own string is wide).
  const std::u8string certificate = identity.certificate_file.u8string();
  const std::u8string key = identity.key_file.u8string();
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
  if (!tls_context_ ||
      SSL_CTX_use_certificate_chain_file(tls_context_.get(), reinterpret_cast<const char*>(certificate.c_str())) != 1 ||
      SSL_CTX_use_PrivateKey_file(tls_context_.get(), reinterpret_cast<const char*>(key.c_str()), SSL_FILETYPE_PEM) !=
          1) {
    // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
    throw std::runtime_error("cannot load the TLS identity " + identity.certificate_file.string());
  }
  listen_on_loopback();
}

void HttpTestServer::listen_on_loopback() {
  start_sockets();
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ == NO_SOCKET) {
    throw std::runtime_error("socket failed");
  }
#ifndef _WIN32
  // (Windows' SO_REUSEADDR would share the port with another listener instead.)
  set_socket_option(listener_, SOL_SOCKET, SO_REUSEADDR, 1);
#endif
  sockaddr_in address = loopback_address(0);  // 127.0.0.1 only
  // NOLINTBEGIN(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    close_socket(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  // NOLINTEND(cppcoreguidelines-pro-type-reinterpret-cast)
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpTestServer::~HttpTestServer() {
  stop();
}

void HttpTestServer::set_route(const std::string& path, HttpRoute route) {
  const std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

void HttpTestServer::set_redirect(const std::string& path, const std::string& target) {
  HttpRoute route;
  route.status = 302;
  route.reason = "Found";
  route.headers.emplace_back("Location", target);
  set_route(path, route);
}

std::string HttpTestServer::url(const std::string& path, const std::string& host) const {
  return (tls_context_ ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
}

std::vector<HttpRecordedRequest> HttpTestServer::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

void HttpTestServer::stop() {
  if (stopping_.exchange(true)) {
    return;
  }
  if (acceptor_.joinable()) {
    acceptor_.join();
  }
  std::vector<std::thread> connections;
  {
    const std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) {
    connection.join();
  }
  close_socket(listener_);
}

bool HttpTestServer::sleep_unless_stopped(std::chrono::milliseconds duration) const {
  const auto until = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < until) {
    if (stopping_) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return !stopping_;
}

void HttpTestServer::accept_loop() {
  while (!stopping_) {
    if (wait_for_socket(listener_, POLLIN, 20) == 0) {
      continue;
    }
    const SocketHandle connection = ::accept(listener_, nullptr, nullptr);
    if (connection == NO_SOCKET) {
      continue;
    }
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, connection] {
      serve(connection);
      close_socket(connection);
    });
  }
}

void HttpTestServer::serve(SocketHandle socket) {
  if (!sleep_unless_stopped(std::chrono::milliseconds(accept_delay_ms_.load()))) {
    return;
  }
  Connection connection(socket, tls_context_.get(), stopping_);
  if (!connection.handshake()) {
    return;
  }
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (stopping_) {
      return;
    }
    const long received = connection.read_some(buffer, sizeof buffer);
    if (received < 0) {
      return;
    }
    request.append(buffer, static_cast<std::size_t>(received));
  }
  const auto first_blank = request.find(' ');
  const auto second_blank = request.find(' ', first_blank + 1);
  const std::string path = request.substr(first_blank + 1, second_blank - first_blank - 1);
  HttpRoute route;
  {
    const std::lock_guard lock(mutex_);
    requests_.push_back(HttpRecordedRequest{path, header_value(request, "user-agent")});
    const auto found = routes_.find(path);
    if (found == routes_.end()) {
      route.status = 404;
      route.reason = "Not Found";
      route.body = "not found";
    } else {
      route = found->second;
    }
  }
  if (!sleep_unless_stopped(route.stall_before)) {
    return;
  }
  std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + route.reason + "\r\n";
  for (const auto& [name, value] : route.headers) {
    head += name + ": " + value + "\r\n";
  }
  if (!route.omit_content_length && !route.endless) {
    head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!connection.send_all(head.data(), head.size())) {
    return;
  }
  if (route.endless) {
    while (!route.body.empty() && connection.send_all(route.body.data(), route.body.size())) {
    }
    return;
  }
  if (route.trickle_bytes > 0) {
    for (std::size_t at = 0; at < route.body.size(); at += route.trickle_bytes) {
      const std::size_t piece = std::min(route.trickle_bytes, route.body.size() - at);
      if (!connection.send_all(route.body.data() + at, piece) || !sleep_unless_stopped(route.trickle_pause)) {
        return;
      }
    }
    connection.finish();
    return;
  }
  std::size_t sent = 0;
  if (route.stall_in_body.count() > 0) {
    sent = std::min(route.stall_after_bytes, route.body.size());
    if (!connection.send_all(route.body.data(), sent) || !sleep_unless_stopped(route.stall_in_body)) {
      return;
    }
  }
  if (connection.send_all(route.body.data() + sent, route.body.size() - sent)) {
    connection.finish();
  }
}

}  // namespace velmaro::test
