#pragma once
// velmaro-cli replay: recorded spots (the JSON lines of `evaluate`, a day of the RBN's published
// archive, or a capture of the telnet feed) run through the real service and snapshot logger,
// writing the daily CSV files the desktop program would have written.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace velmaro::cli {

struct ReplayOptions {
  std::string station_id{};
  std::filesystem::path out_directory{};
  std::optional<std::string> from{};  // ISO 8601; default: the earliest spot
  std::optional<std::string> to{};    // ISO 8601; default: the latest spot
  long long step_seconds = 30;
  std::string input_kind = "spots";              // spots, rbn-archive or telnet-lines
  std::vector<std::string> files{};              // names or patterns; none: standard input
  std::optional<std::string> date{};             // YYYY-MM-DD, the day a telnet capture begins
  std::optional<std::filesystem::path> cty{};    // country file; default: the cache, else the start-up copy
  std::optional<std::filesystem::path> nodes{};  // node list; default: the cache, else the start-up copy
  // A station of one's own in place of the preset: its locator, and its home entity by name or by
  // a callsign's country.
  std::optional<std::string> locator{};
  std::optional<std::string> home_entity{};
  std::optional<std::string> callsign{};
  // With --input rbn-archive: the modes whose rows are replayed, "all" or a list such as "CW,RTTY,FT8";
  // default: CW and RTTY, the modes of the live feed.
  std::optional<std::string> modes{};
  // Watched pairs, "BAND:REGION[:MINIMUM]": the ALERT lines a live watch would have printed.
  std::vector<std::string> alerts{};
};

// Reads the files (or `input` when none are given), steps the reference time from `from` to `to` and writes the
// snapshots into the out directory. With watched pairs, every step is a refresh that a live watch
// would have made, and each alert it fires is printed on `output` as watch prints it ("ALERT
// <time> <text>", the step's time); the snapshot files are the same either way. Then lists the files
// written on `output`; progress, the summary and errors go to `errors`. Returns 0, 1 for unusable
// input or a failed write, 2 for bad options.
int run_replay(const ReplayOptions& options, std::istream& input, std::ostream& output, std::ostream& errors);

}  // namespace velmaro::cli
