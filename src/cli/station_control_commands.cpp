// velmaro-cli rotate and tune, and the rotator of watch --follow-best.

#include "cli/station_control_commands.hpp"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/command_registry.hpp"
#include "cli/spot_json.hpp"
#include "core/errors.hpp"
#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "presentation/labels.hpp"

namespace velmaro::cli {
namespace {

namespace sc = station_control;

// Two failure codes let a script tell a daemon that refused or did not answer (1) from options
// that have to be changed first (2).
constexpr int EXIT_SERVER_ERROR = 1;
constexpr int EXIT_BAD_OPTIONS = 2;

// Rounds before wrapping: 359.6 rounds to 360, and the remainder turns that into 000, so a
// northerly heading never reads 360. Zero padding keeps three digits.
std::string heading_text(double bearing_deg) {
  return fmt::format("{:03d}\u00b0", round_half_even_int(sc::compass_deg(bearing_deg)) % 360);
}

// Matches after trimming and ASCII lower-casing, so " Hawaii " finds the key hawaii. Null means no
// region has that key, which run_rotate takes as a cue to try degrees and run_tune as an error.
// The pointer refers to an element of what target_reference_centers() returns and is not the
// caller's to free.
const TargetReferenceCenter* find_region(std::string_view key) {
  const std::string wanted = to_lower_ascii(trim(key));
  for (const TargetReferenceCenter& center : target_reference_centers()) {
    if (center.key() == wanted) {
      return &center;
    }
  }
  return nullptr;
}

// The whole trimmed text has to be one number: "32.5" gives 32.5, while "32.5deg" is refused
// because parsing stops short of the end. Both 0 and 360 are accepted.
std::optional<double> parse_degrees(std::string_view text) {
  text = trim(text);
  double value = 0.0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // The range test is written as a negation so that NaN, which from_chars can read from "nan" and
  // which fails both comparisons, is refused too.
  if (text.empty() || error != std::errc{} || stop != end || !(value >= 0.0 && value <= 360.0)) {
    return std::nullopt;
  }
  return value;
}

// Prints its own error, so callers only return the exit code. The negated test also refuses NaN,
// and checking the range before llround keeps the result between 100 and 60000 ms.
std::optional<std::chrono::milliseconds> timeout_of(double seconds, std::ostream& errors) {
  if (!(seconds >= 0.1 && seconds <= 60.0)) {
    fmt::print(errors, "error: --timeout must be between 0.1 and 60 seconds\n");
    return std::nullopt;
  }
  return std::chrono::milliseconds{static_cast<long long>(std::llround(seconds * 1000.0))};
}

}  // namespace

// Checks each option before it builds the rotator client, so a bad option ends the run with 2
// before a turn is asked for. The steps in the first try block share its handlers, and the first
// one to throw is the one reported.
int run_rotate(const RotateOptions& options, std::ostream& out, std::ostream& errors) {
  sc::ConnectionOptions connection;
  std::optional<sc::AzimuthRange> range;
  std::optional<double> bearing;
  std::string what;
  try {
    connection.address = sc::parse_server_address(options.rotator, sc::DEFAULT_ROTATOR_PORT);
    if (!options.range.empty()) {
      range = sc::parse_azimuth_range(options.range);
    }
    // Looked up even when --to is a plain bearing, so an unknown station id is an error in that
    // case too.
    const StationLocation& station = station_location_by_id(options.station_id);
    // Region keys are tried first; a text such as "32.5" matches none and falls through to
    // parse_degrees.
    if (const TargetReferenceCenter* region = find_region(options.to)) {
      bearing = sc::region_bearing_deg(station, region->key());
      what = fmt::format(" for {} from {} ({} path)", presentation::display_region_name(region->name()),
                         station.display_name, options.long_path ? "long" : "short");
    } else {
      bearing = parse_degrees(options.to);
      what = options.long_path ? " (long path)" : "";
    }
  } catch (const InvalidValueError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return EXIT_BAD_OPTIONS;
  } catch (const UnknownKeyError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return EXIT_BAD_OPTIONS;
  }
  // Reached with no bearing when the text was neither a region key nor a number in range;
  // parse_degrees reports this by an empty result, not by throwing.
  if (!bearing) {
    fmt::print(errors, "error: --to takes a region key (new_york, ..., hawaii) or degrees from 0 to 360, not {}\n",
               options.to);
    return EXIT_BAD_OPTIONS;
  }
  const auto timeout = timeout_of(options.timeout_seconds, errors);
  if (!timeout) {
    return EXIT_BAD_OPTIONS;
  }
  connection.timeout = *timeout;
  // The flag applies to regions and typed degrees alike. With the long path as the bearing plus
  // 180 degrees, 32.5 becomes 212.5, and that turned value is the one sent and printed.
  const double target = options.long_path ? sc::long_path_deg(*bearing) : *bearing;
  sc::RotatorClient rotator(connection, range);
  try {
    // The message shows two angles: the compass heading asked for and the azimuth on the rotator's
    // own scale after P, which can differ on a range such as -180..180.
    const sc::TurnResult turned = rotator.turn_to(target);
    fmt::print(out, "Turning to {}{}: P {} accepted by {}\n", heading_text(target), what,
               format_fixed(turned.rotator_azimuth_deg, 2), rotator.connection().name());
  } catch (const sc::StationControlError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return EXIT_SERVER_ERROR;
  }
  out.flush();
  return 0;
}

// Works in three stages: check the options, read the spots, then contact the radio. A bad option
// or spot line therefore returns 2 before the rig client exists. The input stream is read only
// when --input is "-".
int run_tune(const TuneOptions& options, std::istream& input, std::ostream& out, std::ostream& errors) {
  sc::ConnectionOptions connection;
  try {
    connection.address = sc::parse_server_address(options.rig, sc::DEFAULT_RIG_PORT);
  } catch (const InvalidValueError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return EXIT_BAD_OPTIONS;
  }
  const auto band = band_from_text(options.band);
  if (!band) {
    fmt::print(errors, "error: --band takes 80m, 40m, 20m, 15m or 10m, not {}\n", options.band);
    return EXIT_BAD_OPTIONS;
  }
  std::optional<std::string> region_key;
  if (!options.region.empty()) {
    const TargetReferenceCenter* region = find_region(options.region);
    if (region == nullptr) {
      fmt::print(errors, "error: --region takes a region key (new_york, ..., hawaii), not {}\n", options.region);
      return EXIT_BAD_OPTIONS;
    }
    region_key = region->key();
  }
  // Only an empty text means the clock. A text that is given but cannot be parsed leaves the
  // optional empty and is refused, so it never falls back to the current time.
  std::optional<Instant> now = options.now.empty() ? std::optional<Instant>(now_utc()) : parse_iso8601(options.now);
  if (!now) {
    fmt::print(errors, "error: --now is not an ISO 8601 time: {}\n", options.now);
    return EXIT_BAD_OPTIONS;
  }
  const auto timeout = timeout_of(options.timeout_seconds, errors);
  if (!timeout) {
    return EXIT_BAD_OPTIONS;
  }
  connection.timeout = *timeout;
  // Stays empty without --input, which leaves the target to the band's CW calling area.
  SpotList spots;
  if (!options.input.empty()) {
    try {
      if (options.input == "-") {
        spots = read_spot_lines(input);
      } else {
        std::ifstream file(options.input, std::ios::binary);
        if (!file) {
          fmt::print(errors, "error: cannot read {}\n", options.input);
          return EXIT_BAD_OPTIONS;
        }
        spots = read_spot_lines(file);
      }
    } catch (const SpotJsonError& error) {
      fmt::print(errors, "error: {}: {}\n", options.input == "-" ? "standard input" : options.input, error.what());
      return EXIT_BAD_OPTIONS;
    }
  }
  // The optional view points into region_key, which has to stay alive and unchanged through this
  // call.
  const sc::TuneTarget target =
      sc::tune_target(spots, *band, region_key ? std::optional<std::string_view>(*region_key) : std::nullopt, *now);
  sc::RigClient rig(connection);
  try {
    const sc::RigState state = rig.tune(target.frequency_hz(), sc::RigMode::CW);
    // A callsign in the target marks a spot as its source. spotted_at is read on the strength of
    // that alone, so the two have to be set together.
    const std::string source = target.dx_callsign ? fmt::format("{} spotted {}", *target.dx_callsign,
                                                                format_iso_with_offset(target.spotted_at->in_utc()))
                                                  : fmt::format("{} CW calling area", label(*band));
    fmt::print(out, "{} ({}; {})\n", sc::radio_status_text(state), source, rig.connection().name());
  } catch (const sc::StationControlError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return EXIT_SERVER_ERROR;
  }
  out.flush();
  return 0;
}

// Relies on the order of `ranked` and does not compare scores: if the first row is on a band that
// is not directional and the second is directional with score 55, the second is returned. The
// pointer refers into `ranked` and is valid only while that vector is unchanged; null means no row
// qualifies.
const PropagationEvaluation* best_option(const std::vector<PropagationEvaluation>& ranked) {
  for (const PropagationEvaluation& evaluation : ranked) {
    if (directional(evaluation.band) && evaluation.score > 0) {
      return &evaluation;
    }
  }
  return nullptr;
}

// Starts with no followed region, so the first region to hold for two refreshes is turned to.
BestOptionFollower::BestOptionFollower(sc::ConnectionOptions rotator, std::optional<sc::AzimuthRange> range,
                                       StationLocation station)
    : rotator_(std::move(rotator), range), station_(std::move(station)) {}

// Counts how many refreshes in a row had the same best region. For best regions A, A, B, A, B, B
// it turns at the second A and at the last B; the single B and A between them each restart the
// count at 1.
void BestOptionFollower::after_refresh(const std::vector<PropagationEvaluation>& ranked, const Instant& now,
                                       std::ostream& out) {
  const PropagationEvaluation* best = best_option(ranked);
  // A refresh without a usable option breaks the run, so the next region has to hold for two
  // refreshes again. followed_ is kept: if the same region comes back, the antenna is not turned a
  // second time.
  if (best == nullptr) {
    candidate_.reset();
    held_ = 0;
    return;
  }
  const std::string& key = best->region.key;
  if (candidate_ == key) {
    ++held_;
  } else {
    candidate_ = key;
    held_ = 1;
  }
  // Testing for at least two, not exactly two, keeps a held region eligible on later refreshes,
  // which a retry after a failed turn depends on.
  if (held_ < 2 || followed_ == key) {
    return;
  }
  const double bearing = sc::region_bearing_deg(station_, key);
  const std::string what = fmt::format("{} {} ({})", heading_text(bearing),
                                       presentation::display_region_name(best->region.name), label(best->band));
  try {
    rotator_.connection().retry_now();
    const sc::TurnResult turned = rotator_.turn_to(bearing);
    // Set only once turn_to has returned without throwing. After a failure it keeps its old value,
    // so the test above passes again at the next refresh if the region still leads.
    followed_ = key;
    fmt::print(out, "TURN {} {}: P {} accepted by {}\n", format_iso_with_offset(now), what,
               format_fixed(turned.rotator_azimuth_deg, 2), rotator_.connection().name());
  } catch (const sc::StationControlError& error) {
    // Tried again after the next refresh.
    fmt::print(out, "TURN {} {}: failed: {}\n", format_iso_with_offset(now), what, error.what());
  }
  out.flush();
}

// The options live in a shared_ptr that the callback copies, because CLI11 fills the fields and
// runs the callback after this function has returned. exit_code is held by reference and has to
// outlive the parsing.
void add_rotate_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<RotateOptions>();
  auto* command = app.add_subcommand(
      "rotate", "Turn the antenna to a region or a bearing through a Hamlib rotator daemon (rotctld)");
  command->add_option("--to", options->to, "region key (new_york, ..., hawaii) or bearing in degrees")->required();
  command->add_flag("--long-path", options->long_path, "the long path: the bearing + 180 degrees");
  command->add_option("--station", options->station_id, "station preset id (berlin, london, ...)")
      ->default_val("berlin");
  command->add_option("--rotator", options->rotator, "the rotator daemon's address")
      ->type_name("HOST:PORT")
      ->default_val("127.0.0.1:4533");
  command
      ->add_option("--range", options->range,
                   "the rotator's azimuth range, such as -180..180 or 0..450 (default: as the rotator reports)")
      ->type_name("MIN..MAX");
  command->add_option("--timeout", options->timeout_seconds, "seconds to wait for the rotator")->default_val(3);
  command->callback([options, &exit_code] { exit_code = run_rotate(*options, std::cout, std::cerr); });
}

// Shares its options with the callback as add_rotate_command does. --region, --input and --now get
// no default value, so they stay empty when not given, and run_tune reads empty as "any region",
// "no spots" and "the clock".
void add_tune_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<TuneOptions>();
  auto* command = app.add_subcommand(
      "tune",
      "Tune the radio to a band in CW through a Hamlib rig daemon (rigctld): the latest CW spot from the "
      "region in the last 10 minutes, else the band's CW calling area");
  command->add_option("--band", options->band, "80m, 40m, 20m, 15m or 10m")->required();
  command->add_option("--region", options->region, "region key (new_york, ..., hawaii); default: any region");
  command->add_option("--rig", options->rig, "the rig daemon's address")
      ->type_name("HOST:PORT")
      ->default_val("127.0.0.1:4532");
  command->add_option("--input", options->input, "recorded spots, JSON lines (- for standard input)")
      ->type_name("FILE");
  command->add_option("--now", options->now, "with --input: the reference time, ISO 8601 (default: now)");
  command->add_option("--timeout", options->timeout_seconds, "seconds to wait for the radio")->default_val(3);
  command->callback([options, &exit_code] { exit_code = run_tune(*options, std::cin, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
