#pragma once
// The facade between the window (or a command) and everything below it: owns the spot provider
// and the snapshot logger, derives how fresh the data are, evaluates all bands and regions and
// hands due snapshots to the CSV logger. Runs entirely on the calling thread.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/spot_provider.hpp"
#include "service/snapshot_logging.hpp"

namespace velmaro {

// How fresh and usable the shown data are. `state` is one of the names below.
struct DataState {
  std::string state;
  std::optional<Instant> last_usable;
  long long current_spots = 0;
  // The provider's feed start (SpotProvider::feed_start): windows reaching back before it are
  // incomplete. Absent when the provider's spots are complete whenever asked.
  std::optional<Instant> feed_start = std::nullopt;

  friend bool operator==(const DataState&, const DataState&) = default;
};

inline constexpr std::string_view DATA_STATE_CONNECTING = "connecting";
inline constexpr std::string_view DATA_STATE_DISCONNECTED = "disconnected";
inline constexpr std::string_view DATA_STATE_COLLECTING = "collecting";
inline constexpr std::string_view DATA_STATE_INSUFFICIENT = "insufficient";
inline constexpr std::string_view DATA_STATE_STALE = "stale";
inline constexpr std::string_view DATA_STATE_CURRENT = "current";

// The provider a data source mode names: the mode trimmed and lower-cased, "simulation" or
// "rbn_live" (which validates the login callsign and fails with its own message). Any other mode
// fails with InvalidValueError "Unbekannter DATA_SOURCE_MODE: '<mode as written>'".
[[nodiscard]] std::shared_ptr<SpotProvider> make_configured_provider(std::string_view mode,
                                                                     const StationLocation& station,
                                                                     std::string_view login_callsign);

// A spot counts as usable when it is not after `now`, its DX region is one of the reference
// centres and its skimmer, measured from the station, has weight above 0 on the spot's band.
[[nodiscard]] bool is_usable_spot(const RbnSpot& spot, const Instant& now, const GeoPoint& station);

struct ServiceOptions {
  // Log the score diagnostics of the top evaluations (at most once a minute).
  bool score_debug_log = SCORE_DEBUG_LOG;
};

class PropagationService {
 public:
  // Without a provider, the one DATA_SOURCE_MODE names; without a logger, one for the station's
  // log directory, enabled as ENABLE_SNAPSHOT_LOGGING says. Construction starts nothing.
  explicit PropagationService(std::shared_ptr<SpotProvider> provider = nullptr,
                              std::shared_ptr<SnapshotCsvLogger> snapshot_logger = nullptr,
                              std::optional<StationLocation> station = std::nullopt,
                              std::string_view login_callsign = {}, ServiceOptions options = {});
  ~PropagationService();
  PropagationService(const PropagationService&) = delete;
  PropagationService& operator=(const PropagationService&) = delete;
  PropagationService(PropagationService&&) = delete;
  PropagationService& operator=(PropagationService&&) = delete;

  // Starts the provider once.
  void start();
  // Stops the provider (when started) and the snapshot logger.
  void stop();

  [[nodiscard]] std::string source_name() const;
  [[nodiscard]] std::string source_status() const;
  // True when the provider is the live RBN provider.
  [[nodiscard]] bool is_live() const;
  [[nodiscard]] std::string logging_status() const;

  // Starts the service if needed and returns the provider's spots for `now`.
  [[nodiscard]] SpotList spots(const std::optional<Instant>& now = std::nullopt);
  // The provider's spots of the operator's own callsigns (every band), in arrival order; only a copy
  // is taken, so it never waits for the feed.
  [[nodiscard]] HeardSpotList heard_spots(const std::optional<Instant>& now = std::nullopt);
  // The operator's further own callsigns beside the login callsign, handed to the provider, which
  // looks for them from its next line on (no new connection).
  void set_own_callsigns(const std::vector<std::string>& further_callsigns);
  // The ranked evaluations of every band and reference centre; updates the data state and
  // submits a snapshot when one is due. `now` defaults to the current local instant.
  std::vector<PropagationEvaluation> refresh(const std::optional<Instant>& now = std::nullopt);
  // The data state of the last refresh.
  [[nodiscard]] const DataState& data_state() const { return data_state_; }

  [[nodiscard]] const StationLocation& station() const { return station_; }
  [[nodiscard]] const std::shared_ptr<SpotProvider>& provider() const { return provider_; }
  [[nodiscard]] const std::shared_ptr<SnapshotCsvLogger>& snapshot_logger() const { return snapshot_logger_; }

 private:
  void log_score_diagnostics(const Instant& now, const std::vector<PropagationEvaluation>& evaluations);
  void submit_snapshot(const Instant& now, std::span<const SpotPtr> spots,
                       const std::vector<PropagationEvaluation>& evaluations);

  StationLocation station_;
  std::shared_ptr<SpotProvider> provider_;
  std::shared_ptr<SnapshotCsvLogger> snapshot_logger_;
  ServiceOptions options_;
  bool started_ = false;
  std::optional<Instant> last_score_diagnostics_;
  long long last_received_count_ = 0;
  DataState data_state_{std::string(DATA_STATE_CONNECTING), std::nullopt, 0};
};

}  // namespace velmaro
