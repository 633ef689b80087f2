#pragma once
// The daily CSV record of aggregated results: at most one snapshot a minute, one row per
// directional band and region. Rows are built on the caller's thread; a writer thread of its own
// appends them to the file, so the caller never waits for the disk.

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_thread.hpp"
#include "core/config.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "core/paths.hpp"

namespace velmaro {

// The values that are the same on every row of one snapshot.
struct SnapshotGlobals {
  std::string data_source;
  std::string rbn_connection_status;
  long long rolling_buffer_spots = 0;
  long long new_spots_since_snapshot = 0;
  std::string cty_version;
  std::optional<double> rbn_node_cache_age_hours;
  std::string program_version{PROGRAM_VERSION};

  friend bool operator==(const SnapshotGlobals&, const SnapshotGlobals&) = default;
};

// The columns of the snapshot file, in file order.
inline constexpr std::array<std::string_view, 43> CSV_FIELDS{
    "timestamp_utc",
    "band",
    "region_key",
    "target_region",
    "azimuth_deg",
    "inbound_score",
    "inbound_ranking_score",
    "inbound_confidence",
    "inbound_confidence_text",
    "inbound_trend",
    "active_local_skimmers",
    "weighted_active_skimmer_basis",
    "region_skimmers",
    "weighted_region_coverage",
    "unique_dx",
    "unique_cq_dx",
    "independent_skimmer_dx_pairs",
    "inbound_median_snr_db",
    "inbound_snr_component",
    "outbound_score",
    "outbound_confidence",
    "outbound_confidence_text",
    "outbound_trend",
    "active_remote_skimmers",
    "remote_skimmers_hearing_dl",
    "remote_coverage",
    "unique_dl",
    "independent_remote_dl_pairs",
    "outbound_cq_ratio",
    "outbound_snr_component",
    "evidence_status",
    "data_source",
    "rbn_connection_status",
    "rolling_buffer_spots",
    "new_spots_since_snapshot",
    "cty_version",
    "rbn_node_cache_age_hours",
    "program_version",
    "best_band",
    "best_region",
    "best_score",
    "best_confidence",
    "best_azimuth_deg",
};

// One CSV row: the formatted value of every column, in CSV_FIELDS order.
struct SnapshotRow {
  std::array<std::string, CSV_FIELDS.size()> values;

  // The value of a column by name; UnknownKeyError for a name that is not a column.
  [[nodiscard]] const std::string& at(std::string_view column) const;
  friend bool operator==(const SnapshotRow&, const SnapshotRow&) = default;
};

// The rows of one snapshot: one per directional evaluation, in the order given. Pure.
[[nodiscard]] std::vector<SnapshotRow> build_snapshot_rows(const Instant& timestamp,
                                                           const std::vector<PropagationEvaluation>& evaluations,
                                                           const SnapshotGlobals& globals);

// "propagation_snapshots_YYYYMMDD.csv" for the UTC date of the timestamp.
[[nodiscard]] std::string snapshot_file_name(const Instant& timestamp);

// The bytes one snapshot appends: with `with_header`, the byte-order mark and the header line
// first; every line ends with a single LF.
[[nodiscard]] std::string snapshot_file_text(const std::vector<SnapshotRow>& rows, bool with_header);

class SnapshotCsvLogger {
 public:
  static constexpr std::size_t QUEUE_CAPACITY = 4;
  static constexpr std::chrono::seconds STOP_TIMEOUT{5};

  // Starts the writer thread at once when `enabled` and `start_worker` are both true.
  explicit SnapshotCsvLogger(std::filesystem::path directory = snapshot_log_directory(),
                             int interval_seconds = SNAPSHOT_LOG_INTERVAL_SECONDS, bool enabled = true,
                             bool start_worker = true);
  ~SnapshotCsvLogger();
  SnapshotCsvLogger(const SnapshotCsvLogger&) = delete;
  SnapshotCsvLogger& operator=(const SnapshotCsvLogger&) = delete;
  SnapshotCsvLogger(SnapshotCsvLogger&&) = delete;
  SnapshotCsvLogger& operator=(SnapshotCsvLogger&&) = delete;

  [[nodiscard]] bool enabled() const;
  // Switches logging on (starting the writer when it is not running) or off (snapshots still
  // queued are dropped); the status follows at once. Called by the owner's thread.
  void set_enabled(bool enabled);
  [[nodiscard]] const std::filesystem::path& directory() const;

  // True when enabled and no snapshot was accepted yet or at least the interval has passed since.
  [[nodiscard]] bool is_due(const Instant& timestamp) const;
  // Builds the rows and queues them without waiting; true when queued. A due snapshot starts a
  // new interval even when the full queue has to discard it.
  bool submit(const Instant& timestamp, const std::vector<PropagationEvaluation>& evaluations,
              const SnapshotGlobals& globals);
  // Appends one snapshot to its daily file; true on success. Never throws.
  bool write_snapshot(const Instant& timestamp, const std::vector<SnapshotRow>& rows);

  // "aus", "Fehler: ...", "aktiv, letzter Snapshot HH:MM UTC" or "aktiv, wartet auf ersten Snapshot".
  [[nodiscard]] std::string status() const;
  [[nodiscard]] std::optional<Instant> last_snapshot() const;
  [[nodiscard]] std::optional<std::string> last_error() const;

  // Starts the writer thread when enabled and not running yet (a logger built without one).
  void start();
  // Waits up to `timeout` until every snapshot queued so far is written (or failed); true when
  // nothing is left. Never needed by the desktop refresh; replays use it so that the queue bound
  // never discards one of their snapshots.
  bool flush(std::chrono::milliseconds timeout);
  // Ends the writer thread after the snapshots queued before; waits at most STOP_TIMEOUT in all.
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  BackgroundThread writer_;
};

}  // namespace velmaro
