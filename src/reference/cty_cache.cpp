// The CTY.DAT file cache (per-user copy, start-up copy, daily download) and the callsign resolver
// that refreshes it in the background.

#include <exception>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "reference/cty.hpp"
#include "reference/refreshing_snapshot.hpp"

namespace velmaro {
namespace {

using OrderedJson = nlohmann::ordered_json;

std::shared_ptr<spdlog::logger> logger() {
  return log::get("cty");
}

// "downloaded_at" and "source_url" of a metadata file; absent on any problem (the data stays usable).
struct Metadata {
  Instant downloaded_at;
  // Empty when the file holds no "source_url" or a JSON null; read_copy() then keeps the
  // configured URL.
  std::optional<std::string> source_url;
};

// The download time is the one required field: without a usable one the source URL is dropped too.
// The schema version and the counts that cty_metadata_json() writes are not checked here.
std::optional<Metadata> read_metadata(const std::filesystem::path& path) {
  try {
    const std::string bytes = reference_detail::read_file_bytes(path);
    // Checked before parsing, so a file with a byte order mark or broken UTF-8 counts as having no
    // metadata.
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
    const auto downloaded_at = reference_detail::parse_stored_time(time->get<std::string>());
    if (!downloaded_at) {
      return std::nullopt;
    }
    Metadata metadata{*downloaded_at, std::nullopt};
    const auto url = document.find("source_url");
    if (url != document.end() && !url->is_null()) {
      // A value of another JSON type is kept as its JSON text, so a number 42 becomes "42" and
      // does not invalidate the download time.
      metadata.source_url = url->is_string() ? url->get<std::string>() : url->dump();
    }
    return metadata;
  } catch (const std::exception&) {
    // Malformed JSON makes parse() throw. Swallowing it here keeps a damaged metadata file from
    // costing the caller the country data beside it.
    return std::nullopt;
  }
}

}  // namespace

std::string cty_metadata_json(const std::string& source_url, const Instant& downloaded_at, const CtyDatabase& database,
                              std::uint64_t file_size) {
  // The ordered JSON type keeps insertion order, so the keys appear in the file in the order of
  // the assignments below.
  OrderedJson document = OrderedJson::object();
  document["schema_version"] = 1;
  document["source_url"] = source_url;
  document["downloaded_at"] = format_iso_utc(downloaded_at);
  // An unknown version is written as an explicit null, so the key is present in either case.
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
      source_{settings.source_url.value_or(std::string(CTY_DATA_URL)), std::string(CTY_USER_AGENT),
              settings.fetch_timeout, settings.fetch_transfer_limit},
      max_age_(settings.max_age_hours) {
  // Only a cache on the default paths falls back to the start-up copies on its own.
  if (!settings.data_path) {
    // Paths given in the settings win; only the gaps are filled. With a custom data path this
    // block is skipped, and load() then tries a start-up copy only if the settings name one.
    if (!bundled_data_path_) {
      bundled_data_path_ = bundled_cty_data_path();
    }
    if (!bundled_metadata_path_) {
      bundled_metadata_path_ = bundled_cty_metadata_path();
    }
  }
}

// Stands for "no data yet": no download time and size 0, but a real, empty database. The resolver
// dereferences the database without a check, so it must not be null.
CtyCacheSnapshotPtr CtyCache::empty_snapshot() const {
  return std::make_shared<const CtyCacheSnapshot>(
      CtyCacheSnapshot{std::nullopt, source_.url, 0, std::make_shared<const CtyDatabase>()});
}

// Returns null only when the data file itself cannot be used. Missing or bad metadata merely
// leaves the download time empty and the source URL at the configured one.
CtyCacheSnapshotPtr CtyCache::read_copy(const std::filesystem::path& data_path,
                                        const std::optional<std::filesystem::path>& metadata_path) const {
  CtyFileContents contents;
  try {
    contents = read_cty_file(data_path);
  } catch (const std::exception& error) {
    logger()->info("Kein verwendbarer CTY-Cache unter {}: {}", platform::utf8_text(data_path), error.what());
    // Null tells load() to try the next source; it is not passed on to the callers of load().
    return nullptr;
  }
  CtyCacheSnapshot snapshot{std::nullopt, source_.url, contents.file_size,
                            std::make_shared<const CtyDatabase>(std::move(contents.database))};
  if (metadata_path) {
    if (auto metadata = read_metadata(*metadata_path)) {
      snapshot.downloaded_at = metadata->downloaded_at;
      // The URL stored with the copy replaces the configured one, because the copy may come from
      // another source than this cache would use now.
      if (metadata->source_url) {
        snapshot.source_url = *metadata->source_url;
      }
    }
  }
  return std::make_shared<const CtyCacheSnapshot>(std::move(snapshot));
}

// Tries the user's copy, then the start-up copy, then falls back to the empty snapshot, so the
// result is never null. Nothing is downloaded or written here.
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
  // A null database is replaced by an empty one: the metadata below needs its counts, and a
  // snapshot must not carry a null database.
  if (!database) {
    database = std::make_shared<const CtyDatabase>();
  }
  // The data goes first. If the metadata were written first and the data write then failed, the
  // old data would carry the new download time and look fresh.
  reference_detail::write_file_atomically(data_path_, raw);
  reference_detail::write_file_atomically(metadata_path_,
                                          cty_metadata_json(source_.url, downloaded_at, *database, raw.size()));
  // Built from the values just written, so the files need not be read back.
  return std::make_shared<const CtyCacheSnapshot>(
      CtyCacheSnapshot{downloaded_at, source_.url, raw.size(), std::move(database)});
}

bool CtyCache::is_stale(const CtyCacheSnapshot& snapshot, const Instant& now) const {
  return reference_detail::is_stale(snapshot.downloaded_at, max_age_, now);
}

std::string CtyCache::fetch(const std::function<bool()>& cancelled) const {
  return reference_detail::download(source_, cancelled);
}

// A null snapshot means "start from what load() finds", and an empty fetcher means this cache's
// own download. Tests or callers can thus supply either one without the other.
CtyCacheSnapshotPtr CtyCache::refresh(CtyCacheSnapshotPtr existing, const FetchCty& fetcher, const Instant& now) const {
  return reference_detail::refresh_or_keep<CtyCacheSnapshotPtr>(
      existing ? std::move(existing) : load(), fetcher ? fetcher : FetchCty([this] { return fetch(); }),
      [this, &now](const std::string& raw) {
        // A download that is no usable country file (an error page, say) fails here, before any write.
        auto database = std::make_shared<const CtyDatabase>(parse_cty_bytes(raw));
        // The database pointer is copied, not moved, because the log line below still reads from
        // it.
        auto snapshot = save(raw, database, now);
        logger()->info("CTY-Cache aktualisiert: {}, {} Entities, {} Regeln",
                       database->version().value_or("Version unbekannt"), database->entities().size(),
                       database->rule_count());
        return snapshot;
      },
      *logger(), "CTY.DAT nicht erreichbar; vorhandener Cache bleibt aktiv");
}

// ---------------------------------------------------------------------------------------------

CtyCallsignResolver::CtyCallsignResolver(std::shared_ptr<const CtyCache> cache, FetchCty fetcher)
    : RefreshingSnapshot(cache ? std::move(cache) : std::make_shared<const CtyCache>(), std::move(fetcher),
                         "cty-cache-refresh") {}

std::optional<std::string> CtyCallsignResolver::version() const {
  // Each call reads the snapshot that is current at that moment, so two calls in a row can answer
  // from different data if a refresh falls between them.
  return snapshot()->version();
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
