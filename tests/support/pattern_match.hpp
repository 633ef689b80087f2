#pragma once
// Matchers for text patterns in RE2 syntax. GoogleTest's own MatchesRegex and ContainsRegex read
// POSIX patterns on Linux but a much smaller syntax on Windows (no classes, braces or
// alternatives), so a pattern that passes here could fail there; RE2 reads the same everywhere.

#include <string>
#include <string_view>

#include <gmock/gmock.h>

namespace velmaro::test {

// Whether `pattern` matches all of `text` (fully) or some part of it. A pattern RE2 cannot read
// fails the test that uses it.
[[nodiscard]] bool fully_matches(std::string_view text, const std::string& pattern);
[[nodiscard]] bool partly_matches(std::string_view text, const std::string& pattern);

MATCHER_P(MatchesPattern, pattern, "matches the pattern " + ::testing::PrintToString(std::string(pattern))) {
  return ::velmaro::test::fully_matches(arg, std::string(pattern));
}

MATCHER_P(ContainsPattern, pattern, "contains the pattern " + ::testing::PrintToString(std::string(pattern))) {
  return ::velmaro::test::partly_matches(arg, std::string(pattern));
}

}  // namespace velmaro::test
