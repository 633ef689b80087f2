// Downloaded country-file bytes through parse_cty_bytes (UTF-8 check, then parse_cty), then resolve
// callsigns taken from the input itself and a few fixed ones against the database.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/errors.hpp"
#include "fuzz_support.hpp"
#include "reference/reference_support.hpp"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_logging();
  const std::string_view bytes = fuzz::as_text(data, size);
  std::optional<CtyDatabase> database;
  try {
    database.emplace(parse_cty_bytes(bytes));
  } catch (const InvalidValueError&) {
    return 0;  // not a usable country file: the designed rejection
  }
  if (database->prefix_rules().empty() || database->entities().empty()) {
    fuzz::fail("a database without prefix rules or entities was accepted");
  }
  static constexpr std::array<std::string_view, 6> FIXED{"DL1ABC", "K1TTT", "VK2/DL1ABC", "", "  ", "3DA0X/P"};
  for (const auto callsign : FIXED) {
    (void)database->resolve(callsign);
  }
  // Every run of non-blank characters in the input is tried as a callsign, and so is every rule key.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i == bytes.size() || bytes[i] == ' ' || bytes[i] == '\n' || bytes[i] == ',' || bytes[i] == ';') {
      if (i > start) {
        (void)database->resolve(bytes.substr(start, i - start));
      }
      start = i + 1;
    }
  }
  // A key with white space at an end (from "=  X": the value after "=" is not trimmed again) can
  // never match a trimmed callsign; every other exact key must resolve to itself.
  for (const auto& [key, rule] : database->exact_rules()) {
    if (reference_detail::strip_whitespace(key.view()) != key.view()) {
      continue;
    }
    if (!database->resolve(key.view())) {
      fuzz::fail("an exact rule does not resolve its own callsign");
    }
  }
  (void)detect_cty_version(bytes);
  return 0;
}
