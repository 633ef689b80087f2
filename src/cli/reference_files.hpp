#pragma once
// The reference files a command works with when it must not download: the given file, else the
// program's own cache, else the start-up copy.

#include <filesystem>
#include <optional>
#include <ostream>

#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro::cli {

// The country database from `cty`, else from the cache / start-up copy. Null after an error
// message on `errors`.
[[nodiscard]] CtyDatabasePtr load_country_file(const std::optional<std::filesystem::path>& cty, std::ostream& errors);
// The node list from `nodes` (cache format or the raw published array), else from the cache /
// start-up copy. Null after an error message on `errors`.
[[nodiscard]] NodeCacheSnapshotPtr load_node_list(const std::optional<std::filesystem::path>& nodes,
                                                  std::ostream& errors);

}  // namespace velmaro::cli
