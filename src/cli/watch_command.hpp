#pragma once
// velmaro-cli watch: the live answer without a desktop, for a shack computer reached over SSH.

#include <iosfwd>
#include <string>

#include "core/config.hpp"

namespace velmaro::cli {

struct WatchOptions {
  std::string callsign;
  std::string station_id{"berlin"};
  std::string host{RBN_HOST};
  int port = RBN_PORT;
  double interval_seconds = 30.0;
  long long count = 0;  // 0: until SIGINT or SIGTERM
  // Use the cached or start-up reference files and never download fresh ones (closed networks).
  bool no_download = false;
};

// Runs the real service with the live RBN provider and prints, at start and then every interval,
// the data-state line, the source status and the ranked bands and regions with a score or return
// score above 0. Returns 0 after `count` refreshes or a SIGINT/SIGTERM, 2 for bad options (an
// invalid callsign fails before any connection).
int run_watch(const WatchOptions& options, std::ostream& out, std::ostream& errors);

}  // namespace velmaro::cli
