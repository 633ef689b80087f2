#pragma once
// velmaro-cli replay: recorded spots (the JSON lines of `evaluate`) run through the real service
// and snapshot logger, writing the daily CSV files the desktop program would have written.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace velmaro::cli {

struct ReplayOptions {
  std::string station_id;
  std::filesystem::path out_directory;
  std::optional<std::string> from;  // ISO 8601; default: the earliest spot
  std::optional<std::string> to;    // ISO 8601; default: the latest spot
  long long step_seconds = 30;
};

// Reads spot lines from `input`, steps the reference time from `from` to `to` and writes the
// snapshots into the out directory. Lists the files written on `output`; progress, the summary
// and errors go to `errors`. Returns 0, 1 for unusable input or a failed write, 2 for bad options.
int run_replay(const ReplayOptions& options, std::istream& input, std::ostream& output, std::ostream& errors);

}  // namespace velmaro::cli
