#pragma once
// Helpers shared by the reference-data files (not a public interface): Unicode white space and
// UTF-8 checks for downloaded text, atomic file writes, the fixed JSON layout, and the refresh
// thread holder.

#include <array>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/background_thread.hpp"
#include "core/instant.hpp"

namespace velmaro::reference_detail {

// Byte length of the white-space character starting at `position` (Unicode white space as
// str.isspace() knows it: ASCII blanks and controls 0x09-0x0D and 0x1C-0x1F, NEL, NBSP, the
// Unicode space separators, LINE and PARAGRAPH SEPARATOR), or 0.
[[nodiscard]] std::size_t whitespace_length_at(std::string_view text, std::size_t position) noexcept;
// Byte length of a white-space character that ends `text`, or 0.
[[nodiscard]] std::size_t trailing_whitespace_length(std::string_view text) noexcept;
[[nodiscard]] std::string_view strip_trailing_whitespace(std::string_view text) noexcept;
[[nodiscard]] std::string_view strip_whitespace(std::string_view text) noexcept;

// ASCII upper-case copy of a short text (a callsign) in a buffer on the stack; longer texts fall
// back to the heap. Lets a lookup probe a map without allocating.
class UpperKey {
 public:
  explicit UpperKey(std::string_view text);
  UpperKey(const UpperKey&) = delete;
  UpperKey& operator=(const UpperKey&) = delete;
  UpperKey(UpperKey&&) = delete;
  UpperKey& operator=(UpperKey&&) = delete;
  ~UpperKey() = default;
  [[nodiscard]] std::string_view view() const noexcept { return view_; }

 private:
  std::array<char, 48> buffer_{};
  std::string heap_;
  std::string_view view_;
};

inline constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";
[[nodiscard]] bool is_valid_utf8(std::string_view bytes) noexcept;

// All bytes of a file; throws std::runtime_error naming the file and the cause.
[[nodiscard]] std::string read_file_bytes(const std::filesystem::path& path);
// Creates the directory (with parents), writes "<name>.tmp" beside the target and renames it over
// the target in one atomic step. Throws std::filesystem::filesystem_error or std::runtime_error.
void write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Two-space indent, one member per line, non-ASCII unescaped, one LF at the end.
[[nodiscard]] std::string json_document_text(const nlohmann::ordered_json& document);

// A time stored in a cache file: every "Z" stands for "+00:00"; a time without an offset counts as
// UTC. Absent when the text is no date-time.
[[nodiscard]] std::optional<Instant> parse_stored_time(std::string text);

// The message of a caught exception, "unbekannter Fehler" for one that is no std::exception.
[[nodiscard]] std::string describe(const std::exception_ptr& error);

}  // namespace velmaro::reference_detail

namespace velmaro {

// Holds the last refresh thread of a resolver. The thread body must own everything it touches.
// Destruction never waits for a running refresh: the thread is told to stop and left to finish
// on its own (a daemon thread), so a slow server can never delay the end of the program.
class RefreshWorker {
 public:
  RefreshWorker() = default;
  ~RefreshWorker();
  RefreshWorker(const RefreshWorker&) = delete;
  RefreshWorker& operator=(const RefreshWorker&) = delete;
  RefreshWorker(RefreshWorker&&) = delete;
  RefreshWorker& operator=(RefreshWorker&&) = delete;

  [[nodiscard]] bool running() const { return thread_.running(); }
  // Starts `body` on a thread named `name` unless one is running; returns whether it started.
  bool start(const std::string& name, BackgroundThread::Body body);
  bool wait(std::chrono::milliseconds timeout) { return thread_.join_for(timeout); }

 private:
  BackgroundThread thread_;
};

}  // namespace velmaro
