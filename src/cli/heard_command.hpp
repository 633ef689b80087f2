#pragma once
// velmaro-cli heard: where the operator's own callsigns are heard, live or on a recorded day.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/config.hpp"

namespace velmaro::cli {

struct HeardOptions {
  // The callsigns looked for; live, the first is the RBN login.
  std::vector<std::string> callsigns;
  std::string station_id{"berlin"};
  // Distances and bearings from the centre of this Maidenhead locator instead of the preset.
  std::optional<std::string> locator;
  int minutes = 30;  // live: the span shown
  // Live feed.
  std::string host{RBN_HOST};
  int port = RBN_PORT;
  double interval_seconds = 30.0;
  long long count = 0;  // 0: until SIGINT or SIGTERM
  bool no_download = false;
  // Recorded input: spots, rbn-archive or telnet-lines; absent for the live feed.
  std::optional<std::string> input_kind;
  std::vector<std::string> files;
  std::optional<std::string> from;  // ISO 8601
  std::optional<std::string> to;
  std::optional<std::string> date;  // YYYY-MM-DD, the day a telnet capture begins
  std::string format{"csv"};        // csv or json
  std::optional<std::filesystem::path> cty;
  std::optional<std::filesystem::path> nodes;
};

// Live (no --input): logs into the RBN with the first callsign and prints, at start and every
// interval, the spots of every given callsign in the last `minutes` as a table, newest first, with a
// line per band. Recorded: reads the files and prints every own-call spot between --from and --to
// once, oldest first, as CSV or JSON. Returns 0, 1 for unusable input, 2 for bad options.
int run_heard(const HeardOptions& options, std::istream& input, std::ostream& out, std::ostream& errors);

}  // namespace velmaro::cli
