/*
 * Reports where the operator's own callsigns are heard, either from the live RBN feed or from
 * recorded input. run_heard checks the callsigns, --minutes and the station, settles the point
 * that distances and bearings are measured from, and takes the recorded path when --input is
 * given. That path reads its whole input, filters and sorts it, and only then prints, so a read
 * error leaves `out` empty. The live path starts a provider, prints a summary at each refresh and
 * stops the provider when the loop ends. Results go to `out`; errors, warnings and the recorded
 * totals go to `errors`.
 */
#include "cli/heard_command.hpp"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <nlohmann/json.hpp>

#include "cli/command_registry.hpp"
#include "cli/reference_files.hpp"
#include "cli/replay_input.hpp"
#include "cli/stop_on_signals.hpp"
#include "cli/time_option.hpp"
#include "core/errors.hpp"
#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "geo/maidenhead.hpp"
#include "heard/heard_summary.hpp"
#include "presentation/labels.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro::cli {
namespace {

// An absent value becomes an empty CSV field, which keeps it distinct from a measured 0.
std::string optional_number(const std::optional<double>& value) {
  return value ? format_shortest(*value) : std::string();
}

// A CSV field: quoted when it holds a separator, a quote or a line end.
std::string csv_field(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) {
    return text;
  }
  std::string quoted = "\"";
  for (const char c : text) {
    // A quote inside the field is doubled, so a"b is written as "a""b" and reads back as one
    // field.
    quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  }
  return quoted + "\"";
}

// The twelve names stand in the order of the twelve arguments print_csv passes for each row; a
// column added to one must be added to the other at the same place.
constexpr std::string_view CSV_HEADER =
    "time_utc,callsign,skimmer,band,frequency_khz,snr_db,speed_wpm,cq,distance_km,bearing_deg,skimmer_locator,"
    "skimmer_region";

void print_csv(std::ostream& out, const std::vector<heard::HeardRow>& rows) {
  fmt::print(out, "{}\n", CSV_HEADER);
  for (const heard::HeardRow& row : rows) {
    // Only the free-text fields pass through csv_field. An absent locator or region gives an empty
    // field, so each row keeps twelve columns.
    fmt::print(out, "{},{},{},{},{},{},{},{},{},{},{},{}\n", format_iso_utc(row.time), csv_field(row.dx_callsign),
               csv_field(row.skimmer), compact_label(row.band), optional_number(row.frequency_khz),
               optional_number(row.snr_db), row.speed_wpm ? std::to_string(*row.speed_wpm) : std::string(),
               row.is_cq ? "yes" : "no", optional_number(row.distance_km), optional_number(row.bearing_deg),
               csv_field(row.skimmer_locator.value_or("")), csv_field(row.region_key.value_or("")));
  }
}

// Uses the CSV column names as keys, and ordered_json keeps them in that order. Absent values are
// written as null rather than left out, so each object has the same keys; unlike the CSV's yes or
// no, "cq" is a boolean here.
void print_json(std::ostream& out, const std::vector<heard::HeardRow>& rows) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  const auto number = [](const std::optional<double>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
  };
  for (const heard::HeardRow& row : rows) {
    nlohmann::ordered_json item;
    item["time_utc"] = format_iso_utc(row.time);
    item["callsign"] = row.dx_callsign;
    item["skimmer"] = row.skimmer;
    item["band"] = std::string(compact_label(row.band));
    item["frequency_khz"] = number(row.frequency_khz);
    item["snr_db"] = number(row.snr_db);
    item["speed_wpm"] = row.speed_wpm ? nlohmann::ordered_json(*row.speed_wpm) : nlohmann::ordered_json(nullptr);
    item["cq"] = row.is_cq;
    item["distance_km"] = number(row.distance_km);
    item["bearing_deg"] = number(row.bearing_deg);
    item["skimmer_locator"] = row.skimmer_locator ? nlohmann::ordered_json(*row.skimmer_locator) : nullptr;
    item["skimmer_region"] = row.region_key ? nlohmann::ordered_json(*row.region_key) : nullptr;
    list.push_back(std::move(item));
  }
  out << list.dump(2) << '\n';
}

// Needs options.input_kind to be set, which run_heard checks before calling. Option errors return
// 2 before any input or reference file is touched; unmatched patterns, missing reference data and
// unreadable input return 1.
int run_recorded(const HeardOptions& options, const GeoPoint& point, const OwnCallMatcher& own_calls,
                 std::istream& input, std::ostream& out, std::ostream& errors) {
  bool bad_option = false;
  const auto from = parse_time_option(options.from, "--from", errors, bad_option);
  const auto to = parse_time_option(options.to, "--to", errors, bad_option);
  if (bad_option) {
    return 2;
  }
  // Equal bounds are allowed and select the spots of that single instant.
  if (from && to && *to < *from) {
    fmt::print(errors, "error: --to lies before --from\n");
    return 2;
  }
  // The command line checks the format too, but run_heard can also be called directly with options
  // that never went through CLI11.
  if (options.format != "csv" && options.format != "json") {
    fmt::print(errors, "error: --format must be csv or json, not {}\n", options.format);
    return 2;
  }
  const auto kind = replay_input_kind(*options.input_kind);
  if (!kind) {
    fmt::print(errors, "error: --input must be spots, rbn-archive or telnet-lines, not {}\n", *options.input_kind);
    return 2;
  }
  ReplayReadOptions read_options;
  read_options.kind = *kind;
  if (*kind == ReplayInputKind::TELNET_LINES) {
    // The length test admits a plain date only: 2024-05-01 has 10 characters, while
    // 2024-05-01T12:00 has 16 and is refused even though it names a day.
    const auto day = options.date && options.date->size() == 10 ? parse_iso8601(*options.date) : std::nullopt;
    if (!day) {
      fmt::print(errors, "error: --input telnet-lines needs --date YYYY-MM-DD, the UTC day the capture begins\n");
      return 2;
    }
    read_options.telnet_date = std::chrono::floor<std::chrono::days>(day->utc);
  }
  // Each pattern without a match is reported before returning, so one run shows all the wrong
  // names.
  std::vector<std::string> unmatched;
  const auto files = expand_input_paths(options.files, unmatched);
  for (const auto& pattern : unmatched) {
    fmt::print(errors, "error: no file matches {}\n", pattern);
  }
  if (!unmatched.empty()) {
    return 1;
  }
  std::unique_ptr<RbnSpotParser> parser;
  // Spot JSON lines need no parser. The two RBN formats need both the country file and the node
  // list, and the node list is loaded only once the country file is there.
  if (*kind != ReplayInputKind::SPOTS) {
    const auto database = load_country_file(options.cty, errors);
    const auto nodes = database ? load_node_list(options.nodes, errors) : nullptr;
    if (!database || !nodes) {
      return 1;
    }
    parser = make_replay_parser(database, nodes, point);
    // read_options borrows the parser. `parser` is therefore declared outside this block, so that
    // it lives until read_replay_input has returned.
    read_options.parser = parser.get();
  }
  // The variable may share its name with the namespace: lookup before `::` skips variables, so
  // heard::HeardRow below still names the namespace's type.
  HeardSpotList heard;
  read_options.own_calls = &own_calls;
  read_options.heard = &heard;
  // The rows below are built from `heard` alone, so the full list of spots isn't needed.
  read_options.keep_spots = false;
  ReplayReadReport report;
  try {
    (void)read_replay_input(files, input, read_options, report, errors);
  } catch (const ReplayInputError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 1;
  }
  // Warnings don't change the exit status; the rows are still printed.
  for (const auto& warning : report.warnings) {
    fmt::print(errors, "warning: {}\n", warning);
  }
  std::vector<heard::HeardRow> rows;
  for (const HeardSpotPtr& spot : heard) {
    // Both bounds are inclusive: from 10:00 to 11:00 keeps a spot at exactly 11:00. An absent
    // bound leaves that side open.
    if ((from && spot->timestamp < *from) || (to && *to < spot->timestamp)) {
      continue;
    }
    rows.push_back(heard::heard_row(*spot, point));
  }
  // Input files may overlap or come in any order, so the rows are sorted by time here. The stable
  // sort leaves spots of the same instant in input order, which keeps the output repeatable.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const heard::HeardRow& a, const heard::HeardRow& b) { return a.time.utc < b.time.utc; });
  if (options.format == "json") {
    print_json(out, rows);
  } else {
    print_csv(out, rows);
  }
  // The totals go to `errors` so that redirected output holds nothing but CSV or JSON. Finding no
  // spots is not an error: the CSV is then its header alone, the JSON an empty array, and the
  // status 0.
  const std::vector<heard::BandSummary> bands = heard::band_summaries(rows);
  fmt::print(errors, "heard: {} spots of {} on {} bands\n", rows.size(), fmt::join(own_calls.base_callsigns(), ", "),
             bands.size());
  return 0;
}

int run_live(const HeardOptions& options, const StationLocation& station, const GeoPoint& point, std::ostream& out,
             std::ostream& errors) {
  // Written as a negated comparison so that NaN is refused too: NaN > 0.0 is false, which a plain
  // `<= 0.0` test would let through.
  if (!(options.interval_seconds > 0.0) || options.interval_seconds > 86'400.0) {
    fmt::print(errors, "error: --interval must be between 0 and 86400 seconds\n");
    return 2;
  }
  if (options.count < 0) {
    fmt::print(errors, "error: --count must not be negative\n");
    return 2;
  }
  // Declared outside the try block because the provider is used after it. An InvalidValueError
  // raised while it is set up counts as a bad option and returns 2.
  std::shared_ptr<RbnLiveProvider> provider;
  try {
    RbnLiveProviderOptions provider_options;
    provider_options.host = options.host;
    provider_options.port = options.port;
    // front() needs a non-empty list, which run_heard has checked. The remaining callsigns follow
    // as own callsigns; with a single one that range is empty.
    provider_options.login_callsign = options.callsigns.front();
    provider_options.own_callsigns.assign(options.callsigns.begin() + 1, options.callsigns.end());
    // The provider gets the preset station even when --locator is given; the locator's centre
    // comes in later, through the `point` passed to summarize_heard.
    provider_options.station = station;
    if (options.no_download) {
      // The return type must be spelled out: the body only throws, so it would otherwise be
      // deduced as void and not fit a function that returns text.
      const auto refuse = []() -> std::string {
        throw std::runtime_error("downloads are switched off (--no-download)");
      };
      provider_options.callsign_resolver = std::make_shared<CtyCallsignResolver>(nullptr, refuse);
      provider_options.node_resolver = std::make_shared<RbnNodeResolver>(nullptr, refuse, station.point());
    }
    provider = std::make_shared<RbnLiveProvider>(std::move(provider_options));
  } catch (const InvalidValueError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }
  fmt::print(out, "Where {} is heard, from {}\n\n", fmt::join(provider->own_calls().base_callsigns(), ", "),
             options.locator ? normalize_maidenhead(*options.locator) : station.display_name);
  // Signal handling is set up before the provider starts and stays in place until the function
  // returns, so an early Ctrl-C can still end through stop() below.
  const StopOnSignals signals;
  provider->start();
  // Fractions of a second survive down to the millisecond: 2.5 becomes 2500. The upper limit
  // checked above gives 86,400,000, far within range.
  const auto interval = std::chrono::milliseconds{static_cast<long long>(options.interval_seconds * 1000.0)};
  for (long long refreshes = 1;; ++refreshes) {
    // One instant serves the spot query, the summary and the heading, so a table can't mix two
    // moments.
    const Instant now = now_utc();
    const HeardSpotList spots = provider->heard_spots(now);
    const heard::HeardSummary summary = heard::summarize_heard(spots, point, now, options.minutes);
    fmt::print(out, "== {} == {}\n{}\n", format_iso_utc(now),
               presentation::display_source_status(provider->name(), provider->status()),
               heard::format_text(summary, options.minutes));
    // Without the flush, output sent to a pipe or file could sit in the buffer for many refreshes.
    out.flush();
    // The count is tested first, so --count 1 prints one table and ends without waiting out an
    // interval. With the default 0 only the wait can end the loop.
    if ((options.count > 0 && refreshes >= options.count) || signals.wait_or_stop(interval)) {
      break;
    }
  }
  provider->stop();
  return 0;
}

}  // namespace

int run_heard(const HeardOptions& options, std::istream& input, std::ostream& out, std::ostream& errors) {
  if (options.callsigns.empty()) {
    fmt::print(errors, "error: give at least one --callsign\n");
    return 2;
  }
  const OwnCallMatcher own_calls(options.callsigns);
  // The matcher's list of base callsigns comes out shorter than the arguments when one is blank or
  // repeated, so two arguments with the same base give 1 against 2 and are refused.
  if (own_calls.base_callsigns().size() != options.callsigns.size()) {
    fmt::print(errors, "error: --callsign must not be blank or repeat a callsign\n");
    return 2;
  }
  if (options.minutes < 1 || options.minutes > OwnCallStore::DEFAULT_WINDOW_MINUTES) {
    fmt::print(errors, "error: --minutes must be between 1 and {}\n", OwnCallStore::DEFAULT_WINDOW_MINUTES);
    return 2;
  }
  std::optional<StationLocation> station;
  try {
    station = station_location_by_id(options.station_id);
  } catch (const UnknownKeyError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }
  // The preset's point is the default. A locator replaces only this point; `station` itself still
  // goes to run_live.
  GeoPoint point = station->point();
  if (options.locator) {
    try {
      point = maidenhead_to_center(*options.locator);
    } catch (const InvalidValueError& error) {
      fmt::print(errors, "error: --locator {}: {}\n", *options.locator, error.what());
      return 2;
    }
  }
  if (options.input_kind) {
    return run_recorded(options, point, own_calls, input, out, errors);
  }
  // These options only select recorded spots, so without --input they are refused rather than
  // silently ignored.
  if (options.from || options.to || !options.files.empty()) {
    fmt::print(errors, "error: --from, --to and input files need --input\n");
    return 2;
  }
  return run_live(options, *station, point, out, errors);
}

// CLI11 fills the options and runs the callback while parsing, after this function has returned.
// The callback's copy of the shared pointer keeps the bound fields alive until then; exit_code is
// held by reference and must outlive the parse.
void add_heard_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<HeardOptions>();
  auto* command = app.add_subcommand(
      "heard",
      "Where your own callsigns are heard: live from the RBN feed (a table that refreshes), or every spot of a "
      "callsign in recorded input (--input)");
  // Each --callsign takes exactly one value. A vector option would otherwise also swallow the
  // words after it, including the positional input files.
  command
      ->add_option("--callsign", options->callsigns,
                   "a callsign to look for (portable forms count); live, the first is the RBN login; repeatable")
      ->required()
      ->allow_extra_args(false);
  command->add_option("--station", options->station_id, "station preset id (berlin, london, ...)")
      ->default_val("berlin");
  command->add_option("--locator", options->locator,
                      "Maidenhead locator whose centre distances and bearings are measured from (JO62)");
  command->add_option("--minutes", options->minutes, "live: the last minutes shown (10, 30 or 60)")->default_val(30);
  command->add_option("--host", options->host, "RBN telnet host")->default_val(std::string(RBN_HOST));
  command->add_option("--port", options->port, "RBN telnet port")->default_val(RBN_PORT)->check(CLI::Range(1, 65535));
  command->add_option("--interval", options->interval_seconds, "live: seconds between two refreshes")->default_val(30);
  command->add_option("--count", options->count, "live: stop after this many refreshes (default: until Ctrl-C)");
  command->add_flag("--no-download", options->no_download,
                    "use the cached or start-up reference files, never download them");
  command
      ->add_option("--input", options->input_kind,
                   "recorded input instead of the live feed: spots (JSON lines), rbn-archive (the RBN's daily "
                   "archive, .zip or .csv) or telnet-lines (a capture of the feed)")
      ->check(CLI::IsMember({"spots", "rbn-archive", "telnet-lines"}));
  command->add_option("--from", options->from, "recorded: first spot time (ISO 8601); default: the first spot");
  command->add_option("--to", options->to, "recorded: last spot time (ISO 8601); default: the last spot");
  command->add_option("--date", options->date,
                      "with --input telnet-lines: the UTC day the capture begins (YYYY-MM-DD)");
  command->add_option("--format", options->format, "recorded: csv or json")
      ->default_val("csv")
      ->check(CLI::IsMember({"csv", "json"}));
  command->add_option("--cty", options->cty, "country file (CTY.DAT); default: the cache, else the start-up copy");
  command->add_option("--nodes", options->nodes,
                      "RBN node list: cache file or raw node-list array; default: the cache, else the start-up copy");
  command->add_option("files", options->files, "recorded: input files or patterns; none: standard input");
  command->callback([options, &exit_code] { exit_code = run_heard(*options, std::cin, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
