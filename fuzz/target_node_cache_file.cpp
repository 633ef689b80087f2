// The node cache file reader on arbitrary file contents. A file it accepts must survive being
// written back and read again unchanged.

#include <cstdint>
#include <exception>

#include "fuzz_support.hpp"

using namespace velmaro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quiet_logging();
  const auto path = fuzz::write_scratch_file("rbn_nodes.json", fuzz::as_text(data, size));
  std::optional<NodeCacheSnapshot> snapshot;
  try {
    snapshot.emplace(read_node_cache_file(path, "https://example.invalid/nodes"));
  } catch (const std::exception&) {
    return 0;  // unusable: the loader logs it and tries the next copy
  }
  const auto rewritten = fuzz::write_scratch_file("rbn_nodes.json", node_cache_json(*snapshot));
  const NodeCacheSnapshot again = read_node_cache_file(rewritten, "https://other.invalid/nodes");
  if (again.fetched_at() != snapshot->fetched_at() || again.source_url() != snapshot->source_url() ||
      again.record_count() != snapshot->record_count() || again.locators() != snapshot->locators()) {
    fuzz::fail("a cache file written from a snapshot reads back differently");
  }
  return 0;
}
