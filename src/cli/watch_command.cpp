/*
 * Checks the watch options one after another, builds the station, the feed and the optional
 * outputs from them, then repeats one refresh per interval until the count is reached or a signal
 * arrives. Each refresh takes one time from the clock, gets the evaluations from the service,
 * prints them and hands the same evaluations to the rotator follower, the alert watcher, the JSON
 * server and the MQTT publisher. Bad options end the run before the loop starts, and the outputs
 * are closed in a fixed order after it. The registration at the end fills the options from the
 * command line and passes the result out as an exit code.
 */
#include "cli/watch_command.hpp"

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/alert_runner.hpp"
#include "cli/command_registry.hpp"
#include "cli/evaluation_json.hpp"
#include "cli/mqtt_options.hpp"
#include "cli/station_control_commands.hpp"
#include "cli/station_options.hpp"
#include "cli/stop_on_signals.hpp"
#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "presentation/alerts.hpp"
#include "presentation/window_texts.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"
#include "serve/verdict_server.hpp"
#include "service/service.hpp"
#include "verdict/verdict.hpp"

namespace velmaro::cli {
namespace {

// Both limits are inclusive, so 1.0 and 86,400.0 (one day) are accepted. The help text of
// --interval repeats them and has to change with them.
constexpr double MINIMUM_INTERVAL_SECONDS = 1.0;
constexpr double MAXIMUM_INTERVAL_SECONDS = 86'400.0;

// An empty list still gets its title and a sentence, so that nothing to show can be told from a
// table that is missing.
void print_table(std::ostream& out, std::string_view title, const std::vector<PropagationEvaluation>& rows) {
  fmt::print(out, "{}\n", title);
  if (rows.empty()) {
    fmt::print(out, "No band and region with a score or return score above 0.\n");
  } else {
    out << format_evaluation_table(rows);
  }
}

// One refresh as the desktop window shows it, in the same English texts: the data-state line, the
// source and logging line, the best current option and the two tables with their row limits.
void print_refresh(std::ostream& out, const Instant& now, const PropagationService& service,
                   const std::vector<PropagationEvaluation>& evaluations) {
  const DataState& state = service.data_state();
  const presentation::WindowContent content = presentation::window_content(evaluations, state);
  fmt::print(
      out, "== {} ==\n{}\n{}\n", format_iso_with_offset(now), presentation::data_state_text(state, !service.is_live()),
      presentation::source_and_logging_text(service.logging_status(), service.source_name(), service.source_status()));
  std::string details = content.best.details;
  // Indents the continuation lines under the first. Each line feed grows to three characters, so
  // the search goes on at + 3, behind the inserted text; going on from `at` would find the same
  // line feed forever. With "a\nb" the match is at 1, the text becomes "a\n  b" and the next
  // search starts at 4, on the "b".
  for (auto at = details.find('\n'); at != std::string::npos; at = details.find('\n', at + 3)) {
    details.replace(at, 1, "\n  ");
  }
  fmt::print(out, "{}: {} \u2022 {}\n  {}\n", presentation::BEST_OPTION_TITLE, content.best.band, content.best.region,
             details);
  print_table(out, "20 / 15 / 10 m", content.main_rows);
  print_table(out, "40 / 80 m", content.low_rows);
  out << '\n';
  // Through a pipe the stream may be buffered; without the flush a refresh could stay unseen for
  // the whole interval that follows.
  out.flush();
}

}  // namespace

// The option checks come first and each prints one line to `errors` and returns 2, so a mistyped
// option is reported before the service exists. A new check belongs in this part, ahead of the
// publisher and the service.
int run_watch(const WatchOptions& options, std::ostream& out, std::ostream& errors) {
  // Below a second the refreshes would only load the feed's host and the terminal.
  if (!(options.interval_seconds >= MINIMUM_INTERVAL_SECONDS) || options.interval_seconds > MAXIMUM_INTERVAL_SECONDS) {
    // The negated comparison also brings NaN here, because every ordered comparison with NaN is
    // false. The conversion to whole milliseconds further down relies on a finite value in this
    // range.
    fmt::print(errors, "error: --interval must be from {} to {} seconds, not {}\n", MINIMUM_INTERVAL_SECONDS,
               MAXIMUM_INTERVAL_SECONDS, options.interval_seconds);
    return 2;
  }
  if (options.count < 0) {
    fmt::print(errors, "error: --count must not be negative\n");
    return 2;
  }
  const auto parsed_alerts = parse_alert_options(options.alerts, errors);
  if (!parsed_alerts) {
    return 2;
  }
  const std::vector<presentation::WatchedPair>& watched = *parsed_alerts;
  // A program without a watched pair could never be started, since the loop starts it from fired
  // alerts alone.
  if (!options.on_alert.empty() && watched.empty()) {
    fmt::print(errors, "error: --on-alert needs at least one --alert\n");
    return 2;
  }
  if (options.on_alert.empty() && !options.on_alert_arguments.empty()) {
    fmt::print(errors, "error: arguments after -- belong to an --on-alert program\n");
    return 2;
  }
  // An empty callsign is passed as absent, not as an empty text, so the station choice can tell
  // "none given" from a callsign whose country could be the home entity.
  const auto chosen =
      chosen_station(StationChoice{options.station_id, options.locator, options.home_entity,
                                   options.callsign.empty() ? std::nullopt : std::optional(options.callsign)},
                     std::nullopt, "error: ", errors);
  if (!chosen) {
    return 2;
  }
  // Stays empty without --follow-best, and the rotator address is then not even parsed. Whether it
  // holds a value later decides if a follower is created.
  std::optional<station_control::ConnectionOptions> follow_rotator;
  if (options.follow_best) {
    try {
      follow_rotator.emplace();
      follow_rotator->address =
          station_control::parse_server_address(options.rotator, station_control::DEFAULT_ROTATOR_PORT);
    } catch (const InvalidValueError& error) {
      fmt::print(errors, "error: --rotator: {}\n", error.what());
      return 2;
    }
  }
  std::optional<serve::ServeOptions> serve_options;
  if (options.serve) {
    try {
      serve_options.emplace();
      serve_options->address = serve::parse_serve_address(*options.serve);
    } catch (const InvalidValueError& error) {
      fmt::print(errors, "error: --serve: {}\n", error.what());
      return 2;
    }
  }
  // Before the feed connects, so that bad MQTT options fail first; the broker is connected to in
  // the background.
  std::unique_ptr<mqtt::VerdictPublisher> publisher;
  if (!make_mqtt_publisher(options.mqtt, *chosen, publisher, errors)) {
    return 2;
  }
  std::shared_ptr<PropagationService> service;
  try {
    const StationLocation& station = *chosen;
    if (options.simulation) {
      service = std::make_shared<PropagationService>(make_configured_provider("simulation", station, ""), nullptr,
                                                     station, "");
    } else {
      RbnLiveProviderOptions provider_options;
      provider_options.host = options.host;
      provider_options.port = options.port;
      provider_options.login_callsign = options.callsign;
      provider_options.station = station;
      if (options.no_download) {
        // Both resolvers get a download function that throws in place of one that fetches, so an
        // attempt to download ends in this message and not in network traffic.
        const auto refuse = []() -> std::string {
          throw std::runtime_error("downloads are switched off (--no-download)");
        };
        provider_options.callsign_resolver = std::make_shared<CtyCallsignResolver>(nullptr, refuse);
        provider_options.node_resolver = std::make_shared<RbnNodeResolver>(nullptr, refuse, station.point());
      }
      // The callsign is checked here, before any connection is made.
      auto provider = std::make_shared<RbnLiveProvider>(std::move(provider_options));
      service = std::make_shared<PropagationService>(provider, nullptr, station, options.callsign);
    }
  } catch (const InvalidValueError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  } catch (const UnknownKeyError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }

  fmt::print(out, "{}\n\n", presentation::source_line_text(service->station().display_name, service->source_name()));
  std::unique_ptr<serve::VerdictServer> server;
  if (serve_options) {
    try {
      // The server starts before the first refresh, so an address that cannot be bound ends the
      // run with 1 and no table is printed. The service already exists at this point and is
      // stopped explicitly on that path.
      server = std::make_unique<serve::VerdictServer>(*serve_options);
    } catch (const serve::ServeError& error) {
      fmt::print(errors, "error: --serve: {}\n", error.what());
      service->stop();
      return 1;
    }
    fmt::print(out, "JSON service: {} (no authentication)\n\n", server->url());
    out.flush();
  }
  // Lives outside the loop because it is handed to every refresh: whether a pair has just opened
  // depends on what earlier refreshes showed. A new watcher per refresh would lose that.
  presentation::AlertWatcher watcher(watched);
  std::optional<AlertCommandRunner> alert_command;
  if (!options.on_alert.empty()) {
    alert_command.emplace(AlertCommand{options.on_alert, options.on_alert_arguments}, service->station().id);
  }
  // Handed to the wait between two refreshes, so that a started program can be looked after while
  // the loop is idle. It captures the optional by reference and does nothing when no program was
  // given.
  const auto reap_alert_command = [&alert_command] {
    if (alert_command) {
      alert_command->poll();
    }
  };
  std::optional<BestOptionFollower> follower;
  if (follow_rotator) {
    follower.emplace(*follow_rotator, std::nullopt, service->station());
  }
  const StopOnSignals signals;
  // The range check above keeps this cast well inside a long long: 1.5 seconds give 1500 ms and
  // the maximum gives 86,400,000 ms. Fractions of a millisecond are cut off.
  const auto interval = std::chrono::milliseconds{static_cast<long long>(options.interval_seconds * 1000.0)};
  // An empty std::function throws when called, hence the fallback to the local time.
  const auto clock = options.clock ? options.clock : std::function<Instant()>([] { return now_local(); });
  // Counts from 1, so `refreshes` is the number of refreshes done, the current one included, when
  // it is compared with the count at the end of the body.
  for (long long refreshes = 1;; ++refreshes) {
    // Read once per refresh: the printed heading, the evaluations, the alerts and the published
    // verdict all carry the same time.
    const Instant now = clock();
    const auto evaluations = service->refresh(now);
    print_refresh(out, now, *service, evaluations);
    if (follower) {
      follower->after_refresh(evaluations, now, out);
    }
    // Runs on every refresh, even without a server, publisher or watched pair, and exactly once:
    // server, publisher and alert lines below share this one result. A second call would advance
    // the watcher again.
    const verdict::WatchedRefresh watched_refresh =
        verdict::watch_refresh(watcher, evaluations, service->data_state(), now);
    if (server || publisher) {
      const verdict::Refresh refresh{
          service->station(), service->source_name(), !service->is_live(),          service->data_state(), now,
          evaluations,        watcher.watch_list(),   watched_refresh.active_alerts};
      if (server) {
        // Events are turned into JSON texts for the server alone; the publisher below gets the
        // event objects, so moving the texts away does not affect it.
        std::vector<std::string> events;
        for (const verdict::Event& event : watched_refresh.events) {
          events.push_back(
              verdict::dump_json(verdict::event_to_json(event, service->station(), service->data_state())));
        }
        server->publish(verdict::dump_json(verdict::verdict_to_json(refresh)), std::move(events));
      }
      if (publisher) {
        publisher->publish(refresh, watched_refresh.events);
      }
    }
    for (const presentation::Alert& alert : watched_refresh.alerts) {
      fmt::print(out, "{}\n", presentation::alert_line(alert));
      out.flush();
      if (alert_command) {
        (void)alert_command->run(alert);  // each alert in turn, one command at a time
      }
    }
    // The count is tested first, and the short circuit skips the wait after the last refresh: with
    // --count 1 the command prints once and ends without waiting an interval. A count of 0 leaves
    // the signal as the way out.
    if ((options.count > 0 && refreshes >= options.count) || signals.wait_or_stop(interval, reap_alert_command)) {
      break;
    }
  }
  if (server) {
    server->stop();
  }
  // Ends the feed thread (at most 5 s) and the snapshot writer; the publisher then says "offline".
  service->stop();
  // Reset here and not left to the end of the function, where the publisher would be destroyed
  // after the locals declared later, the signal handling among them.
  publisher.reset();
  return 0;
}

void add_watch_command(CLI::App& app, int& exit_code) {
  // Shared ownership, because CLI11 writes through references to these fields and runs the
  // callback long after this function has returned. The callback holds the copy that keeps them
  // alive.
  auto options = std::make_shared<WatchOptions>();
  auto* command = app.add_subcommand("watch", "Watch the live RBN feed and print the ranked bands and regions");
  command->add_option("--callsign", options->callsign,
                      "your own callsign for the RBN login (required unless --simulation); with --locator and "
                      "without --home-entity its country is the home entity");
  CLI::Option* station =
      command->add_option("--station", options->station_id, "station preset id (" + preset_ids_text() + ")")
          ->default_val("berlin");
  add_locator_options(*command, station, options->locator, options->home_entity, nullptr);
  command->add_flag("--simulation", options->simulation,
                    "the seeded simulation in place of the live feed: no network, no callsign");
  command->add_option("--host", options->host, "RBN telnet host")->default_val(std::string(RBN_HOST));
  command->add_option("--port", options->port, "RBN telnet port")->default_val(RBN_PORT)->check(CLI::Range(1, 65535));
  command->add_option("--interval", options->interval_seconds, "seconds between two refreshes (1 to 86400)")
      ->default_val(30);
  // The command line refuses 0, while run_watch takes 0 as "no limit"; leaving the option out is
  // how a user gets that default.
  command->add_option("--count", options->count, "stop after this many refreshes (default: until Ctrl-C)")
      ->check(CLI::Range(1LL, std::numeric_limits<long long>::max()));
  command->add_flag("--no-download", options->no_download,
                    "use the cached or start-up reference files, never download them");
  // Without allow_extra_args(false) a repeatable option would also swallow the words after its
  // first value. So each --alert takes exactly one pair, and two pairs need two --alert options.
  command
      ->add_option("--alert", options->alerts,
                   "watch a band and region: one line when it opens to the minimum score (default 45) or above; "
                   "repeatable. BAND: 80m, 40m, 20m, 15m, 10m; REGION: " +
                       region_keys_text())
      ->type_name("BAND:REGION[:MINIMUM]")
      ->allow_extra_args(false);
  command->add_option("--on-alert", options->on_alert,
                      "program to start at every alert, with the alert in VELMARO_ALERT_* environment variables; "
                      "its arguments follow --, no shell is involved");
  auto* follow_best =
      command->add_flag("--follow-best", options->follow_best,
                        "turn the rotator to the best option's heading when it has changed and held for two refreshes");
  // Because of needs(), giving --rotator without --follow-best is a parse error and not a silently
  // ignored address.
  command->add_option("--rotator", options->rotator, "with --follow-best: the rotator daemon's address (rotctld)")
      ->type_name("HOST:PORT")
      ->default_val("127.0.0.1:4533")
      ->needs(follow_best);
  command
      ->add_option("--serve", options->serve,
                   "serve the verdict as JSON, its refreshes as events and a page on this address; no "
                   "authentication, so keep it on 127.0.0.1 unless the network is yours (port 0: any free port)")
      ->type_name("HOST:PORT");
  add_mqtt_options(*command, options->mqtt);
  command->add_option("on-alert-arguments", options->on_alert_arguments, "arguments of the --on-alert program");
  // `exit_code` is captured by reference and must outlive the parse; the result is reported
  // through it since a CLI11 callback returns nothing.
  command->callback([command, options, &exit_code] {
    // Cannot be a plain required option, as --simulation lifts the requirement.
    if (command->count("--callsign") == 0 && !options->simulation) {
      fmt::print(std::cerr, "error: --callsign is required (or --simulation, which needs no network)\n");
      exit_code = 2;
      return;
    }
    exit_code = run_watch(*options, std::cout, std::cerr);
  });
}

}  // namespace velmaro::cli
