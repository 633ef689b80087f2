// The CTY.DAT file cache (per-user copy, start-up copy, daily download) and the callsign resolver
// that refreshes it in the background.

#include <exception>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "reference/cty.hpp"
#include "reference/http_fetch.hpp"
#include "reference/reference_support.hpp"

namespace velmaro {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> logger() {
  return log::get("cty");
}

// A stored time: every "Z" stands for "+00:00"; a time without an offset counts as UTC.
std::optional<Instant> parse_stored_time(std::string text) {
  for (auto at = text.find('Z'); at != std::string::npos; at = text.find('Z', at)) {
    text.replace(at, 1, "+00:00");
  }
  return parse_iso8601(text);
}

// "downloaded_at" and "source_url" of a metadata file; absent on any problem (the data stays usable).
struct Metadata {
  Instant downloaded_at;
  std::optional<std::string> source_url;
};

std::optional<Metadata> read_metadata(const std::filesystem::path& path) {
  try {
    const std::string bytes = reference_detail::read_file_bytes(path);
    if (bytes.starts_with(reference_detail::UTF8_BOM) || !reference_detail::is_valid_utf8(bytes)) {
      return std::nullopt;
    }
    const auto document = nlohmann::json::parse(bytes);
    if (!document.is_object()) {
      return std::nullopt;
    }
    const auto time = document.find("downloaded_at");
    if (time == document.end() || !time->is_string()) {
      return std::nullopt;
    }
    const auto downloaded_at = parse_stored_time(time->get<std::string>());
    if (!downloaded_at) {
      return std::nullopt;
    }
    Metadata metadata{*downloaded_at, std::nullopt};
    const auto url = document.find("source_url");
    if (url != document.end() && !url->is_null()) {
      metadata.source_url = url->is_string() ? url->get<std::string>() : url->dump();
    }
    return metadata;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& known) {
    return known.what();
  } catch (...) {
    return "unbekannter Fehler";
  }
}

}  // namespace

std::string cty_metadata_json(const std::string& source_url, const Instant& downloaded_at, const CtyDatabase& database,
                              std::uint64_t file_size) {
  OrderedJson document = OrderedJson::object();
  document["schema_version"] = 1;
  document["source_url"] = source_url;
  document["downloaded_at"] = format_iso_utc(downloaded_at);
  document["cty_version"] = database.version() ? OrderedJson(*database.version()) : OrderedJson(nullptr);
  document["file_size"] = file_size;
  document["entity_count"] = database.entities().size();
  document["prefix_rule_count"] = database.prefix_rules().size();
  document["exact_callsign_rule_count"] = database.exact_rules().size();
  return reference_detail::json_document_text(document);
}

CtyCache::CtyCache(const CtyCacheSettings& settings)
    : data_path_(settings.data_path.value_or(cty_data_path())),
      metadata_path_(settings.metadata_path.value_or(cty_metadata_path())),
      bundled_data_path_(settings.bundled_data_path),
      bundled_metadata_path_(settings.bundled_metadata_path),
      source_url_(settings.source_url.value_or(std::string(CTY_DATA_URL))),
      max_age_(settings.max_age_hours),
      fetch_timeout_(settings.fetch_timeout),
      fetch_transfer_limit_(settings.fetch_transfer_limit) {
  // Only a cache on the default paths falls back to the start-up copies on its own.
  if (!settings.data_path) {
    if (!bundled_data_path_) {
      bundled_data_path_ = bundled_cty_data_path();
    }
    if (!bundled_metadata_path_) {
      bundled_metadata_path_ = bundled_cty_metadata_path();
    }
  }
}

CtyCacheSnapshotPtr CtyCache::empty_snapshot() const {
  return std::make_shared<const CtyCacheSnapshot>(
      CtyCacheSnapshot{std::nullopt, source_url_, 0, std::make_shared<const CtyDatabase>()});
}

CtyCacheSnapshotPtr CtyCache::read_copy(const std::filesystem::path& data_path,
                                        const std::optional<std::filesystem::path>& metadata_path) const {
  CtyFileContents contents;
  try {
    contents = read_cty_file(data_path);
  } catch (const std::exception& error) {
    logger()->info("Kein verwendbarer CTY-Cache unter {}: {}", data_path.string(), error.what());
    return nullptr;
  }
  CtyCacheSnapshot snapshot{std::nullopt, source_url_, contents.file_size,
                            std::make_shared<const CtyDatabase>(std::move(contents.database))};
  if (metadata_path) {
    if (auto metadata = read_metadata(*metadata_path)) {
      snapshot.downloaded_at = metadata->downloaded_at;
      if (metadata->source_url) {
        snapshot.source_url = *metadata->source_url;
      }
    }
  }
  return std::make_shared<const CtyCacheSnapshot>(std::move(snapshot));
}

CtyCacheSnapshotPtr CtyCache::load() const {
  if (auto own = read_copy(data_path_, metadata_path_)) {
    return own;
  }
  if (bundled_data_path_) {
    if (auto bundled = read_copy(*bundled_data_path_, bundled_metadata_path_)) {
      logger()->info("Verwende mitgelieferten CTY-Startbestand");
      return bundled;
    }
  }
  return empty_snapshot();
}

CtyCacheSnapshotPtr CtyCache::save(std::string_view raw, CtyDatabasePtr database, const Instant& downloaded_at) const {
  if (!database) {
    database = std::make_shared<const CtyDatabase>();
  }
  reference_detail::write_file_atomically(data_path_, raw);
  reference_detail::write_file_atomically(metadata_path_,
                                          cty_metadata_json(source_url_, downloaded_at, *database, raw.size()));
  return std::make_shared<const CtyCacheSnapshot>(
      CtyCacheSnapshot{downloaded_at, source_url_, raw.size(), std::move(database)});
}

bool CtyCache::is_stale(const CtyCacheSnapshot& snapshot, std::optional<Instant> now) const {
  if (!snapshot.downloaded_at) {
    return true;
  }
  const Instant reference = now ? *now : now_utc();
  return (reference - *snapshot.downloaded_at) > max_age_;
}

std::string CtyCache::fetch(const std::function<bool()>& cancelled) const {
  HttpRequest request;
  request.url = source_url_;
  request.user_agent = std::string(CTY_USER_AGENT);
  request.timeout = fetch_timeout_;
  request.transfer_limit = fetch_transfer_limit_;
  request.cancelled = cancelled;
  return http_get(request).body;
}

CtyCacheSnapshotPtr CtyCache::refresh(CtyCacheSnapshotPtr existing, const FetchCty& fetcher,
                                      std::optional<Instant> now) const {
  const CtyCacheSnapshotPtr fallback = existing ? std::move(existing) : load();
  try {
    const std::string raw = fetcher ? fetcher() : fetch();
    // A download that is no usable country file (an error page, say) fails here, before any write.
    auto database = std::make_shared<const CtyDatabase>(parse_cty_bytes(raw));
    auto snapshot = save(raw, database, now ? *now : now_utc());
    logger()->info("CTY-Cache aktualisiert: {}, {} Entities, {} Regeln",
                   database->version().value_or("Version unbekannt"), database->entities().size(),
                   database->rule_count());
    return snapshot;
  } catch (...) {
    logger()->warn("CTY.DAT nicht erreichbar; vorhandener Cache bleibt aktiv: {}", describe(std::current_exception()));
    return fallback;
  }
}

// ---------------------------------------------------------------------------------------------

struct CtyCallsignResolver::State {
  std::shared_ptr<const CtyCache> cache;
  FetchCty fetcher;
  mutable std::mutex mutex;
  CtyCacheSnapshotPtr current;

  [[nodiscard]] CtyCacheSnapshotPtr get() const {
    const std::lock_guard lock(mutex);
    return current;
  }
  void set(CtyCacheSnapshotPtr snapshot) {
    const std::lock_guard lock(mutex);
    current = std::move(snapshot);
  }
  // Download, parse and save without holding the lock; then swap the whole snapshot.
  CtyCacheSnapshotPtr refresh(std::optional<Instant> now, const std::function<bool()>& cancelled) {
    FetchCty download = fetcher;
    if (!download) {
      download = [cache_copy = cache, cancelled] { return cache_copy->fetch(cancelled); };
    }
    auto result = cache->refresh(get(), download, now);
    set(result);
    return result;
  }
};

CtyCallsignResolver::CtyCallsignResolver(std::shared_ptr<const CtyCache> cache, FetchCty fetcher)
    : state_(std::make_shared<State>()), worker_(std::make_unique<RefreshWorker>()) {
  state_->cache = cache ? std::move(cache) : std::make_shared<const CtyCache>();
  state_->fetcher = std::move(fetcher);
  state_->current = state_->cache->load();
}

CtyCallsignResolver::~CtyCallsignResolver() = default;

const CtyCache& CtyCallsignResolver::cache() const noexcept {
  return *state_->cache;
}

CtyCacheSnapshotPtr CtyCallsignResolver::snapshot() const {
  return state_->get();
}

std::optional<std::string> CtyCallsignResolver::version() const {
  return snapshot()->version();
}

bool CtyCallsignResolver::start_refresh_if_needed(std::optional<Instant> now) {
  if (!state_->cache->is_stale(*snapshot(), now) || worker_->running()) {
    return false;
  }
  return worker_->start("cty-cache-refresh", [state = state_, now](const StopSignal& stop) {
    state->refresh(now, [&stop] { return stop.requested(); });
  });
}

CtyCacheSnapshotPtr CtyCallsignResolver::refresh_now(std::optional<Instant> now) {
  return state_->refresh(now, {});
}

bool CtyCallsignResolver::wait_for_refresh(std::chrono::milliseconds timeout) {
  return worker_->wait(timeout);
}

std::optional<std::uint64_t> CtyCallsignResolver::data_generation() const {
  return snapshot()->database->data_generation();
}

std::optional<ResolvedCallsign> CtyCallsignResolver::resolve(std::string_view callsign) const {
  // The snapshot taken here stays valid even if a refresh swaps in a new one meanwhile.
  const CtyCacheSnapshotPtr current = snapshot();
  return current->database->resolve(callsign);
}

}  // namespace velmaro
