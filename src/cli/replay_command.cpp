/*
 * Replays recorded spots through the propagation service on a simulated clock and leaves snapshot
 * CSV files and alert lines. run_replay checks the options, then builds a chain: the input stream
 * reads the files, the provider pulls spots from the stream, and the service works on the provider
 * and the logger. The loop moves the clock by a fixed step and waits for the writer after each due
 * snapshot. Alert lines and the names of written files go to `output`; errors, warnings and
 * progress go to `errors`. The counts are printed last because they grow while the input is read.
 */
#include "cli/replay_command.hpp"

#include <chrono>
#include <iostream>
#include <set>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/alert_runner.hpp"
#include "cli/command_registry.hpp"
#include "cli/reference_files.hpp"
#include "cli/replay_input.hpp"
#include "cli/station_options.hpp"
#include "cli/time_option.hpp"
#include "core/errors.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "feed/rbn_parser.hpp"
#include "presentation/alerts.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"
#include "service/replay_provider.hpp"
#include "service/service.hpp"
#include "service/snapshot_logging.hpp"

namespace velmaro::cli {
namespace {

// A replay that would take more steps than this is a typing error, not a recording.
constexpr long long MAX_REPLAY_STEPS = 10'000'000;
// How long one snapshot may take to reach the disk before the replay gives up.
constexpr std::chrono::seconds WRITER_WAIT{60};
// Measured in real time, not replay time, and looked at only after a snapshot was written.
constexpr std::chrono::seconds PROGRESS_EVERY{5};

// "YYYY-MM-DD" as a day.
std::optional<std::chrono::sys_days> parse_day(std::string_view text) {
  // The length test keeps out full timestamps, which the ISO parser would also take: "2026-10-11"
  // has 10 characters and passes, "2026-10-11T14:56:00Z" has 20 and is refused.
  const auto instant = text.size() == 10 ? parse_iso8601(text) : std::nullopt;
  if (!instant) {
    return std::nullopt;
  }
  return std::chrono::floor<std::chrono::days>(instant->utc);
}

// Prints the counts as they stand at the call, so after a failed run they cover only what was read
// until then.
void print_read_report(const ReplayReadReport& report, ReplayInputKind kind, std::size_t spots, std::ostream& errors) {
  for (const auto& warning : report.warnings) {
    fmt::print(errors, "warning: {}\n", warning);
  }
  if (kind == ReplayInputKind::RBN_ARCHIVE) {
    // The total and the list come from the same entries: FT8 with 120 and RTTY with 30 give "150
    // of other modes left out (FT8 120, RTTY 30)". Without entries the bracket is dropped.
    std::size_t other_modes = 0;
    std::vector<std::string> by_mode;
    for (const auto& [mode, count] : report.other_modes) {
      other_modes += count;
      by_mode.push_back(fmt::format("{} {}", mode.empty() ? "(no mode)" : mode, count));
    }
    fmt::print(errors, "replay: {} archive rows, {} spots, {} on other bands, {} of other modes left out{}\n",
               report.rows, spots, report.outside_bands, other_modes,
               by_mode.empty() ? std::string() : fmt::format(" ({})", fmt::join(by_mode, ", ")));
  } else if (kind == ReplayInputKind::TELNET_LINES) {
    fmt::print(errors, "replay: {} lines, {} spots, {} lines without a spot of the five bands\n", report.rows, spots,
               report.no_spot);
  }
  if (report.bad_rows > 0) {
    fmt::print(errors, "warning: {} rows are not RBN archive rows and were skipped (first: {})\n", report.bad_rows,
               fmt::join(report.first_bad_rows, ", "));
  }
}

}  // namespace

// Returns 0 after a complete run, 2 for options that cannot be used or too many steps, and 1 when
// input, reference files or the snapshot writer fail. A failure after the first step still prints
// the report and the files written so far.
int run_replay(const ReplayOptions& options, std::istream& input, std::ostream& output, std::ostream& errors) {
  if (options.station_id.empty() && !options.locator) {
    fmt::print(errors, "error: --station or --locator is required\n");
    return 2;
  }
  const std::optional<StationLocation> station =
      chosen_station(StationChoice{options.station_id, options.locator, options.home_entity, options.callsign},
                     options.cty, "error: ", errors);
  if (!station) {
    return 2;
  }
  if (options.step_seconds <= 0) {
    fmt::print(errors, "error: --step must be a positive number of seconds\n");
    return 2;
  }
  // An absent time and a faulty one both leave the optional empty; this flag tells them apart. It
  // is tested after both calls, so a fault in --from does not keep --to from being checked.
  bool bad_option = false;
  const auto from_option = parse_time_option(options.from, "--from", errors, bad_option);
  const auto to_option = parse_time_option(options.to, "--to", errors, bad_option);
  if (bad_option) {
    return 2;
  }

  // Null means a faulty --alert and ends the run; an empty list is valid and means that nothing is
  // watched.
  const auto watched = parse_alert_options(options.alerts, errors);
  if (!watched) {
    return 2;
  }

  const auto kind = replay_input_kind(options.input_kind);
  if (!kind) {
    fmt::print(errors, "error: --input must be spots, rbn-archive or telnet-lines, not {}\n", options.input_kind);
    return 2;
  }
  ReplayReadOptions read_options;
  read_options.kind = *kind;
  if (options.modes && *kind != ReplayInputKind::RBN_ARCHIVE) {
    fmt::print(errors, "error: --modes applies to --input rbn-archive only\n");
    return 2;
  }
  try {
    // For the other input kinds this parses the default list, because --modes was refused for them
    // just above.
    read_options.archive_modes = parse_replay_modes(options.modes.value_or(std::string(DEFAULT_REPLAY_MODES)));
  } catch (const std::invalid_argument& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }
  // Telnet lines carry only a time of day, so the day has to come from the command line.
  if (*kind == ReplayInputKind::TELNET_LINES) {
    if (!options.date) {
      fmt::print(errors, "error: --input telnet-lines needs --date YYYY-MM-DD, the UTC day the capture begins\n");
      return 2;
    }
    read_options.telnet_date = parse_day(*options.date);
    if (!read_options.telnet_date) {
      fmt::print(errors, "error: --date is not a day in the form YYYY-MM-DD: {}\n", *options.date);
      return 2;
    }
  }
  std::vector<std::string> unmatched;
  auto files = expand_input_paths(options.files, unmatched);
  // The patterns without a match are all named before the run ends, so several typing errors show
  // up at once.
  for (const auto& pattern : unmatched) {
    fmt::print(errors, "error: no file matches {}\n", pattern);
  }
  if (!unmatched.empty()) {
    return 1;
  }

  // Archive rows and telnet lines are resolved as the live feed resolves them, against reference
  // files that stay fixed for the whole run.
  std::unique_ptr<RbnSpotParser> parser;
  // Recorded spots need no parser, so for them the reference files are not loaded and a missing
  // country file or node list does no harm here.
  if (*kind != ReplayInputKind::SPOTS) {
    const auto database = load_country_file(options.cty, errors);
    const auto nodes = database ? load_node_list(options.nodes, errors) : nullptr;
    if (!database || !nodes) {
      return 1;
    }
    parser = make_replay_parser(database, nodes, station->point());
    // A plain pointer: `parser` keeps the ownership and is declared before the stream, so it is
    // destroyed after it.
    read_options.parser = parser.get();
  }

  if (*kind == ReplayInputKind::RBN_ARCHIVE) {
    // Only archive files are put in time order; for the other kinds the order from
    // expand_input_paths stands.
    files = archive_files_in_time_order(std::move(files));
  }
  ReplayReadReport report;
  ReplayInputStream stream(files, input, read_options, report, errors);
  // The lambda holds the stream by reference, so the stream must live as long as the provider may
  // read. Nothing is loaded in one go here: spots arrive when the provider asks for them.
  auto provider = std::make_shared<StreamingReplayProvider>([&stream](SpotList& spots) { return stream.read(spots); });
  const std::string source = files.empty() ? "standard input" : "the input files";
  const auto step = std::chrono::seconds{options.step_seconds};
  // Stays empty without --from until the first spot supplies the start inside the try block, where
  // reading errors are caught.
  std::optional<Instant> from = from_option;
  if (to_option && from_option) {
    if (*to_option < *from_option) {
      fmt::print(errors, "error: --to lies before --from\n");
      return 2;
    }
    // Both ends count, hence the + 1: 12:00:00 to 12:01:10 in steps of 30 s is 70 / 30 + 1 = 3
    // steps, at 12:00:00, 12:00:30 and 12:01:00. When both times are given, this refuses an
    // oversized replay before any step runs.
    if ((*to_option - *from_option) / step + 1 > MAX_REPLAY_STEPS) {
      fmt::print(errors, "error: {} steps of {} s is more than a replay allows ({}); use a larger --step\n",
                 (*to_option - *from_option) / step + 1, options.step_seconds, MAX_REPLAY_STEPS);
      return 2;
    }
  }

  auto logger = std::make_shared<SnapshotCsvLogger>(options.out_directory, SNAPSHOT_LOG_INTERVAL_SECONDS, true);
  PropagationService service(provider, logger, station, "", ServiceOptions{false});
  presentation::AlertWatcher watcher(*watched);
  std::set<std::string> written_files;
  long long steps = 0;
  long long snapshots = 0;
  long long alerts = 0;
  int status = 0;
  auto last_progress = std::chrono::steady_clock::now();
  try {
    if (!from) {
      from = provider->first_timestamp();
    }
    // An input without spots is accepted only when --from and --to are both given, since otherwise
    // one end of the span is unknown. The last timestamp is not asked for when --to is there.
    if (!from || (!to_option && !provider->last_timestamp())) {
      fmt::print(errors, "error: no spots on {}; give --from and --to to replay an empty span\n", source);
      service.stop();
      return 1;
    }
    // The earlier check needed both options. Here the start may come from the first spot, which
    // can lie after --to.
    if (to_option && *to_option < *from) {
      fmt::print(errors, "error: --to lies before --from\n");
      service.stop();
      return 2;
    }
    provider->skip_until(*from);
    // The input is read as the steps go: without --to, the replay runs until the last spot.
    for (long long index = 0;; ++index) {
      // Each time is derived from the start and the index: from 12:00:00 with a step of 30 s,
      // index 4 is 12:02:00.
      const Instant now = *from + step * index;
      // A step exactly on --to still runs. With --to 12:00:45 and a step of 30 s from 12:00:00,
      // the loop runs at 12:00:00 and 12:00:30 and stops at 12:01:00.
      if (to_option ? now > *to_option : !provider->reaches(now)) {
        break;
      }
      // Limits a replay whose start or end comes from the input, where the number of steps could
      // not be worked out beforehand. The steps already taken stand, so the report below is still
      // printed with status 2.
      if (index >= MAX_REPLAY_STEPS) {
        fmt::print(errors, "error: more than {} steps of {} s is more than a replay allows; use a larger --step\n",
                   MAX_REPLAY_STEPS, options.step_seconds);
        status = 2;
        break;
      }
      // Counted before the shortcut below, so the final line includes steps at which nothing was
      // evaluated.
      ++steps;
      // A refresh whose snapshot is not due leaves nothing in the files (the data state it updates
      // is not written), so without alerts only the due steps are evaluated.
      const bool due = logger->is_due(now);
      if (!due && watched->empty()) {
        continue;
      }
      // With alerts watched this runs at every step, so an alert can carry a time between two
      // snapshots.
      const auto evaluations = service.refresh(now);
      for (const presentation::Alert& alert : watcher.update(evaluations, service.data_state(), now)) {
        fmt::print(output, "{}\n", presentation::alert_line(alert));
        ++alerts;
      }
      // The rest of the loop body deals with a snapshot on its way to the disk, and this step has
      // none.
      if (!due) {
        continue;
      }
      // The desktop refresh never waits for the disk; a replay must, or the queue bound would
      // discard snapshots.
      if (!logger->flush(WRITER_WAIT)) {
        fmt::print(errors, "error: the snapshot writer did not finish within {} s\n", WRITER_WAIT.count());
        status = 1;
        break;
      }
      // Tested after the flush, when the writer has finished with this snapshot. An earlier
      // failure would already have ended the loop, so the time in the message is the right one.
      if (const auto failure = logger->last_error()) {
        fmt::print(errors, "error: snapshot {} could not be written: {}\n", format_iso_utc(now), *failure);
        status = 1;
        break;
      }
      ++snapshots;
      // Snapshots of one day share a file name, and the set keeps it once, in sorted order for the
      // list at the end.
      written_files.insert(snapshot_file_name(now));
      if (std::chrono::steady_clock::now() - last_progress >= PROGRESS_EVERY) {
        last_progress = std::chrono::steady_clock::now();
        fmt::print(errors, "replay: {} steps, at {}, {} snapshots written\n", index + 1, format_iso_utc(now),
                   snapshots);
        // Makes the progress visible at once even when the stream is buffered.
        errors.flush();
      }
    }
    // Spots after --to have not been read yet at this point. After a failure the rest of the input
    // is left alone.
    if (status == 0) {
      // The counts of the report cover the whole input, as a replay that reads it first would give.
      provider->read_to_end();
    }
  } catch (const ReplayInputError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    status = 1;
  } catch (const std::exception& error) {
    // Whatever else a damaged or hostile input provokes ends the replay with a message, not an abort.
    fmt::print(errors, "error: the input could not be read: {}\n", error.what());
    status = 1;
  }
  // Also reached after a caught exception; the early returns inside the try block stop the service
  // themselves.
  service.stop();
  // A failure before the first step has nothing to report. It may also have left `from` empty, and
  // the closing lines dereference it, so this return has to stay ahead of them.
  if (status != 0 && steps == 0) {
    return status;
  }
  print_read_report(report, *kind, provider->size(), errors);
  if (provider->late_spots() > 0) {
    fmt::print(errors,
               "warning: {} spots came more than {} minutes after later ones and were replayed from the step "
               "after their reading\n",
               provider->late_spots(), REPLAY_REORDER_MINUTES.count());
  }
  // Also runs after a failure that came later than the first step, and then lists the files that
  // had received a snapshot.
  for (const auto& file : written_files) {
    fmt::print(output, "{}\n", platform::utf8_text(options.out_directory / file));
  }
  // The end of the span, not the time of the last step: --to 12:00:45 is printed as such even if
  // the last step was at 12:00:30. Without --to it is the last spot read, or the start if there is
  // none.
  const Instant last = to_option ? *to_option : provider->last_timestamp().value_or(*from);
  fmt::print(errors, "replay: {} spots, {} steps from {} to {}, {} snapshots written{}\n", provider->size(), steps,
             format_iso_utc(*from), format_iso_utc(last), snapshots,
             watched->empty() ? std::string() : fmt::format(", {} alerts", alerts));
  return status;
}

// The options live in a shared object because the callback uses them after this function has
// returned. Rules that join several options, such as --date for telnet-lines, are left to
// run_replay.
void add_replay_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<ReplayOptions>();
  auto* command = app.add_subcommand(
      "replay",
      "Replay recorded spots (JSON lines, an RBN archive day or a telnet capture) through the service into snapshot "
      "CSV files");
  CLI::Option* station = command->add_option("--station", options->station_id,
                                             "station preset id (" + preset_ids_text() + "), or --locator");
  // Receives the --station option itself as well as the fields to fill, which is why its pointer
  // was kept.
  add_locator_options(*command, station, options->locator, options->home_entity, &options->callsign);
  command->add_option("--out", options->out_directory, "directory for the daily snapshot CSV files")->required();
  command->add_option("--from", options->from, "first reference time (ISO 8601); default: the earliest spot");
  command->add_option("--to", options->to, "last reference time (ISO 8601); default: the latest spot");
  command->add_option("--step", options->step_seconds, "seconds between two refreshes")->default_val(30);
  command
      ->add_option("--input", options->input_kind,
                   "what the files hold: spots (JSON lines, default), rbn-archive (the RBN's daily archive, .zip or "
                   ".csv) or telnet-lines (a capture of the feed)")
      ->check(CLI::IsMember({"spots", "rbn-archive", "telnet-lines"}));
  command->add_option("--modes", options->modes,
                      "with --input rbn-archive: the modes whose rows are replayed, all or a list such as CW,RTTY,FT8 "
                      "(default: CW,RTTY, the modes of the live feed)");
  // Without allow_extra_args(false) one --alert could take several values, and in "--alert
  // BAND:REGION day.csv" the file name would be read as a second alert. Repeating the option still
  // adds further pairs.
  command
      ->add_option("--alert", options->alerts,
                   "watch a band and region as watch --alert does and print its ALERT lines with the replay's "
                   "time; repeatable")
      ->type_name("BAND:REGION[:MINIMUM]")
      ->allow_extra_args(false);
  command->add_option("--date", options->date,
                      "with --input telnet-lines: the UTC day the capture begins (YYYY-MM-DD)");
  command->add_option("--cty", options->cty, "country file (CTY.DAT); default: the cache, else the start-up copy");
  command->add_option("--nodes", options->nodes,
                      "RBN node list: cache file or raw node-list array; default: the cache, else the start-up copy");
  command->add_option("files", options->files,
                      "input files or patterns (*, ? in the file name), replayed as one stream; none: standard input");
  // Copies the shared pointer but refers to `exit_code`, which the caller must keep alive until
  // parsing is over.
  command->callback([options, &exit_code] { exit_code = run_replay(*options, std::cin, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
