#pragma once
// velmaro-cli parse: RBN feed lines in, one spot JSON line per accepted line out.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace velmaro::cli {

struct ParseOptions {
  std::string now;  // ISO 8601 reference that completes the lines' HHMMZ times
  std::string station_id = "berlin";
  std::optional<std::filesystem::path> cty;    // absent: the cache, else the start-up copy
  std::optional<std::filesystem::path> nodes;  // absent: the cache, else the start-up copy
};

// Returns the exit status: 0, or 2 for a bad argument or unusable reference data.
int run_parse(const ParseOptions& options, std::istream& input, std::ostream& output, std::ostream& errors);

}  // namespace velmaro::cli
