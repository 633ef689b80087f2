#pragma once
// velmaro-cli history: one band and region's score series from the daily snapshot CSV files of a
// directory, for a spreadsheet or a plotting tool.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace velmaro::cli {

struct HistoryOptions {
  std::filesystem::path directory;
  std::string band;
  std::string region_key;
  std::optional<std::string> from;  // ISO 8601; default: no lower bound
  std::optional<std::string> to;    // ISO 8601; default: no upper bound
};

// Prints "timestamp_utc;inbound_score;outbound_score;inbound_trend" and one row per snapshot of the
// pair, values as the files hold them, in time order. Returns 0, 1 when the directory holds no
// snapshot file, 2 for bad options.
int run_history(const HistoryOptions& options, std::ostream& output, std::ostream& errors);

}  // namespace velmaro::cli
