// Replay of a synthetic archive day (a million rows by default, zipped as published) through
// velmaro-cli replay: reading the rows alone, rows to resolved spots, and the whole replay into
// snapshot CSV files. Prints the figures with the machine's load.
// Then 200 000 of its spots as JSON lines, read as `velmaro-cli evaluate` reads them.
// Targets: the whole replay in 10 s or less on one core; reading and parsing 2 million rows a second;
// spot JSON lines at 300 MB/s or more, the evaluation byte-identical.

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <zip.h>

#include "bench_support.hpp"
#include "cli/evaluate_command.hpp"
#include "cli/evaluation_json.hpp"
#include "cli/reference_files.hpp"
#include "cli/replay_command.hpp"
#include "cli/replay_input.hpp"
#include "cli/spot_json.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "feed/rbn_archive.hpp"
#include "support/synthetic_archive_day.hpp"

namespace {

using velmaro::bench::Clock;
using velmaro::bench::load_average;
using velmaro::bench::processor_seconds_since;
using velmaro::bench::seconds_since;
using velmaro::bench::write_zip;

}  // namespace

// One generated day feeds all sections: its CSV file serves the row reading, the CSV and then the
// zip serve the spot resolution, the spots left by that loop become the JSON lines, and the zip
// alone serves the whole replay. Apart from a failed zip write, the exit status is that of the
// replay; the reader comparison and the evaluate status are only printed.
int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? static_cast<std::size_t>(std::stoull(argv[1])) : 1'000'000;
  std::printf("load average at start: %s\n", load_average().c_str());
  auto start = Clock::now();
  const std::string day = velmaro::test::synthetic_archive_day(count);
  // A second argument keeps the generated day (and the snapshots) in that folder.
  const bool keep = argc > 2;
  // The folder is the second argument, so the row count has to be given before it.
  const auto folder =
      keep ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "velmaro-archive-replay-bench";
  // Whatever the folder held before is deleted, also when it is the one named on the command line,
  // so the snapshot total at the end counts this run's files only.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto csv = folder / "20250304.csv";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // read back.
  std::ofstream(csv, std::ios::binary) << day;
  const auto zip = folder / "20250304.zip";
  // libzip reads the content from the caller's buffer when the archive is closed, so `day` has to
  // outlive this call.
  if (!write_zip(zip, "20250304.csv", day)) {
    std::printf("could not write %s\n", zip.c_str());
    return 1;
  }
  std::printf("generated %zu archive rows (%.1f MB CSV, %.1f MB zipped) in %.2f s\n", count,
              static_cast<double>(day.size()) / 1e6, static_cast<double>(std::filesystem::file_size(zip)) / 1e6,
              seconds_since(start));

  // 1. Reading and splitting rows (the CSV file, no resolution).
  {
    start = Clock::now();
    const std::clock_t cpu = std::clock();
    // The column layout is known only from the header line, so the reader stays empty until the
    // first line builds it; that line is not counted as a row.
    std::optional<velmaro::ArchiveRowReader> reader;
    std::size_t rows = 0;
    velmaro::cli::for_each_file_line(csv, [&](std::string_view line, std::size_t) {
      if (!reader) {
        reader.emplace(*velmaro::ArchiveLayout::from_header(line));
        return;
      }
      // A line that gives no row adds nothing, so the figure counts the rows accepted, not the
      // lines seen.
      rows += reader->read(line) ? 1 : 0;
    });
    // The wall time is taken once and used for both figures: 1 000 000 rows in 0.5 s print as 2.00
    // M rows/s.
    const double wall = seconds_since(start);
    std::printf("read and split %zu rows: %.2f s wall, %.2f s processor, %.2f M rows/s\n", rows, wall,
                processor_seconds_since(cpu), static_cast<double>(rows) / wall / 1e6);
  }

  // 2. Rows to resolved spots: the CSV, then the zip as published (its inflating included).
  velmaro::SpotList spots;
  // Each pass replaces `spots`, so after the loop it holds the spots of the zip, which the JSON
  // section uses.
  for (const auto& input : {csv, zip}) {
    std::ostringstream messages;
    // The reference files are loaded and the parser is built before the clock starts, so only the
    // reading and resolving is timed.
    const auto database = velmaro::cli::load_country_file(std::nullopt, messages);
    const auto nodes = velmaro::cli::load_node_list(std::nullopt, messages);
    const auto station = velmaro::station_location_by_id("berlin").point();
    const auto parser = velmaro::cli::make_replay_parser(database, nodes, station);
    velmaro::cli::ReplayReadOptions options;
    options.kind = velmaro::cli::ReplayInputKind::RBN_ARCHIVE;
    // The options hold a bare pointer; `parser` owns the object and stays in scope until the read
    // is done.
    options.parser = parser.get();
    velmaro::cli::ReplayReadReport report;
    std::istringstream none;
    start = Clock::now();
    const std::clock_t cpu = std::clock();
    // The assignment lies inside the timed span, so the second pass also pays for letting go of
    // the first pass's spots.
    spots = velmaro::cli::read_replay_input({input}, none, options, report, messages);
    const double wall = seconds_since(start);
    std::printf(
        "rows to spots (%s): %zu rows, %zu spots, %zu on other bands, %zu bad: %.2f s wall, %.2f s processor, "
        "%.2f M rows/s\n",
        input.extension().c_str(), report.rows, spots.size(), report.outside_bands, report.bad_rows, wall,
        processor_seconds_since(cpu), static_cast<double>(report.rows) / wall / 1e6);
  }

  // 4. Spot JSON lines: 200 000 spots of the day (the busiest 30 minutes hold about as many).
  {
    const std::size_t json_count = std::min<std::size_t>(200'000, spots.size());
    std::string json;
    for (std::size_t index = 0; index < json_count; ++index) {
      // An indent of -1 puts each object on one line, as JSON lines need, and the replace handler
      // substitutes invalid UTF-8 where the default would throw.
      json += velmaro::cli::spot_to_json(*spots[index])
                  .dump(-1, ' ', false, velmaro::cli::OrderedJson::error_handler_t::replace);
      json += '\n';
    }
    const double megabytes = static_cast<double>(json.size()) / 1e6;
    // The evaluation time is that of the last spot written, not the system clock, so the result
    // does not depend on when the benchmark runs.
    const auto now = spots[json_count - 1]->timestamp;

    // Filling the input stream copies the JSON text, and that copy is inside the timed span for
    // both readers, so their figures compare like with like.
    start = Clock::now();
    std::clock_t cpu = std::clock();
    velmaro::SpotList plain;
    std::istringstream plain_input(json);
    for (std::string line; std::getline(plain_input, line);) {
      plain.push_back(velmaro::make_spot(velmaro::cli::spot_from_json_line(line)));
    }
    double wall = seconds_since(start);
    std::printf("spot JSON, plain reader: %zu spots (%.1f MB) in %.2f s wall, %.2f s processor, %.0f MB/s\n",
                plain.size(), megabytes, wall, processor_seconds_since(cpu), megabytes / wall);

    start = Clock::now();
    cpu = std::clock();
    std::istringstream fast_input(json);
    const auto fast = velmaro::cli::read_spot_lines(fast_input);
    wall = seconds_since(start);
    std::printf("spot JSON, fast reader: %zu spots (%.1f MB) in %.2f s wall, %.2f s processor, %.0f MB/s\n",
                fast.size(), megabytes, wall, processor_seconds_since(cpu), megabytes / wall);

    const auto station = velmaro::station_location_by_id("berlin");
    // Both lists are evaluated for the same time and station, so a difference in the texts can
    // come only from the readers.
    const bool identical = velmaro::cli::evaluations_json_text(velmaro::evaluate(plain, now, station)) ==
                           velmaro::cli::evaluations_json_text(velmaro::evaluate(fast, now, station));
    std::printf("evaluations of both readers byte-identical: %s\n", identical ? "yes" : "NO");

    velmaro::cli::EvaluateOptions evaluate_options;
    // The command gets the same time as the direct evaluations above, here as ISO text.
    evaluate_options.now = velmaro::format_iso_utc(now);
    std::istringstream evaluate_input(json);
    std::ostringstream output;
    std::ostringstream errors;
    // Unlike in the two reader timings, the input stream is filled before the clock starts, so its
    // copy of the text is not counted.
    start = Clock::now();
    cpu = std::clock();
    const int evaluate_status = velmaro::cli::run_evaluate(evaluate_options, evaluate_input, output, errors);
    std::printf("velmaro-cli evaluate of the %.1f MB file: %.2f s wall, %.2f s processor, exit status %d\n", megabytes,
                seconds_since(start), processor_seconds_since(cpu), evaluate_status);
    if (keep) {
      std::ofstream(folder / "spots.jsonl", std::ios::binary) << json;
    }
  }

  // 3. The whole replay into snapshot files.
  const auto out = folder / "out";
  // The replay starts again from the zip and takes nothing from the spots resolved above, so its
  // time covers inflating, parsing and writing.
  velmaro::cli::ReplayOptions options;
  options.station_id = "berlin";
  options.out_directory = out;
  options.input_kind = "rbn-archive";
  options.files = {zip.string()};
  std::istringstream none;
  std::ostringstream files;
  std::ostringstream messages;
  start = Clock::now();
  // std::clock adds up the processor time of all threads of the process, so this figure can exceed
  // the wall time when threads run side by side.
  const std::clock_t cpu = std::clock();
  const int status = velmaro::cli::run_replay(options, none, files, messages);
  // The wall time is fixed before the messages are printed, so slow output does not count.
  const double wall = seconds_since(start);
  std::printf("%s", messages.str().c_str());
  std::printf("replay of %zu archive rows: %.2f s wall, %.2f s processor (all threads), exit status %d\n", count, wall,
              processor_seconds_since(cpu), status);
  std::uintmax_t bytes = 0;
  // The iterator does not descend, so only entries directly in the output folder are added up.
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    bytes += entry.file_size();
  }
  std::printf("snapshot files: %s(%ju bytes)\nload average at end: %s\n", files.str().c_str(), bytes,
              load_average().c_str());
  if (!keep) {
    std::filesystem::remove_all(folder);
  }
  return status;
}
