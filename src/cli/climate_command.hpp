#pragma once
// velmaro-cli climate: opening statistics of a station from days of the RBN archive, and the exact
// merge of statistics files made in parts.

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace velmaro::cli {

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

}  // namespace velmaro::cli
