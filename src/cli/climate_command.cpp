#include "cli/climate_command.hpp"

#include <iostream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/command_registry.hpp"
#include "climate/climate_statistics.hpp"

namespace velmaro::cli {

int run_climate_merge(const ClimateMergeOptions& options, std::ostream& output, std::ostream& errors) {
  std::optional<climate::ClimateStatistics> sum;
  try {
    for (const auto& file : options.files) {
      auto statistics = climate::read_climate_statistics(file);
      try {
        sum = sum ? climate::merge_climate_statistics(*sum, statistics) : std::move(statistics);
      } catch (const climate::ClimateFileError& error) {
        fmt::print(errors, "error: {} cannot be added: {}\n", file.string(), error.what());
        return 1;
      }
    }
  } catch (const climate::ClimateFileError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 1;
  }
  try {
    climate::write_climate_statistics(*sum, options.out);
  } catch (const std::exception& error) {
    fmt::print(errors, "error: {} could not be written: {}\n", options.out.string(), error.what());
    return 1;
  }
  fmt::print(output, "climate merge: {} files, {} days ({} cold), written to {}\n", options.files.size(),
             sum->day_count(), sum->cold_days, options.out.string());
  return 0;
}

void add_climate_merge_command(CLI::App& climate, int& exit_code) {
  auto options = std::make_shared<ClimateMergeOptions>();
  auto* command = climate.add_subcommand(
      "merge", "Add statistics files of one station, step and modes over different days into one file");
  command->add_option("files", options->files, "statistics files to add")->required()->check(CLI::ExistingFile);
  command->add_option("--out", options->out, "the statistics file to write")->required();
  command->callback([options, &exit_code] { exit_code = run_climate_merge(*options, std::cout, std::cerr); });
}

void add_climate_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand(
      "climate", "Opening statistics by month and UTC hour from days of the RBN archive, and their exact merge");
  command->require_subcommand(1, 1);
  add_climate_merge_command(*command, exit_code);
}

}  // namespace velmaro::cli
