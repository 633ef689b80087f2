// One feed line through the spot parser with the program's resolvers over the shipped reference
// files. The parser must never fail on any line, and a spot it returns must be consistent with it.

#include <cstdint>

#include "core/instant.hpp"
#include "feed/rbn_parser.hpp"
#include "fuzz_support.hpp"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_logging();
  static const RbnSpotParser parser(fuzz::shipped_callsign_resolver(), fuzz::shipped_node_resolver());
  static const Instant reference = make_utc_instant(2026, 12, 15, 0, 5);
  const std::string_view line = fuzz::as_text(data, size);
  const auto spot = parser.parse(line, reference);
  if (!spot) {
    return 0;
  }
  if (!spot->frequency_khz || band_from_frequency(*spot->frequency_khz) != spot->band) {
    fuzz::fail("spot band does not match its frequency");
  }
  const double hours_apart = seconds_between(reference, spot->timestamp) / 3600.0;
  if (hours_apart > 12.0 || hours_apart < -12.0) {
    fuzz::fail("spot time more than 12 hours from the reference");
  }
  std::string_view raw = line;
  while (!raw.empty() && (raw.back() == '\r' || raw.back() == '\n')) {
    raw.remove_suffix(1);
  }
  if (spot->raw_text != raw) {
    fuzz::fail("raw text is not the line without its line end");
  }
  return 0;
}
