#pragma once
// The --from and --to options that several commands share.

#include <optional>
#include <ostream>
#include <string>

#include "core/instant.hpp"

namespace velmaro::cli {

// The ISO 8601 time of option `name`, absent when the option was not given. A text that is not a
// time prints one error line naming the option and sets `bad`.
[[nodiscard]] std::optional<Instant> parse_time_option(const std::optional<std::string>& text, const char* name,
                                                       std::ostream& errors, bool& bad);

}  // namespace velmaro::cli
