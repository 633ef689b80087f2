// velmaro-cli evaluate: the ranked band/region evaluation of recorded spots (JSON lines on
// standard input) at a given instant, as JSON, a table, score diagnostics, or the window's display
// texts.

#include "cli/evaluate_command.hpp"

#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/command_registry.hpp"
#include "cli/evaluation_json.hpp"
#include "cli/spot_json.hpp"
#include "cli/station_options.hpp"
#include "core/errors.hpp"
#include "core/instant.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "service/service.hpp"

namespace velmaro::cli {
namespace {

// Turns recorded spots into a ranked evaluation for one instant and prints it in the chosen
// format. Options are checked first, then the station is resolved and the spots are read; a
// failure in these steps ends the run with the bad input status. The evaluation itself depends on
// the spots, the instant and the optional station, while the data state only reaches the display
// texts.
constexpr int EXIT_BAD_INPUT = 2;
constexpr std::string_view NO_LAST_USABLE = "none";

}  // namespace

// Builds the whole output before writing anything, so bad input leaves standard output empty.
int run_evaluate(const EvaluateOptions& options, std::istream& input, std::ostream& output, std::ostream& errors) {
  const auto now = parse_iso8601(options.now);
  if (!now) {
    errors << "velmaro-cli evaluate: --now is not an ISO 8601 time: " << options.now << "\n";
    return EXIT_BAD_INPUT;
  }
  const bool display = options.format == "display";
  // Both options are optionals, so giving one counts even when its value equals the default.
  if (!display && (options.data_state || options.last_usable)) {
    errors << "velmaro-cli evaluate: --data-state and --last-usable need --format display\n";
    return EXIT_BAD_INPUT;
  }
  // Last usable starts as the reference instant, which stays in place when --last-usable is
  // absent. The word "none" empties it, and any other text must parse as a time.
  DataState data_state{options.data_state.value_or(std::string(DATA_STATE_CURRENT)), now, 0};
  if (options.last_usable && *options.last_usable == NO_LAST_USABLE) {
    data_state.last_usable.reset();
  } else if (options.last_usable) {
    data_state.last_usable = parse_iso8601(*options.last_usable);
    if (!data_state.last_usable) {
      errors << "velmaro-cli evaluate: --last-usable is neither an ISO 8601 time nor \"none\": " << *options.last_usable
             << "\n";
      return EXIT_BAD_INPUT;
    }
  }
  // Empty means two things: with --no-station it is a valid choice passed on to the evaluation,
  // otherwise it means that no station could be chosen and the run stops.
  std::optional<StationLocation> station;
  if (!options.no_station) {
    station = chosen_station(StationChoice{options.station, options.locator, options.home_entity, options.callsign},
                             std::nullopt, "velmaro-cli evaluate: ", errors);
    if (!station) {
      return EXIT_BAD_INPUT;
    }
  }
  SpotList spots;
  try {
    spots = read_spot_lines(input);
  } catch (const SpotJsonError& error) {
    errors << "velmaro-cli evaluate: " << error.what() << "\n";
    return EXIT_BAD_INPUT;
  }

  const auto evaluations = evaluate(spots, *now, station);
  std::string text;
  if (options.format == "table") {
    text = format_evaluation_table(evaluations);
  } else if (display) {
    text = evaluations_display_json_text(evaluations, data_state);
  } else if (options.format == "diagnostics") {
    // Evaluations without a positive score are left out. A newline goes before each text but the
    // first: texts A and B become A, a blank line, then B. If no score is positive, the output is
    // empty.
    for (const auto& evaluation : evaluations) {
      if (evaluation.score > 0) {
        text += text.empty() ? "" : "\n";
        text += format_score_diagnostic(evaluation) + "\n";
      }
    }
  } else {
    // Reached for json and for any name not tested above; the command line admits just the four
    // listed formats, but a direct caller of run_evaluate gets JSON for an unknown one.
    text = evaluations_json_text(evaluations);
  }
  output << text;
  // Flushing first lets a write error held back by buffering show in the stream state that decides
  // between 0 and 1.
  output.flush();
  return output ? 0 : 1;
}

void add_evaluate_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<EvaluateOptions>();
  CLI::App* command = app.add_subcommand(
      "evaluate", "Rank every band and region for recorded spots (JSON lines on standard input) at --now");
  command->add_option("--now", options->now, "Reference instant, ISO 8601 with offset or Z")->required();
  CLI::Option* station =
      command->add_option("--station", options->station, "Station preset id (berlin, london, ...); default berlin");
  CLI::Option* no_station = command->add_flag("--no-station", options->no_station,
                                              "Evaluate without a station: stored weights, headings from Berlin");
  // A conflict with --no-station is refused while parsing, so the callback doesn't run and run_cli
  // returns 2.
  station->excludes(no_station);
  add_locator_options(*command, station, options->locator, options->home_entity, &options->callsign)
      ->excludes(no_station);
  command
      ->add_option("--format", options->format,
                   "Output: json (default), table, diagnostics, or display (the window's English texts as JSON)")
      ->check(CLI::IsMember({"json", "table", "diagnostics", "display"}));
  command->add_option("--data-state", options->data_state,
                      "With --format display: the data state the detail texts describe (default current)");
  command->add_option("--last-usable", options->last_usable,
                      "With --format display: last usable instant, ISO 8601, or none (default --now)");
  // The options are held by shared pointer because this runs after the function has returned;
  // exit_code is held by reference and must outlive the parse.
  command->callback([options, &exit_code] { exit_code = run_evaluate(*options, std::cin, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
