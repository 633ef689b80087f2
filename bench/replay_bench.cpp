// Replay of a day of recorded spots (a million JSON lines, not sorted) through velmaro-cli replay:
// reading, the service's refresh every 30 s, and the snapshot CSV files. Prints the figures.
// Target: under a minute on the development machine.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>

#include "cli/replay_command.hpp"
#include "cli/spot_json.hpp"
#include "core/station_locations.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A day of spots: 300 skimmers spread over Europe and beyond, DX stations of every reference region
// (and some of none), all five bands, in a shuffled order.
std::string day_of_spot_lines(std::size_t count) {
  std::mt19937_64 random(73);
  std::uniform_real_distribution<double> latitude(30.0, 65.0);
  std::uniform_real_distribution<double> longitude(-15.0, 40.0);
  std::vector<velmaro::SkimmerPtr> skimmers;
  for (int index = 0; index < 300; ++index) {
    skimmers.push_back(velmaro::make_skimmer(velmaro::RbnSkimmer{
        "SK" + std::to_string(index) + "RBN", velmaro::GeoPoint{latitude(random), longitude(random)}, std::nullopt}));
  }
  const auto& regions = velmaro::dx_regions();
  const velmaro::Instant start = velmaro::make_utc_instant(2025, 3, 4);
  std::uniform_int_distribution<long long> second_of_day(0, 86'399);
  std::uniform_int_distribution<std::size_t> pick_skimmer(0, skimmers.size() - 1);
  std::uniform_int_distribution<std::size_t> pick_region(0, regions.size());  // size() = no region
  std::uniform_int_distribution<std::size_t> pick_band(0, 4);
  std::uniform_int_distribution<int> dx_number(0, 4999);
  std::uniform_int_distribution<int> snr(-5, 35);

  std::string text;
  text.reserve(count * 360);
  for (std::size_t index = 0; index < count; ++index) {
    const std::size_t region = pick_region(random);
    std::optional<velmaro::Text> region_key;
    if (region < regions.size()) {
      region_key = velmaro::Text(regions[region].key);
    }
    // The draws in their old order: time, band, skimmer, DX number, SNR.
    const auto time = start + std::chrono::seconds{second_of_day(random)};
    const auto band = velmaro::ALL_BANDS[pick_band(random)];
    const auto& skimmer = skimmers[pick_skimmer(random)];
    const std::string dx = "DX" + std::to_string(dx_number(random));
    const velmaro::RbnSpot spot{.timestamp = time,
                                .skimmer = skimmer,
                                .dx_callsign = dx,
                                .dx = velmaro::make_dx_details({.region_key = region_key}),
                                .snr_db = static_cast<double>(snr(random)),
                                .band = band,
                                .is_cq = index % 3 != 0};
    text += velmaro::cli::spot_to_json(spot).dump();
    text += '\n';
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::stoull(argv[1])) : 1'000'000;
  auto start = Clock::now();
  const std::string lines = day_of_spot_lines(count);
  std::printf("generated %zu spot lines (%.1f MB) in %.2f s\n", count, static_cast<double>(lines.size()) / 1e6,
              seconds_since(start));

  const auto out = std::filesystem::temp_directory_path() / "velmaro-replay-bench";
  std::filesystem::remove_all(out);
  std::istringstream input(lines);
  std::ostringstream files;
  std::ostringstream messages;
  velmaro::cli::ReplayOptions options;
  options.station_id = "berlin";
  options.out_directory = out;
  start = Clock::now();
  const std::clock_t cpu_start = std::clock();
  const int status = velmaro::cli::run_replay(options, input, files, messages);
  const double replay_seconds = seconds_since(start);
  // Processor time of all threads: the figure to trust on a machine shared with other work.
  const double cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
  std::printf("%s", messages.str().c_str());
  std::printf("replay of %zu spots: %.2f s wall, %.2f s processor (%.0f spots/s wall), exit status %d\n", count,
              replay_seconds, cpu_seconds, static_cast<double>(count) / replay_seconds, status);
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    bytes += entry.file_size();
  }
  std::printf("snapshot files: %s(%ju bytes)\n", files.str().c_str(), bytes);
  std::filesystem::remove_all(out);
  return status;
}
