/*
 * Creates and frees the shared buffer behind Text, and provides the ASCII text helpers. A new
 * buffer starts with one holder, the copy operations in the header add holders, and release()
 * frees the buffer with the last one. trim() returns a view into the caller's text, while the
 * other helpers return new strings.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace velmaro {

Text::Text(std::string_view value) {
  // Empty input must leave block_ null, because empty() tests only the pointer.
  if (value.empty()) {
    return;
  }
  // One allocation: the block, then the characters.
  void* memory = ::operator new(sizeof(Block) + value.size());
  block_ = new (memory) Block{{1}, value.size()};  // NOLINT(cppcoreguidelines-owning-memory): freed by release()
  std::memcpy(static_cast<void*>(block_ + 1), value.data(), value.size());
}

void Text::release() noexcept {
  // fetch_sub returns the count before the subtraction: with two holders the first release sees 2
  // and leaves the block, the second sees 1 and frees it. The acquire-release order ensures that
  // the other holders have finished with the block before it is destroyed.
  if (block_ != nullptr && block_->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    block_->~Block();
    ::operator delete(static_cast<void*>(block_));
  }
  block_ = nullptr;
}

std::string_view trim(std::string_view value) noexcept {
  while (!value.empty() && is_ascii_space(value.front())) {
    value.remove_prefix(1);
  }
  while (!value.empty() && is_ascii_space(value.back())) {
    value.remove_suffix(1);
  }
  return value;
}

std::string to_upper_ascii(std::string_view value) {
  std::string result(value);
  // Bytes outside a-z pass unchanged, so UTF-8 sequences survive and the locale has no influence.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  return result;
}

std::string to_lower_ascii(std::string_view value) {
  std::string result(value);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  return result;
}

std::string normalize_callsign_text(std::string_view value) {
  return to_upper_ascii(trim(value));
}

std::string quoted(std::string_view value) {
  // Like a repr: single quotes unless the text holds one and no double quote.
  const bool use_double = value.find('\'') != std::string_view::npos && value.find('"') == std::string_view::npos;
  const char quote = use_double ? '"' : '\'';
  std::string result(1, quote);
  for (const char c : value) {
    // Only the backslash and the chosen quote are escaped: it's becomes "it's" without any escape.
    if (c == '\\' || c == quote) {
      result.push_back('\\');
    }
    result.push_back(c);
  }
  result.push_back(quote);
  return result;
}

}  // namespace velmaro
