// The RBN node list, its cache file and the skimmer resolver, with real files and a loopback server.

#include <gtest/gtest.h>

#include <fstream>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "geo/geo.hpp"
#include "geo/maidenhead.hpp"
#include "geo/weighting.hpp"
#include "reference/skimmer_nodes.hpp"
#include "support/http_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

// Follows the node list from downloaded JSON to a resolved skimmer. parse_node_list cleans
// callsigns and locators, node_cache_json and read_node_cache_file turn a snapshot into file text
// and back, RbnNodeCache loads or refreshes it, and RbnNodeResolver looks callsigns up in it.
// NodeFolder gives a test its own directory with one user file and one bundled file. A test that
// needs a cache file writes it before the load or the resolver that reads it, and a log capture
// must exist before the call whose messages it checks.
void write(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next step reads it. Binary mode keeps line ends as given, which the byte comparisons need.
  std::ofstream(path, std::ios::binary) << bytes;
}

struct NodeFolder {
  // Must stay the first member: members are initialised in order of declaration, and both paths
  // are built from it.
  test::TemporaryDirectory folder;
  std::filesystem::path user = folder.path() / "user" / "rbn_nodes.json";
  std::filesystem::path bundled = folder.path() / "bundled" / "rbn_nodes.json";

  // The default address is on the loopback interface, for tests that only read files; tests that
  // download pass the address of their own server.
  [[nodiscard]] RbnNodeCacheSettings settings(
      const std::string& url = "http://127.0.0.1:9/nodes/detail_json.php") const {
    RbnNodeCacheSettings result;
    result.path = user;
    result.bundled_path = bundled;
    result.source_url = url;
    result.fetch_timeout = 2s;
    return result;
  }
};

TEST(SkimmerCallsign, NormalisationRemovesOneMarkerOnly) {
  // Outer spaces go, letters become upper case, and one "-#" is cut from the end: "AB1-#-#" keeps
  // its first marker. Numeric suffixes and inner spaces belong to the callsign.
  const std::vector<std::pair<std::string_view, std::string_view>> cases{
      {" dk9ig-# ", "DK9IG"}, {"KM3T-2", "KM3T-2"}, {"AB1-#-#", "AB1-#"}, {"W3LPL", "W3LPL"}, {"NA3M 2", "NA3M 2"}};
  for (const auto& [raw, normalized] : cases) {
    EXPECT_EQ(normalize_skimmer_callsign(raw), normalized) << raw;
  }
}

TEST(NodeListParse, SkipsCountsReplacesAndValidates) {
  const log::Capture capture;
  // The level is lowered to debug so that the message about the ignored locator can be captured,
  // and set back to info after the parse because the named logger is shared with other tests.
  log::get("skimmer_nodes")->set_level(spdlog::level::debug);
  const auto list = parse_node_list(R"([
    {"call": "dk9ig-#", "grid": "jo62qm"},
    {"call": "W3LPL", "grid": "FM19"},
    {"call": "  ", "grid": "JO62"},
    {"grid": "JO62"},
    "not an object",
    {"call": "BAD1", "grid": "ZZ99"},
    {"call": "NOGRID", "grid": "  "},
    {"call": "W3LPL"},
    {"call": "OH6BG", "grid": 17}
  ])");
  log::get("skimmer_nodes")->set_level(spdlog::level::info);
  // The count covers every element of the list, usable or not. Of the nine, three have no callsign
  // and one repeats W3LPL, which leaves the five nodes below.
  EXPECT_EQ(list.record_count, 9);
  // A node whose locator is invalid, blank, absent or not a string stays in the list without one.
  const NodeLocators expected{{"BAD1", std::nullopt},
                              {"DK9IG", "JO62QM"},
                              {"NOGRID", std::nullopt},
                              {"OH6BG", std::nullopt},
                              {"W3LPL", std::nullopt}};
  EXPECT_EQ(list.nodes, expected);  // the second W3LPL (without grid) decides
  EXPECT_TRUE(capture.contains("Invalid RBN locator ignored: BAD1='ZZ99'"));
}

TEST(NodeListParse, RejectsNonListsAndBrokenJson) {
  try {
    (void)parse_node_list(R"({"call": "W3LPL", "grid": "FM19"})");
    FAIL();
  } catch (const InvalidValueError& error) {
    EXPECT_STREQ(error.what(), "RBN node response is not a JSON list");
  }
  EXPECT_ANY_THROW((void)parse_node_list("<html>"));
  // A byte order mark makes the text unusable even before a valid empty list. The next line does
  // the same with a byte that can't occur in UTF-8.
  EXPECT_ANY_THROW((void)parse_node_list("\xEF\xBB\xBF[]"));
  EXPECT_ANY_THROW((void)parse_node_list("[\"\xff\"]"));
  // An empty list is valid input, unlike an object or broken text.
  EXPECT_EQ(parse_node_list("[]").record_count, 0);
}

TEST(NodeListParse, RealNodeTable) {
  const auto list = parse_node_list(test::read_file(test::rbn_fixture_directory() / "rbn_nodes_table.json"));
  EXPECT_EQ(list.record_count, 350);
  EXPECT_TRUE(list.nodes.contains("KM3T-2"));
  EXPECT_TRUE(list.nodes.contains("NA3M 2"));
  for (const auto& [callsign, locator] : list.nodes) {
    // ASSERT leaves the test here if the optional is empty, before the next line dereferences it.
    ASSERT_TRUE(locator) << callsign;
    EXPECT_EQ(*locator, normalize_maidenhead(*locator));  // stored in canonical upper case
  }
}

TEST(NodeCacheFile, ExactLayoutSortedByCharacterCode) {
  // Capitals sort before small letters, and both before "Ö", so the file order is K1TTT, W3LPL,
  // a1, ÖH1X whatever the order given here.
  const NodeLocators nodes{{"ÖH1X", "KP20"}, {"a1", std::nullopt}, {"W3LPL", "FM19LG"}, {"K1TTT", "FN32"}};
  // The last argument is microseconds: 250 is written as ".000250". The record count of 6 is
  // stored as given and need not match the four nodes, while the usable count of 3 is worked out
  // from them.
  const NodeCacheSnapshot snapshot(make_utc_instant(2026, 12, 15, 7, 30, 0, 250), "https://x.invalid/n", 6, nodes);
  EXPECT_EQ(node_cache_json(snapshot),
            "{\n"
            "  \"schema_version\": 1,\n"
            "  \"source_url\": \"https://x.invalid/n\",\n"
            "  \"fetched_at\": \"2026-12-15T07:30:00.000250Z\",\n"
            "  \"record_count\": 6,\n"
            "  \"usable_locator_count\": 3,\n"
            "  \"nodes\": {\n"
            "    \"K1TTT\": \"FN32\",\n"
            "    \"W3LPL\": \"FM19LG\",\n"
            "    \"a1\": null,\n"
            "    \"ÖH1X\": \"KP20\"\n"
            "  }\n"
            "}\n");
  // Without a fetch time the member is written as null, not left out.
  const NodeCacheSnapshot empty(std::nullopt, "u", 0, {});
  EXPECT_EQ(node_cache_json(empty),
            "{\n  \"schema_version\": 1,\n  \"source_url\": \"u\",\n  \"fetched_at\": null,\n"
            "  \"record_count\": 0,\n  \"usable_locator_count\": 0,\n  \"nodes\": {}\n}\n");
}

TEST(NodeCacheFile, UnusableFilesFallBackToStartUpCopy) {
  NodeFolder files;
  // One record tells the bundled copy apart from the empty snapshot, which has none.
  const NodeCacheSnapshot bundled(make_utc_instant(2026, 1, 1), "https://x.invalid/n", 1, {{"W3LPL", "FM19LG"}});
  write(files.bundled, node_cache_json(bundled));
  // Each case pairs a file's content with a text that the logged reason must contain. A null
  // fetched_at is refused on reading, although node_cache_json writes it for a snapshot without a
  // fetch time.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"fetched_at": null, "nodes": {}})", "fetched_at"},
      {R"({"nodes": {"K1TTT": "FN32"}})", "fetched_at"},
      {R"({"fetched_at": "yesterday", "nodes": {}})", "yesterday"},
      {R"({"fetched_at": "2026-12-01T00:00:00Z", "nodes": []})", "nodes must be an object"},
      {R"({"fetched_at": "2026-12-01T00:00:00Z", "record_count": "many"})", "record_count"},
      {"\xEF\xBB\xBF{\"fetched_at\": \"2026-12-01T00:00:00Z\"}", "BOM"},
      {"[1, 2]", "object"},
  };
  const RbnNodeCache cache(files.settings());
  for (const auto& [content, reason] : cases) {
    SCOPED_TRACE(content);
    // The same cache object serves all cases, so load() must read the file anew at each call.
    write(files.user, content);
    // Created anew for each case, so the count of exactly two messages is not disturbed by earlier
    // ones.
    const log::Capture capture;
    const auto snapshot = cache.load();
    EXPECT_EQ(snapshot->record_count(), 1);
    const auto messages = capture.messages("velmaro.skimmer_nodes");
    ASSERT_EQ(messages.size(), 2U);
    EXPECT_TRUE(messages[0].starts_with("Kein verwendbarer RBN-Node-Cache unter " + files.user.string() + ": "));
    EXPECT_NE(messages[0].find(reason), std::string::npos) << messages[0];
    EXPECT_EQ(messages[1], "Verwende mitgelieferten RBN-Knoten-Startbestand");
  }
  std::filesystem::remove(files.bundled);
  // The user file still holds the last bad content, so with the bundled file gone both sources
  // fail.
  EXPECT_EQ(cache.load()->nodes().size(), 0U);  // nothing usable: the empty snapshot
}

TEST(NodeCacheFile, ReadingIsLenientWhereItMayBe) {
  NodeFolder files;
  // Fractions are cut off (3.9 gives 3), text may have spaces and underscores (" 1_000 " gives
  // 1000), and true counts as 1. In the last case the member is missing, so the two nodes are
  // counted instead, and the unknown schema version does not stop the reading.
  const std::vector<std::pair<std::string, std::int64_t>> counts{{R"("record_count": 12)", 12},
                                                                 {R"("record_count": 3.9)", 3},
                                                                 {R"("record_count": " 1_000 ")", 1000},
                                                                 {R"("record_count": true)", 1},
                                                                 {R"("schema_version": 99)", 2}};
  for (const auto& [member, expected] : counts) {
    write(files.user, R"({"fetched_at": "2026-12-01T10:00:00", "nodes": {"K1TTT": "FN32", "X": 5}, )" + member + "}");
    const auto snapshot = read_node_cache_file(files.user, "configured");
    EXPECT_EQ(snapshot.record_count(), expected) << member;
    // The file names no source, so the second argument takes its place.
    EXPECT_EQ(snapshot.source_url(), "configured");
    EXPECT_EQ(snapshot.fetched_at(), make_utc_instant(2026, 12, 1, 10));  // no offset: UTC
    // "X" has a number for a locator: it stays as a node but is not usable.
    EXPECT_EQ(snapshot.usable_locator_count(), 1);
  }
}

TEST(NodeCacheRefresh, DownloadsParseSaveOrKeepTheCurrentList) {
  NodeFolder files;
  test::HttpTestServer server;
  server.set_route("/list",
                   {200, "OK", R"([{"call": "W3LPL", "grid": "FM19lg"}, {"call": "DK9IG-#", "grid": "JO62"}])"});
  server.set_route("/object", {200, "OK", R"({"error": "rate limited"})"});
  server.set_route("/empty", {200, "OK", "[]"});
  // Passed to each refresh in place of the clock, so the stored time can be compared exactly.
  const Instant now = make_utc_instant(2026, 12, 15, 6);

  const log::Capture capture;
  const RbnNodeCache cache(files.settings(server.url("/list")));
  const auto fresh = cache.refresh(nullptr, {}, now);
  EXPECT_EQ(fresh->record_count(), 2);
  EXPECT_EQ(fresh->fetched_at(), now);
  EXPECT_EQ(fresh->source_url(), server.url("/list"));
  EXPECT_EQ(test::read_file(files.user), node_cache_json(*fresh));
  EXPECT_TRUE(capture.contains("RBN-Node-Cache aktualisiert: 2 Datensätze, 2 Locator"));
  EXPECT_EQ(server.requests().back().user_agent, "Velmaro/0.3 (+RBN node cache)");

  // Taken before the failing refreshes. They use the same user path, so a wrong save would show as
  // a change.
  const std::string saved = test::read_file(files.user);
  const auto kept = RbnNodeCache(files.settings(server.url("/object"))).refresh(fresh, {}, now);
  // Compares the pointers, not the contents: after a failure the caller gets back the very
  // snapshot it passed in.
  EXPECT_EQ(kept, fresh);
  EXPECT_EQ(test::read_file(files.user), saved);
  EXPECT_TRUE(
      capture.contains("RBN-Knotenliste nicht erreichbar; Cache bleibt aktiv: RBN node response is not a JSON list"));
  const auto missing = RbnNodeCache(files.settings(server.url("/missing"))).refresh(fresh, {}, now);
  EXPECT_EQ(missing, fresh);

  // An empty list is accepted, saved and becomes current.
  const auto empty = RbnNodeCache(files.settings(server.url("/empty"))).refresh(fresh, {}, now);
  // A count of 0 shows that the new list replaced the two records in fresh, where a failed refresh
  // would have kept them.
  EXPECT_EQ(empty->record_count(), 0);
  EXPECT_NE(test::read_file(files.user).find("\"nodes\": {}"), std::string::npos);
}

TEST(RbnNodeResolverTest, ResolvesLocatorDistanceAndBandWeight) {
  NodeFolder files;
  // A node with a locator no parser would let through, as a foreign cache file might hold it.
  write(
      files.user,
      R"({"fetched_at": "2026-12-15T00:00:00Z", "nodes": {"DK9IG": "JO62", "DL1X": "JO62QM", "BAD": "XX99", "NONE": null}})");
  const GeoPoint station{48.0, 11.0};
  RbnNodeResolver resolver(std::make_shared<const RbnNodeCache>(files.settings()), {}, station);

  const auto plain = resolver.resolve(" dk9ig-# ");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->original_callsign, " dk9ig-# ");
  EXPECT_EQ(plain->normalized_callsign, "DK9IG");
  EXPECT_EQ(plain->maidenhead_locator, "JO62");
  // A locator names a field, not a point, so its centre is used: for JO62 that is 52.5 degrees
  // north, 13 degrees east.
  EXPECT_EQ(plain->location, maidenhead_to_center("JO62"));
  EXPECT_DOUBLE_EQ(plain->distance_to_station_km, distance_km(station, maidenhead_to_center("JO62")));
  // The weight depends on the range of a band, and no band was given in this call.
  EXPECT_FALSE(plain->band_weight);
  EXPECT_TRUE(plain->location_is_approximate);
  EXPECT_FALSE(plain->country);

  for (const AmateurBand band : ALL_BANDS) {
    const auto weighted = resolver.resolve("DL1X", band);
    ASSERT_TRUE(weighted);
    EXPECT_EQ(weighted->band_weight,
              distance_weight(distance_km(station, maidenhead_to_center("JO62QM")), skimmer_range(band)));
  }
  // The letters of a locator's first pair end at R, so "XX99" has no position. Reading the cache
  // file does not check this; the lookup does, and finds nothing.
  EXPECT_FALSE(resolver.resolve("BAD"));
  EXPECT_FALSE(resolver.resolve("NONE"));
  EXPECT_FALSE(resolver.resolve("DK9IG-2"));  // other suffixes are part of the callsign
  EXPECT_FALSE(resolver.resolve(""));
  // DK9IG, DL1X and BAD: the count takes any locator text in the file, even one that can't be
  // resolved.
  EXPECT_EQ(resolver.snapshot()->usable_locator_count(), 3);
}

TEST(RbnNodeResolverTest, StaleSnapshotRefreshesOnceInTheBackground) {
  NodeFolder files;
  write(files.user, R"({"fetched_at": "2026-12-14T00:00:00Z", "nodes": {}})");
  test::HttpTestServer server;
  test::HttpRoute slow{200, "OK", R"([{"call": "W3LPL", "grid": "FM19"}])"};
  // Long enough for the second start request below to arrive while the download is still running,
  // yet well within the 2 s fetch time-out.
  slow.stall_before = 300ms;
  server.set_route("/list", slow);
  RbnNodeResolver resolver(std::make_shared<const RbnNodeCache>(files.settings(server.url("/list"))), {}, BERLIN);
  const Instant fetched = make_utc_instant(2026, 12, 14);
  EXPECT_FALSE(resolver.start_refresh_if_needed(fetched + std::chrono::hours(24)));  // exactly 24 h: fresh
  EXPECT_TRUE(resolver.start_refresh_if_needed(fetched + std::chrono::hours(25)));
  // Refused while the first refresh runs. Had that one already finished, its fetch time would
  // equal the time given here, and the snapshot would be fresh.
  EXPECT_FALSE(resolver.start_refresh_if_needed(fetched + std::chrono::hours(25)));
  // The refresh runs in the background, so the checks below would race with it unless it has
  // ended.
  ASSERT_TRUE(resolver.wait_for_refresh(10s));
  EXPECT_EQ(server.requests().size(), 1U);
  // The file held no nodes, so a match shows that the resolver now uses the downloaded list.
  EXPECT_TRUE(resolver.resolve("W3LPL"));
  // The fetch time is the one passed to the start call, not the time at which the download ended.
  EXPECT_EQ(resolver.snapshot()->fetched_at(), fetched + std::chrono::hours(25));
}

TEST(NodeStartUpCopy, ShippedFileIsUsableAndMatchesTheNodeTable) {
  // The name "configured" stands in only when the file has no source, so the comparison with
  // RBN_NODE_LIST_URL below shows that the file carries its own.
  const auto snapshot = read_node_cache_file(test::source_directory() / "data" / "rbn_nodes.json", "configured");
  EXPECT_EQ(snapshot.record_count(), 350);
  EXPECT_TRUE(snapshot.fetched_at());
  EXPECT_EQ(snapshot.source_url(), RBN_NODE_LIST_URL);
  const auto table = parse_node_list(test::read_file(test::rbn_fixture_directory() / "rbn_nodes_table.json"));
  // Compares callsigns and locators in full, so a change to either the shipped file or the table
  // alone fails here.
  EXPECT_EQ(snapshot.locators(), table.nodes);
  // Written by the program's own writer: reading and writing it again changes nothing.
  EXPECT_EQ(node_cache_json(snapshot), test::read_file(test::source_directory() / "data" / "rbn_nodes.json"));
}

}  // namespace
}  // namespace velmaro
