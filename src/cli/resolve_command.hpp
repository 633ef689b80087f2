#pragma once
// velmaro-cli resolve: callsigns through the country file and the RBN node list, one JSON line each.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmaro::cli {

struct ResolveOptions {
  // Absent: the program's own cache, else the start-up copy (never a download).
  std::optional<std::filesystem::path> cty;
  // A cache file (rbn_nodes.json) or a raw node-list array; absent as for `cty`.
  std::optional<std::filesystem::path> nodes;
  std::string station_id = "berlin";
  std::optional<std::string> band;  // "20m"; without it no band weight
  std::vector<std::string> callsigns;
};

// Writes {"call", "cty", "skimmer"} per callsign to `output`. Returns 0, or 2 (message on `errors`)
// for a bad option or an unreadable or unusable file.
int run_resolve(const ResolveOptions& options, std::ostream& output, std::ostream& errors);

}  // namespace velmaro::cli
