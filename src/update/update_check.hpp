#pragma once
// The manual update check: read the product download page over HTTPS and compare the version it
// announces with the installed one. Read-only: it downloads nothing but the page and installs
// nothing. Blocks for the network access, so it runs on a worker thread only.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/config.hpp"

namespace velmaro::update {

inline constexpr std::size_t MAX_BYTES = 524288;  // largest accepted product page (512 KiB)
inline constexpr std::string_view UPDATE_USER_AGENT = "Velmaro update check";
inline constexpr std::chrono::milliseconds UPDATE_TIMEOUT{std::chrono::seconds(10)};

inline constexpr std::string_view INVALID_INSTALLED_VERSION_MESSAGE = "Invalid installed version.";
inline constexpr std::string_view UNEXPECTED_ADDRESS_MESSAGE = "Unexpected update page address.";
inline constexpr std::string_view PAGE_TOO_LARGE_MESSAGE = "Update page is too large.";
inline constexpr std::string_view INVALID_UTF8_MESSAGE = "Update page is not valid UTF-8.";

// Where the page is and what its final address (after redirects) must be. The defaults are the
// program's product page and the system's certificate store; tests and `velmaro-cli check-update
// --url` replace them.
struct UpdateCheckOptions {
  std::string product_url{PRODUCT_URL};
  std::string expected_host{PRODUCT_PAGE_HOST};  // compared in lower case
  std::string expected_path{PRODUCT_PAGE_PATH};  // compared exactly
  std::optional<std::filesystem::path> ca_file{};
  // For connecting and for each wait for data.
  std::chrono::milliseconds timeout = UPDATE_TIMEOUT;
  // Polled during the transfer (about once a second); true abandons the check, e.g. when the
  // window that asked for it closes.
  std::function<bool()> cancelled{};
};

// Options for another product page: its host and path become the expected final address. Throws
// std::invalid_argument when `url` is not an absolute URL.
[[nodiscard]] UpdateCheckOptions options_for_url(std::string_view url);

struct UpdateCheckResult {
  std::string version;  // what the page announces
  bool newer = false;   // greater than the installed version
  friend bool operator==(const UpdateCheckResult&, const UpdateCheckResult&) = default;
};

// A failed check; the message names the reason (for the log, never shown to the user).
class UpdateCheckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fetches the page and extracts its version. Throws UpdateCheckError (the HTTP client's own
// message for network failures and error statuses) or InvalidValueError (from the page parser).
[[nodiscard]] UpdateCheckResult check_for_update(std::string_view current_version,
                                                 const UpdateCheckOptions& options = {});

}  // namespace velmaro::update
