#pragma once
// Caseless comparison of UTF-8 entity names with full Unicode case folding (ICU); callsigns are
// ASCII and upper-cased with to_upper_ascii.
// Entity names in CTY.DAT are ASCII in practice, so ASCII text takes a fast path; anything else
// goes through ICU, so that "STRASSE" and "straße" compare equal as Unicode says they do.

#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

// Full Unicode case folding (the C and F mappings, "ß" -> "ss"); absent for ill-formed UTF-8.
[[nodiscard]] std::optional<std::string> case_fold(std::string_view utf8);

// True when both texts are equal after full case folding. Ill-formed UTF-8 has no folding, so
// such a text is equal only to the very same bytes.
[[nodiscard]] bool caseless_equal(std::string_view a, std::string_view b);

}  // namespace velmaro
