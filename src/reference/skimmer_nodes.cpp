// The RBN node list, its cache file and the skimmer resolver.

#include "reference/skimmer_nodes.hpp"

#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "geo/geo.hpp"
#include "geo/maidenhead.hpp"
#include "geo/weighting.hpp"
#include "reference/refreshing_snapshot.hpp"

namespace velmaro {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using reference_detail::strip_whitespace;

std::shared_ptr<spdlog::logger> logger() {
  return log::get("skimmer_nodes");
}

constexpr std::string_view SSID_MARKER = "-#";

// The normalised form of a callsign as a view into `key`'s upper-cased copy.
std::string_view normalized_view(const reference_detail::UpperKey& key) {
  // The result borrows the storage of `key`, so the key must outlive it; both callers keep the key
  // in a named local for that reason. One marker is removed: "ABC-#" gives "ABC", while "ABC-2"
  // stays whole.
  std::string_view text = key.view();
  if (text.ends_with(SSID_MARKER)) {
    text.remove_suffix(SSID_MARKER.size());
  }
  return text;
}

// JSON text to a document; a byte-order mark and invalid UTF-8 are refused, as the JSON
// standard's reader of bytes refuses them.
Json parse_json_text(std::string_view text) {
  // This needs its own check, because a byte-order mark is valid UTF-8 and the JSON library would
  // skip it without complaint.
  if (text.starts_with(reference_detail::UTF8_BOM)) {
    throw std::runtime_error("Unexpected UTF-8 BOM (decode using utf-8-sig)");
  }
  if (!reference_detail::is_valid_utf8(text)) {
    throw std::runtime_error("text is not valid UTF-8");
  }
  return Json::parse(text);
}

// A record count as an integer conversion reads it: integers as they are, reals cut toward zero,
// true/false as 1/0, and strings of digits (blanks around, a sign, "_" between digits allowed).
std::int64_t record_count_from(const Json& value) {
  // Declared to return a number although it always throws, so that it can stand in a `return` and
  // as one branch of the conditional below.
  const auto fail = [&value]() -> std::int64_t {
    throw std::runtime_error("record_count is not an integer: " + value.dump());
  };
  if (value.is_boolean()) {
    return value.get<bool>() ? 1 : 0;
  }
  // The library stores a parsed non-negative integer as unsigned and also answers true to
  // is_number_integer() for it. So -5 is taken here, and 5 goes to the next branch, where values
  // above the signed maximum are refused.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? fail()
               : static_cast<std::int64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = std::trunc(value.get<double>());
    // Converting a real outside the target range is undefined in C++, so the bound sits just under
    // 2^63 (about 9.223e18). -2.7 has become -2 by now and passes; 1e19 fails.
    if (!std::isfinite(number) || std::fabs(number) >= 9.2e18) {
      return fail();
    }
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_string()) {
    return fail();
  }
  const std::string text = value.get<std::string>();
  std::string_view digits = strip_whitespace(text);
  bool negative = false;
  // At most one sign is taken. In "+-5" the minus reaches the loop below and fails there as a
  // non-digit.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  std::int64_t result = 0;
  bool previous_digit = false;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    // An underscore needs a digit before it and some character after it. "1_000" gives 1000; "_1",
    // "1_" and the second underscore of "1__0" fall through to the digit check and fail.
    if (c == '_' && previous_digit && i + 1 < digits.size()) {
      previous_digit = false;
      continue;
    }
    // The limit is tested before multiplying, so the next line cannot overflow: a result of at
    // most 922337203685477579 times ten plus nine still fits. The largest count accepted as text
    // is therefore 9223372036854775799.
    if (c < '0' || c > '9' || result > (std::numeric_limits<std::int64_t>::max() - 9) / 10) {
      return fail();
    }
    result = result * 10 + (c - '0');
    previous_digit = true;
  }
  // Still false only when no digit was read, as for an empty string or a lone sign.
  if (!previous_digit) {
    return fail();
  }
  return negative ? -result : result;
}

}  // namespace

std::string normalize_skimmer_callsign(std::string_view callsign) {
  // Trimming comes first, so that blanks after the marker do not hide it: " abc-# " becomes "ABC".
  // The return copies the text because the key ends with this function.
  const reference_detail::UpperKey key(strip_whitespace(callsign));
  return std::string(normalized_view(key));
}

// One unusable element does not cost the whole list: it is skipped, or kept without a locator.
// Errors that leave this function come from the text as a whole, and refresh() answers them by
// keeping the previous snapshot.
NodeList parse_node_list(std::string_view payload) {
  const Json document = parse_json_text(payload);
  if (!document.is_array()) {
    throw InvalidValueError(std::string(NODE_LIST_NOT_A_LIST_MESSAGE));
  }
  NodeList list;
  list.record_count = static_cast<std::int64_t>(document.size());
  for (const Json& element : document) {
    if (!element.is_object()) {
      continue;
    }
    const auto call = element.find("call");
    // The order of the tests matters: the iterator may be dereferenced only when the member
    // exists, and get_ref throws unless the value is a string.
    if (call == element.end() || !call->is_string() || strip_whitespace(call->get_ref<const std::string&>()).empty()) {
      continue;
    }
    std::string callsign = normalize_skimmer_callsign(call->get_ref<const std::string&>());
    // Stays absent when the grid is missing, blank or invalid; the node is still listed, but
    // resolve_skimmer finds no position for it. A later duplicate without a locator also clears
    // the one an earlier element supplied.
    std::optional<std::string> locator;
    const auto grid = element.find("grid");
    if (grid != element.end() && grid->is_string() && !strip_whitespace(grid->get_ref<const std::string&>()).empty()) {
      const auto& raw = grid->get_ref<const std::string&>();
      try {
        locator = normalize_maidenhead(raw);
      } catch (const InvalidValueError&) {
        logger()->debug("Invalid RBN locator ignored: {}={}", callsign, velmaro::quoted(raw));
      }
    }
    // A later element with the same callsign replaces the earlier one.
    list.nodes.insert_or_assign(std::move(callsign), std::move(locator));
  }
  return list;
}

NodeCacheSnapshot::NodeCacheSnapshot(std::optional<Instant> fetched_at, std::string source_url,
                                     std::int64_t record_count, const NodeLocators& nodes)
    : fetched_at_(fetched_at), source_url_(std::move(source_url)), record_count_(record_count) {
  for (const auto& [callsign, locator] : nodes) {
    RbnNodeEntry entry;
    if (locator) {
      entry.locator = Text(*locator);
      // Counted before the centre is worked out, so a locator that cannot be converted still adds
      // to the count.
      ++usable_locator_count_;
      try {
        entry.center = maidenhead_to_center(*locator);
      } catch (const InvalidValueError&) {
        // Only a cache file written by someone else can hold one; resolve then finds no position.
      }
    }
    // The source map is sorted by the same byte order as TextLess, so each key belongs at the end
    // and the hint spares the search.
    nodes_.emplace_hint(nodes_.end(), Text(callsign), std::move(entry));
  }
}

// The comparison is transparent, so a plain view can be looked up without building a Text. The
// pointer leads into this snapshot's map and is valid only while the snapshot lives. The argument
// must already be normalised: "abc-#" does not match the key "ABC".
const NodeCacheSnapshot::NodeMap::value_type* NodeCacheSnapshot::find(std::string_view normalized_callsign) const {
  const auto found = nodes_.find(normalized_callsign);
  return found == nodes_.end() ? nullptr : &*found;
}

NodeLocators NodeCacheSnapshot::locators() const {
  NodeLocators result;
  for (const auto& [callsign, entry] : nodes_) {
    result.emplace_hint(result.end(), callsign.str(),
                        entry.locator ? std::optional<std::string>(entry.locator->str()) : std::nullopt);
  }
  return result;
}

std::string node_cache_json(const NodeCacheSnapshot& snapshot) {
  // The ordered JSON type keeps members as they were inserted, so the order of these statements is
  // the order in the file.
  OrderedJson document = OrderedJson::object();
  document["schema_version"] = 1;
  document["source_url"] = snapshot.source_url();
  // A snapshot without a fetch time is written with null here, which read_node_cache_file refuses,
  // so such a file counts as unusable when loaded.
  document["fetched_at"] =
      snapshot.fetched_at() ? OrderedJson(format_iso_utc(*snapshot.fetched_at())) : OrderedJson(nullptr);
  document["record_count"] = snapshot.record_count();
  // Written for readers of the file only; loading counts the locators afresh in the snapshot's
  // constructor.
  document["usable_locator_count"] = snapshot.usable_locator_count();
  OrderedJson nodes = OrderedJson::object();
  for (const auto& [callsign, entry] : snapshot.nodes()) {  // already in character-code order
    nodes[callsign.str()] = entry.locator ? OrderedJson(entry.locator->str()) : OrderedJson(nullptr);
  }
  document["nodes"] = std::move(nodes);
  return reference_detail::json_document_text(document);
}

NodeCacheSnapshot read_node_cache_file(const std::filesystem::path& path, const std::string& configured_url) {
  const Json document = parse_json_text(reference_detail::read_file_bytes(path));
  if (!document.is_object()) {
    throw std::runtime_error("the cache file is not a JSON object");
  }
  const auto time = document.find("fetched_at");
  if (time == document.end() || time->is_null()) {
    throw std::runtime_error("fetched_at is missing");
  }
  if (!time->is_string()) {
    throw std::runtime_error("fetched_at is not a string");
  }
  const auto fetched_at = reference_detail::parse_stored_time(time->get<std::string>());
  if (!fetched_at) {
    throw std::runtime_error("Invalid isoformat string: " + velmaro::quoted(time->get<std::string>()));
  }
  NodeLocators nodes;
  if (const auto members = document.find("nodes"); members != document.end()) {
    if (!members->is_object()) {
      throw std::runtime_error("nodes must be an object");
    }
    // Keys and locators are taken as stored, with no normalising. A key in lower case would
    // therefore never match the upper-cased lookup in resolve_skimmer. A value that is not a
    // string leaves the node listed without a locator.
    for (const auto& [callsign, locator] : members->items()) {
      nodes.emplace(callsign,
                    locator.is_string() ? std::optional<std::string>(locator.get<std::string>()) : std::nullopt);
    }
  }
  std::string source_url = configured_url;
  if (const auto url = document.find("source_url"); url != document.end() && !url->is_null()) {
    source_url = url->is_string() ? url->get<std::string>() : url->dump();
  }
  // Only a default. The stored count can be higher than the number of nodes: a list of 5 elements,
  // one without a call and two sharing a callsign, has a count of 5 but 3 nodes.
  std::int64_t record_count = static_cast<std::int64_t>(nodes.size());
  if (const auto count = document.find("record_count"); count != document.end()) {
    // Unlike a null source_url, a null count is not treated as missing: it throws and makes the
    // file unusable.
    record_count = record_count_from(*count);
  }
  return NodeCacheSnapshot(*fetched_at, std::move(source_url), record_count, nodes);
}

std::optional<ResolvedSkimmer> resolve_skimmer(const NodeCacheSnapshot& snapshot, std::string_view callsign,
                                               const GeoPoint& station, std::optional<AmateurBand> band) {
  const reference_detail::UpperKey key(strip_whitespace(callsign));
  const auto* node = snapshot.find(normalized_view(key));
  if (node == nullptr || !node->second.locator || !node->second.center) {
    return std::nullopt;
  }
  // A reference into the snapshot, so the caller must keep the snapshot alive until this function
  // returns.
  const Text& normalized = node->first;
  const GeoPoint center = *node->second.center;
  const double distance = distance_km(station, center);
  std::optional<double> weight;
  if (band) {
    const RbnSkimmer skimmer{normalized, center, std::nullopt};
    weight = skimmer_weight(skimmer, *band, station);
  }
  // The result carries both the callsign as the caller wrote it and the listed form, for example
  // "abc-#" and "ABC".
  return ResolvedSkimmer{
      callsign == normalized.view() ? normalized : Text(callsign),  // share the text when they agree
      normalized,
      *node->second.locator,
      center,
      distance,
      weight,
  };
}

// ---------------------------------------------------------------------------------------------

RbnNodeCache::RbnNodeCache(const RbnNodeCacheSettings& settings)
    : path_(settings.path.value_or(rbn_node_cache_path())),
      bundled_path_(settings.bundled_path),
      source_{settings.source_url.value_or(std::string(RBN_NODE_LIST_URL)), std::string(RBN_NODE_USER_AGENT),
              settings.fetch_timeout, settings.fetch_transfer_limit},
      max_age_(settings.max_age_hours) {
  // With a path of the caller's own and no start-up copy named, load() goes from that file
  // straight to the empty snapshot.
  if (!bundled_path_ && !settings.path) {
    bundled_path_ = bundled_rbn_node_cache_path();
  }
}

NodeCacheSnapshotPtr RbnNodeCache::empty_snapshot() const {
  return std::make_shared<const NodeCacheSnapshot>(std::nullopt, source_.url, 0, NodeLocators{});
}

NodeCacheSnapshotPtr RbnNodeCache::read_usable(const std::filesystem::path& path) const {
  try {
    // Any standard exception from reading or checking the file ends as a log line and a null
    // pointer, which lets load() move on to the next source.
    return std::make_shared<const NodeCacheSnapshot>(read_node_cache_file(path, source_.url));
  } catch (const std::exception& error) {
    logger()->info("Kein verwendbarer RBN-Node-Cache unter {}: {}", platform::utf8_text(path), error.what());
    return nullptr;
  }
}

NodeCacheSnapshotPtr RbnNodeCache::load() const {
  // Age is not looked at here: an outdated per-user file still wins over the start-up copy.
  if (auto own = read_usable(path_)) {
    return own;
  }
  if (bundled_path_) {
    if (auto bundled = read_usable(*bundled_path_)) {
      logger()->info("Verwende mitgelieferten RBN-Knoten-Startbestand");
      return bundled;
    }
  }
  return empty_snapshot();
}

void RbnNodeCache::save(const NodeCacheSnapshot& snapshot) const {
  reference_detail::write_file_atomically(path_, node_cache_json(snapshot));
}

bool RbnNodeCache::is_stale(const NodeCacheSnapshot& snapshot, const Instant& now) const {
  return reference_detail::is_stale(snapshot.fetched_at(), max_age_, now);
}

std::string RbnNodeCache::fetch(const std::function<bool()>& cancelled) const {
  return reference_detail::download(source_, cancelled);
}

NodeCacheSnapshotPtr RbnNodeCache::refresh(NodeCacheSnapshotPtr existing, const FetchNodes& fetcher,
                                           const Instant& now) const {
  // The fallback is settled before the download starts, so without `existing` the cache file is
  // read even when the download then succeeds.
  return reference_detail::refresh_or_keep<NodeCacheSnapshotPtr>(
      existing ? std::move(existing) : load(), fetcher ? fetcher : FetchNodes([this] { return fetch(); }),
      [this, &now](const std::string& raw) {
        const NodeList list = parse_node_list(raw);
        auto snapshot = std::make_shared<const NodeCacheSnapshot>(now, source_.url, list.record_count, list.nodes);
        // Parsing comes before saving, so a bad response never touches the cache file. Saving
        // comes before the return, so a disk error discards the new snapshot too, and the fallback
        // stays in use.
        save(*snapshot);
        logger()->info("RBN-Node-Cache aktualisiert: {} Datensätze, {} Locator", snapshot->record_count(),
                       snapshot->usable_locator_count());
        return snapshot;
      },
      *logger(), "RBN-Knotenliste nicht erreichbar; Cache bleibt aktiv");
}

// ---------------------------------------------------------------------------------------------

RbnNodeResolver::RbnNodeResolver(std::shared_ptr<const RbnNodeCache> cache, FetchNodes fetcher,
                                 GeoPoint station_location)
    : RefreshingSnapshot(cache ? std::move(cache) : std::make_shared<const RbnNodeCache>(), std::move(fetcher),
                         "rbn-node-cache-refresh"),
      station_location_(station_location) {}

std::optional<std::uint64_t> RbnNodeResolver::data_generation() const {
  return snapshot()->generation();
}

std::optional<ResolvedSkimmer> RbnNodeResolver::resolve(std::string_view callsign,
                                                        std::optional<AmateurBand> band) const {
  // Holding the pointer keeps this snapshot alive through the lookup, even if a refresh swaps in
  // another one meanwhile.
  const NodeCacheSnapshotPtr current = snapshot();
  return resolve_skimmer(*current, callsign, station_location_, band);
}

}  // namespace velmaro
