/*
 * Tests a text against an RE2 pattern, anchored at both ends or anywhere in it, through one
 * helper.
 */
#include "support/pattern_match.hpp"

#include <re2/re2.h>

#include <gtest/gtest.h>

namespace velmaro::test {
namespace {

bool matches(std::string_view text, const std::string& pattern, RE2::Anchor anchor) {
  // Quiet keeps RE2 from logging a bad pattern itself; ADD_FAILURE reports it and lets the test go
  // on.
  const RE2 expression(pattern, RE2::Quiet);
  if (!expression.ok()) {
    ADD_FAILURE() << "the pattern " << pattern << " is not valid: " << expression.error();
    return false;
  }
  return expression.Match(text, 0, text.size(), anchor, nullptr, 0);
}

}  // namespace

bool fully_matches(std::string_view text, const std::string& pattern) {
  return matches(text, pattern, RE2::ANCHOR_BOTH);
}

bool partly_matches(std::string_view text, const std::string& pattern) {
  return matches(text, pattern, RE2::UNANCHORED);
}

}  // namespace velmaro::test
