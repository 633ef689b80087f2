// Opening statistics over generated archive days (zipped as published): archive rows to resolved
// spots in rows a second, seconds per day of `velmaro-cli climate` with one and with two jobs, and
// the peak resident memory of `climate --jobs 2` over 3 and over 30 days, each run in a process of
// its own. Prints the figures with the machine's load.
//
//   velmaro_climate_bench [ROWS_PER_DAY [TIMED_DAYS [MEMORY_ROWS_PER_DAY]]]   (default 1000000 4 ROWS)
//   velmaro_climate_bench --memory FOLDER DAYS    one climate run over the first DAYS files, then
//                                                 its peak resident memory
//   velmaro_climate_bench --rows FILE             archive rows to spots of one file only (to profile)
//
// Targets: rows to spots at 2 M rows/s or more; a year in 10 minutes or less with --jobs 2 on two
// cores (3.3 s a day a core); 300 MB or less, the same for 3 days as for 30.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "bench_support.hpp"
#include "cli/climate_command.hpp"
#include "cli/reference_files.hpp"
#include "cli/replay_input.hpp"
#include "core/platform.hpp"
#include "core/platform_process.hpp"
#include "core/station_locations.hpp"
#include "support/synthetic_archive_day.hpp"

namespace {

using velmaro::bench::Clock;
using velmaro::bench::load_average;
using velmaro::bench::processor_seconds_since;
using velmaro::bench::seconds_since;
using velmaro::bench::write_zip;

std::string compact_date(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// `days` archive days from 1 March 2025 on, each `rows` rows: one generated day, its date changed
// for the others (the rows are the same; the replay and the counting do the same work for each).
std::vector<std::filesystem::path> write_days(const std::filesystem::path& folder, std::size_t rows, int days) {
  std::filesystem::create_directories(folder);
  const auto start = Clock::now();
  const std::string day = velmaro::test::synthetic_archive_day(rows);
  std::vector<std::filesystem::path> files;
  const std::chrono::sys_days first{std::chrono::year{2025} / 3 / 1};
  for (int index = 0; index < days; ++index) {
    const auto date = first + std::chrono::days{index};
    const std::chrono::year_month_day ymd{date};
    const std::string dashed = fmt::format("{:04}-{:02}-{:02} ", static_cast<int>(ymd.year()),
                                           static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    std::string text = day;
    for (auto at = text.find("2025-03-04 "); at != std::string::npos; at = text.find("2025-03-04 ", at + 11)) {
      text.replace(at, dashed.size(), dashed);
    }
    const auto file = folder / (compact_date(date) + ".zip");
    if (!write_zip(file, compact_date(date) + ".csv", text)) {
      std::printf("could not write %s\n", file.c_str());
      return {};
    }
    if (index == 0) {
      std::ofstream(folder / (compact_date(date) + ".csv"), std::ios::binary) << text;
    }
    files.push_back(file);
  }
  std::printf("generated %d days of %zu archive rows (%.1f MB zipped each) in %.1f s\n", days, rows,
              static_cast<double>(std::filesystem::file_size(files.front())) / 1e6, seconds_since(start));
  return files;
}

velmaro::cli::ClimateOptions climate_options(const std::vector<std::filesystem::path>& files, int jobs,
                                             const std::filesystem::path& out) {
  velmaro::cli::ClimateOptions options;
  options.input_kind = "rbn-archive";
  options.station_id = "berlin";
  options.jobs = jobs;
  options.out = out;
  for (const auto& file : files) {
    options.files.push_back(file.string());
  }
  return options;
}

int memory_run(const std::filesystem::path& folder, int days) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".zip") {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  files.resize(std::min<std::size_t>(files.size(), static_cast<std::size_t>(days)));
  std::ostringstream output;
  std::ostringstream errors;
  const auto start = Clock::now();
  const int status =
      velmaro::cli::run_climate(climate_options(files, 2, folder / fmt::format("memory-{}.csv", days)), output, errors);
  const auto peak = velmaro::platform::peak_resident_bytes();
  std::printf("climate --jobs 2 over %zu days: %.1f s, exit status %d, peak resident memory %.1f MB\n", files.size(),
              seconds_since(start), status, peak ? static_cast<double>(*peak) / 1e6 : -1.0);
  if (status != 0) {
    std::printf("%s", errors.str().c_str());
  }
  return status;
}

// Archive rows to resolved spots with the default modes: all of them held in memory at once (as a
// whole-file read), and streamed a chunk at a time with each chunk let go (as the climate and replay
// commands read them, so the spots' memory is reused).
void rows_to_spots(const std::filesystem::path& input) {
  std::ostringstream messages;
  const auto database = velmaro::cli::load_country_file(std::nullopt, messages);
  const auto nodes = velmaro::cli::load_node_list(std::nullopt, messages);
  for (const bool streamed : {false, true}) {
    const auto parser =
        velmaro::cli::make_replay_parser(database, nodes, velmaro::station_location_by_id("berlin").point());
    velmaro::cli::ReplayReadOptions options;
    options.kind = velmaro::cli::ReplayInputKind::RBN_ARCHIVE;
    options.parser = parser.get();
    options.archive_modes = velmaro::cli::parse_replay_modes(velmaro::cli::DEFAULT_REPLAY_MODES);
    velmaro::cli::ReplayReadReport report;
    std::istringstream none;
    std::size_t spot_count = 0;
    const auto start = Clock::now();
    const std::clock_t cpu = std::clock();
    if (streamed) {
      velmaro::cli::ReplayInputStream stream({input.string()}, none, options, report, messages);
      velmaro::SpotList chunk;
      while (stream.read(chunk)) {
        spot_count += chunk.size();
        chunk.clear();
      }
    } else {
      spot_count = velmaro::cli::read_replay_input({input}, none, options, report, messages).size();
    }
    const double wall = seconds_since(start);
    const double processor = processor_seconds_since(cpu);
    std::printf(
        "rows to spots (%s, %s): %zu rows, %zu spots: %.2f s wall, %.2f s processor, %.2f M rows/s wall, %.2f M "
        "rows/s processor\n",
        input.extension().c_str(), streamed ? "streamed" : "all held", report.rows, spot_count, wall, processor,
        static_cast<double>(report.rows) / wall / 1e6, static_cast<double>(report.rows) / processor / 1e6);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--memory") {
    return memory_run(argv[2], std::stoi(argv[3]));
  }
  if (argc == 3 && std::string(argv[1]) == "--rows") {
    rows_to_spots(argv[2]);
    return 0;
  }
  const std::size_t rows = argc > 1 ? static_cast<std::size_t>(std::stoull(argv[1])) : 1'000'000;
  const int timed_days = argc > 2 ? std::stoi(argv[2]) : 4;
  const std::size_t memory_rows = argc > 3 ? static_cast<std::size_t>(std::stoull(argv[3])) : rows;
  std::printf("load average at start: %s\n", load_average().c_str());
  const auto folder = std::filesystem::temp_directory_path() / "velmaro-climate-bench";
  std::filesystem::remove_all(folder);
  const auto days = write_days(folder / "timed", rows, timed_days);
  if (days.empty()) {
    return 1;
  }

  // 1. Archive rows to resolved spots, the CSV and the zip as published, with the default modes.
  for (const auto& input : {folder / "timed" / "20250301.csv", days.front()}) {
    rows_to_spots(input);
  }

  // 2. Seconds per day with one and with two jobs; both files must be the same.
  std::string first_file;
  for (const int jobs : {1, 2}) {
    const auto out = folder / fmt::format("jobs{}.csv", jobs);
    std::ostringstream output;
    std::ostringstream errors;
    const auto start = Clock::now();
    const std::clock_t cpu = std::clock();
    const int status = velmaro::cli::run_climate(climate_options(days, jobs, out), output, errors);
    const double wall = seconds_since(start);
    const double processor = processor_seconds_since(cpu);
    std::printf(
        "climate --jobs %d over %d days of %zu rows: %.2f s wall, %.2f s processor, exit status %d: %.2f s "
        "a day, %.2f processor s a day; a year: %.1f min\n",
        jobs, timed_days, rows, wall, processor, status, wall / timed_days, processor / timed_days,
        wall / timed_days * 365.0 / 60.0);
    if (status != 0) {
      std::printf("%s", errors.str().c_str());
      return 1;
    }
    std::ifstream input(out, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (first_file.empty()) {
      first_file = text;
    } else {
      std::printf("files of --jobs 1 and --jobs 2 byte-identical: %s\n", text == first_file ? "yes" : "NO");
    }
  }

  // 3. Peak resident memory over 3 and 30 days, each in a process of its own.
  const auto memory_days = write_days(folder / "memory", memory_rows, 30);
  if (memory_days.empty()) {
    return 1;
  }
  for (const int count : {3, 30}) {
    std::fflush(stdout);
    auto child = velmaro::platform::ChildProcess::start(
        argv[0], {"--memory", (folder / "memory").string(), std::to_string(count)}, {});
    while (!child.wait_for(std::chrono::seconds{10})) {
    }
  }
  std::printf("load average at end: %s\n", load_average().c_str());
  std::filesystem::remove_all(folder);
  return 0;
}
