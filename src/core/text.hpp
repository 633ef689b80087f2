#pragma once
// Immutable shared text and the small text helpers every module uses.

#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace velmaro {

// An immutable string whose copies share one buffer. Spots and resolutions carry entity names,
// prefixes and region keys taken from the reference snapshots, so a spot copies pointers, not
// characters. One pointer wide (the count of holders sits in front of the characters), since a
// buffer of hundreds of thousands of spots holds a few of these each. Compared by value.
class Text {
 public:
  Text() = default;
  Text(std::string_view value);  // NOLINT(google-explicit-constructor): text converts freely
  Text(const char* value) : Text(std::string_view(value)) {}         // NOLINT(google-explicit-constructor)
  Text(const std::string& value) : Text(std::string_view(value)) {}  // NOLINT(google-explicit-constructor)
  Text(const Text& other) noexcept : block_(other.block_) { retain(); }
  Text(Text&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  Text& operator=(const Text& other) noexcept {
    Text copy(other);
    std::swap(block_, copy.block_);
    return *this;
  }
  Text& operator=(Text&& other) noexcept {
    Text taken(std::move(other));
    std::swap(block_, taken.block_);
    return *this;
  }
  ~Text() { release(); }

  [[nodiscard]] std::string_view view() const noexcept {
    return block_ != nullptr ? std::string_view(characters(block_), block_->size) : std::string_view();
  }
  operator std::string_view() const noexcept { return view(); }  // NOLINT(google-explicit-constructor)
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] bool empty() const noexcept { return block_ == nullptr; }
  [[nodiscard]] std::size_t size() const noexcept { return block_ != nullptr ? block_->size : 0; }

  friend bool operator==(const Text& a, const Text& b) noexcept { return a.block_ == b.block_ || a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) noexcept { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) noexcept { return a.view() == std::string_view(b); }
  friend std::strong_ordering operator<=>(const Text& a, const Text& b) noexcept {
    return a.view().compare(b.view()) <=> 0;
  }
  friend std::ostream& operator<<(std::ostream& out, const Text& text) { return out << text.view(); }

 private:
  // The characters follow the block in the same allocation; an empty text has no block.
  struct Block {
    mutable std::atomic<std::size_t> holders;
    std::size_t size;
  };
  static const char* characters(const Block* block) noexcept {
    return static_cast<const char*>(static_cast<const void*>(block + 1));
  }
  void retain() const noexcept {
    if (block_ != nullptr) {
      block_->holders.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void release() noexcept;

  Block* block_ = nullptr;  // never changed once written, but freed by the last holder
};

// White space for every scan of feed and file text: the ASCII blanks and the controls Unicode
// counts as space (0x09-0x0D, 0x1C-0x1F, 0x20).
[[nodiscard]] constexpr bool is_ascii_space(char c) noexcept {
  return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f');
}
// Without leading and trailing white space (is_ascii_space).
[[nodiscard]] std::string_view trim(std::string_view value) noexcept;
[[nodiscard]] std::string to_upper_ascii(std::string_view value);
[[nodiscard]] std::string to_lower_ascii(std::string_view value);
// Trimmed and upper-cased: how callsigns are compared everywhere.
[[nodiscard]] std::string normalize_callsign_text(std::string_view value);
// Python repr-like quoting of a text in single quotes, used in error messages.
[[nodiscard]] std::string quoted(std::string_view value);

}  // namespace velmaro

template <>
struct std::hash<velmaro::Text> {
  std::size_t operator()(const velmaro::Text& text) const noexcept {
    return std::hash<std::string_view>{}(text.view());
  }
};

template <>
struct fmt::formatter<velmaro::Text> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const velmaro::Text& text, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(text.view(), ctx);
  }
};
