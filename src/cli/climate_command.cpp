/*
 * Counts how often each band and region is open, by month and UTC hour, by replaying daily archive
 * files through the propagation service, and merges statistics files made that way. run_climate
 * checks the options, sorts the files by day, cuts the counted days into blocks and starts the
 * jobs; each job takes blocks from a shared counter and adds to its own JobResult, which are
 * summed after all threads have been joined. A day needs the last window of the day before it, so
 * files must be in day order before the blocks are made. The first failure stops the other jobs,
 * and then no statistics are written.
 */
#include "cli/climate_command.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/command_registry.hpp"
#include "cli/reference_files.hpp"
#include "cli/replay_input.hpp"
#include "cli/station_options.hpp"
#include "cli/time_option.hpp"
#include "climate/climate_statistics.hpp"
#include "core/background_thread.hpp"
#include "core/config.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "presentation/labels.hpp"
#include "service/replay_provider.hpp"
#include "service/service.hpp"
#include "service/snapshot_logging.hpp"

namespace velmaro::cli {
namespace {

using std::chrono::sys_days;

constexpr int MAX_JOBS = 64;
// Days of one job's block: each block reads the file before its first day once more, so longer
// blocks cost less; shorter ones spread a short period over the jobs.
constexpr std::size_t MAX_BLOCK_DAYS = 7;
// How far back before midnight a day's replay needs the previous day's spots.
constexpr std::chrono::minutes WINDOW{RBN_ROLLING_WINDOW_MINUTES};
constexpr std::chrono::seconds PROGRESS_EVERY{5};

std::string day_text(sys_days day) {
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// The length check admits the bare date form and turns away texts with a time of day. An option
// not given and a bad one both come back absent, so the caller has to look at the option itself to
// tell them apart.
std::optional<sys_days> parse_day_option(const std::optional<std::string>& text) {
  const auto instant = text && text->size() == 10 ? parse_iso8601(*text) : std::nullopt;
  if (!instant) {
    return std::nullopt;
  }
  return std::chrono::floor<std::chrono::days>(instant->utc);
}

struct DayFile {
  sys_days day;
  std::filesystem::path file;
};

// Consecutive counted days, counted by one job in a row.
struct Block {
  std::vector<std::size_t> days;       // indexes into the day files
  std::optional<std::size_t> warm_up;  // the file of the day before the first, when it is an input
};

// What one job found, read by the command once the job has ended.
struct JobResult {
  climate::ClimateStatistics counts;
  std::vector<sys_days> counted;
  // Counted days that had no previous day to start from, so their first minutes are left out.
  std::vector<sys_days> cold;
  std::size_t rows = 0;
  // Kept apart from rows, because the same file may also be counted as a day of its own in another
  // block.
  std::size_t warm_up_rows = 0;
  std::size_t outside_bands = 0;
  std::size_t bad_rows = 0;
  std::size_t late_spots = 0;
  std::map<std::string, std::size_t> other_modes;
  std::vector<std::string> warnings;
  std::vector<std::string> first_bad_rows;
};

// Everything the jobs share: read-only inputs, the next block to take and the first failure.
struct ClimateRun {
  std::vector<DayFile> files;  // by day
  std::vector<Block> blocks;
  StationLocation station;
  CtyDatabasePtr database;
  NodeCacheSnapshotPtr nodes;
  std::optional<std::vector<std::string>> modes;
  std::chrono::minutes step{5};

  // Jobs draw block numbers with fetch_add, so no block goes to two jobs. The value may run past
  // the end of blocks; a job that draws such a number ends.
  std::atomic<std::size_t> next_block{0};
  std::atomic<std::size_t> days_done{0};
  // Set once and never cleared. The other jobs look at it before a block and before a day, so a
  // day already begun is still finished.
  std::atomic<bool> failed{false};
  std::mutex error_mutex;
  // Written under error_mutex; the command reads it without the lock, after the jobs have been
  // joined.
  std::string error;  // the first failure
  // One slot per job, sized before the threads start. A job writes to its own slot only, so the
  // counts need no lock.
  std::vector<JobResult> results;
};

void add_report(const ReplayReadReport& report, JobResult& result) {
  result.rows += report.rows;
  result.outside_bands += report.outside_bands;
  result.bad_rows += report.bad_rows;
  for (const auto& [mode, count] : report.other_modes) {
    result.other_modes[mode] += count;
  }
  for (const auto& place : report.first_bad_rows) {
    // The list is capped over all days of the job, not per file; bad_rows above still counts the
    // ones left off.
    if (result.first_bad_rows.size() < ReplayReadReport::REMEMBERED_BAD_ROWS) {
      result.first_bad_rows.push_back(place);
    }
  }
  result.warnings.insert(result.warnings.end(), report.warnings.begin(), report.warnings.end());
}

// Counts one refresh: every pair's step, and its score when the data were current.
void count_step(const std::vector<PropagationEvaluation>& evaluations, bool scored, const Instant& now,
                climate::ClimateStatistics& counts) {
  // Month and hour come from the UTC time of the refresh, whatever the station's own time zone.
  const auto day = std::chrono::floor<std::chrono::days>(now.utc);
  const auto month = static_cast<unsigned>(std::chrono::year_month_day{day}.month());
  const auto hour = static_cast<unsigned>(std::chrono::floor<std::chrono::hours>(now.utc - day).count());
  for (const PropagationEvaluation& evaluation : evaluations) {
    // Regions that the statistics have no index for are left out altogether, without even a step.
    const auto region = climate::climate_region_index(evaluation.region.key);
    if (!region) {
      continue;
    }
    climate::ClimateCell& cell = counts.cell(evaluation.band, *region, month, hour);
    // Counted before the scored test, so steps minus scored gives the refreshes whose data were
    // not current.
    ++cell.steps;
    if (!scored) {
      continue;
    }
    ++cell.scored;
    // A score outside the histogram goes into its first or last bin instead of past the array.
    const int score = std::clamp(evaluation.score, 0, static_cast<int>(climate::CLIMATE_SCORE_BINS) - 1);
    ++cell.scores[static_cast<std::size_t>(score)];
    // Open needs both the minimum score and a displayed status of open or opening. A pair with a
    // high enough score but another status, such as one its trend brings about, adds to scored and
    // to the histogram but not to open.
    const std::string status = presentation::display_opening_status(evaluation.score, evaluation.trend);
    if (evaluation.score >= OPEN_STATUS_OPEN_MIN_SCORE && (status == "open" || status == "opening")) {
      ++cell.open;
    }
  }
}

ReplayReadOptions read_options(const ClimateRun& run, const RbnSpotParser& parser, const Instant& earliest) {
  ReplayReadOptions options;
  options.kind = ReplayInputKind::RBN_ARCHIVE;
  // Held by pointer: the parser must outlive any stream made with these options. run_job keeps its
  // parser for all its blocks.
  options.parser = &parser;
  options.archive_modes = run.modes;
  options.progress_every = std::chrono::seconds{0};
  // The callers pass the day's start less one window, the oldest time a refresh of that day looks
  // back to.
  options.earliest = earliest;
  return options;
}

// Counts the days of one block. Each day is replayed on its own from the previous day's last
// window (kept from the day before in the block, or read from its file for the block's first day)
// and its own file, so a day counts the same in any block, with any number of jobs and in any
// run over parts of a period.
void count_block(ClimateRun& run, const Block& block, const RbnSpotParser& parser, JobResult& result,
                 const StopSignal& stop) {
  // The input stream's constructor wants a message stream and an input stream. Both are dummies
  // here: the rows come from the named files, and text printed by a job's stream is dropped, so
  // the jobs do not mix their lines on the error output.
  std::ostringstream unused;
  std::istringstream none;
  SpotList tail;  // the previous day's spots from its last window on, in input order
  bool warm = false;
  if (block.warm_up) {
    const Instant start = Instant::from_utc(UtcTime{run.files[block.days.front()].day});
    ReplayReadReport report;
    const auto options = read_options(run, parser, start - WINDOW);
    ReplayInputStream stream({run.files[*block.warm_up].file}, none, options, report, unused);
    // Each read appends to tail, so the whole previous day is in memory until the line below trims
    // it.
    while (stream.read(tail)) {
    }
    // A spot exactly one window before midnight stays. The same bound is used for next_tail
    // further down, so a day begins with the same spots whether the day before was replayed in
    // this block or read here; that keeps the counts independent of how blocks are cut.
    std::erase_if(tail, [&](const SpotPtr& spot) { return spot->timestamp < start - WINDOW; });
    // Of this report only the row count is used. The file's bad rows and warnings are reported by
    // the block that counts that day, if there is one.
    result.warm_up_rows += report.rows;
    // Warm means that the previous day's file was read, even if it gave no spot in its last
    // window.
    warm = true;
  }
  for (const std::size_t index : block.days) {
    // Days left out here are not added to counted, so the lists of a stopped job name finished
    // days only.
    if (stop.requested() || run.failed.load()) {
      return;
    }
    const DayFile& day = run.files[index];
    const Instant start = Instant::from_utc(UtcTime{day.day});
    const Instant end = start + std::chrono::days{1};
    ReplayReadReport report;
    const auto options = read_options(run, parser, start - WINDOW);
    ReplayInputStream stream({day.file}, none, options, report, unused);
    // Filled while this day is read, and handed on as tail at the end of the loop.
    SpotList next_tail;
    bool tail_given = false;
    // The source of the provider: the first call gives the previous day's tail, later calls the
    // file, so the spots of the day before come first. An empty tail falls through to the file in
    // the same call. The lambda refers to locals of this loop pass, so the provider must not be
    // asked for spots after the pass ends.
    auto provider = std::make_shared<StreamingReplayProvider>([&](SpotList& spots) {
      if (!tail_given) {
        tail_given = true;
        if (!tail.empty()) {
          spots.insert(spots.end(), tail.begin(), tail.end());
          return true;
        }
      }
      // The list may already hold spots when the call comes in; only those appended by this read
      // are looked at for the next tail.
      const std::size_t before = spots.size();
      if (!stream.read(spots)) {
        return false;
      }
      // There is no upper bound, so spots stamped after midnight in this file are carried into the
      // next day as well.
      std::copy_if(spots.begin() + static_cast<std::ptrdiff_t>(before), spots.end(), std::back_inserter(next_tail),
                   [&](const SpotPtr& spot) { return spot->timestamp >= end - WINDOW; });
      return true;
    });
    provider->skip_until(start);
    // No snapshot files: the counts are the result.
    auto logger =
        std::make_shared<SnapshotCsvLogger>(std::filesystem::path(), SNAPSHOT_LOG_INTERVAL_SECONDS, false, false);
    // Each day gets a new service, so no trend or other state of the day before reaches it except
    // through the tail.
    PropagationService service(provider, logger, run.station, "", ServiceOptions{false});
    // Without the previous day's spots the first refreshes would see a window that is only partly
    // filled, and count bands as quieter than they were.
    const Instant counted_from = warm ? start : start + std::chrono::minutes{CLIMATE_COLD_START_MINUTES};
    // The steps begin at midnight on each day. With 5 minutes that makes 288 refreshes, 00:00 to
    // 23:55; with 7 it makes 206, the last at 23:55, and the next day starts at 00:00 again. A
    // cold day skips its early steps but stays on the same grid.
    for (Instant now = start; now < end; now = now + run.step) {
      if (now < counted_from) {
        continue;
      }
      const auto evaluations = service.refresh(now);
      // The state is asked for after the refresh, so it belongs to the evaluations being counted.
      count_step(evaluations, service.data_state().state == DATA_STATE_CURRENT, now, result.counts);
    }
    // The rest of the file: the counts of the report, and the window the next day begins with.
    provider->read_to_end();
    service.stop();
    // Must follow read_to_end: the stream fills the report as it reads, so before that the rows
    // behind the last refresh would be missing from it.
    add_report(report, result);
    result.late_spots += provider->late_spots();
    result.counted.push_back(day.day);
    // This can be true for the first day of a block only, as warm is set at the end of each day.
    if (!warm) {
      result.cold.push_back(day.day);
    }
    // Also after read_to_end, because the last spots of the file may not have been read by the
    // refreshes.
    tail = std::move(next_tail);
    warm = true;
    run.days_done.fetch_add(1);
  }
}

void run_job(ClimateRun& run, std::size_t job, const StopSignal& stop) {
  try {
    // Each job makes its own parser from the shared country and node data and uses it for all its
    // blocks.
    const auto parser = make_replay_parser(run.database, run.nodes, run.station.point());
    while (!stop.requested() && !run.failed.load()) {
      const std::size_t block = run.next_block.fetch_add(1);
      if (block >= run.blocks.size()) {
        return;
      }
      count_block(run, run.blocks[block], *parser, run.results[job], stop);
    }
  } catch (const std::exception& error) {
    // The lock and the exchange together keep the text of the first failure; later ones are
    // dropped. Catching here also matters because an exception that leaves a thread's function
    // ends the whole program.
    const std::lock_guard lock(run.error_mutex);
    if (!run.failed.exchange(true)) {
      run.error = error.what();
    }
  }
}

// The blocks of the counted days: runs of consecutive days, cut to spread them over the jobs.
std::vector<Block> make_blocks(const std::vector<DayFile>& files, const std::vector<std::size_t>& counted,
                               std::size_t jobs) {
  // Aims at about two blocks per job, rounding up: 30 days and 4 jobs give (30 + 7) / 8 = 4 days a
  // block. For 365 days the same sum gives 46, which is cut to MAX_BLOCK_DAYS, 7.
  const std::size_t block_days =
      std::clamp<std::size_t>((counted.size() + 2 * jobs - 1) / (2 * jobs), std::size_t{1}, MAX_BLOCK_DAYS);
  std::vector<Block> blocks;
  for (const std::size_t index : counted) {
    // A block grows only while it has room and the day follows its last one. Take files for 1, 2,
    // 3 and 5 January, all counted, with one job: block_days is (4 + 1) / 2 = 2, so the blocks are
    // 1 and 2, then 3, then 5.
    const bool follows = !blocks.empty() && blocks.back().days.size() < block_days &&
                         files[blocks.back().days.back()].day + std::chrono::days{1} == files[index].day;
    if (!follows) {
      Block block;
      // Looks at all input files, not just the counted ones, so the day before --from can serve as
      // warm-up. In the example above, 3 January is warmed up from the 2nd, while 5 January starts
      // cold because the 4th is not there.
      if (index > 0 && files[index - 1].day + std::chrono::days{1} == files[index].day) {
        block.warm_up = index - 1;
      }
      blocks.push_back(std::move(block));
    }
    blocks.back().days.push_back(index);
  }
  return blocks;
}

void print_report(const climate::ClimateStatistics& statistics, const JobResult& total, double seconds, int jobs,
                  std::ostream& errors) {
  for (const auto& warning : total.warnings) {
    fmt::print(errors, "warning: {}\n", warning);
  }
  std::vector<std::string> cold;
  for (const auto day : total.cold) {
    cold.push_back(day_text(day));
  }
  fmt::print(errors, "climate: {} days counted ({}), {} cold{}\n", statistics.day_count(),
             climate::climate_days_text(statistics.days), cold.size(),
             cold.empty() ? std::string()
                          : fmt::format(" (no previous day among the inputs, their first {} minutes not counted: {})",
                                        CLIMATE_COLD_START_MINUTES, fmt::join(cold, ", ")));
  std::size_t other_modes = 0;
  std::vector<std::string> by_mode;
  for (const auto& [mode, count] : total.other_modes) {
    other_modes += count;
    // Rows without a mode are collected under an empty name, which would leave a bare number in
    // the list.
    by_mode.push_back(fmt::format("{} {}", mode.empty() ? "(no mode)" : mode, count));
  }
  fmt::print(errors, "climate: {} archive rows read, {} of other modes left out{}, {} on other bands{}\n", total.rows,
             other_modes, by_mode.empty() ? std::string() : fmt::format(" ({})", fmt::join(by_mode, ", ")),
             total.outside_bands,
             total.warm_up_rows > 0
                 ? fmt::format("; {} rows of previous days read again for their last window", total.warm_up_rows)
                 : std::string());
  if (total.bad_rows > 0) {
    fmt::print(errors, "warning: {} rows are not RBN archive rows and were skipped (first: {})\n", total.bad_rows,
               fmt::join(total.first_bad_rows, ", "));
  }
  if (total.late_spots > 0) {
    fmt::print(errors, "warning: {} spots came more than {} minutes after later ones\n", total.late_spots,
               REPLAY_REORDER_MINUTES.count());
  }
  fmt::print(errors, "climate: {:.1f} s with {} {}\n", seconds, jobs, jobs == 1 ? "job" : "jobs");
}

}  // namespace

// Returns 2 for options that cannot be used, 1 when inputs, counting or writing fail, and 0 once
// the statistics file is written. Messages go to errors; output gets nothing but the path of the
// finished file.
int run_climate(const ClimateOptions& options, std::ostream& output, std::ostream& errors) {
  const auto started = std::chrono::steady_clock::now();
  if (options.input_kind != "rbn-archive") {
    fmt::print(errors, "error: --input rbn-archive is required: the statistics are made of the RBN's daily archive\n");
    return 2;
  }
  // Required options are checked here and not by the option parser, since merge and show run under
  // the same command and do without them.
  if (options.out.empty()) {
    fmt::print(errors, "error: --out is required\n");
    return 2;
  }
  if (options.files.empty()) {
    fmt::print(errors, "error: name the archive day files\n");
    return 2;
  }
  if (options.station_id.empty() && !options.locator) {
    fmt::print(errors, "error: --station or --locator is required\n");
    return 2;
  }
  // The upper limit, 1440, means a single refresh a day, at 00:00.
  if (options.step_minutes < 1 || options.step_minutes > 24LL * 60) {
    fmt::print(errors, "error: --step is a number of minutes from 1 to 1440\n");
    return 2;
  }
  if (options.jobs < 1 || options.jobs > MAX_JOBS) {
    fmt::print(errors, "error: --jobs is a number from 1 to {}\n", MAX_JOBS);
    return 2;
  }
  const auto from = parse_day_option(options.from);
  const auto to = parse_day_option(options.to);
  // An option that was given but did not parse is an error, while one that was not given leaves
  // that end of the period open.
  if ((options.from && !from) || (options.to && !to)) {
    fmt::print(errors, "error: --{} is not a day in the form YYYY-MM-DD: {}\n", options.from && !from ? "from" : "to",
               options.from && !from ? *options.from : *options.to);
    return 2;
  }
  if (from && to && *to < *from) {
    fmt::print(errors, "error: --to lies before --from\n");
    return 2;
  }
  auto run = std::make_shared<ClimateRun>();
  try {
    run->modes = parse_replay_modes(options.modes.value_or(std::string(DEFAULT_REPLAY_MODES)));
  } catch (const std::invalid_argument& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 2;
  }
  if (run->modes) {
    // Sorted so that the same modes named in another order are stored alike in the statistics.
    std::sort(run->modes->begin(), run->modes->end());
  }
  const std::optional<StationLocation> station =
      chosen_station(StationChoice{options.station_id, options.locator, options.home_entity, options.callsign},
                     options.cty, "error: ", errors);
  if (!station) {
    return 2;
  }
  run->station = *station;
  run->step = std::chrono::minutes{options.step_minutes};

  std::vector<std::string> unmatched;
  const auto paths = expand_input_paths(options.files, unmatched);
  // Names all patterns without a match before giving up, so the user can correct them in one go.
  for (const auto& pattern : unmatched) {
    fmt::print(errors, "error: no file matches {}\n", pattern);
  }
  if (!unmatched.empty()) {
    return 1;
  }
  for (const auto& path : paths) {
    const auto day = archive_file_day(path);
    if (!day) {
      fmt::print(errors,
                 "error: {}: the day of the file is unknown (not named YYYYMMDD as the RBN names its days, and no "
                 "archive row to date it)\n",
                 platform::utf8_text(path));
      return 1;
    }
    run->files.push_back({*day, path});
  }
  // make_blocks finds the previous day at index - 1 and relies on this order.
  std::stable_sort(run->files.begin(), run->files.end(),
                   [](const DayFile& a, const DayFile& b) { return a.day < b.day; });
  // After the sort, two files of one day stand side by side, so comparing neighbours is enough.
  // Letting both through would count that day twice.
  for (std::size_t index = 1; index < run->files.size(); ++index) {
    if (run->files[index].day == run->files[index - 1].day) {
      fmt::print(errors, "error: {} and {} both hold {}\n", platform::utf8_text(run->files[index - 1].file),
                 platform::utf8_text(run->files[index].file), day_text(run->files[index].day));
      return 1;
    }
  }
  std::vector<std::size_t> counted;
  // Only indexes are picked out. Files outside the period stay in run->files, where make_blocks
  // may still use one as a warm-up.
  for (std::size_t index = 0; index < run->files.size(); ++index) {
    const sys_days day = run->files[index].day;
    if ((!from || day >= *from) && (!to || day <= *to)) {
      counted.push_back(index);
    }
  }
  if (counted.empty()) {
    fmt::print(errors, "error: no input file holds a day from {} to {}\n", options.from.value_or("the first"),
               options.to.value_or("the last"));
    return 1;
  }
  run->database = load_country_file(options.cty, errors);
  // The node list is not tried when the country file failed, so the user sees one cause at a time.
  run->nodes = run->database ? load_node_list(options.nodes, errors) : nullptr;
  if (!run->database || !run->nodes) {
    return 1;
  }
  // More jobs than days would have nothing to do: 8 jobs for 3 days become 3.
  const auto jobs = static_cast<std::size_t>(std::min<std::size_t>(options.jobs, counted.size()));
  run->blocks = make_blocks(run->files, counted, jobs);
  // Must come before the threads start, because resizing later would move the slots the jobs write
  // to.
  run->results.resize(jobs);

  // The jobs own the run with the command, so a job that overran its join could never outlive it.
  std::vector<BackgroundThread> threads;
  for (std::size_t job = 0; job < jobs; ++job) {
    threads.emplace_back(fmt::format("climate-{}", job + 1),
                         [run, job](const StopSignal& stop) { run_job(*run, job, stop); });
  }
  auto last_progress = std::chrono::steady_clock::now();
  for (auto& thread : threads) {
    // The one-second limit lets this thread look at the clock while it waits, so progress can be
    // printed at most once per PROGRESS_EVERY even if a single job runs for long.
    while (!thread.join_for(std::chrono::seconds{1})) {
      if (std::chrono::steady_clock::now() - last_progress >= PROGRESS_EVERY) {
        last_progress = std::chrono::steady_clock::now();
        fmt::print(errors, "climate: {} of {} days counted\n", run->days_done.load(), counted.size());
        errors.flush();
      }
    }
  }
  // All threads have been joined here, so the error text and the results can be read without a
  // lock.
  if (run->failed.load()) {
    fmt::print(errors, "error: {}\n", run->error);
    return 1;
  }

  climate::ClimateStatistics statistics;
  // A station given by locator is named by that locator, trimmed and in capitals, so " jo62 " and
  // "JO62" give the same name.
  statistics.station = options.locator ? to_upper_ascii(trim(*options.locator)) : run->station.id;
  statistics.step_seconds = options.step_minutes * 60;
  statistics.modes = run->modes;
  JobResult total;
  // Plain sums over all cells, so it makes no difference which job counted which day.
  for (const JobResult& result : run->results) {
    for (std::size_t cell = 0; cell < climate::CLIMATE_CELLS; ++cell) {
      climate::ClimateCell& sum = statistics.cells[cell];
      const climate::ClimateCell& part = result.counts.cells[cell];
      sum.steps += part.steps;
      sum.scored += part.scored;
      sum.open += part.open;
      for (std::size_t score = 0; score < climate::CLIMATE_SCORE_BINS; ++score) {
        sum.scores[score] += part.scores[score];
      }
    }
    for (const auto day : result.counted) {
      climate::add_climate_day(statistics.days, day);
    }
    statistics.cold_days += result.cold.size();
    total.cold.insert(total.cold.end(), result.cold.begin(), result.cold.end());
    total.rows += result.rows;
    total.warm_up_rows += result.warm_up_rows;
    total.outside_bands += result.outside_bands;
    total.bad_rows += result.bad_rows;
    total.late_spots += result.late_spots;
    for (const auto& [mode, count] : result.other_modes) {
      total.other_modes[mode] += count;
    }
    total.first_bad_rows.insert(total.first_bad_rows.end(), result.first_bad_rows.begin(), result.first_bad_rows.end());
    total.warnings.insert(total.warnings.end(), result.warnings.begin(), result.warnings.end());
  }
  std::sort(total.cold.begin(), total.cold.end());
  // Sorted before the cut below, so that the places shown are not in the order of the jobs. Each
  // job may bring a full list, hence the second cap.
  std::sort(total.first_bad_rows.begin(), total.first_bad_rows.end());
  if (total.first_bad_rows.size() > ReplayReadReport::REMEMBERED_BAD_ROWS) {
    total.first_bad_rows.resize(ReplayReadReport::REMEMBERED_BAD_ROWS);
  }
  std::sort(total.warnings.begin(), total.warnings.end());
  try {
    climate::write_climate_statistics(statistics, options.out);
  } catch (const std::exception& error) {
    fmt::print(errors, "error: {} could not be written: {}\n", platform::utf8_text(options.out), error.what());
    return 1;
  }
  print_report(statistics, total, std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
               static_cast<int>(jobs), errors);
  fmt::print(output, "{}\n", platform::utf8_text(options.out));
  return 0;
}

// The first file becomes the sum and each later one is added to it, all in memory; nothing is
// written unless all files could be read and added.
int run_climate_merge(const ClimateMergeOptions& options, std::ostream& output, std::ostream& errors) {
  std::optional<climate::ClimateStatistics> sum;
  try {
    for (const auto& file : options.files) {
      auto statistics = climate::read_climate_statistics(file);
      // Two levels of catch tell two failures apart: this one names the file that does not fit the
      // sum so far, the outer one passes on the reader's message for a file that could not be
      // read.
      try {
        sum = sum ? climate::merge_climate_statistics(*sum, statistics) : std::move(statistics);
      } catch (const climate::ClimateFileError& error) {
        fmt::print(errors, "error: {} cannot be added: {}\n", platform::utf8_text(file), error.what());
        return 1;
      }
    }
  } catch (const climate::ClimateFileError& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 1;
  }
  try {
    // Needs at least one file, or sum would be empty; the command's required files option sees to
    // that.
    climate::write_climate_statistics(*sum, options.out);
  } catch (const std::exception& error) {
    fmt::print(errors, "error: {} could not be written: {}\n", platform::utf8_text(options.out), error.what());
    return 1;
  }
  fmt::print(output, "climate merge: {} files, {} days ({} cold), written to {}\n", options.files.size(),
             sum->day_count(), sum->cold_days, platform::utf8_text(options.out));
  return 0;
}

void add_climate_merge_command(CLI::App& climate, int& exit_code) {
  auto options = std::make_shared<ClimateMergeOptions>();
  auto* command = climate.add_subcommand(
      "merge", "Add statistics files of one station, step and modes over different days into one file");
  command->add_option("files", options->files, "statistics files to add")->required()->check(CLI::ExistingFile);
  command->add_option("--out", options->out, "the statistics file to write")->required();
  // The callback runs during parsing, after this function has returned, so it shares ownership of
  // the options. exit_code is held by reference and must live until parsing is done.
  command->callback([options, &exit_code] { exit_code = run_climate_merge(*options, std::cout, std::cerr); });
}

void add_climate_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<ClimateOptions>();
  auto* command = app.add_subcommand(
      "climate",
      "Opening statistics by month and UTC hour from days of the RBN archive (steps, open steps and the score "
      "histogram per band and region), and their exact merge");
  // Allows the command alone, which counts, or with one subcommand.
  command->require_subcommand(0, 1);
  command->add_option("--input", options->input_kind, "what the files hold: rbn-archive (the RBN's daily archive)")
      ->check(CLI::IsMember({"rbn-archive"}));
  CLI::Option* station = command->add_option("--station", options->station_id,
                                             "station preset id (" + preset_ids_text() + "), or --locator");
  add_locator_options(*command, station, options->locator, options->home_entity, &options->callsign);
  command->add_option("--modes", options->modes,
                      "the modes whose rows are read, all or a list such as CW,RTTY,FT8 (default: CW,RTTY, the modes "
                      "of the live feed)");
  command->add_option("--step", options->step_minutes, "minutes between two counted refreshes")->default_val(5);
  command->add_option("--from", options->from, "the first day counted (YYYY-MM-DD); the day before is still read");
  command->add_option("--to", options->to, "the last day counted (YYYY-MM-DD)");
  command->add_option("--jobs", options->jobs, "days counted side by side (the file is the same for any number)")
      ->default_val(1);
  command->add_option("--out", options->out, "the statistics file to write");
  command->add_option("--cty", options->cty, "country file (CTY.DAT); default: the cache, else the start-up copy");
  command->add_option("--nodes", options->nodes,
                      "RBN node list: cache file or raw node-list array; default: the cache, else the start-up copy");
  command->add_option("files", options->files,
                      "archive day files (.zip or .csv, one UTC day each, named YYYYMMDD as the RBN names them) or "
                      "patterns (*, ? in the file name)");
  add_climate_merge_command(*command, exit_code);
  add_climate_show_command(*command, exit_code);
  // The parent's callback runs for a subcommand too. Without this test, merge or show would be
  // followed by a count that fails on its missing options and overwrites their exit code.
  command->callback([command, options, &exit_code] {
    if (command->get_subcommands().empty()) {
      exit_code = run_climate(*options, std::cout, std::cerr);
    }
  });
}

}  // namespace velmaro::cli
