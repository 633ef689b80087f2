#pragma once
// The RBN node list: skimmer callsigns with their Maidenhead locators. Its parser, the one-file
// cache (rbn_nodes.json, per-user copy and start-up copy, daily download) and the skimmer resolver
// that refreshes it in the background.
//
// Who uses what:
// - The live feed constructs an `RbnNodeResolver` with the station's position (it loads the cache
//   file on the constructing thread), calls `start_refresh_if_needed()` when it starts, and passes
//   it to the spot parser, which calls `resolve(callsign, band)`.
// - The status text reads `resolver.snapshot()->usable_locator_count()`; the CSV snapshot reads the
//   fetch instant `resolver.snapshot()->fetched_at()` (absent when the list has no fetch time).
// - Snapshots are immutable and shared: a reader may keep one after a refresh swapped it.
// Log lines go to the logger "velmaro.skimmer_nodes".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/config.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "core/resolvers.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "reference/refreshing_snapshot.hpp"

namespace velmaro {

// Trimmed, upper-cased, one trailing "-#" removed. Other suffixes such as "-2" stay.
[[nodiscard]] std::string normalize_skimmer_callsign(std::string_view callsign);

// Normalised callsign to locator (absent when the node has none), sorted by character code.
using NodeLocators = std::map<std::string, std::optional<std::string>, std::less<>>;

struct NodeList {
  std::int64_t record_count = 0;  // elements of the array, skipped ones included
  NodeLocators nodes;
};

inline constexpr std::string_view NODE_LIST_NOT_A_LIST_MESSAGE = "RBN node response is not a JSON list";

// The web node list: a JSON array of objects with "call" and "grid". Throws InvalidValueError
// (NODE_LIST_NOT_A_LIST_MESSAGE) when the top level is no array, and the JSON reader's error for text
// that is no JSON (a byte-order mark is not accepted).
[[nodiscard]] NodeList parse_node_list(std::string_view payload);

// Transparent, byte-wise (character-code) ordering for maps keyed by Text.
struct TextLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a < b; }
};

struct RbnNodeEntry {
  std::optional<Text> locator;     // as listed
  std::optional<GeoPoint> center;  // centre of the locator's cell; absent when it is no valid locator
};

class NodeCacheSnapshot {
 public:
  using NodeMap = std::map<Text, RbnNodeEntry, TextLess>;

  // Works out each locator's cell centre once.
  NodeCacheSnapshot(std::optional<Instant> fetched_at, std::string source_url, std::int64_t record_count,
                    const NodeLocators& nodes);

  [[nodiscard]] const std::optional<Instant>& fetched_at() const noexcept { return fetched_at_; }
  [[nodiscard]] const std::string& source_url() const noexcept { return source_url_; }
  [[nodiscard]] std::int64_t record_count() const noexcept { return record_count_; }
  [[nodiscard]] const NodeMap& nodes() const noexcept { return nodes_; }
  // Nodes whose locator is present.
  [[nodiscard]] std::int64_t usable_locator_count() const noexcept { return usable_locator_count_; }
  // The entry of a normalised callsign, or null; no allocation.
  [[nodiscard]] const NodeMap::value_type* find(std::string_view normalized_callsign) const;
  // The node map in the plain form parse_node_list returns.
  [[nodiscard]] NodeLocators locators() const;
  // Unique to this snapshot (see new_data_generation).
  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_; }

 private:
  std::optional<Instant> fetched_at_;
  std::string source_url_;
  std::int64_t record_count_ = 0;
  NodeMap nodes_;
  std::int64_t usable_locator_count_ = 0;
  std::uint64_t generation_ = new_data_generation();
};

using NodeCacheSnapshotPtr = std::shared_ptr<const NodeCacheSnapshot>;

// The cache file's exact text: members schema_version, source_url, fetched_at, record_count,
// usable_locator_count, nodes (sorted), two-space indent, LF at the end.
[[nodiscard]] std::string node_cache_json(const NodeCacheSnapshot& snapshot);
// Reads a cache file. Throws with a message that says why it is unusable (not JSON, a byte-order
// mark, "fetched_at" missing or no date-time, "nodes must be an object", a bad record count).
// `configured_url` stands in when the file names no source.
[[nodiscard]] NodeCacheSnapshot read_node_cache_file(const std::filesystem::path& path,
                                                     const std::string& configured_url);

// Locator, cell centre, distance from `station` and, with a band, the skimmer's weight there.
// Absent when the skimmer is not listed or has no valid locator.
[[nodiscard]] std::optional<ResolvedSkimmer> resolve_skimmer(const NodeCacheSnapshot& snapshot,
                                                             std::string_view callsign, const GeoPoint& station,
                                                             std::optional<AmateurBand> band = std::nullopt);

// An injectable download: returns the list as bytes or throws.
using FetchNodes = std::function<std::string()>;

struct RbnNodeCacheSettings {
  std::optional<std::filesystem::path> path;  // absent: the per-user rbn_nodes.json
  std::optional<std::string> source_url;      // absent: RBN_NODE_LIST_URL
  int max_age_hours = RBN_NODE_CACHE_MAX_AGE_HOURS;
  // Absent: the start-up copy when no path was given, else none.
  std::optional<std::filesystem::path> bundled_path;
  std::chrono::milliseconds fetch_timeout{std::chrono::seconds(20)};
  std::chrono::milliseconds fetch_transfer_limit{std::chrono::minutes(3)};
};

inline constexpr std::string_view RBN_NODE_USER_AGENT = "Velmaro/0.3 (+RBN node cache)";

class RbnNodeCache {
 public:
  explicit RbnNodeCache(const RbnNodeCacheSettings& settings = {});

  [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& bundled_path() const noexcept { return bundled_path_; }
  [[nodiscard]] const std::string& source_url() const noexcept { return source_.url; }
  [[nodiscard]] std::chrono::hours max_age() const noexcept { return max_age_; }

  [[nodiscard]] NodeCacheSnapshotPtr empty_snapshot() const;
  // The per-user file, else the start-up copy, else the empty snapshot. Never fails.
  [[nodiscard]] NodeCacheSnapshotPtr load() const;
  // Writes the cache file through "rbn_nodes.json.tmp" and an atomic replace; throws on disk errors.
  void save(const NodeCacheSnapshot& snapshot) const;
  // Stale without a fetch time, or when more than max_age lies between it and `now`.
  [[nodiscard]] bool is_stale(const NodeCacheSnapshot& snapshot, const Instant& now) const;
  // One bounded GET of the source URL; throws HttpError. `cancelled` may abort it early.
  [[nodiscard]] std::string fetch(const std::function<bool()>& cancelled = {}) const;
  // Download (through `fetcher` when given), parse, save with `now` as the fetch time; on any
  // failure logs a WARNING and returns the fallback (`existing`, else load()). Never fails.
  [[nodiscard]] NodeCacheSnapshotPtr refresh(NodeCacheSnapshotPtr existing, const FetchNodes& fetcher,
                                             const Instant& now) const;

 private:
  [[nodiscard]] NodeCacheSnapshotPtr read_usable(const std::filesystem::path& path) const;

  std::filesystem::path path_;
  std::optional<std::filesystem::path> bundled_path_;
  reference_detail::DownloadSource source_;
  std::chrono::hours max_age_;
};

// Holds the current node snapshot and refreshes it on the daemon thread "rbn-node-cache-refresh"
// (snapshot(), start_refresh_if_needed(now), refresh_now(now), wait_for_refresh(timeout)).
class RbnNodeResolver final : public SkimmerResolver, public RefreshingSnapshot<RbnNodeCache> {
 public:
  // Loads the current snapshot (cache, else start-up copy, else empty) before returning.
  // A null cache: the default one; no fetcher: the cache downloads.
  RbnNodeResolver(std::shared_ptr<const RbnNodeCache> cache, FetchNodes fetcher, GeoPoint station_location);

  [[nodiscard]] const GeoPoint& station_location() const noexcept { return station_location_; }

  [[nodiscard]] std::optional<ResolvedSkimmer> resolve(std::string_view callsign,
                                                       std::optional<AmateurBand> band = std::nullopt) const override;
  // The current snapshot's generation: changes when a refresh swaps it.
  [[nodiscard]] std::optional<std::uint64_t> data_generation() const override;

 private:
  GeoPoint station_location_;
};

}  // namespace velmaro
