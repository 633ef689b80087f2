/*
 * Turns evaluations into formatted CSV rows and appends them to one file per UTC day. submit()
 * formats on the caller's thread, marks the interval as used and puts the rows into a small
 * bounded queue; the writer thread takes them out, appends them to the day's file and reports the
 * outcome through the status fields. Both sides share State, where one mutex guards the status
 * fields and another the queue; the two are never held together. Queued rows reach the disk only
 * once start() has created a writer, and stop() places its marker behind the waiting entries so
 * that these go first.
 */
#include "service/snapshot_logging.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <system_error>

#include <date/date.h>
#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/numeric.hpp"
#include "core/platform.hpp"

namespace velmaro {
namespace {

// Lets spreadsheet programs recognise the file as UTF-8. It is valid only at the very start of a
// file, so it is written together with the header and never before later snapshots.
constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view QUEUE_FULL_ERROR = "Schreibwarteschlange voll";

std::shared_ptr<spdlog::logger> logger() {
  return log::get("snapshot_logging");
}

// An unknown name yields CSV_FIELDS.size(), one past the last valid index. Both callers rely on
// that: RowBuilder::set lets the array's at() throw on it, SnapshotRow::at compares against it.
constexpr std::size_t column_index(std::string_view column) {
  for (std::size_t index = 0; index < CSV_FIELDS.size(); ++index) {
    if (CSV_FIELDS[index] == column) {
      return index;
    }
  }
  return CSV_FIELDS.size();
}

// Fills a row by column name (a misspelt name throws std::out_of_range).
class RowBuilder {
 public:
  void set(std::string_view column, std::string value) { row_.values.at(column_index(column)) = std::move(value); }
  // Moves the row out, so a builder serves for one row only.
  [[nodiscard]] SnapshotRow take() { return std::move(row_); }

 private:
  SnapshotRow row_;
};

std::string integer_text(long long value) {
  return std::to_string(value);
}
std::string four_decimals(double value) {
  return format_fixed(value, 4);
}
// An absent value becomes an empty field, which keeps "not measured" distinct from a real 0.00.
std::string two_decimals(const std::optional<double>& value) {
  return value ? format_fixed(*value, 2) : std::string();
}

// A field is quoted only when it holds the separator, a quote or a line break.
void append_csv_field(std::string& out, std::string_view value) {
  if (value.find_first_of(";\"\r\n") == std::string_view::npos) {
    out += value;
    return;
  }
  // Quotes inside the value are doubled: a;"b" becomes "a;""b""".
  out += '"';
  for (const char c : value) {
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  out += '"';
}

// A template because the header holds string views and the rows hold strings. The separator goes
// before each value except the first, so empty values still keep their column.
template <typename Values>
void append_csv_line(std::string& out, const Values& values) {
  bool first = true;
  for (const auto& value : values) {
    if (!first) {
      out += ';';
    }
    first = false;
    append_csv_field(out, value);
  }
  out += '\n';
}

// The platform's message for the failure, like the file-system errors: "Is a directory: /path".
[[noreturn]] void throw_stream_failure(const std::filesystem::path& path, int error) {
  const std::string reason = error != 0 ? std::generic_category().message(error) : std::string("Input/output error");
  throw std::runtime_error(reason + ": " + platform::utf8_text(path));
}

// Appends the whole text with one write, so that a failure rarely leaves part of it behind.
void append_to_file(const std::filesystem::path& path, const std::string& text) {
  // A write that fails part-way (a full disk) would leave half a row, which the next snapshot's
  // first row would then continue: the file is cut back to where this snapshot began.
  std::error_code size_error;
  const auto type = std::filesystem::status(path, size_error).type();
  // Only a regular file has a size to return to; devices and pipes are left alone after a failure.
  const bool regular = type == std::filesystem::file_type::regular;
  const std::uintmax_t size_before = regular ? std::filesystem::file_size(path, size_error) : 0;
  const bool can_cut_back = (regular || type == std::filesystem::file_type::not_found) && !size_error;
  const auto fail = [&](int error) {
    if (can_cut_back && std::filesystem::is_regular_file(path, size_error)) {
      std::filesystem::resize_file(path, size_before, size_error);  // best effort; the failure is reported anyway
    }
    throw_stream_failure(path, error);
  };
  // Stream operations need not set errno, so it is cleared before each step; otherwise a leftover
  // value from an earlier call could be reported as the reason. If it stays 0, the message falls
  // back to the general input/output text.
  errno = 0;
  // Binary mode keeps the single LF line ends on Windows, where text mode would write CR LF.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) {
    throw_stream_failure(path, errno);
  }
  errno = 0;
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Pushes the buffered bytes to the system now, so that a full disk shows up here and not
  // unnoticed in a destructor.
  out.flush();
  if (!out) {
    const int error = errno;
    out.close();  // before the cut: nothing buffered may follow it
    fail(error);
  }
  errno = 0;
  out.close();
  // Closing can fail as well, and only an explicit close() makes that visible through the stream
  // state.
  if (out.fail()) {
    fail(errno);
  }
}

// A file that is missing or empty gets the byte-order mark and the header. Anything else that
// exists (a device, a pipe) is appended to as it is; a directory fails when opened.
bool file_counts_as_new(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return true;
  }
  if (status.type() == std::filesystem::file_type::regular) {
    // This overload of file_size throws; the exception ends up in the catch block of State::write
    // like any other failure.
    return std::filesystem::file_size(path) == 0;
  }
  return false;
}

// Builds file-system errors from the bare system message and the first path, so that they read
// like the ones from throw_stream_failure; other exceptions keep their own text.
std::string error_text(const std::exception& error) {
  if (const auto* fs_error = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    const auto& path = fs_error->path1();
    return path.empty() ? fs_error->code().message() : fs_error->code().message() + ": " + platform::utf8_text(path);
  }
  return error.what();
}

// Holds finished text rows, so the writer needs no access to the evaluations, which the caller may
// change or free meanwhile.
struct QueueEntry {
  Instant timestamp;
  std::vector<SnapshotRow> rows;
};

}  // namespace

const std::string& SnapshotRow::at(std::string_view column) const {
  const std::size_t index = column_index(column);
  if (index == CSV_FIELDS.size()) {
    throw UnknownKeyError("Unbekannte CSV-Spalte: " + quoted(column));
  }
  return values.at(index);
}

// Works in two passes, because every row repeats the columns of the best evaluation, which is
// known only after all have been compared. `best` points into `evaluations` and is used only
// within this call.
std::vector<SnapshotRow> build_snapshot_rows(const Instant& timestamp,
                                             const std::vector<PropagationEvaluation>& evaluations,
                                             const SnapshotGlobals& globals) {
  // The best row: the highest ranking score among the directional evaluations, the first on ties,
  // whatever its score, so that a snapshot without any observation still names one.
  const PropagationEvaluation* best = nullptr;
  for (const auto& evaluation : evaluations) {
    if (directional(evaluation.band) && (best == nullptr || evaluation.ranking_score > best->ranking_score)) {
      best = &evaluation;
    }
  }
  const std::string timestamp_text = format_iso_utc(timestamp);
  std::vector<SnapshotRow> rows;
  for (const auto& item : evaluations) {
    if (!directional(item.band)) {
      continue;
    }
    const ScoreBreakdown& inbound = item.breakdown;
    const OutboundEvidence& outbound = item.outbound;
    const OutboundBreakdown& remote = outbound.breakdown;
    // The share of the heard calls that were calling CQ: 3 of 4 gives 0.7500. Without any call the
    // ratio is set to 0 to avoid dividing by zero.
    const double cq_ratio = remote.unique_dl_calls == 0 ? 0.0
                                                        : static_cast<double>(remote.unique_cq_dl_calls) /
                                                              static_cast<double>(remote.unique_dl_calls);
    RowBuilder row;
    // Values are placed by column name, so the order of these calls does not matter. A column that
    // is never set stays an empty field; a new one needs an entry in CSV_FIELDS and a set() here.
    row.set("timestamp_utc", timestamp_text);
    row.set("band", std::string(compact_label(item.band)));
    row.set("region_key", item.region.key);
    row.set("target_region", item.region.name);
    row.set("azimuth_deg", integer_text(item.azimuth_deg));
    row.set("inbound_score", integer_text(item.score));
    row.set("inbound_ranking_score", four_decimals(item.ranking_score));
    row.set("inbound_confidence", four_decimals(item.confidence));
    row.set("inbound_confidence_text", item.confidence_label);
    row.set("inbound_trend", std::string(text_value(item.trend)));
    row.set("active_local_skimmers", integer_text(inbound.active_skimmers));
    row.set("weighted_active_skimmer_basis", four_decimals(inbound.active_weight_basis));
    row.set("region_skimmers", integer_text(inbound.region_skimmers));
    row.set("weighted_region_coverage", four_decimals(inbound.coverage));
    row.set("unique_dx", integer_text(inbound.unique_dx));
    row.set("unique_cq_dx", integer_text(inbound.unique_cq_dx));
    row.set("independent_skimmer_dx_pairs", integer_text(inbound.independent_observations));
    row.set("inbound_median_snr_db", two_decimals(inbound.median_snr_db));
    row.set("inbound_snr_component", four_decimals(inbound.snr_points));
    row.set("outbound_score", integer_text(outbound.score));
    row.set("outbound_confidence", four_decimals(outbound.confidence));
    row.set("outbound_confidence_text", outbound.confidence_label);
    row.set("outbound_trend", std::string(text_value(outbound.trend)));
    row.set("active_remote_skimmers", integer_text(remote.active_remote_skimmers));
    row.set("remote_skimmers_hearing_dl", integer_text(remote.remote_skimmers_hearing_dl));
    row.set("remote_coverage", four_decimals(remote.coverage));
    row.set("unique_dl", integer_text(remote.unique_dl_calls));
    row.set("independent_remote_dl_pairs", integer_text(remote.independent_pairs));
    row.set("outbound_cq_ratio", four_decimals(cq_ratio));
    row.set("outbound_snr_component", four_decimals(remote.snr_points));
    row.set("evidence_status", item.reciprocity_status);
    row.set("data_source", globals.data_source);
    row.set("rbn_connection_status", globals.rbn_connection_status);
    row.set("rolling_buffer_spots", integer_text(globals.rolling_buffer_spots));
    row.set("new_spots_since_snapshot", integer_text(globals.new_spots_since_snapshot));
    row.set("cty_version", globals.cty_version);
    row.set("rbn_node_cache_age_hours", two_decimals(globals.rbn_node_cache_age_hours));
    row.set("program_version", globals.program_version);
    if (best != nullptr) {
      row.set("best_band", std::string(compact_label(best->band)));
      row.set("best_region", best->region.name);
      row.set("best_score", integer_text(best->score));
      row.set("best_confidence", best->confidence_label);
      row.set("best_azimuth_deg", integer_text(best->azimuth_deg));
    }
    rows.push_back(row.take());
  }
  return rows;
}

std::string snapshot_file_name(const Instant& timestamp) {
  // Rounds down to the start of the day, so the snapshot's own timestamp picks the file and not
  // the moment of writing: one queued just before midnight UTC still lands in the old day's file.
  // Month 3 and day 7 become "0307", which makes the names sort by date.
  const date::year_month_day day{date::floor<date::days>(timestamp.utc)};
  return fmt::format("propagation_snapshots_{:04d}{:02d}{:02d}.csv", static_cast<int>(day.year()),
                     static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
}

std::string snapshot_file_text(const std::vector<SnapshotRow>& rows, bool with_header) {
  std::string text;
  if (with_header) {
    text += BYTE_ORDER_MARK;
    append_csv_line(text, CSV_FIELDS);
  }
  for (const auto& row : rows) {
    append_csv_line(text, row.values);
  }
  return text;
}

// Everything the writer thread touches, shared so that a writer that outlives the logger (a stop
// that timed out on a hanging disk) stays safe.
struct SnapshotCsvLogger::State {
  std::filesystem::path directory;
  std::chrono::seconds interval{SNAPSHOT_LOG_INTERVAL_SECONDS};
  // Switched by the owner while the writer runs.
  std::atomic<bool> enabled{true};

  // Status fields.
  mutable std::mutex fields_mutex;
  // `last_due` moves when submit() accepts a due snapshot, `last_snapshot` only after a successful
  // write, so the two drift apart while the disk fails.
  std::optional<Instant> last_due;
  std::optional<Instant> last_snapshot;
  std::optional<std::string> last_error;

  // The hand-over to the writer: waiting entries (absent = stop marker) and how many queued
  // entries are not finished yet.
  std::mutex queue_mutex;
  // One condition variable serves three different waits: for an entry, for room and for idleness.
  // Every change therefore uses notify_all; notify_one could wake a waiter whose condition is
  // still false and leave the right one asleep.
  std::condition_variable queue_changed;
  std::deque<std::optional<QueueEntry>> queue;
  // Also counts the entry being written, which has already left the queue, so that flush() cannot
  // return while it is still on its way to the disk. Stop markers are not counted.
  std::size_t unfinished = 0;
  bool closed = false;

  void record_error(std::string text) {
    const std::lock_guard lock(fields_mutex);
    last_error = std::move(text);
  }

  bool try_put(QueueEntry entry) {
    {
      const std::lock_guard lock(queue_mutex);
      // The bound covers waiting entries only: with a capacity of 4, one entry being written and
      // four waiting, the next one is refused.
      if (queue.size() >= QUEUE_CAPACITY) {
        return false;
      }
      queue.emplace_back(std::move(entry));
      // Raised under the same lock as the insertion; otherwise the writer could finish the entry
      // first and take the unsigned count below zero.
      ++unfinished;
    }
    queue_changed.notify_all();
    return true;
  }

  // Queues the stop marker, waiting for room until the deadline; then closes the queue either way.
  bool put_stop_marker(std::chrono::steady_clock::time_point deadline) {
    bool queued = false;
    {
      std::unique_lock lock(queue_mutex);
      queued = queue_changed.wait_until(lock, deadline, [this] { return queue.size() < QUEUE_CAPACITY; });
      if (queued) {
        queue.emplace_back(std::nullopt);
      }
      // Set even when no room was found for the marker: take() then still ends the writer once the
      // queue has drained.
      closed = true;
    }
    queue_changed.notify_all();
    return queued;
  }

  // The next entry, waiting as long as needed; absent means stop.
  std::optional<QueueEntry> take() {
    std::optional<QueueEntry> entry;
    {
      std::unique_lock lock(queue_mutex);
      queue_changed.wait(lock, [this] { return !queue.empty() || closed; });
      // Empty after the wait can only mean closed. Entries left in a closed queue are still handed
      // out first.
      if (queue.empty()) {
        return std::nullopt;
      }
      entry = std::move(queue.front());
      queue.pop_front();
    }
    // Taking an entry makes room, which put_stop_marker() may be waiting for.
    queue_changed.notify_all();
    return entry;
  }

  // Must follow each entry taken from the queue, whether its write succeeded or not; a missed call
  // would make flush() time out from then on.
  void finished_one() {
    {
      const std::lock_guard lock(queue_mutex);
      --unfinished;
    }
    queue_changed.notify_all();
  }

  // A timeout of zero just tests the present state.
  bool wait_until_idle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue_mutex);
    return queue_changed.wait_for(lock, timeout, [this] { return unfinished == 0; });
  }

  // Used by the writer thread and directly by write_snapshot(). Checking `enabled` here, at write
  // time, is what drops snapshots still queued when logging is switched off.
  bool write(const Instant& timestamp, const std::vector<SnapshotRow>& rows) {
    if (!enabled) {
      return false;
    }
    const Instant utc = timestamp.in_utc();
    try {
      // Repeated for each snapshot, so a directory removed while the program runs is created
      // again.
      std::filesystem::create_directories(directory);
      const auto path = directory / snapshot_file_name(utc);
      // The whole snapshot is prepared before the file is touched.
      const std::string text = snapshot_file_text(rows, file_counts_as_new(path));
      append_to_file(path, text);
    } catch (const std::exception& error) {
      const std::string message = error_text(error);
      record_error(message);
      logger()->error("CSV-Snapshot konnte nicht geschrieben werden: {}", message);
      return false;
    }
    const std::lock_guard lock(fields_mutex);
    last_snapshot = utc;
    // A success clears any earlier error, including the one for a full queue, so status() returns
    // to normal by itself.
    last_error.reset();
    return true;
  }
};

SnapshotCsvLogger::SnapshotCsvLogger(std::filesystem::path directory, int interval_seconds, bool enabled,
                                     bool start_worker)
    : state_(std::make_shared<State>()) {
  state_->directory = std::move(directory);
  state_->interval = std::chrono::seconds{interval_seconds};
  state_->enabled = enabled;
  if (enabled && start_worker) {
    start();
  }
}

SnapshotCsvLogger::~SnapshotCsvLogger() {
  stop();
}

bool SnapshotCsvLogger::enabled() const {
  return state_->enabled;
}

void SnapshotCsvLogger::set_enabled(bool enabled) {
  // Has to come before start(), which does nothing while the flag is off. Switching off leaves the
  // writer running; it takes the remaining entries and discards them.
  state_->enabled = enabled;
  if (enabled) {
    {
      // The first snapshot after switching on is due at once.
      const std::lock_guard lock(state_->fields_mutex);
      state_->last_due.reset();
    }
    start();
  }
}

const std::filesystem::path& SnapshotCsvLogger::directory() const {
  return state_->directory;
}

bool SnapshotCsvLogger::is_due(const Instant& timestamp) const {
  if (!state_->enabled) {
    return false;
  }
  const std::lock_guard lock(state_->fields_mutex);
  // With an interval of 60 seconds, a snapshot 59 seconds after the last is refused and one at
  // exactly 60 is due. A timestamp before `last_due` gives a negative difference and is not due
  // either.
  return !state_->last_due || timestamp - *state_->last_due >= state_->interval;
}

bool SnapshotCsvLogger::submit(const Instant& timestamp, const std::vector<PropagationEvaluation>& evaluations,
                               const SnapshotGlobals& globals) {
  // Checked before the rows are built, so calls between two snapshots cost little. The check and
  // the later update of `last_due` lock separately, so submit() expects a single calling thread.
  if (!is_due(timestamp)) {
    return false;
  }
  auto rows = build_snapshot_rows(timestamp, evaluations, globals);
  {
    const std::lock_guard lock(state_->fields_mutex);
    state_->last_due = timestamp;
  }
  if (state_->try_put(QueueEntry{timestamp, std::move(rows)})) {
    return true;
  }
  state_->record_error(std::string(QUEUE_FULL_ERROR));
  logger()->warn("Snapshot verworfen: {}", QUEUE_FULL_ERROR);
  return false;
}

// Writes on the calling thread, past the queue and the interval: `last_due` stays as it is, while
// the status fields change as for a queued snapshot.
bool SnapshotCsvLogger::write_snapshot(const Instant& timestamp, const std::vector<SnapshotRow>& rows) {
  return state_->write(timestamp, rows);
}

std::string SnapshotCsvLogger::status() const {
  if (!state_->enabled) {
    return "aus";
  }
  const std::lock_guard lock(state_->fields_mutex);
  // An error takes precedence over the time of the last good snapshot.
  if (state_->last_error && !state_->last_error->empty()) {
    return "Fehler: " + *state_->last_error;
  }
  if (state_->last_snapshot) {
    // The time since midnight UTC; seconds are cut off, so 13:07:45 shows as 13:07.
    const auto since_midnight = state_->last_snapshot->utc - date::floor<date::days>(state_->last_snapshot->utc);
    const date::hh_mm_ss<Microseconds> time_of_day{since_midnight};
    return fmt::format("aktiv, letzter Snapshot {:02d}:{:02d} UTC", time_of_day.hours().count(),
                       time_of_day.minutes().count());
  }
  return "aktiv, wartet auf ersten Snapshot";
}

std::optional<Instant> SnapshotCsvLogger::last_snapshot() const {
  const std::lock_guard lock(state_->fields_mutex);
  return state_->last_snapshot;
}

std::optional<std::string> SnapshotCsvLogger::last_error() const {
  const std::lock_guard lock(state_->fields_mutex);
  return state_->last_error;
}

void SnapshotCsvLogger::start() {
  if (!state_->enabled || writer_.running()) {
    return;
  }
  {
    const std::lock_guard lock(state_->queue_mutex);
    // Reopens the queue after an earlier stop(); left closed, the new writer would end as soon as
    // it found the queue empty.
    state_->closed = false;
  }
  // Captures the shared state and not `this`, which may be gone before the thread ends. The stop
  // signal is ignored on purpose: reacting to it would abandon entries still waiting.
  writer_ = BackgroundThread("snapshot-csv-writer", [state = state_](const StopSignal& /*stop*/) {
    // The stop marker (or a closed, drained queue) ends the thread; a failed write does not.
    while (auto entry = state->take()) {
      state->write(entry->timestamp, entry->rows);
      state->finished_one();
    }
  });
}

bool SnapshotCsvLogger::flush(std::chrono::milliseconds timeout) {
  // Without a writer nothing drains the queue: only an empty one counts as flushed.
  return state_->wait_until_idle(writer_.running() ? timeout : std::chrono::milliseconds{0});
}

void SnapshotCsvLogger::stop() {
  if (!writer_.running()) {
    return;
  }
  // One deadline covers both waits: if the marker needs 2 of the 5 seconds to find room, 3 remain
  // for the join.
  const auto deadline = std::chrono::steady_clock::now() + STOP_TIMEOUT;
  state_->put_stop_marker(deadline);
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The time left can be negative once the deadline has passed, so it is raised to zero.
  if (!writer_.stop_and_join(std::max(remaining, std::chrono::milliseconds{0}))) {
    logger()->warn("CSV-Schreib-Thread endete nicht rechtzeitig");
  }
  // Back to the state of a logger built without a worker, so that a later start() can create a new
  // writer.
  writer_ = BackgroundThread();
}

}  // namespace velmaro
