/*
 * Runs the check as a chain of gates: installed version, fetch, final address, encoding, then page
 * parsing and comparison. The first gate that fails ends the check with an exception, so a result
 * exists only when all have passed. Errors from the page parser pass through unchanged.
 */
#include "update/update_check.hpp"

#include <cstdint>

#include <unicode/utf8.h>

#include "reference/http_fetch.hpp"
#include "update/version_page.hpp"

namespace velmaro::update {
namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): ICU's UTF-8 macros read bytes
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int64_t>(bytes.size());
  std::int64_t offset = 0;
  while (offset < length) {
    UChar32 c = 0;
    // Advances the offset past one sequence and sets c negative when it is ill-formed.
    U8_NEXT(data, offset, length, c);
    if (c < 0) {
      return false;
    }
  }
  return true;
}

bool is_expected_address(const std::string& final_url, const UpdateCheckOptions& options) {
  const auto parts = split_url(final_url);
  if (!parts) {
    return false;
  }
  // Only the expected host is lowered here, so "Example.ORG" matches a final host of
  // "example.org"; the path keeps its case.
  std::string expected_host = options.expected_host;
  for (char& c : expected_host) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return parts->scheme == "https" && parts->host == expected_host && parts->path == options.expected_path;
}

}  // namespace

UpdateCheckOptions options_for_url(std::string_view url) {
  const auto parts = split_url(url);
  if (!parts) {
    throw std::invalid_argument("not an absolute URL: " + std::string(url));
  }
  // Timeout and certificate settings keep their defaults. A plain http address is accepted here,
  // but the check passes only if redirects end at https.
  UpdateCheckOptions options;
  options.product_url = std::string(url);
  options.expected_host = parts->host;
  options.expected_path = parts->path;
  return options;
}

UpdateCheckResult check_for_update(std::string_view current_version, const UpdateCheckOptions& options) {
  // Tested before any network access; the comparison below relies on three digit groups.
  if (!is_version_number(current_version)) {
    throw UpdateCheckError(std::string(INVALID_INSTALLED_VERSION_MESSAGE));
  }

  HttpRequest request;
  request.url = options.product_url;
  request.user_agent = std::string(UPDATE_USER_AGENT);
  request.timeout = options.timeout;
  request.max_body_bytes = MAX_BYTES;
  request.follow_redirects = true;
  request.fail_on_error_status = true;
  request.ca_file = options.ca_file;
  request.cancelled = options.cancelled;
  HttpResponse response;
  try {
    response = http_get(request);
  } catch (const HttpError& error) {
    // Only the size limit gets a message of its own; other failures keep the client's text.
    if (error.kind() == HttpError::Kind::body_too_large) {
      throw UpdateCheckError(std::string(PAGE_TOO_LARGE_MESSAGE));
    }
    throw UpdateCheckError(error.what());
  }

  // Redirects were followed, so the address that answered may differ from the one requested.
  if (!is_expected_address(response.final_url, options)) {
    throw UpdateCheckError(std::string(UNEXPECTED_ADDRESS_MESSAGE));
  }
  if (!is_valid_utf8(response.body)) {
    throw UpdateCheckError(std::string(INVALID_UTF8_MESSAGE));
  }
  std::string version = parse_version_page(response.body);
  // Must precede the move of the version below. Groups compare as integers, so 1.10.0 is newer
  // than 1.9.3, and equal versions give false.
  const bool newer = is_newer_version(version, current_version);
  return UpdateCheckResult{std::move(version), newer};
}

}  // namespace velmaro::update
