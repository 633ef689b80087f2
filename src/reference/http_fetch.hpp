#pragma once
// The program's one HTTP(S) client: a bounded GET over libcurl. Used by the reference-data caches
// and by the update check.
//
// What a server can do to the caller is bounded: the response body has a size limit, every
// network operation (connect, each wait for data) has a time-out, and the whole transfer has an
// overall limit, so a broken or hostile server can neither exhaust memory nor hold a thread
// forever. Certificate and host-name checks are always on. Plain http:// URLs are accepted as well
// (the program's own URLs are https; tests use a loopback server).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmaro {

inline constexpr std::size_t HTTP_DEFAULT_MAX_BODY_BYTES = std::size_t{16} * 1024 * 1024;
inline constexpr std::chrono::milliseconds HTTP_DEFAULT_TRANSFER_LIMIT{std::chrono::minutes(3)};

struct HttpRequest {
  std::string url;
  std::string user_agent;
  // Bound for connecting and for each wait for further data.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // Bound for the whole transfer, redirects included.
  std::chrono::milliseconds transfer_limit = HTTP_DEFAULT_TRANSFER_LIMIT;
  // A body of exactly this size is accepted; one byte more fails with HttpError::Kind::body_too_large.
  std::size_t max_body_bytes = HTTP_DEFAULT_MAX_BODY_BYTES;
  bool follow_redirects = true;
  long max_redirects = 10;
  // A status of 400 or above fails with HttpError::Kind::status.
  bool fail_on_error_status = true;
  // Polled during the transfer; returning true aborts it (HttpError::Kind::cancelled).
  std::function<bool()> cancelled{};
  // A PEM file of certificate authorities to trust in place of the system's bundle (the system's
  // certificate folder stays in use). For local test servers; absent in production.
  std::optional<std::filesystem::path> ca_file{};
  // When set, the body goes here piece by piece as it arrives instead of into HttpResponse::body
  // (which stays empty), so a large file need not fit in memory; max_body_bytes still bounds it.
  // The body of an error status is not passed on. Returning false aborts the transfer
  // (HttpError::Kind::cancelled); an exception thrown here or in on_progress ends the transfer and
  // reaches the caller of http_get.
  std::function<bool(std::string_view)> body_sink{};
  // Called about once a second and as data arrives: body bytes received so far and the size the
  // server declared (absent when it declared none).
  std::function<void(std::uint64_t, std::optional<std::uint64_t>)> on_progress{};
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The address after all redirects.
  std::string final_url;
};

class HttpError : public std::runtime_error {
 public:
  enum class Kind { network, timeout, status, body_too_large, transfer_limit, cancelled, bad_request };
  HttpError(Kind kind, const std::string& message, long status = 0)
      : std::runtime_error(message), kind_(kind), status_(status) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }
  // The HTTP status for Kind::status, else 0.
  [[nodiscard]] long status() const noexcept { return status_; }

 private:
  Kind kind_;
  long status_;
};

// The parts of an absolute URL as the client reads them: scheme and host in lower case, the path
// as written (dot segments untouched; "/" when the URL has none).
struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
  friend bool operator==(const UrlParts&, const UrlParts&) = default;
};
// Absent when `url` is not an absolute URL with a host.
[[nodiscard]] std::optional<UrlParts> split_url(std::string_view url);

// One GET. Throws HttpError; the message names the URL and the cause, e.g. "HTTP Error 404: Not
// Found (http://127.0.0.1:4711/cty/cty.dat)". Safe to call from several threads at once.
[[nodiscard]] HttpResponse http_get(const HttpRequest& request);

}  // namespace velmaro
