#pragma once
// One band x region of a statistics file as a month x UTC hour picture of the open share (the
// steps open or opening with a score of 45 or more, of all counted steps): a text table for the
// terminal, a self-contained SVG heat map, and the colour scale both the SVG and the desktop use.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "climate/climate_statistics.hpp"
#include "core/models.hpp"

namespace velmaro::climate {

// The open share of one band x region by month and hour.
struct ClimateHeatmap {
  std::string station;
  AmateurBand band = AmateurBand::M20;
  std::string region_key;   // "tokyo"
  std::string region_name;  // "Tokyo"
  std::string period;       // "2024-01-01 to 2024-12-31", or "no days"
  std::uint64_t days = 0;   // days counted
  long long step_seconds = 0;
  std::array<std::array<std::uint64_t, CLIMATE_HOURS>, CLIMATE_MONTHS> steps{};
  std::array<std::array<std::uint64_t, CLIMATE_HOURS>, CLIMATE_MONTHS> open{};

  // open / steps of a month (1-12) and UTC hour (0-23); absent where no step was counted.
  [[nodiscard]] std::optional<double> open_share(unsigned month, unsigned hour) const;
};

[[nodiscard]] ClimateHeatmap climate_heatmap(const ClimateStatistics& statistics, AmateurBand band, std::size_t region);

// The share as a whole percentage ("37"), correctly rounded, ties to even.
[[nodiscard]] std::string open_share_percent(double share);

// "Jan" ... "Dec" for months 1-12.
[[nodiscard]] const char* month_abbreviation(unsigned month);

// The terminal table: a title line, a line saying what the numbers are, the UTC hours across and
// the months down, each cell the percentage or blank where no step was counted.
[[nodiscard]] std::string climate_heatmap_table(const ClimateHeatmap& heatmap);

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};
// The colour of a share (0 ... 1, clamped) on the heat map's scale, from the window's dark blue to
// its warm amber.
[[nodiscard]] Rgb climate_share_colour(double share);
// The text colour that reads on `background`: light on dark cells, dark on bright ones.
[[nodiscard]] Rgb climate_text_colour(Rgb background);
// "#1b2a36".
[[nodiscard]] std::string hex_colour(Rgb colour);

// A month and UTC hour to mark (the desktop marks the current one).
struct ClimateHeatmapMark {
  unsigned month = 1;
  unsigned hour = 0;
};

// The heat map as a self-contained SVG in the program's dark colours: the station, pair and period
// in the title, months down, UTC hours across, each cell coloured and labelled with its
// percentage, cells without steps left empty, a colour scale legend below.
[[nodiscard]] std::string climate_heatmap_svg(const ClimateHeatmap& heatmap,
                                              std::optional<ClimateHeatmapMark> mark = std::nullopt);

}  // namespace velmaro::climate
