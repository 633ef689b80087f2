#include "support/http_test_server.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmaro::test {
namespace {

bool send_all(int connection, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
    if (sent <= 0) {
      return false;
    }
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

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

}  // namespace

HttpTestServer::HttpTestServer() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (listener_ < 0) {
    throw std::runtime_error("socket failed");
  }
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // 127.0.0.1 only
  address.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 16) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  socklen_t length = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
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

std::string HttpTestServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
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
  ::close(listener_);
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
    pollfd waiting{listener_, POLLIN, 0};
    if (::poll(&waiting, 1, 20) <= 0) {
      continue;
    }
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) {
      continue;
    }
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, connection] {
      serve(connection);
      ::close(connection);
    });
  }
}

void HttpTestServer::serve(int connection) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd waiting{connection, POLLIN, 0};
    if (stopping_) {
      return;
    }
    if (::poll(&waiting, 1, 20) <= 0) {
      continue;
    }
    const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
    if (received <= 0) {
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
  if (!route.omit_content_length) {
    head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  if (!send_all(connection, head.data(), head.size())) {
    return;
  }
  std::size_t sent = 0;
  if (route.stall_in_body.count() > 0) {
    sent = std::min(route.stall_after_bytes, route.body.size());
    if (!send_all(connection, route.body.data(), sent) || !sleep_unless_stopped(route.stall_in_body)) {
      return;
    }
  }
  send_all(connection, route.body.data() + sent, route.body.size() - sent);
  ::shutdown(connection, SHUT_WR);
}

}  // namespace velmaro::test
