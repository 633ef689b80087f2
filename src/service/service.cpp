/*
 * Turns the spots of a provider into propagation evaluations for one station, keeping a data state
 * and feeding a snapshot logger along the way. The central path is refresh: it starts the provider
 * if needed, obtains the spots for the reference time, derives the data state, evaluates, and then
 * offers the result to the logger. The last usable timestamp and the last received count carry
 * over between refreshes, so each result depends on the ones before it.
 */
#include "service/service.hpp"

#include <algorithm>
#include <chrono>
#include <ranges>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "evaluation/evaluation.hpp"
#include "feed/providers.hpp"
#include "feed/simulation.hpp"
#include "geo/weighting.hpp"

namespace velmaro {
namespace {

constexpr auto SCORE_WINDOW = std::chrono::minutes{SCORE_WINDOW_MINUTES};
constexpr auto SCORE_DEBUG_INTERVAL = std::chrono::seconds{SCORE_DEBUG_INTERVAL_SECONDS};

// A linear search by key; a spot whose region is not in dx_regions() can't become usable.
bool is_reference_region(std::string_view key) {
  const auto& regions = dx_regions();
  return std::any_of(regions.begin(), regions.end(), [key](const DxRegion& region) { return region.key == key; });
}

}  // namespace

// The mode is matched without regard to case or surrounding blanks, so " RBN_Live " selects the
// live provider. The station reaches only that one. An unknown mode throws, quoting the text as it
// was given.
std::shared_ptr<SpotProvider> make_configured_provider(std::string_view mode, const StationLocation& station,
                                                       std::string_view login_callsign) {
  const std::string normalized = to_lower_ascii(trim(mode));
  if (normalized == "simulation") {
    return std::make_shared<SimulationProvider>(std::string(trim(login_callsign)));
  }
  if (normalized == "rbn_live") {
    RbnLiveProviderOptions options;
    options.login_callsign = std::string(login_callsign);
    options.station = station;
    return std::make_shared<RbnLiveProvider>(std::move(options));
  }
  throw InvalidValueError("Unbekannter DATA_SOURCE_MODE: " + quoted(mode));
}

// A spot stamped exactly now still passes, a later one doesn't. The cheap tests run first, and the
// region and skimmer are checked for presence before they are dereferenced.
bool is_usable_spot(const RbnSpot& spot, const Instant& now, const GeoPoint& station) {
  if (spot.timestamp > now || !spot.region_key() || !is_reference_region(*spot.region_key())) {
    return false;
  }
  // The stored weight plays no part: it may have been computed for another station.
  return spot.skimmer != nullptr && skimmer_weight(*spot.skimmer, spot.band, station) > 0.0;
}

// A missing provider, logger or station is replaced by the configured default. Members are
// initialised in the order the class declares them, so station_ must be declared ahead of
// provider_ and snapshot_logger_, whose initialisers read it.
PropagationService::PropagationService(std::shared_ptr<SpotProvider> provider,
                                       std::shared_ptr<SnapshotCsvLogger> snapshot_logger,
                                       std::optional<StationLocation> station, std::string_view login_callsign,
                                       ServiceOptions options)
    : station_(station.value_or(default_station_location())),
      provider_(provider ? std::move(provider) : make_configured_provider(DATA_SOURCE_MODE, station_, login_callsign)),
      snapshot_logger_(snapshot_logger ? std::move(snapshot_logger)
                                       : std::make_shared<SnapshotCsvLogger>(station_log_directory(station_.id),
                                                                             SNAPSHOT_LOG_INTERVAL_SECONDS,
                                                                             ENABLE_SNAPSHOT_LOGGING)),
      options_(options) {}

PropagationService::~PropagationService() {
  try {
    stop();
  } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor must not throw
  }
}

// Can be called repeatedly. The flag is set only after the provider's start returns, so a start
// that throws is tried again at the next call. After stop, the next call starts the provider anew.
void PropagationService::start() {
  if (!started_) {
    provider_->start();
    started_ = true;
  }
}

void PropagationService::stop() {
  if (started_) {
    provider_->stop();
    started_ = false;
  }
  // Runs even if the provider was never started, and again from the destructor after an explicit
  // stop, so the logger has to accept repeated stops.
  snapshot_logger_->stop();
}

std::string PropagationService::source_name() const {
  return provider_->name();
}

std::string PropagationService::source_status() const {
  return provider_->status();
}

bool PropagationService::is_live() const {
  return provider_->is_live();
}

std::string PropagationService::logging_status() const {
  return snapshot_logger_->status();
}

// Starts the provider on demand, unlike heard_spots, which asks it as it stands.
SpotList PropagationService::spots(const std::optional<Instant>& now) {
  start();
  return provider_->get_spots(now ? *now : now_local());
}

HeardSpotList PropagationService::heard_spots(const std::optional<Instant>& now) {
  return provider_->heard_spots(now ? *now : now_local());
}

void PropagationService::set_own_callsigns(const std::vector<std::string>& further_callsigns) {
  provider_->set_own_callsigns(further_callsigns);
}

std::vector<PropagationEvaluation> PropagationService::refresh(const std::optional<Instant>& now) {
  const Instant reference = now ? *now : now_local();
  // A provider that can lend its spots saves copying the whole window at every refresh.
  start();
  // Declared outside the branch because the span may point into it until the snapshot has been
  // submitted. A lent span belongs to the provider, so nothing below may ask it for spots again
  // while the span is in use.
  SpotList copied;
  std::span<const SpotPtr> current_collection;
  if (const auto lent = provider_->spots_in_place(reference)) {
    current_collection = *lent;
  } else {
    copied = provider_->get_spots(reference);
    current_collection = copied;
  }
  const Instant window_start = reference - SCORE_WINDOW;
  const GeoPoint station_point = station_.point();

  long long current_spots = 0;
  for (const auto& spot : current_collection) {
    // Both ends count. This counts spots in the score window whether usable or not, which is what
    // later separates insufficient data from none.
    if (window_start <= spot->timestamp && spot->timestamp <= reference) {
      ++current_spots;
    }
  }
  // Only the latest usable timestamp matters (a usable spot in the window exists exactly when it
  // lies in the window), so the weight is computed only for spots that could raise it. Newest
  // spots tend to sit at the end, hence the backward walk.
  std::optional<Instant> latest_usable;
  for (const auto& entry : std::views::reverse(current_collection)) {
    const RbnSpot& spot = *entry;
    if ((!latest_usable || spot.timestamp > *latest_usable) && is_usable_spot(spot, reference, station_point)) {
      latest_usable = spot.timestamp;
    }
  }
  const bool usable_now = latest_usable && *latest_usable >= window_start;
  // Starts from the previous refresh's value and only ever rises, so a refresh without usable
  // spots keeps the older time instead of losing it.
  std::optional<Instant> last_usable = data_state_.last_usable;
  if (latest_usable && (!last_usable || *latest_usable > *last_usable)) {
    last_usable = latest_usable;
  }

  // A provider that reports no connection state is treated as connected. Any other state replaces
  // the ones derived from spots, even when usable spots are at hand.
  const std::string connection = provider_->connection_state().value_or("connected");
  std::string state;
  if (connection != "connected") {
    state = connection;
  } else if (usable_now) {
    state = DATA_STATE_CURRENT;
  } else if (last_usable) {
    // Tested before the spot count, so an earlier usable spot gives stale even with nothing in the
    // window. With 5 spots in the window and none usable so far, the state is insufficient; with 0
    // it is collecting.
    state = DATA_STATE_STALE;
  } else if (current_spots > 0) {
    state = DATA_STATE_INSUFFICIENT;
  } else {
    state = DATA_STATE_COLLECTING;
  }
  data_state_ = DataState{std::move(state), last_usable, current_spots, provider_->feed_start()};

  // Gets the whole collection, not just the spots counted for the score window above.
  auto evaluations = evaluate_in_place(current_collection, dx_regions(), reference, station_);
  if (options_.score_debug_log) {
    log_score_diagnostics(reference, evaluations);
  }
  submit_snapshot(reference, current_collection, evaluations);
  return evaluations;
}

// Paced by the reference times passed in, not by the clock. The entries are taken from the front
// as evaluate_in_place ordered them; one with a score of zero uses up a place but isn't logged.
// The time is noted even if nothing was written.
void PropagationService::log_score_diagnostics(const Instant& now,
                                               const std::vector<PropagationEvaluation>& evaluations) {
  if (last_score_diagnostics_ && now - *last_score_diagnostics_ < SCORE_DEBUG_INTERVAL) {
    return;
  }
  const auto logger = log::get("service");
  const auto top = std::min<std::size_t>(evaluations.size(), SCORE_DEBUG_TOP_N);
  for (std::size_t index = 0; index < top; ++index) {
    if (evaluations[index].score > 0) {
      logger->info("SCORE DIAGNOSE\n{}", format_score_diagnostic(evaluations[index]));
    }
  }
  last_score_diagnostics_ = now;
}

void PropagationService::submit_snapshot(const Instant& now, std::span<const SpotPtr> spots,
                                         const std::vector<PropagationEvaluation>& evaluations) {
  // Leaving here before the received count is touched makes the next snapshot's new spots cover
  // the whole time since the previous one, not just the last refresh.
  if (!snapshot_logger_->is_due(now)) {
    return;
  }
  const long long received = provider_->received_count().value_or(static_cast<long long>(spots.size()));
  // From 1000 to 1200 received gives 200 new spots. A count that fell, say to 50, gives 0 rather
  // than a negative number, and 50 becomes the next baseline.
  const long long new_spots = std::max(0LL, received - last_received_count_);
  last_received_count_ = received;

  SnapshotGlobals globals;
  globals.data_source = provider_->name();
  globals.rbn_connection_status = provider_->status();
  globals.rolling_buffer_spots = static_cast<long long>(spots.size());
  globals.new_spots_since_snapshot = new_spots;
  globals.cty_version = provider_->country_file_version().value_or("");
  if (const auto fetched_at = provider_->node_list_fetched_at()) {
    // An age of 5400 seconds becomes 1.5 hours. A list fetched after the reference time, as can
    // happen when older recordings are replayed, counts as 0; without a fetch time the field keeps
    // its default.
    globals.rbn_node_cache_age_hours = std::max(0.0, seconds_between(*fetched_at, now) / 3600.0);
  }
  globals.program_version = std::string(PROGRAM_VERSION);
  snapshot_logger_->submit(now, evaluations, globals);
}

}  // namespace velmaro
