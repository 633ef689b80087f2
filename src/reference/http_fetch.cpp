#include "reference/http_fetch.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>

#include <curl/curl.h>
#include <fmt/format.h>

namespace velmaro {
namespace {

void ensure_curl_initialised() {
  // curl_global_init is not thread-safe on every libcurl build, so it runs exactly once.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct TransferState {
  const HttpRequest* request = nullptr;
  std::string body;
  std::size_t body_bytes = 0;  // received, whether kept in `body` or passed to the sink
  std::string reason;          // reason phrase of the last status line
  bool body_too_large = false;
  bool sink_refused = false;
  std::exception_ptr callback_error;  // thrown by a caller's callback, rethrown after the transfer
  bool idle_too_long = false;
  curl_off_t received = -1;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();
  // From the start of each request (the first, and each redirect) until its connection is ready,
  // TLS handshake included: only then does libcurl apply its connect time-out.
  bool connecting = true;
  std::chrono::steady_clock::time_point request_started = std::chrono::steady_clock::now();
  CURL* transfer = nullptr;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t length = size * count;
  if (length > state->request->max_body_bytes - std::min(state->body_bytes, state->request->max_body_bytes)) {
    state->body_too_large = true;
    return 0;  // aborts the transfer with CURLE_WRITE_ERROR
  }
  state->body_bytes += length;
  if (!state->request->body_sink) {
    state->body.append(data, length);
    return length;
  }
  long status = 0;
  curl_easy_getinfo(state->transfer, CURLINFO_RESPONSE_CODE, &status);
  if (state->request->fail_on_error_status && status >= 400) {
    return length;  // an error page is not the body asked for; the status fails the request
  }
  try {
    if (!state->request->body_sink(std::string_view(data, length))) {
      state->sink_refused = true;
      return 0;
    }
  } catch (...) {
    // No exception may cross libcurl's C frames.
    state->callback_error = std::current_exception();
    return 0;
  }
  return length;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* state = static_cast<TransferState*>(user);
  const std::size_t length = size * count;
  std::string_view line(data, length);
  // Header bytes are data too: the wait for the first byte ends here, not with the first body byte.
  state->last_activity = std::chrono::steady_clock::now();
  if (line == "\r\n" || line == "\n") {
    // The end of a response's header: after a redirect comes the next request's connection.
    long status = 0;
    curl_easy_getinfo(state->transfer, CURLINFO_RESPONSE_CODE, &status);
    if (state->request->follow_redirects && status >= 300 && status < 400) {
      state->connecting = true;
      state->request_started = std::chrono::steady_clock::now();
    }
  } else if (line.starts_with("HTTP/")) {
    // "HTTP/1.1 404 Not Found": the reason is what follows the code.
    state->reason.clear();
    const auto first_blank = line.find(' ');
    if (first_blank != std::string_view::npos) {
      const auto second_blank = line.find(' ', first_blank + 1);
      if (second_blank != std::string_view::npos) {
        std::string_view reason = line.substr(second_blank + 1);
        while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ')) {
          reason.remove_suffix(1);
        }
        state->reason = std::string(reason);
      }
    }
  }
  return length;
}

// Called at least about once a second, also while no data arrives.
int on_progress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t /*ultotal*/, curl_off_t ulnow) {
  auto* state = static_cast<TransferState*>(user);
  if (state->request->cancelled && state->request->cancelled()) {
    return 1;
  }
  if (state->request->on_progress) {
    try {
      state->request->on_progress(state->body_bytes,
                                  dltotal > 0 ? std::optional<std::uint64_t>(dltotal) : std::nullopt);
    } catch (...) {
      state->callback_error = std::current_exception();
      return 1;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  if (dlnow + ulnow != state->received) {
    state->received = dlnow + ulnow;
    state->last_activity = now;
  } else if (now - state->last_activity > state->request->timeout) {
    state->idle_too_long = true;  // no byte for longer than the per-operation time-out
    return 1;
  }
  return 0;
}

// Called once a request's connection is ready (or reused), before the request is sent.
int on_connected(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/, int /*local_port*/) {
  auto* state = static_cast<TransferState*>(user);
  state->connecting = false;
  // Connecting had its own time-out; the wait for the answer starts now with a whole one.
  state->last_activity = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

struct EasyDeleter {
  void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};

struct UrlDeleter {
  void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

// One part of a parsed URL; empty when it has none.
std::string url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) {
    return {};
  }
  std::string value(text);
  curl_free(text);
  return value;
}

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

}  // namespace

std::optional<UrlParts> split_url(std::string_view url) {
  const std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) {
    return std::nullopt;
  }
  const std::string text(url);
  // PATH_AS_IS: the path exactly as written, so "/a/../b/" is not taken for "/b/".
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_PATH_AS_IS | CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts parts{lower_ascii(url_part(handle.get(), CURLUPART_SCHEME)),
                 lower_ascii(url_part(handle.get(), CURLUPART_HOST)), url_part(handle.get(), CURLUPART_PATH)};
  if (parts.scheme.empty() || parts.host.empty()) {
    return std::nullopt;
  }
  return parts;
}

HttpResponse http_get(const HttpRequest& request) {
  ensure_curl_initialised();
  const std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    throw HttpError(HttpError::Kind::network, "cannot create an HTTP transfer");
  }
  CURL* curl = handle.get();
  TransferState state;
  state.request = &request;
  state.transfer = curl;
  std::array<char, CURL_ERROR_SIZE> error_text{};

  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.follow_redirects ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // curl reads file names as UTF-8 on Windows too (where the path's own string is wide).
  const std::u8string ca_file = request.ca_file ? request.ca_file->u8string() : std::u8string();
  if (request.ca_file) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
    curl_easy_setopt(curl, CURLOPT_CAINFO, reinterpret_cast<const char*>(ca_file.c_str()));
    // A private authority's certificates name no revocation list, and Windows' TLS (Schannel) fails
    // a chain whose revocation it cannot ask about: it still refuses one it knows to be revoked.
    // Other TLS libraries ignore this option.
    curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  }
  if (!request.user_agent.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.user_agent.c_str());
  }
  // Per-operation time-out: connecting here, waiting for data in on_progress.
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.transfer_limit.count()));
  // A declared Content-Length above the bound fails before any byte is read.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body_bytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &state);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &state);

  const auto started = std::chrono::steady_clock::now();
  state.request_started = started;
  const CURLcode result = curl_easy_perform(curl);

  if (state.callback_error) {
    std::rethrow_exception(state.callback_error);
  }
  if (result != CURLE_OK) {
    if (state.sink_refused) {
      throw HttpError(HttpError::Kind::cancelled, fmt::format("transfer cancelled ({})", request.url));
    }
    const std::string detail = error_text[0] != '\0' ? std::string(error_text.data()) : curl_easy_strerror(result);
    if (state.body_too_large || result == CURLE_FILESIZE_EXCEEDED) {
      throw HttpError(HttpError::Kind::body_too_large,
                      fmt::format("response body exceeds {} bytes ({})", request.max_body_bytes, request.url));
    }
    if (state.idle_too_long) {
      throw HttpError(HttpError::Kind::timeout,
                      fmt::format("timed out: no data for {} s ({})",
                                  static_cast<double>(request.timeout.count()) / 1000.0, request.url));
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
      // libcurl times out in two ways: the connect time-out while connecting, counted from the
      // start of that request, and the transfer limit. The phase and the earlier of the two
      // deadlines tell which; a second reading of the clock would not, as it can fall a
      // millisecond short of libcurl's own count at the limit.
      const bool connect_time_out_first =
          state.connecting && state.request_started + request.timeout < started + request.transfer_limit;
      if (!connect_time_out_first) {
        throw HttpError(HttpError::Kind::transfer_limit,
                        fmt::format("transfer not finished within {} s ({})",
                                    static_cast<double>(request.transfer_limit.count()) / 1000.0, request.url));
      }
      throw HttpError(HttpError::Kind::timeout, fmt::format("timed out: {} ({})", detail, request.url));
    }
    if (result == CURLE_ABORTED_BY_CALLBACK) {
      throw HttpError(HttpError::Kind::cancelled, fmt::format("transfer cancelled ({})", request.url));
    }
    if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT) {
      throw HttpError(HttpError::Kind::bad_request, fmt::format("{} ({})", detail, request.url));
    }
    throw HttpError(HttpError::Kind::network, fmt::format("{} ({})", detail, request.url));
  }

  HttpResponse response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  const char* final_url = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &final_url);
  response.final_url = final_url != nullptr ? final_url : request.url;
  if (request.fail_on_error_status && response.status >= 400) {
    const std::string reason = state.reason.empty() ? std::string() : ": " + state.reason;
    throw HttpError(HttpError::Kind::status, fmt::format("HTTP Error {}{} ({})", response.status, reason, request.url),
                    response.status);
  }
  response.body = std::move(state.body);
  return response;
}

}  // namespace velmaro
