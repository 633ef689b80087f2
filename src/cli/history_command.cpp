/*
 * Extracts the score series of one band and region from a directory of daily snapshot files and
 * prints it as one semicolon-separated table. run_history validates the options, narrows the files
 * by the day in their names, then filters the rows by pair and exact time and sorts them. The
 * output is built in memory and written at the end, so a run that stops on an error before that
 * leaves `output` empty.
 */
#include "cli/history_command.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/command_registry.hpp"
#include "cli/time_option.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "presentation/score_history.hpp"

namespace velmaro::cli {
namespace {

constexpr std::string_view FILE_PREFIX = "propagation_snapshots_";
constexpr std::string_view FILE_SUFFIX = ".csv";
// The column order must match the order in which run_history appends the fields of a row.
constexpr std::string_view HEADER = "timestamp_utc;inbound_score;outbound_score;inbound_trend";

// "propagation_snapshots_YYYYMMDD.csv": the day's eight digits, else absent.
std::optional<std::string> snapshot_file_day(const std::string& name) {
  const std::size_t digits = 8;
  // The exact length, 22 + 8 + 4 = 34 characters, keeps prefix, digits and suffix from overlapping
  // and the substring below in range.
  if (name.size() != FILE_PREFIX.size() + digits + FILE_SUFFIX.size() || !name.starts_with(FILE_PREFIX) ||
      !name.ends_with(FILE_SUFFIX)) {
    return std::nullopt;
  }
  std::string day = name.substr(FILE_PREFIX.size(), digits);
  if (!std::all_of(day.begin(), day.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return day;
}

// Gives the same eight-digit form as snapshot_file_day: 2024-05-01T... becomes 20240501. With a
// fixed width and the year first, comparing such strings compares dates.
std::string day_digits(const Instant& instant) {
  const std::string iso = format_iso_utc(instant);  // YYYY-MM-DDT...
  return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2);
}

// A field as the snapshot logger quotes it, so a row stays one row with four fields.
void append_field(std::string& line, std::string_view value) {
  if (value.find_first_of(";\"\r\n") == std::string_view::npos) {
    line.append(value);
    return;
  }
  line.push_back('"');
  for (const char character : value) {
    // An inner quote is doubled, so a"b comes out as "a""b".
    if (character == '"') {
      line.push_back('"');
    }
    line.push_back(character);
  }
  line.push_back('"');
}

// `line` is the finished output row without its line feed; `time` serves only as the sort key.
struct SeriesRow {
  Instant time;
  std::string line;
};

}  // namespace

int run_history(const HistoryOptions& options, std::ostream& output, std::ostream& errors) {
  const auto band = band_from_text(options.band);
  if (!band) {
    fmt::print(errors, "error: --band must be one of 20m, 15m, 10m, not {}\n", options.band);
    return 2;
  }
  // The snapshot logger writes the directional bands only.
  if (!directional(*band)) {
    // A band that is recognised but not directional gets its own message, since the name is valid
    // and only the series is missing.
    fmt::print(errors,
               "error: --band {}: the snapshot files hold only the 20m, 15m and 10m rows; there is no {} series\n",
               options.band, compact_label(*band));
    return 2;
  }
  const auto& centres = target_reference_centers();
  if (std::none_of(centres.begin(), centres.end(),
                   [&](const auto& centre) { return centre.key() == options.region_key; })) {
    std::vector<std::string> keys;
    keys.reserve(centres.size());
    for (const auto& centre : centres) {
      keys.emplace_back(centre.key());
    }
    fmt::print(errors, "error: --region must be one of {}, not {}\n", fmt::join(keys, ", "), options.region_key);
    return 2;
  }
  bool bad = false;
  // Both bounds are parsed before the flag is tested, so a bad --from doesn't keep --to from being
  // checked.
  const auto from = parse_time_option(options.from, "--from", errors, bad);
  const auto to = parse_time_option(options.to, "--to", errors, bad);
  if (bad) {
    return 2;
  }
  if (from && to && *to < *from) {
    fmt::print(errors, "error: --to lies before --from\n");
    return 2;
  }
  // The error_code overloads report failures here instead of throwing, so a path that can't be
  // examined also ends as a bad --dir.
  std::error_code error;
  if (!std::filesystem::is_directory(options.directory, error)) {
    fmt::print(errors, "error: --dir is not a directory: {}\n", platform::utf8_text(options.directory));
    return 2;
  }

  // The daily files by name, which is their date order; days outside the bounds are not read.
  std::vector<std::filesystem::path> files;
  // Counted before the day filter. A directory whose snapshots all lie outside the bounds thus
  // yields the header alone and status 0, while one without any snapshot file is an error.
  std::size_t snapshot_files = 0;
  const std::string first_day = from ? day_digits(*from) : std::string();
  const std::string last_day = to ? day_digits(*to) : std::string();
  // A listing error ends the loop and is checked after it, so a partly read directory is never
  // printed as if it were complete.
  for (std::filesystem::directory_iterator entry(options.directory, error), end; !error && entry != end;
       entry.increment(error)) {
    const auto day = snapshot_file_day(platform::utf8_text(entry->path().filename()));
    if (!day) {
      continue;
    }
    ++snapshot_files;
    // Whole days are compared, so the files of both boundary days stay in; with --from
    // 2024-05-01T12:00, 20240430 is skipped and 20240501 is read. The exact times are applied to
    // the rows later.
    if ((from && *day < first_day) || (to && *day > last_day)) {
      continue;
    }
    files.push_back(entry->path());
  }
  if (error) {
    fmt::print(errors, "error: cannot list {}: {}\n", platform::utf8_text(options.directory), error.message());
    return 1;
  }
  if (snapshot_files == 0) {
    fmt::print(errors, "error: no snapshot files ({}YYYYMMDD{}) in {}\n", FILE_PREFIX, FILE_SUFFIX,
               platform::utf8_text(options.directory));
    return 1;
  }
  // Directory iteration has no defined order.
  std::sort(files.begin(), files.end());

  std::vector<SeriesRow> rows;
  std::size_t unreadable_times = 0;
  for (const auto& file : files) {
    presentation::read_snapshot_series(file, [&](const presentation::SnapshotSeriesFields& fields) {
      // Bands are compared as parsed values, not as text. A band field that can't be parsed gives
      // an empty optional, which never equals the checked `band`.
      if (fields.region_key != options.region_key || band_from_text(fields.band) != band) {
        return;
      }
      const auto time = parse_iso8601(fields.timestamp_utc);
      if (!time) {
        // Only rows of the requested pair get this far, so the warning doesn't count other series.
        ++unreadable_times;
        return;
      }
      // Both bounds are inclusive, as a snapshot exactly at --from or --to is kept.
      if ((from && *time < *from) || (to && *time > *to)) {
        return;
      }
      SeriesRow row{*time, {}};
      append_field(row.line, fields.timestamp_utc);
      for (const std::string_view value : {fields.inbound_score, fields.outbound_score, fields.inbound_trend}) {
        row.line.push_back(';');
        append_field(row.line, value);
      }
      rows.push_back(std::move(row));
    });
  }
  // Rows are ordered by instant rather than by timestamp text; those with equal times keep their
  // file order.
  std::stable_sort(rows.begin(), rows.end(), [](const SeriesRow& a, const SeriesRow& b) { return a.time < b.time; });

  std::string text;
  text.append(HEADER).push_back('\n');
  for (const auto& row : rows) {
    text.append(row.line).push_back('\n');
  }
  output << text;
  output.flush();
  if (unreadable_times > 0) {
    fmt::print(errors, "warning: {} rows of the pair without a readable timestamp_utc were skipped\n",
               unreadable_times);
  }
  // The flush above brings write errors to light, so a full disk, for example, gives status 1.
  // Skipped rows only cause the warning.
  return output ? 0 : 1;
}

// The callback shares ownership of the options, which must outlive this function because CLI11
// writes to them during the later parse.
void add_history_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<HistoryOptions>();
  auto* command = app.add_subcommand(
      "history", "Print one band and region's score series from the daily snapshot CSV files of a directory");
  command
      ->add_option("--dir", options->directory,
                   "the snapshot files' directory (a station's log directory, or the "
                   "directory replay --out wrote)")
      ->required();
  command->add_option("--band", options->band, "band: 20m, 15m or 10m (the snapshot files hold no other)")->required();
  command->add_option("--region", options->region_key, "region key (new_york, tokyo, ...)")->required();
  command->add_option("--from", options->from, "first snapshot time (ISO 8601; a time without zone is UTC)");
  command->add_option("--to", options->to, "last snapshot time (ISO 8601; a time without zone is UTC)");
  command->callback([options, &exit_code] { exit_code = run_history(*options, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
