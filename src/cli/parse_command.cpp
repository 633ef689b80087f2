// velmaro-cli parse: RBN feed lines on standard input, one spot JSON line per accepted line on
// standard output, resolved with the country file and the node list (never downloaded).

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/parse_command.hpp"

#include "cli/command_registry.hpp"
#include "cli/reference_files.hpp"
#include "cli/spot_json.hpp"
#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "feed/rbn_parser.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro::cli {
namespace {

// Skimmer positions from one fixed node snapshot, measured from the chosen station.
class SnapshotSkimmerResolver final : public SkimmerResolver {
 public:
  // The snapshot must not be null, because the methods dereference it unchecked; run_parse tests
  // the pointer before it builds the resolver.
  SnapshotSkimmerResolver(NodeCacheSnapshotPtr snapshot, GeoPoint station)
      : snapshot_(std::move(snapshot)), station_(station) {}
  [[nodiscard]] std::optional<ResolvedSkimmer> resolve(std::string_view callsign,
                                                       std::optional<AmateurBand> band) const override {
    return resolve_skimmer(*snapshot_, callsign, station_, band);
  }
  // The generation comes from the same snapshot that resolve() reads, so the two cannot drift
  // apart.
  [[nodiscard]] std::optional<std::uint64_t> data_generation() const override { return snapshot_->generation(); }
  [[nodiscard]] const NodeCacheSnapshotPtr& snapshot() const { return snapshot_; }

 private:
  NodeCacheSnapshotPtr snapshot_;
  GeoPoint station_;
};

}  // namespace

// The arguments and reference files are checked before the first line is read, so status 2 means
// that no spot was written. Dropped lines do not change the status: an input without a single
// usable line still ends with 0.
int run_parse(const ParseOptions& options, std::istream& input, std::ostream& output, std::ostream& errors) {
  const auto now = parse_iso8601(options.now);
  if (!now) {
    fmt::print(errors, "error: --now must be an ISO 8601 time such as 2026-10-11T14:56:00Z, not {}\n", options.now);
    return 2;
  }
  GeoPoint station;
  try {
    station = station_location_by_id(options.station_id).point();
  } catch (const UnknownKeyError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }
  const auto database = load_country_file(options.cty, errors);
  // The node list is loaded only once there is a database, so a failed country file gives one
  // error message and not two.
  const auto nodes = database ? load_node_list(options.nodes, errors) : nullptr;
  if (!database || !nodes) {
    return 2;
  }
  const RbnSpotParser parser(database, std::make_shared<const SnapshotSkimmerResolver>(nodes, station));

  std::string line;
  // Counts every line read, also those without a spot, so that the number in a warning is the
  // line's position in the input, starting at 1.
  std::size_t number = 0;
  while (std::getline(input, line)) {
    ++number;
    // The same decoding as on the live feed: ASCII, bytes above 0x7F as U+FFFD, CR trimmed.
    const std::string text = decode_feed_line(line);
    std::optional<RbnSpot> spot;
    try {
      spot = parser.parse(text, *now);
    } catch (const std::exception& error) {
      fmt::print(errors, "warning: line {} dropped: {}\n", number, error.what());
      continue;
    }
    if (spot) {
      // Indent -1 keeps the JSON on one line, as the output format needs. The replace handler
      // turns invalid UTF-8 into U+FFFD; the default handler would throw here, outside the try
      // block, and end the run.
      output << spot_to_json(*spot).dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
    }
  }
  output.flush();
  return 0;
}

// The callback runs during parsing, after this function has returned. It therefore shares
// ownership of the options, while `exit_code` is held by reference and must outlive the parsing.
void add_parse_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<ParseOptions>();
  auto* command = app.add_subcommand(
      "parse", "Parse RBN feed lines from standard input into spots, one JSON line per accepted line (no download)");
  command->add_option("--now", options->now, "reference time that completes the lines' HHMMZ times (ISO 8601)")
      ->required();
  command->add_option("--station", options->station_id, "station preset id (berlin, london, ...)")
      ->default_val("berlin");
  command->add_option("--cty", options->cty, "country file (CTY.DAT); default: the cache, else the start-up copy");
  command->add_option("--nodes", options->nodes,
                      "RBN node list: cache file or raw node-list array; default: the cache, else the start-up copy");
  command->callback([options, &exit_code] { exit_code = run_parse(*options, std::cin, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
