// The ISO 8601 reader (cache file times). What it accepts must print and read back as the same
// instant in the same offset.

#include <cstdint>

#include "core/instant.hpp"
#include "fuzz_support.hpp"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = parse_iso8601(fuzz::as_text(data, size));
  if (!parsed) {
    return 0;
  }
  const std::string printed = format_iso_with_offset(*parsed);
  const auto again = parse_iso8601(printed);
  if (!again || *again != *parsed || again->utc_offset != parsed->utc_offset) {
    fuzz::fail("an accepted time does not read back from its own ISO text");
  }
  const auto in_utc = parse_iso8601(format_iso_utc(*parsed));
  if (!in_utc || *in_utc != *parsed) {
    fuzz::fail("an accepted time does not read back from its UTC text");
  }
  return 0;
}
