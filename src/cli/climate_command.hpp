#pragma once
// velmaro-cli climate: opening statistics of a station from days of the RBN archive, and the exact
// merge of statistics files made in parts.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/path_arguments.hpp"

namespace velmaro::cli {

// A day without its predecessor among the inputs starts with empty windows: its first minutes
// are not counted.
inline constexpr int CLIMATE_COLD_START_MINUTES = 20;

struct ClimateOptions {
  std::string input_kind;          // rbn-archive, the one kind of input the statistics are made of
  std::vector<std::string> files;  // day files or patterns
  std::string station_id;
  std::optional<std::string> locator;
  std::optional<std::string> home_entity;
  std::optional<std::string> callsign;
  // The modes whose rows are read, "all" or a list such as "CW,RTTY"; default: CW and RTTY as in
  // the archive replay.
  std::optional<std::string> modes;
  long long step_minutes = 5;
  std::optional<std::string> from;  // YYYY-MM-DD: the first day counted
  std::optional<std::string> to;    // YYYY-MM-DD: the last day counted
  int jobs = 1;
  std::filesystem::path out;
  std::optional<std::filesystem::path> cty;
  std::optional<std::filesystem::path> nodes;
};

// Replays each input day (one file per UTC day, named YYYYMMDD as the RBN names them, else dated
// by its first row) through the service as `replay` does and counts every step of the day per
// band x region x month x UTC hour into the statistics file `out`. A day's first steps see the
// last window of the previous day's file when that file is among the inputs; without it the day
// starts cold and its first CLIMATE_COLD_START_MINUTES are not counted. --from/--to count only
// their days and still read the day before, so runs over parts of a period add up exactly to the
// run over the whole. `jobs` threads count days side by side; the file is the same for any number.
// The report goes to `errors`, the file name to `output`. Returns 0, 1 for unusable input or a
// failed write, 2 for bad options.
int run_climate(const ClimateOptions& options, std::ostream& output, std::ostream& errors);

struct ClimateMergeOptions {
  std::vector<std::filesystem::path> files;
  std::filesystem::path out;
};

// Adds the statistics files and writes their sum to `out`; refuses files of different stations,
// steps or modes and files that count a day twice. Returns 0, 1 for an unreadable or refused file
// or a failed write.
int run_climate_merge(const ClimateMergeOptions& options, std::ostream& output, std::ostream& errors);

// Adds `climate merge` to the climate command.
void add_climate_merge_command(CLI::App& climate, int& exit_code);
// Adds `climate show` (climate_show_command.cpp) to the climate command.
void add_climate_show_command(CLI::App& climate, int& exit_code);

}  // namespace velmaro::cli
