#pragma once
// The CTY.DAT country file: its parser and callsign database, the per-user file cache with its
// start-up copy and daily download, and the background-refreshing callsign resolver.
//
// Who uses what:
// - The live feed constructs a `CtyCallsignResolver` (it loads the cache file on the constructing
//   thread), calls `start_refresh_if_needed()` when it starts, and passes the resolver to the spot
//   parser, which calls `resolve(callsign)` for every spot.
// - Status texts and the CSV snapshot read the loaded version with `resolver.version()` (absent for
//   the empty database or a file without a version marker), i.e. `snapshot()->database->version()`.
// - Snapshots and databases are immutable and shared: a reader may keep one after a refresh has
//   swapped in a newer one.
// Log lines go to the logger "velmaro.cty".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/config.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "core/resolvers.hpp"
#include "core/text.hpp"
#include "reference/refreshing_snapshot.hpp"

namespace velmaro {

// ---------------------------------------------------------------------------------------------
// The database

// One entity header of the file.
struct CtyEntity {
  Text name;  // trimmed
  int cq_zone = 0;
  int itu_zone = 0;
  Text continent;  // two letters, upper case
  double latitude = 0.0;
  double longitude = 0.0;  // east positive (the file writes west positive)
  double utc_offset = 0.0;
  Text primary_prefix;  // upper case, without leading "*"
  bool primary_is_starred = false;

  friend bool operator==(const CtyEntity&, const CtyEntity&) = default;
};

using CtyEntityPtr = std::shared_ptr<const CtyEntity>;

// What a rule resolves to apart from the callsign itself, worked out once when the database is
// built so that a lookup only copies shared texts.
struct CtyRuleAnswer {
  Text continent;
  int cq_zone = 0;
  int itu_zone = 0;
  GeoPoint location;
  std::optional<Text> region_key;
  bool is_zarn_dx_relevant = false;
};

// One alias token of an entity: a prefix, or an exact callsign (token began with "=").
struct CtyRule {
  Text value;  // upper case, without override notations and without the "="
  CtyEntityPtr entity;
  bool exact = false;
  std::optional<int> cq_zone_override;
  std::optional<int> itu_zone_override;
  std::optional<Text> continent_override;
  std::optional<double> latitude_override;
  std::optional<double> longitude_override;  // east positive
  // Filled in by CtyDatabase from the entity and the overrides.
  CtyRuleAnswer answer{};
};

// Hash and equality for maps keyed by Text that accept std::string_view probes without building a
// key (no allocation per lookup).
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

class CtyDatabase final : public CallsignResolver {
 public:
  using RuleMap = std::unordered_map<Text, CtyRule, TextHash, TextEqual>;

  // The empty database: resolves nothing.
  CtyDatabase() = default;
  // Works out every rule's answer (effective continent, zones, position, region).
  CtyDatabase(std::vector<CtyEntityPtr> entities, RuleMap exact_rules, RuleMap prefix_rules,
              std::optional<std::string> version);

  [[nodiscard]] static CtyDatabase empty() { return CtyDatabase(); }

  // Every header in file order, duplicates and entities without rules included.
  [[nodiscard]] const std::vector<CtyEntityPtr>& entities() const noexcept { return entities_; }
  [[nodiscard]] const RuleMap& exact_rules() const noexcept { return exact_rules_; }
  [[nodiscard]] const RuleMap& prefix_rules() const noexcept { return prefix_rules_; }
  // "VER" and eight digits, or absent.
  [[nodiscard]] const std::optional<std::string>& version() const noexcept { return version_; }
  [[nodiscard]] std::size_t rule_count() const noexcept { return exact_rules_.size() + prefix_rules_.size(); }

  // Trimmed, upper-cased callsign: exact rule, else the longest prefix rule; absent when none
  // matches or the callsign is blank. Never fails; safe from any number of threads.
  [[nodiscard]] std::optional<ResolvedCallsign> resolve(std::string_view callsign) const override;
  // Fixed for the database's life (a copy keeps it: same rules, same answers).
  [[nodiscard]] std::optional<std::uint64_t> data_generation() const override { return generation_; }

 private:
  // For the parser, which fills every rule's answer as it reads the rule.
  struct AnswersFilled {};
  CtyDatabase(std::vector<CtyEntityPtr> entities, RuleMap exact_rules, RuleMap prefix_rules,
              std::optional<std::string> version, AnswersFilled /*tag*/);
  friend CtyDatabase parse_cty(std::string_view text);
  void index_key_lengths();

  std::vector<CtyEntityPtr> entities_;
  RuleMap exact_rules_;
  RuleMap prefix_rules_;
  std::optional<std::string> version_;
  // Bit n set when some key has n bytes (n < 64): lookups skip lengths no key has.
  std::uint64_t exact_lengths_ = 0;
  std::uint64_t prefix_lengths_ = 0;
  std::size_t longest_prefix_ = 0;
  std::uint64_t generation_ = new_data_generation();
};

using CtyDatabasePtr = std::shared_ptr<const CtyDatabase>;

inline constexpr std::string_view CTY_NO_USABLE_DATA_MESSAGE = "CTY.DAT contains no usable entities or prefix rules";

// Parses the whole file as decoded text. Throws InvalidValueError(CTY_NO_USABLE_DATA_MESSAGE) when
// no header or no prefix rule was found; anything else odd is skipped silently.
[[nodiscard]] CtyDatabase parse_cty(std::string_view text);
// "VER" plus the eight digits of the first "=VERdddddddd" (any case) not followed by a word character.
[[nodiscard]] std::optional<std::string> detect_cty_version(std::string_view text);

// Reads a country file from disk: UTF-8 (a leading byte-order mark is dropped), then parse_cty.
// Throws with a message that says what was wrong (unreadable, not UTF-8, no usable data).
struct CtyFileContents {
  CtyDatabase database;
  std::uint64_t file_size = 0;
};
[[nodiscard]] CtyFileContents read_cty_file(const std::filesystem::path& path);
// The same for bytes already in memory (a download).
[[nodiscard]] CtyDatabase parse_cty_bytes(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// The file cache

struct CtyCacheSnapshot {
  std::optional<Instant> downloaded_at;  // absent without usable metadata
  std::string source_url;
  std::uint64_t file_size = 0;
  CtyDatabasePtr database;  // never null

  [[nodiscard]] const std::optional<std::string>& version() const noexcept { return database->version(); }
};

using CtyCacheSnapshotPtr = std::shared_ptr<const CtyCacheSnapshot>;

// An injectable download: returns the whole file as bytes or throws.
using FetchCty = std::function<std::string()>;

struct CtyCacheSettings {
  // Absent: the per-user cty.dat, and then also the start-up copies as fallback.
  std::optional<std::filesystem::path> data_path;
  // Absent: the per-user cty_metadata.json (also when a data path was given).
  std::optional<std::filesystem::path> metadata_path;
  std::optional<std::string> source_url;  // absent: CTY_DATA_URL
  int max_age_hours = CTY_CACHE_MAX_AGE_HOURS;
  // Absent: the start-up copies when the default data path is used, else none.
  std::optional<std::filesystem::path> bundled_data_path;
  std::optional<std::filesystem::path> bundled_metadata_path;
  // Download bounds: per network operation, and for the whole transfer.
  std::chrono::milliseconds fetch_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds fetch_transfer_limit{std::chrono::minutes(3)};
};

inline constexpr std::string_view CTY_USER_AGENT = "Velmaro/0.4 (+Pellam CTY cache)";

class CtyCache {
 public:
  explicit CtyCache(const CtyCacheSettings& settings = {});

  [[nodiscard]] const std::filesystem::path& data_path() const noexcept { return data_path_; }
  [[nodiscard]] const std::filesystem::path& metadata_path() const noexcept { return metadata_path_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& bundled_data_path() const noexcept {
    return bundled_data_path_;
  }
  [[nodiscard]] const std::optional<std::filesystem::path>& bundled_metadata_path() const noexcept {
    return bundled_metadata_path_;
  }
  [[nodiscard]] const std::string& source_url() const noexcept { return source_.url; }
  [[nodiscard]] std::chrono::hours max_age() const noexcept { return max_age_; }

  // No download time, the configured URL, size 0, the empty database.
  [[nodiscard]] CtyCacheSnapshotPtr empty_snapshot() const;
  // The per-user copy, else the start-up copy, else the empty snapshot. Never fails.
  [[nodiscard]] CtyCacheSnapshotPtr load() const;
  // Writes cty.dat (the bytes unchanged) and cty_metadata.json, each through "<name>.tmp" and an
  // atomic replace. Throws the file system's error.
  CtyCacheSnapshotPtr save(std::string_view raw, CtyDatabasePtr database, const Instant& downloaded_at) const;
  // Stale without a download time, or when more than max_age lies between it and `now`.
  [[nodiscard]] bool is_stale(const CtyCacheSnapshot& snapshot, const Instant& now) const;
  // One bounded GET of the source URL; throws HttpError. `cancelled` may abort it early.
  [[nodiscard]] std::string fetch(const std::function<bool()>& cancelled = {}) const;
  // Download (through `fetcher` when given), validate, save with `now` as the download time; on any
  // failure logs a WARNING and returns the fallback (`existing`, else load()). Never fails.
  [[nodiscard]] CtyCacheSnapshotPtr refresh(CtyCacheSnapshotPtr existing, const FetchCty& fetcher,
                                            const Instant& now) const;

 private:
  [[nodiscard]] CtyCacheSnapshotPtr read_copy(const std::filesystem::path& data_path,
                                              const std::optional<std::filesystem::path>& metadata_path) const;

  std::filesystem::path data_path_;
  std::filesystem::path metadata_path_;
  std::optional<std::filesystem::path> bundled_data_path_;
  std::optional<std::filesystem::path> bundled_metadata_path_;
  reference_detail::DownloadSource source_;
  std::chrono::hours max_age_;
};

// The metadata file's exact text (two-space indent, LF at the end).
[[nodiscard]] std::string cty_metadata_json(const std::string& source_url, const Instant& downloaded_at,
                                            const CtyDatabase& database, std::uint64_t file_size);

// ---------------------------------------------------------------------------------------------
// The resolver

// Holds the current snapshot and refreshes it on the daemon thread "cty-cache-refresh"
// (snapshot(), start_refresh_if_needed(now), refresh_now(now), wait_for_refresh(timeout)).
class CtyCallsignResolver final : public CallsignResolver, public RefreshingSnapshot<CtyCache> {
 public:
  // Loads the current snapshot (cache, else start-up copy, else empty) before returning.
  explicit CtyCallsignResolver(std::shared_ptr<const CtyCache> cache = nullptr, FetchCty fetcher = {});

  // The current database's version ("VER20260915"), absent when it has none.
  [[nodiscard]] std::optional<std::string> version() const;

  [[nodiscard]] std::optional<ResolvedCallsign> resolve(std::string_view callsign) const override;
  // The current snapshot's database: changes when a refresh swaps it.
  [[nodiscard]] std::optional<std::uint64_t> data_generation() const override;
};

// A station's home entity: the entity `callsign` resolves to (a portable call such as OE/DL1ABC
// to the country it is used in); absent when the file does not resolve it.
[[nodiscard]] std::optional<std::string> home_entity_of_callsign(const CtyDatabase& database,
                                                                 std::string_view callsign);
// The file's spelling of an entity named in any letter case ("austria" gives "Austria"); absent
// when no entity has that name.
[[nodiscard]] std::optional<std::string> cty_entity_named(const CtyDatabase& database, std::string_view name);

}  // namespace velmaro
