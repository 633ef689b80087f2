// A downloaded node list through parse_node_list, then the snapshot the cache would make of it and
// a resolution of every node on every band.

#include <cstdint>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "fuzz_support.hpp"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_logging();
  NodeList list;
  try {
    list = parse_node_list(fuzz::as_text(data, size));
  } catch (const InvalidValueError&) {
    return 0;
  } catch (const nlohmann::json::exception&) {
    return 0;  // not JSON: the JSON reader's error is the designed answer
  } catch (const std::runtime_error&) {
    return 0;  // not UTF-8
  }
  if (list.record_count < static_cast<std::int64_t>(list.nodes.size())) {
    fuzz::fail("fewer records counted than nodes kept");
  }
  const NodeCacheSnapshot snapshot(make_utc_instant(2026, 12, 15), "https://example.invalid/nodes", list.record_count,
                                   list.nodes);
  for (const auto& [callsign, locator] : list.nodes) {
    if (normalize_skimmer_callsign(callsign) != callsign) {
      continue;  // stored as normalised once ("X -#" gives "X ", "X-#-#" gives "X-#"): never looked up
    }
    const auto resolved = resolve_skimmer(snapshot, callsign, BERLIN);
    if (resolved.has_value() != locator.has_value()) {
      fuzz::fail("a node with a validated locator does not resolve, or one without does");
    }
    for (const auto band : ALL_BANDS) {
      (void)resolve_skimmer(snapshot, callsign + "-#", BERLIN, band);
    }
  }
  (void)node_cache_json(snapshot);
  return 0;
}
