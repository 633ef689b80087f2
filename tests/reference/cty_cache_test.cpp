// The country-file cache and the callsign resolver with real files and a loopback HTTP server.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <thread>

#include "core/logging.hpp"
#include "reference/cty.hpp"
#include "reference/http_fetch.hpp"
#include "support/http_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

// JA and JE are prefix rules. The =VER token does two jobs: it names the version and also counts
// as one exact callsign rule, so this text holds three rules.
constexpr std::string_view OLD_CTY = "Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA,JE,=VER20250101;\n";
// Hawaii exists only here, so a KH6 callsign that resolves proves that the new data is in use. The
// rule counts checked below come from this text: JA, JE, KH6 and NH6 are four prefix rules, the
// =VER token is one exact rule.
constexpr std::string_view NEW_CTY =
    "Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA,JE,=VER20261201;\n"
    "Hawaii:  31:  61:  OC:  21.12:  157.48:  10.0:  KH6:\n  KH6,NH6;\n";
constexpr std::string_view METADATA_2026 =
    "{\"downloaded_at\": \"2026-12-01T00:00:00Z\", \"source_url\": \"https://example.invalid/cty/cty.dat\"}";

// Creates missing parent folders and replaces an existing file. Binary mode keeps line ends and
// invalid bytes as given, which the byte-for-byte comparisons need. The stream is a temporary, so
// the file is closed before the function returns.
void write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Only names the paths; a test writes just the files it needs, and an absent file is part of the
// scenario. The folder member must stay first, because the path initialisers below it read it and
// members are initialised in order of declaration.
struct CacheFolder {
  test::TemporaryDirectory folder;
  std::filesystem::path user_data = folder.path() / "user" / "cty.dat";
  std::filesystem::path user_metadata = folder.path() / "user" / "cty_metadata.json";
  std::filesystem::path bundled_data = folder.path() / "bundled" / "cty.dat";
  std::filesystem::path bundled_metadata = folder.path() / "bundled" / "cty_metadata.json";

  // The default URL serves tests that never download over HTTP: they only load, only check
  // staleness, or pass their own download function. Tests with a server pass its URL. The
  // two-second time-out keeps the stalled case short.
  [[nodiscard]] CtyCacheSettings settings(const std::string& url = "http://127.0.0.1:9/cty/cty.dat") const {
    CtyCacheSettings result;
    result.data_path = user_data;
    result.metadata_path = user_metadata;
    result.bundled_data_path = bundled_data;
    result.bundled_metadata_path = bundled_metadata;
    result.source_url = url;
    result.fetch_timeout = 2s;
    result.fetch_transfer_limit = 20s;
    return result;
  }
};

TEST(CtyCacheLoad, FallsBackFromBrokenUserCopyToStartUpCopy) {
  CacheFolder files;
  write(files.user_data, "Japan:  25:  45:  AS:  1.0:  1.0:  0.0:  JA:\n  \xff\xfe;\n");  // not UTF-8
  write(files.bundled_data, OLD_CTY);
  write(files.bundled_metadata, METADATA_2026);
  const log::Capture capture;
  // The cache is a temporary that is gone after this statement, so the snapshot must stay usable
  // without it.
  const auto snapshot = CtyCache(files.settings()).load();
  EXPECT_EQ(snapshot->version(), "VER20250101");
  // The user folder has no metadata file, so time and source URL can only come from the bundled
  // metadata, the pair of the data file that was loaded.
  EXPECT_EQ(snapshot->downloaded_at, make_utc_instant(2026, 12, 1));
  EXPECT_EQ(snapshot->source_url, "https://example.invalid/cty/cty.dat");
  EXPECT_EQ(snapshot->file_size, OLD_CTY.size());
  const auto messages = capture.messages("velmaro.cty");
  ASSERT_EQ(messages.size(), 2U);
  // Only the start is compared, because the text after the colon is the reason for the failure.
  EXPECT_TRUE(messages[0].starts_with("Kein verwendbarer CTY-Cache unter " + files.user_data.string() + ": "));
  EXPECT_EQ(messages[1], "Verwende mitgelieferten CTY-Startbestand");
}

TEST(CtyCacheLoad, ExplicitDataPathWithoutStartUpCopyGivesEmptySnapshot) {
  CacheFolder files;
  write(files.bundled_data, OLD_CTY);  // exists, but must not be looked at
  // Built by hand, because settings() would fill in the bundled paths. With a data path set and no
  // bundled path given, the cache reports no bundled path and does not search for one.
  CtyCacheSettings settings;
  settings.data_path = files.user_data;
  settings.metadata_path = files.user_metadata;
  const CtyCache cache(settings);
  EXPECT_FALSE(cache.bundled_data_path());
  const auto snapshot = cache.load();
  EXPECT_EQ(snapshot->file_size, 0U);
  EXPECT_EQ(snapshot->database->rule_count(), 0U);
  EXPECT_FALSE(snapshot->downloaded_at);
  // A snapshot without a download time counts as stale, which is what lets an empty cache trigger
  // its first download.
  EXPECT_TRUE(cache.is_stale(*snapshot, make_utc_instant(2026, 12, 1)));
}

TEST(CtyCacheLoad, ByteOrderMarkIsDroppedFromDataButSpoilsMetadata) {
  CacheFolder files;
  write(files.user_data, std::string("\xEF\xBB\xBF") + std::string(OLD_CTY));
  write(files.user_metadata, std::string("\xEF\xBB\xBF") + std::string(METADATA_2026));
  const CtyCache cache(files.settings());
  const auto with_bom = cache.load();
  EXPECT_EQ(with_bom->version(), "VER20250101");
  // The three extra bytes make the metadata unreadable as a whole, so its URL is lost along with
  // its time. The snapshot then reports the URL from the settings instead of the example.invalid
  // one.
  EXPECT_FALSE(with_bom->downloaded_at);
  EXPECT_EQ(with_bom->source_url, cache.source_url());
  // Metadata without "downloaded_at": data in use, snapshot stale.
  write(files.user_metadata, R"({"source_url": "https://example.invalid/x"})");
  const auto without_time = cache.load();
  EXPECT_TRUE(without_time->database->resolve("JA1ABC"));
  EXPECT_TRUE(cache.is_stale(*without_time, make_utc_instant(2026, 12, 1)));
}

TEST(CtyCacheStaleness, MoreThanTwentyFourHoursIsStale) {
  // The temporary folder object ends with this statement. That does no harm, since settings()
  // returns its own copies of the paths and staleness is judged without touching a file.
  const CtyCache cache(CacheFolder().settings());
  const Instant downloaded = make_utc_instant(2026, 12, 1, 8);
  // The empty database shows that only the download time matters for staleness, not the number of
  // rules.
  const CtyCacheSnapshot snapshot{downloaded, "x", 1, std::make_shared<const CtyDatabase>()};
  // The limit itself is still fresh. Downloaded at 08:00:00 on 1 December, the snapshot is fresh
  // at 08:00:00 on 2 December and stale one second later.
  EXPECT_FALSE(cache.is_stale(snapshot, downloaded + std::chrono::hours(24)));
  EXPECT_TRUE(cache.is_stale(snapshot, downloaded + std::chrono::hours(24) + std::chrono::seconds(1)));
  EXPECT_FALSE(cache.is_stale(snapshot, downloaded - std::chrono::hours(100)));  // in the future
  // Instants compare as instants, whatever offset they carry.
  EXPECT_FALSE(cache.is_stale(snapshot, (downloaded + std::chrono::hours(24)).with_offset(std::chrono::minutes(120))));
}

TEST(CtyCacheRefresh, SuccessfulDownloadWritesBytesAndExactMetadata) {
  CacheFolder files;
  test::HttpTestServer server;
  const std::string raw = std::string(NEW_CTY) + "\r\n";  // bytes kept as they came
  server.set_route("/cty/cty.dat", {200, "OK", raw});
  const CtyCache cache(files.settings(server.url("/cty/cty.dat")));
  const log::Capture capture;
  // The null pointer means there is no earlier snapshot, and the empty function makes the cache
  // fetch from its source URL. The last argument becomes the recorded download time, so the
  // metadata can be compared exactly without depending on the clock.
  const auto snapshot = cache.refresh(nullptr, {}, make_utc_instant(2026, 12, 15, 10, 0, 0));
  EXPECT_EQ(snapshot->version(), "VER20261201");
  EXPECT_EQ(test::read_file(files.user_data), raw);
  // The whole file is compared, which fixes key order, indentation and the final line break too.
  // The file size is that of the raw bytes, two more than NEW_CTY because of the added line end.
  EXPECT_EQ(test::read_file(files.user_metadata),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"source_url\": \"" +
                server.url("/cty/cty.dat") +
                "\",\n"
                "  \"downloaded_at\": \"2026-12-15T10:00:00Z\",\n"
                "  \"cty_version\": \"VER20261201\",\n"
                "  \"file_size\": " +
                std::to_string(raw.size()) +
                ",\n"
                "  \"entity_count\": 2,\n"
                "  \"prefix_rule_count\": 4,\n"
                "  \"exact_callsign_rule_count\": 1\n"
                "}\n");
  EXPECT_FALSE(std::filesystem::exists(files.user_metadata.string() + ".tmp"));
  // The five rules in the message are the sum of the four prefix rules and the one exact rule in
  // the metadata.
  EXPECT_TRUE(capture.contains("CTY-Cache aktualisiert: VER20261201, 2 Entities, 5 Regeln"));
  ASSERT_FALSE(server.requests().empty());
  EXPECT_EQ(server.requests().back().user_agent, "Velmaro/0.4 (+Pellam CTY cache)");
  // The written files load back as the same data with the download time.
  const auto reloaded = cache.load();
  EXPECT_EQ(reloaded->downloaded_at, make_utc_instant(2026, 12, 15, 10));
  EXPECT_EQ(reloaded->file_size, raw.size());
  // A fraction of a second is written with six digits.
  (void)cache.refresh(nullptr, {}, make_utc_instant(2026, 12, 15, 10, 0, 0, 5));
  // The last argument of make_utc_instant counts microseconds, so 5 becomes .000005. A whole
  // second, as in the first refresh, is written without a fraction.
  EXPECT_NE(test::read_file(files.user_metadata).find("\"downloaded_at\": \"2026-12-15T10:00:00.000005Z\""),
            std::string::npos);
}

TEST(CtyCacheRefresh, FailedDownloadsKeepFilesAndSnapshot) {
  CacheFolder files;
  write(files.user_data, OLD_CTY);
  write(files.user_metadata, METADATA_2026);
  test::HttpTestServer server;
  server.set_route("/error-page", {200, "OK", "<html><body>Service unavailable</body></html>"});
  server.set_route("/latin1", {200, "OK", "Japan:  25:  45:  AS:  1.0:  1.0:  0.0:  JA:\n  J\xc4;\n"});
  server.set_route("/broken", {500, "Internal Server Error", "oops"});
  // One byte over the limit. Without a Content-Length header the size is not announced, so the
  // excess can only be noticed while the body is arriving.
  test::HttpRoute huge{200, "OK", std::string(HTTP_DEFAULT_MAX_BODY_BYTES + 1, 'A')};
  huge.omit_content_length = true;
  server.set_route("/huge", huge);
  test::HttpRoute stalled{200, "OK", std::string(NEW_CTY)};
  // Five times the two-second fetch time-out from settings(), so the client gives up well before
  // the server answers.
  stalled.stall_before = 10s;
  server.set_route("/stalled", stalled);

  const std::vector<std::pair<std::string, std::string>> cases{
      {"/error-page", "CTY.DAT contains no usable entities or prefix rules"},
      {"/latin1", "not valid UTF-8"},
      {"/broken", "HTTP Error 500"},
      {"/missing", "HTTP Error 404"},
      {"/huge", "exceeds 16777216 bytes"},
      {"/stalled", "timed out"},
  };
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    const CtyCache cache(files.settings(server.url(path)));
    // Every pass loads the same files again, so damage done by one case would also show in the
    // next. The load comes before the capture starts, which keeps its messages out of the count of
    // exactly one record.
    const auto before = cache.load();
    const log::Capture capture;
    const auto after = cache.refresh(before, {}, make_utc_instant(2026, 12, 15));
    // Compares pointers: a failed refresh must hand back the very same snapshot object, not an
    // equal copy.
    EXPECT_EQ(after, before);
    EXPECT_EQ(test::read_file(files.user_data), OLD_CTY);
    EXPECT_EQ(test::read_file(files.user_metadata), METADATA_2026);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].level, spdlog::level::warn);
    EXPECT_TRUE(records[0].message.starts_with("CTY.DAT nicht erreichbar; vorhandener Cache bleibt aktiv: "));
    EXPECT_NE(records[0].message.find(reason), std::string::npos) << records[0].message;
  }
  // Also a disk failure: the data path is a directory.
  CtyCacheSettings settings = files.settings();
  // A directory cannot be opened as a file for writing, so the refresh fails although the download
  // function delivers good data. The result then has no rules instead of the five that were
  // downloaded.
  settings.data_path = files.folder.path() / "blocked";
  std::filesystem::create_directories(*settings.data_path);
  const auto kept = CtyCache(settings).refresh(
      nullptr, [] { return std::string(NEW_CTY); }, make_utc_instant(2026, 12, 15));
  EXPECT_EQ(kept->database->rule_count(), 0U);
}

TEST(CtyResolver, BackgroundRefreshSwapsSnapshotOnceAndReadersKeepTheirs) {
  CacheFolder files;
  write(files.user_data, OLD_CTY);
  write(files.user_metadata, METADATA_2026);
  test::HttpTestServer server;
  test::HttpRoute slow{200, "OK", std::string(NEW_CTY)};
  // The delay keeps the first refresh running while the second start is tried below. With an
  // instant answer the second call could return false merely because the data was already fresh.
  slow.stall_before = 300ms;
  server.set_route("/cty/cty.dat", slow);
  CtyCallsignResolver resolver(std::make_shared<const CtyCache>(files.settings(server.url("/cty/cty.dat"))));
  const auto old_snapshot = resolver.snapshot();
  EXPECT_EQ(resolver.version(), "VER20250101");
  EXPECT_FALSE(resolver.resolve("KH6ABC"));

  // Not stale one hour after the download: nothing starts.
  EXPECT_FALSE(resolver.start_refresh_if_needed(make_utc_instant(2026, 12, 1, 1)));
  const Instant later = make_utc_instant(2026, 12, 15);
  EXPECT_TRUE(resolver.start_refresh_if_needed(later));
  EXPECT_FALSE(resolver.start_refresh_if_needed(later));  // one refresh thread at a time
  ASSERT_TRUE(resolver.wait_for_refresh(10s));
  // The refused second start must not have reached the server, so there is exactly one request for
  // the two calls.
  EXPECT_EQ(server.requests().size(), 1U);
  EXPECT_EQ(resolver.version(), "VER20261201");
  // The recorded time is the one passed to start_refresh_if_needed, not the clock at the end of
  // the download.
  EXPECT_EQ(resolver.snapshot()->downloaded_at, later);
  EXPECT_TRUE(resolver.resolve("KH6ABC"));
  // The reader that took the old snapshot still has a whole, working database.
  EXPECT_TRUE(old_snapshot->database->resolve("JA1ABC"));
  EXPECT_FALSE(old_snapshot->database->resolve("KH6ABC"));
  // Fresh now: no further refresh.
  EXPECT_FALSE(resolver.start_refresh_if_needed(later + std::chrono::hours(1)));
}

TEST(CtyResolver, ResolvingWhileRefreshingSeesOldOrNewDatabase) {
  CacheFolder files;
  write(files.user_data, OLD_CTY);
  std::atomic<int> downloads{0};
  CtyCallsignResolver resolver(std::make_shared<const CtyCache>(files.settings()), [&downloads] {
    ++downloads;
    // The count is raised first, so odd downloads give the new file and even ones the old. Each
    // refresh therefore changes the data, and the twentieth ends on VER20250101, as checked at the
    // end.
    return std::string(downloads % 2 == 0 ? OLD_CTY : NEW_CTY);
  });
  std::atomic<bool> done{false};
  // JA1ABC belongs to Japan in both files, so every lookup must succeed whichever database it
  // meets; a gap during the swap would show as a missing result. The loop ends at its limit or
  // when done is set.
  std::thread reader([&] {
    for (int i = 0; i < 200000 && !done; ++i) {
      const auto resolved = resolver.resolve("JA1ABC");
      ASSERT_TRUE(resolved);
      ASSERT_EQ(resolved->entity_name, "Japan");
    }
  });
  // The same time is passed on every round, yet twenty downloads are expected: refresh_now
  // downloads even when the data is fresh.
  for (int i = 0; i < 20; ++i) {
    (void)resolver.refresh_now(make_utc_instant(2026, 12, 15));
  }
  done = true;
  // The thread uses resolver and done by reference, so it must be joined before they go out of
  // scope.
  reader.join();
  EXPECT_EQ(downloads.load(), 20);
  EXPECT_EQ(resolver.version(), "VER20250101");
}

TEST(CtyResolver, DestroyingTheResolverDoesNotWaitForAHangingDownload) {
  CacheFolder files;
  test::HttpTestServer server;
  test::HttpRoute silent{200, "OK", std::string(NEW_CTY)};
  silent.stall_before = 120s;
  server.set_route("/cty/cty.dat", silent);
  auto settings = files.settings(server.url("/cty/cty.dat"));
  // Together with the 120 s stall these limits rule out every other end of the download within the
  // times checked below. Only the stop request from the destructor can end it that early.
  settings.fetch_timeout = 180s;
  settings.fetch_transfer_limit = 240s;
  // Held in an optional so that reset() runs the destructor at a chosen moment and its duration
  // can be measured.
  std::optional<CtyCallsignResolver> resolver(std::in_place, std::make_shared<const CtyCache>(settings));
  // There are no files in the folder, so the resolver starts with an empty snapshot that has no
  // download time and is stale at any moment.
  EXPECT_TRUE(resolver->start_refresh_if_needed(now_utc()));
  // The download is under way (its request has arrived) and hangs.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (server.requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server.requests().size(), 1U);
  const auto started = std::chrono::steady_clock::now();
  resolver.reset();
  const auto destroying = std::chrono::steady_clock::now() - started;
  EXPECT_LT(destroying, 2s);
  // The abandoned thread was told to stop and ends on its own, long before the server answers. The
  // test ends only after it, so no download is still inside libcurl when the process exits.
  EXPECT_TRUE(test::wait_until_no_thread_named("cty-cache-refresh", 60s));
  // Stopped only after the wait, because a closed connection would also end the download and hide
  // a stop request that did not work.
  server.stop();
}

}  // namespace
}  // namespace velmaro
