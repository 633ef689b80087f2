/*
 * Folds the case of UTF-8 text and compares texts regardless of case. Pure ASCII is handled byte
 * by byte; other text is checked for size and well-formedness, then folded by ICU. A text that
 * fails these steps has no folding, and the comparison falls back to the raw bytes.
 */
#include "evaluation/case_folding.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>

#include <unicode/casemap.h>
#include <unicode/stringoptions.h>
#include <unicode/ustring.h>

#include "core/text.hpp"

namespace velmaro {
namespace {

bool is_ascii(std::string_view text) noexcept {
  // Without the cast, bytes from 0x80 up would be negative where char is signed, and would pass as
  // ASCII.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool fits_icu(std::string_view text) noexcept {
  // ICU takes lengths as int32_t. The quarter leaves room for the larger result buffer in
  // map_utf8, whose size is cast to int32_t too.
  return text.size() <= static_cast<std::size_t>(INT32_MAX / 4);
}

bool is_well_formed_utf8(std::string_view text) {
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = 0;
  // Measures without writing: with no destination, ICU reports a buffer overflow even for good
  // text, so only the two codes tested below count as ill-formed.
  u_strFromUTF8(nullptr, 0, &length, text.data(), static_cast<int32_t>(text.size()), &error);
  return error != U_INVALID_CHAR_FOUND && error != U_ILLEGAL_ARGUMENT_ERROR;
}

// Runs one ICU UTF-8 case mapping, growing the buffer once when the result is longer than the
// first guess. Absent when ICU reports a failure.
template <typename Mapping>
std::optional<std::string> map_utf8(std::string_view text, Mapping mapping) {
  // A text of 10 bytes gets 10 + 5 + 8 = 23 bytes at first.
  std::string result(text.size() + text.size() / 2 + 8, '\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t length = mapping(result.data(), static_cast<int32_t>(result.size()), error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    // After an overflow, length holds the full size needed, so the second run fits. The error has
    // to be reset first, since ICU functions do nothing when handed a failure code.
    result.assign(static_cast<std::size_t>(length), '\0');
    error = U_ZERO_ERROR;
    length = mapping(result.data(), static_cast<int32_t>(result.size()), error);
  }
  if (U_FAILURE(error)) {
    return std::nullopt;
  }
  result.resize(static_cast<std::size_t>(length));
  return result;
}

}  // namespace

std::optional<std::string> case_fold(std::string_view utf8) {
  if (is_ascii(utf8)) {
    std::string result(utf8);
    std::transform(result.begin(), result.end(), result.begin(), ascii_lower);
    return result;
  }
  // The check comes before the mapping because ICU's mapping does not report ill-formed bytes as a
  // failure.
  if (!fits_icu(utf8) || !is_well_formed_utf8(utf8)) {
    return std::nullopt;
  }
  return map_utf8(utf8, [utf8](char* dest, int32_t capacity, UErrorCode& error) {
    return icu::CaseMap::utf8Fold(U_FOLD_CASE_DEFAULT, utf8.data(), static_cast<int32_t>(utf8.size()), dest, capacity,
                                  nullptr, error);
  });
}

bool caseless_equal(std::string_view a, std::string_view b) {
  if (is_ascii(a) && is_ascii(b)) {
    // ASCII folding keeps the length, so different sizes settle the answer. The size test must
    // come first, as std::equal reads as many characters from b as a has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
  }
  const auto folded_a = case_fold(a);
  const auto folded_b = case_fold(b);
  if (!folded_a || !folded_b) {
    return a == b;
  }
  return *folded_a == *folded_b;
}

}  // namespace velmaro
