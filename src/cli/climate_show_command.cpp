// velmaro-cli climate show: one band x region of a statistics file as the month x UTC hour table of
// the open share, and as an SVG heat map.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/climate_command.hpp"
#include "climate/climate_heatmap.hpp"
#include "climate/climate_statistics.hpp"
#include "core/models.hpp"
#include "core/platform.hpp"

namespace velmaro::cli {
namespace {

// Shows one band and region of a statistics file: the parsed options go to a run function that
// turns both names into indexes, reads the file into one heat map and renders that as text and, on
// request, as SVG. Table and picture come from the same heat map, so they can't disagree. The
// result travels back as an exit status through the subcommand's callback.
struct ClimateShowOptions {
  std::filesystem::path file;
  std::string band;
  std::string region;
  std::optional<std::filesystem::path> svg;
};

// The separator goes before each key but the first, so an empty text marks the first key.
std::string region_keys_text() {
  std::string text;
  for (const auto& key : climate::climate_region_keys()) {
    text += text.empty() ? key : ", " + key;
  }
  return text;
}

// Both names are checked before the file is opened, so a bad name gives 2 even if the file is
// unreadable too.
int run_climate_show(const ClimateShowOptions& options, std::ostream& output, std::ostream& errors) {
  const auto band = band_from_text(options.band);
  if (!band) {
    fmt::print(errors, "error: --band: unknown band {} (80m, 40m, 20m, 15m, 10m)\n", options.band);
    return 2;
  }
  const auto region = climate::climate_region_index(options.region);
  if (!region) {
    fmt::print(errors, "error: --region: unknown region {} ({})\n", options.region, region_keys_text());
    return 2;
  }
  climate::ClimateHeatmap heatmap;
  try {
    heatmap = climate::climate_heatmap(climate::read_climate_statistics(options.file), *band, *region);
  } catch (const std::exception& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 1;
  }
  fmt::print(output, "{}", climate::climate_heatmap_table(heatmap));
  if (options.svg) {
    std::ofstream picture(*options.svg, std::ios::binary | std::ios::trunc);
    picture << climate::climate_heatmap_svg(heatmap);
    // Closing flushes what is still buffered, so the test below sees a late write error as well as
    // a failed open. The table is already printed by then, even when the status is 1.
    picture.close();
    if (!picture) {
      fmt::print(errors, "error: {} could not be written\n", platform::utf8_text(*options.svg));
      return 1;
    }
    fmt::print(output, "heat map written to {}\n", platform::utf8_text(*options.svg));
  }
  return 0;
}

}  // namespace

void add_climate_show_command(CLI::App& climate, int& exit_code) {
  // The callback runs during parsing, after this function has returned; its copy of the shared
  // pointer keeps the options alive.
  auto options = std::make_shared<ClimateShowOptions>();
  auto* command = climate.add_subcommand(
      "show",
      "Print the month x UTC hour table of a band and region's open share from a statistics file, or draw "
      "it as an SVG heat map");
  command->add_option("file", options->file, "statistics file")->required()->check(CLI::ExistingFile);
  command->add_option("--band", options->band, "band: 80m, 40m, 20m, 15m or 10m")->required();
  command->add_option("--region", options->region, "region key: " + region_keys_text())->required();
  command->add_option("--svg", options->svg, "also write the heat map as an SVG picture to this file");
  command->callback([options, &exit_code] { exit_code = run_climate_show(*options, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
