/*
 * Parses an optional time text and keeps two empty results apart: an option not given leaves `bad`
 * alone, an unreadable one sets it. The flag is never cleared here, so several calls can share it.
 */
#include "cli/time_option.hpp"

#include <fmt/format.h>
#include <fmt/ostream.h>

namespace velmaro::cli {

std::optional<Instant> parse_time_option(const std::optional<std::string>& text, const char* name, std::ostream& errors,
                                         bool& bad) {
  if (!text) {
    return std::nullopt;
  }
  auto parsed = parse_iso8601(*text);
  if (!parsed) {
    fmt::print(errors, "error: {} is not an ISO 8601 time: {}\n", name, *text);
    bad = true;
  }
  return parsed;
}

}  // namespace velmaro::cli
