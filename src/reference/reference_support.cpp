/*
 * Byte-level text helpers, file and JSON output, download and staleness checks, and the holder of
 * the refresh thread, on which the cached reference data is built. Both strip functions rest on
 * whitespace_length_at, which decides what counts as white space. A refresh started through
 * RefreshWorker runs in the background, where download turns a DownloadSource into one http_get
 * call and describe turns a failure into log text. The free functions share no state;
 * RefreshWorker holds only its thread.
 */
#include "reference/reference_support.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/platform.hpp"
#include "reference/http_fetch.hpp"
#include "reference/refreshing_snapshot.hpp"

namespace velmaro::reference_detail {
namespace {
// The cast matters where char is signed: a byte such as 0xC2 would otherwise be negative and match
// none of the comparisons below.
constexpr unsigned char byte_at(std::string_view text, std::size_t position) noexcept {
  return static_cast<unsigned char>(text[position]);
}
}  // namespace

// A position at or past the end yields 0, which also ends the loop in strip_whitespace once the
// text is empty.
std::size_t whitespace_length_at(std::string_view text, std::size_t position) noexcept {
  if (position >= text.size()) {
    return 0;
  }
  const unsigned char first = byte_at(text, position);
  if ((first >= 0x09 && first <= 0x0D) || (first >= 0x1C && first <= 0x20)) {
    return 1;
  }
  // Bytes left from `position` on, checked before each further read so that a character cut off at
  // the end yields 0.
  const std::size_t left = text.size() - position;
  if (first == 0xC2 && left >= 2) {
    const unsigned char second = byte_at(text, position + 1);
    return (second == 0x85 || second == 0xA0) ? 2 : 0;  // NEL, NO-BREAK SPACE
  }
  if (left < 3) {
    return 0;
  }
  const unsigned char second = byte_at(text, position + 1);
  const unsigned char third = byte_at(text, position + 2);
  if (first == 0xE1) {
    return (second == 0x9A && third == 0x80) ? 3 : 0;  // OGHAM SPACE MARK
  }
  // For example E2 80 89 (U+2009) yields 3, while E2 80 8B (zero width space) yields 0.
  if (first == 0xE2 && second == 0x80) {
    // U+2000-U+200A spaces, U+2028 LINE SEPARATOR, U+2029 PARAGRAPH SEPARATOR, U+202F NARROW NBSP
    return ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF) ? 3 : 0;
  }
  if (first == 0xE2 && second == 0x81) {
    return third == 0x9F ? 3 : 0;  // MEDIUM MATHEMATICAL SPACE
  }
  if (first == 0xE3) {
    return (second == 0x80 && third == 0x80) ? 3 : 0;  // IDEOGRAPHIC SPACE
  }
  return 0;
}

std::size_t trailing_whitespace_length(std::string_view text) noexcept {
  // Every multi-byte white-space character starts with a lead byte, so a match of its last bytes
  // is always the whole character.
  for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    // The match must reach exactly to the end: for " x" the probe with length 2 finds a blank of
    // length 1 and is rejected.
    if (text.size() >= length && whitespace_length_at(text, text.size() - length) == length) {
      return length;
    }
  }
  return 0;
}

// view_ points into this object's own buffer_ or heap_, so `text` may go away afterwards, but a
// copied or moved key would refer to the old object; hence both are deleted.
UpperKey::UpperKey(std::string_view text) {
  // Only a-z change, whatever the locale; bytes of multi-byte characters pass through and the
  // length stays the same.
  const auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  // 48 bytes still fit the buffer; 49 go to the heap.
  if (text.size() <= buffer_.size()) {
    std::transform(text.begin(), text.end(), buffer_.begin(), upper);
    view_ = std::string_view(buffer_.data(), text.size());
  } else {
    heap_.assign(text);
    std::transform(heap_.begin(), heap_.end(), heap_.begin(), upper);
    view_ = heap_;
  }
}

// Removes one character per round; the result is a view into the caller's bytes, empty if all of
// them were white space.
std::string_view strip_trailing_whitespace(std::string_view text) noexcept {
  for (std::size_t length = trailing_whitespace_length(text); length != 0; length = trailing_whitespace_length(text)) {
    text.remove_suffix(length);
  }
  return text;
}

std::string_view strip_whitespace(std::string_view text) noexcept {
  for (std::size_t length = whitespace_length_at(text, 0); length != 0; length = whitespace_length_at(text, 0)) {
    text.remove_prefix(length);
  }
  return strip_trailing_whitespace(text);
}

bool is_valid_utf8(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t size = bytes.size();
  while (i < size) {
    const unsigned char lead = byte_at(bytes, i);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    // Only the second byte has a range that depends on the lead byte: E0 80 80 fails because 0x80
    // is below 0xA0.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms; they end in the final
    // else, as do stray continuation bytes and F5 upwards.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
      high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      low = lead == 0xF0 ? 0x90 : 0x80;
      high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    } else {
      return false;
    }
    // Must precede the reads below, which would otherwise run past the end on a truncated
    // character.
    if (size - i < length) {
      return false;
    }
    const unsigned char second = byte_at(bytes, i + 1);
    if (second < low || second > high) {
      return false;
    }
    for (std::size_t k = 2; k < length; ++k) {
      const unsigned char next = byte_at(bytes, i + k);
      if (next < 0x80 || next > 0xBF) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

std::string read_file_bytes(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) {
    throw std::runtime_error("cannot open " + platform::utf8_text(path) + ": " +
                             std::generic_category().message(errno));
  }
  std::ostringstream content;
  content << input.rdbuf();
  if (input.bad()) {
    throw std::runtime_error("cannot read " + platform::utf8_text(path));
  }
  return std::move(content).str();
}

void write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path());
  }
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  {
    // The enclosing block closes the stream before the rename, since Windows generally refuses to
    // replace or move a file that is still open.
    std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
    if (!output) {
      throw std::runtime_error("cannot write " + platform::utf8_text(temporary) + ": " +
                               std::generic_category().message(errno));
    }
    output.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a write error, such as a full disk, into the stream state while it can
    // still be reported; the destructor would swallow it.
    output.flush();
    if (!output) {
      // Closed first so that the removal can work on Windows too; its own error is dropped in
      // favour of the write error.
      output.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::runtime_error("cannot write " + platform::utf8_text(temporary));
    }
  }
  platform::atomic_replace(temporary, path);
}

std::string json_document_text(const nlohmann::ordered_json& document) {
  // With the strict handler dump throws on a string that is not valid UTF-8 instead of replacing
  // the bad bytes.
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict) + "\n";
}

std::optional<Instant> parse_stored_time(std::string text) {
  // Searching on from the same position terminates because the inserted text holds no "Z":
  // "12:00:00Z" becomes "12:00:00+00:00".
  for (auto at = text.find('Z'); at != std::string::npos; at = text.find('Z', at)) {
    text.replace(at, 1, "+00:00");
  }
  return parse_iso8601(text);
}

// Rethrowing is how the type behind the pointer is reached; `error` must not be null.
std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& known) {
    return known.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

std::string download(const DownloadSource& source, const std::function<bool()>& cancelled) {
  HttpRequest request;
  request.url = source.url;
  request.user_agent = source.user_agent;
  request.timeout = source.timeout;
  request.transfer_limit = source.transfer_limit;
  // May be an empty function: refresh_now passes one.
  request.cancelled = cancelled;
  return http_get(request).body;
}

bool is_stale(const std::optional<Instant>& stored_at, std::chrono::hours max_age, const Instant& now) {
  // Data exactly `max_age` old is still fresh; the null test comes first so that an absent time is
  // never dereferenced.
  return !stored_at || (now - *stored_at) > max_age;
}

}  // namespace velmaro::reference_detail

namespace velmaro {

RefreshWorker::~RefreshWorker() {
  // Never wait for a download here: a running refresh is told to stop and left to end alone.
  thread_.stop_and_join(std::chrono::milliseconds(0));
}

bool RefreshWorker::start(const std::string& name, BackgroundThread::Body body) {
  // The test and the assignment below are not guarded by a lock, so calls must come from one
  // thread.
  if (thread_.running()) {
    return false;
  }
  thread_ = BackgroundThread(name, std::move(body));
  return true;
}

}  // namespace velmaro
