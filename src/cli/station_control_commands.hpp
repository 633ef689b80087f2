#pragma once
// velmaro-cli rotate and tune: act on an opening through Hamlib's network daemons (rotctld,
// rigctld), and the rotator following of watch --follow-best.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "station_control/station_control.hpp"

namespace velmaro::cli {

struct RotateOptions {
  std::string to;  // a region key ("tokyo") or a bearing in degrees ("32.5")
  bool long_path = false;
  std::string station_id{"berlin"};
  std::string rotator{"127.0.0.1:4533"};
  std::string range;  // MIN..MAX instead of the rotator's own; empty: ask it
  double timeout_seconds = 3.0;
};

// Turns the rotator and prints the heading. 0 when the rotator answered RPRT 0, 1 with the
// server's error (or no server), 2 for bad options.
int run_rotate(const RotateOptions& options, std::ostream& out, std::ostream& errors);

struct TuneOptions {
  std::string band;
  std::string region;  // empty: any region
  std::string rig{"127.0.0.1:4532"};
  std::string input;  // spot JSON lines for the recent-spot rule ("-": standard input); empty: none
  std::string now;    // ISO 8601; empty: the clock
  double timeout_seconds = 3.0;
};

// Tunes the radio to the band's latest CW spot from the region (else its CW calling area) in CW and
// prints what the radio reports. Exit codes as run_rotate.
int run_tune(const TuneOptions& options, std::istream& input, std::ostream& out, std::ostream& errors);

// The rotator of watch --follow-best: after each refresh, turns to the best option's heading when
// the best option's region has changed and held for two refreshes in a row, so a tie between two
// regions never turns the antenna back and forth.
class BestOptionFollower {
 public:
  BestOptionFollower(station_control::ConnectionOptions rotator, std::optional<station_control::AzimuthRange> range,
                     StationLocation station);
  // Prints one line per turn (or failed turn).
  void after_refresh(const std::vector<PropagationEvaluation>& ranked, const Instant& now, std::ostream& out);

 private:
  station_control::RotatorClient rotator_;
  StationLocation station_;
  std::optional<std::string> followed_;   // region key turned to last
  std::optional<std::string> candidate_;  // best region of the last refresh
  int held_ = 0;
};

// The best option of a ranked evaluation as the window's panel shows it: the first directional
// row with a score above 0.
[[nodiscard]] const PropagationEvaluation* best_option(const std::vector<PropagationEvaluation>& ranked);

}  // namespace velmaro::cli
