#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for download tests, plain or over TLS.
// Each path answers with a fixed route: a status, headers and a body, optionally stalling before or
// in the middle of the body. Records every request's path and User-Agent. One thread per
// connection; stop() (and the destructor) ends them all.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_sockets.hpp"

struct ssl_ctx_st;

namespace velmaro::test {

struct HttpRoute {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers{};
  // Send no Content-Length and close the connection after the body.
  bool omit_content_length = false;
  // Stall this long after reading the request, before any byte (a server that never answers).
  std::chrono::milliseconds stall_before{0};
  // Send this many body bytes, then stall this long.
  std::size_t stall_after_bytes = 0;
  std::chrono::milliseconds stall_in_body{0};
  // Send the body in pieces of this many bytes with a pause after each: slow but never silent
  // for long (0: all at once).
  std::size_t trickle_bytes = 0;
  std::chrono::milliseconds trickle_pause{0};
  // Send the body again and again until the client goes (no Content-Length): a stream without end.
  bool endless = false;
};

struct HttpRecordedRequest {
  std::string path;
  std::string user_agent;
};

// A certificate chain and its private key (PEM files) for serving HTTPS.
struct TlsIdentity {
  std::filesystem::path certificate_file;
  std::filesystem::path key_file;
};

class HttpTestServer {
 public:
  HttpTestServer();
  // HTTPS with the given identity.
  explicit HttpTestServer(const TlsIdentity& identity);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  void set_route(const std::string& path, HttpRoute route);
  // A 302 from `path` to `target` (a path on this server or a full URL).
  void set_redirect(const std::string& path, const std::string& target);

  [[nodiscard]] std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port><path>" ("https://" over TLS); `host` names the same server otherwise.
  [[nodiscard]] std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
  [[nodiscard]] std::vector<HttpRecordedRequest> requests() const;
  // Wait this long after accepting a connection before the TLS handshake (or, plain, before
  // reading the request).
  void set_accept_delay(std::chrono::milliseconds delay) { accept_delay_ms_ = delay.count(); }
  void stop();

 private:
  void listen_on_loopback();
  void accept_loop();
  void serve(SocketHandle socket);
  bool sleep_unless_stopped(std::chrono::milliseconds duration) const;

  std::shared_ptr<ssl_ctx_st> tls_context_;  // absent for plain HTTP
  SocketHandle listener_ = NO_SOCKET;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<long long> accept_delay_ms_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::map<std::string, HttpRoute> routes_;
  std::vector<HttpRecordedRequest> requests_;
  std::vector<std::thread> connections_;
};

}  // namespace velmaro::test
