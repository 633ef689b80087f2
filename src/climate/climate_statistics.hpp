#pragma once
// Opening statistics of one station: for every band x region x month x UTC hour, how many
// evaluation steps were counted, how many had a score, how many were open, and the scores as a
// 101-bin histogram, so medians and quantiles are exact and two files add up exactly.
//
// The file (UTF-8, LF, CSV) carries its metadata in comment lines and is written in one fixed
// order, so equal statistics give byte-identical files:
//
//   # velmaro climate statistics 1
//   # station: madrid
//   # step_seconds: 300
//   # modes: CW,RTTY
//   # days: 2025-01-01..2025-01-31,2025-03-01..2025-03-02
//   # cold_days: 1
//   band,region,month,hour,steps,scored,open,s0,s1,...,s100
//   10m,tokyo,1,7,93,90,12,0,0,...
//
// One row per cell with steps > 0, in band order, region order (the reference centres), month and
// hour.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.hpp"

namespace velmaro::climate {

inline constexpr std::size_t CLIMATE_SCORE_BINS = 101;  // scores 0 ... 100
inline constexpr std::size_t CLIMATE_REGIONS = 10;      // the reference centres
inline constexpr std::size_t CLIMATE_MONTHS = 12;
inline constexpr std::size_t CLIMATE_HOURS = 24;
inline constexpr std::size_t CLIMATE_CELLS = ALL_BANDS.size() * CLIMATE_REGIONS * CLIMATE_MONTHS * CLIMATE_HOURS;
// The first line of every statistics file.
inline constexpr std::string_view CLIMATE_FILE_MAGIC = "# velmaro climate statistics 1";
// No line of a statistics file is longer (the day list of decades of scattered days fits).
inline constexpr std::size_t CLIMATE_MAX_LINE_BYTES = 1U << 20U;

// The counts of one band x region x month x UTC hour.
struct ClimateCell {
  std::uint64_t steps = 0;   // evaluation steps counted
  std::uint64_t scored = 0;  // of those, the steps with a score
  std::uint64_t open = 0;    // of those, the steps open or opening with a score of 45 or more
  std::array<std::uint64_t, CLIMATE_SCORE_BINS> scores{};  // steps by score; sums to `scored`

  friend bool operator==(const ClimateCell&, const ClimateCell&) = default;
};

// Days first ... last, both counted.
struct ClimateDayRange {
  std::chrono::sys_days first;
  std::chrono::sys_days last;
  friend bool operator==(const ClimateDayRange&, const ClimateDayRange&) = default;
};

// Where a cell stands in ClimateStatistics::cells.
[[nodiscard]] constexpr std::size_t climate_cell_index(AmateurBand band, std::size_t region, unsigned month,
                                                       unsigned hour) noexcept {
  return ((band_index(band) * CLIMATE_REGIONS + region) * CLIMATE_MONTHS + (month - 1)) * CLIMATE_HOURS + hour;
}

// The statistics of one station, step and mode choice over a set of days.
struct ClimateStatistics {
  std::string station;  // the preset id, or the locator upper-cased
  long long step_seconds = 0;
  std::optional<std::vector<std::string>> modes;  // sorted, upper-case; absent: all modes
  std::vector<ClimateDayRange> days;              // the counted days: sorted, disjoint, not adjacent
  std::uint64_t cold_days = 0;                    // counted days whose previous day was not read
  std::vector<ClimateCell> cells = std::vector<ClimateCell>(CLIMATE_CELLS);

  [[nodiscard]] ClimateCell& cell(AmateurBand band, std::size_t region, unsigned month, unsigned hour) {
    return cells[climate_cell_index(band, region, month, hour)];
  }
  [[nodiscard]] const ClimateCell& cell(AmateurBand band, std::size_t region, unsigned month, unsigned hour) const {
    return cells[climate_cell_index(band, region, month, hour)];
  }
  // The number of counted days.
  [[nodiscard]] std::uint64_t day_count() const;

  friend bool operator==(const ClimateStatistics&, const ClimateStatistics&) = default;
};

// A statistics file that cannot be read or statistics that cannot be merged; the message names the
// file and line where there is one.
class ClimateFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The region keys of the file, in order ("new_york" ... "hawaii").
[[nodiscard]] const std::array<std::string, CLIMATE_REGIONS>& climate_region_keys();
// The index of a region key, absent for any other text.
[[nodiscard]] std::optional<std::size_t> climate_region_index(std::string_view key) noexcept;

// The velmaro-cli climate options that name `station`: "--station berlin" for a preset, and for a
// station of one's own "--locator JN58TD --home-entity \"Austria\"" (its id is the lower-case locator).
[[nodiscard]] std::string climate_station_arguments(const StationLocation& station);

// Adds one day to a sorted, merged range list; false when the day is already in it.
bool add_climate_day(std::vector<ClimateDayRange>& days, std::chrono::sys_days day);
// "2025-01-01..2025-01-31,2025-03-01..2025-03-01", or "none" for no days.
[[nodiscard]] std::string climate_days_text(const std::vector<ClimateDayRange>& days);

// The file's text.
[[nodiscard]] std::string climate_statistics_text(const ClimateStatistics& statistics);
// Writes the file in one atomic step (a temporary file renamed over it); throws
// std::runtime_error or std::filesystem::filesystem_error.
void write_climate_statistics(const ClimateStatistics& statistics, const std::filesystem::path& file);

// Reads a file's text; `source` names it in the messages. Throws ClimateFileError naming the line
// for anything that is not a well-formed statistics file (unknown names, counts that do not add
// up, a repeated row, an overlong line).
[[nodiscard]] ClimateStatistics parse_climate_statistics(std::istream& input, std::string_view source);
[[nodiscard]] ClimateStatistics read_climate_statistics(const std::filesystem::path& file);

// The sum of two statistics of the same station, step and modes over disjoint day sets: the counts
// added, the day ranges joined, the cold days added. Throws ClimateFileError when they differ in
// station, step or modes, when a day is in both, or when a count would overflow.
[[nodiscard]] ClimateStatistics merge_climate_statistics(const ClimateStatistics& first,
                                                         const ClimateStatistics& second);

}  // namespace velmaro::climate
