#pragma once
// velmaro-cli watch: the live answer without a desktop, for a shack computer reached over SSH.

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/mqtt_options.hpp"
#include "core/config.hpp"
#include "core/instant.hpp"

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
  // Watched pairs, "BAND:REGION[:MINIMUM]" such as "10m:tokyo:45": one line per alert they fire.
  std::vector<std::string> alerts;
  // Program started at every alert with the alert's values in VELMARO_ALERT_* environment
  // variables, and its arguments as given (no shell); empty: none.
  std::string on_alert;
  std::vector<std::string> on_alert_arguments;
  // The seeded simulation in place of the live feed: no network, no callsign needed.
  bool simulation = false;
  // A station of one's own in place of the preset: its locator and its home entity (else the
  // country of `callsign`).
  std::optional<std::string> locator;
  std::optional<std::string> home_entity;
  // Turn the rotator to the best option's heading once it has changed and held for two refreshes.
  bool follow_best = false;
  std::string rotator{"127.0.0.1:4533"};
  // "HOST:PORT" of the local JSON service (the verdict, its events and a page); absent: none.
  std::optional<std::string> serve{};
  // Publish every refresh and alert to an MQTT broker (off without a broker address).
  MqttOptions mqtt;
  // Where each refresh takes "now" from; empty: the current local time (tests move it).
  std::function<Instant()> clock;
};

// Runs the real service with the live RBN provider and prints the station and source line once,
// then, at start and every interval, what the desktop window shows in its English texts: the
// data-state line, the logging and source line, the best current option, and the 20/15/10 m (up to
// 10 rows) and 40/80 m (up to 4 rows) tables of bands and regions with a score or return score
// above 0. With watched pairs, each alert one line "ALERT <time> <text>" after its refresh and, with
// an --on-alert program, that program started for it (never waited for; one at a time, so the
// alerts of one refresh start it in turn, each once the one before has ended).
// With --serve, the local JSON service on that address (its URL printed after the station line)
// gets every refresh's verdict document and events. With --mqtt, each refresh's verdict and the
// watched pairs' opening and closing events go to the broker, handed over without waiting for it.
// Returns 0 after `count` refreshes or a SIGINT/SIGTERM, 2 for bad options (an
// invalid callsign fails before any connection), 1 when the service's address cannot be bound.
int run_watch(const WatchOptions& options, std::ostream& out, std::ostream& errors);

}  // namespace velmaro::cli
