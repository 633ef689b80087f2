/*
 * Turns each callsign given on the command line into one JSON line with its country-file match and
 * its skimmer match, either of which is null when nothing is found. add_resolve_command binds the
 * options to a shared record, and its callback passes that record to run_resolve and stores the
 * exit code. run_resolve settles the station, the band and both data files first, so its error
 * returns come before the first output line.
 */
#include "cli/resolve_command.hpp"

#include <fstream>
#include <iostream>
#include <memory>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/command_registry.hpp"
#include "cli/reference_files.hpp"
#include "cli/spot_json.hpp"
#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro::cli {
int run_resolve(const ResolveOptions& options, std::ostream& output, std::ostream& errors) {
  GeoPoint station;
  try {
    station = station_location_by_id(options.station_id).point();
  } catch (const UnknownKeyError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }
  std::optional<AmateurBand> band;
  if (options.band) {
    band = band_from_text(*options.band);
    if (!band) {
      fmt::print(errors, "error: --band must be one of 80m, 40m, 20m, 15m, 10m, not {}\n", *options.band);
      return 2;
    }
  }
  const auto database = load_country_file(options.cty, errors);
  if (!database) {
    return 2;
  }
  const auto nodes = load_node_list(options.nodes, errors);
  if (!nodes) {
    return 2;
  }
  for (const auto& callsign : options.callsigns) {
    OrderedJson line = OrderedJson::object();
    line["call"] = callsign;
    const auto resolved = database->resolve(callsign);
    line["cty"] = resolved ? resolved_callsign_to_json(*resolved) : OrderedJson(nullptr);
    const auto skimmer = resolve_skimmer(*nodes, callsign, station, band);
    line["skimmer"] = skimmer ? resolved_skimmer_to_json(*skimmer) : OrderedJson(nullptr);
    // The indent of -1 keeps the object on one line, and the replace handler puts a replacement
    // character for invalid UTF-8, which dump would otherwise answer with an exception.
    output << line.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) << '\n';
  }
  output.flush();
  return 0;
}

void add_resolve_command(CLI::App& app, int& exit_code) {
  // CLI11 writes the parsed values into these fields after this function has returned, so the
  // callback's copy of the pointer keeps them alive. exit_code is held by reference and must
  // outlive the parsing.
  auto options = std::make_shared<ResolveOptions>();
  auto* command = app.add_subcommand(
      "resolve", "Resolve callsigns with the country file and the RBN node list (one JSON line each; no download)");
  command->add_option("--cty", options->cty, "country file (CTY.DAT); default: the cache, else the start-up copy");
  command->add_option("--nodes", options->nodes,
                      "RBN node list: cache file or raw node-list array; default: the cache, else the start-up copy");
  command->add_option("--station", options->station_id, "station preset id (berlin, london, ...)")
      ->default_val("berlin");
  command->add_option("--band", options->band, "band of the skimmer weight: 80m, 40m, 20m, 15m or 10m");
  command->add_option("callsigns", options->callsigns, "callsigns to resolve")->required();
  command->callback([options, &exit_code] { exit_code = run_resolve(*options, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
