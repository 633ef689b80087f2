/*
 * Exercises the propagation service from a spot source through evaluation and data state to the
 * daily CSV file, mostly at fixed instants rather than the clock. A hand-filled provider feeds
 * most tests; others use the simulation or a live provider on a loopback server. Each refresh
 * takes the provider's spots, returns the evaluations, updates the data state and, when the
 * interval has passed, queues a snapshot. Snapshots are written in the background, so a test must
 * flush the logger or stop the service before it reads the file back. The service keeps state
 * between refreshes, which makes the order of calls within a test significant.
 */
#include "service/service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "feed/providers.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using ::testing::StartsWith;

// Every spot age below counts back from this instant. Its UTC date also fixes the name of the
// daily file, propagation_snapshots_20250304.csv.
const Instant NOW = make_utc_instant(2025, 3, 4, 18, 0, 0);
constexpr GeoPoint NEAR_BERLIN{52.5, 13.35};
constexpr GeoPoint MADRID{40.42, -3.7};  // about 1870 km from Berlin: no weight on 20 m

// A provider that serves whatever the test puts in, and counts its starts and stops.
class FixedSpotProvider final : public SpotProvider {
 public:
  // Served whole whatever instant is asked for, so old and future spots reach the service and it
  // has to apply the time window itself.
  SpotList spots;
  // Empty means that the provider has no connection to report; the data state then follows from
  // the spots alone.
  std::optional<std::string> connection;
  // Running total of received spots, independent of how many are in the list above. Empty means
  // that the provider keeps no such count.
  std::optional<long long> received;
  std::string status_text = "bereit, Test";
  int starts = 0;
  int stops = 0;

  [[nodiscard]] std::string name() const override { return "Fest"; }
  void start() override { ++starts; }
  void stop() override { ++stops; }
  [[nodiscard]] SpotList get_spots(const Instant& /*now*/) override { return spots; }
  [[nodiscard]] std::string status() const override { return status_text; }
  [[nodiscard]] std::optional<std::string> connection_state() const override { return connection; }
  [[nodiscard]] std::optional<long long> received_count() const override { return received; }
};

// Builds a spot dated NOW minus the age, not relative to the instant later passed to refresh. A
// negative age therefore dates it after NOW: an age of -5 minutes, refreshed at NOW + 12 minutes,
// makes a spot 7 minutes old.
SpotPtr spot(Microseconds age, std::optional<GeoPoint> skimmer_location, std::optional<std::string> region_key,
             AmateurBand band = AmateurBand::M20, std::string dx = "W1AW", std::string skimmer = "DL0ABC",
             std::optional<double> stored_weight = std::nullopt) {
  RbnSkimmer receiver{skimmer, skimmer_location, std::nullopt};
  receiver.geographic_weight = stored_weight;
  // Stays empty without a key, which stands for a DX station outside every reference region. An
  // unknown key such as "europe" is a different case and is passed on as it is.
  std::optional<Text> region;
  if (region_key) {
    region = Text(*region_key);
  }
  return make_spot(RbnSpot{.timestamp = NOW - age,
                           .skimmer = make_skimmer(std::move(receiver)),
                           .dx_callsign = dx,
                           .dx = make_dx_details({.region_key = region}),
                           .snr_db = 15.0,
                           .band = band,
                           .is_cq = true});
}

// The service with a fixed provider and a logger that never writes.
struct Fixture {
  // The provider is shared with the service, so a test can change its spots between refreshes.
  // Members are initialised in the order of declaration, so provider and logger must stay above
  // the service that is built from them.
  std::shared_ptr<FixedSpotProvider> provider = std::make_shared<FixedSpotProvider>();
  std::shared_ptr<SnapshotCsvLogger> logger = std::make_shared<SnapshotCsvLogger>("unused", 60, false);
  PropagationService service{provider, logger};
};

// A reported "connecting" or "disconnected" wins over whatever the spots say. Otherwise a usable
// spot in the last 10 minutes gives "current", a remembered older one "stale", spots in the window
// without a usable one "insufficient", and an empty window with nothing remembered "collecting".
TEST(DataStateTest, StateFollowsConnectionUsabilityAndWindow) {
  struct Case {
    const char* name;
    SpotList spots;
    std::optional<std::string> connection;
    std::string state;
    // Counts the spots aged 0 to 10 minutes, both ends included, on any band and whether usable or
    // not. In the last case the ages 1, 2 and 9 minutes count and 11 does not, which gives 3.
    long long current_spots;
    // Whether the time of a usable spot is kept. This holds even when the connection state hides
    // the data or the spot is already too old to be current.
    bool remembers_usable;
  };
  const std::vector<Case> cases{
      {"nothing at all", {}, std::nullopt, "collecting", 0, false},
      {"usable spot exactly 10 minutes old", {spot(10min, NEAR_BERLIN, "new_york")}, std::nullopt, "current", 1, true},
      {"usable spot 10 minutes and 1 second old",
       {spot(10min + 1s, NEAR_BERLIN, "new_york")},
       std::nullopt,
       "stale",
       0,
       true},
      {"skimmer beyond the band's range", {spot(1min, MADRID, "new_york")}, std::nullopt, "insufficient", 1, false},
      {"skimmer without location", {spot(1min, std::nullopt, "new_york")}, std::nullopt, "insufficient", 1, false},
      {"DX station in no reference region",
       {spot(1min, NEAR_BERLIN, std::nullopt)},
       std::nullopt,
       "insufficient",
       1,
       false},
      {"unknown region key", {spot(1min, NEAR_BERLIN, "europe")}, std::nullopt, "insufficient", 1, false},
      {"spot after the reference time", {spot(-1us, NEAR_BERLIN, "new_york")}, std::nullopt, "collecting", 0, false},
      {"connecting hides usable data", {spot(1min, NEAR_BERLIN, "new_york")}, "connecting", "connecting", 1, true},
      {"disconnected", {spot(1min, NEAR_BERLIN, "new_york")}, "disconnected", "disconnected", 1, true},
      {"every spot of every band in the window counts",
       {spot(1min, MADRID, "new_york", AmateurBand::M10), spot(2min, std::nullopt, std::nullopt, AmateurBand::M80),
        spot(9min, NEAR_BERLIN, "tokyo", AmateurBand::M40), spot(11min, NEAR_BERLIN, "tokyo")},
       std::nullopt,
       "current",
       3,
       true},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // A new service for each case, because the last usable time survives a refresh and would turn
    // a later "collecting" or "insufficient" into "stale".
    Fixture fixture;
    fixture.provider->spots = test_case.spots;
    fixture.provider->connection = test_case.connection;
    const auto evaluations = fixture.service.refresh(NOW);
    // One evaluation for each of 5 bands and 10 regions, including those for which nothing was
    // heard.
    EXPECT_EQ(evaluations.size(), 50U);
    const DataState& state = fixture.service.data_state();
    EXPECT_EQ(state.state, test_case.state);
    EXPECT_EQ(state.current_spots, test_case.current_spots);
    EXPECT_EQ(state.last_usable.has_value(), test_case.remembers_usable);
  }
}

TEST(DataStateTest, UsabilityIgnoresTheStoredSkimmerWeightAndUsesTheStation) {
  // A stored weight of 1 does not make a distant skimmer usable, a stored 0 does not spoil a near one.
  EXPECT_FALSE(is_usable_spot(*spot(1min, MADRID, "new_york", AmateurBand::M20, "W1AW", "EA4X", 1.0), NOW, BERLIN));
  EXPECT_TRUE(is_usable_spot(*spot(1min, NEAR_BERLIN, "new_york", AmateurBand::M20, "W1AW", "DL0X", 0.0), NOW, BERLIN));
  // Seen from Madrid the same skimmer is near.
  const GeoPoint madrid_station = station_location_by_id("madrid").point();
  EXPECT_TRUE(is_usable_spot(*spot(1min, MADRID, "new_york"), NOW, madrid_station));

  // The service measures from its own station.
  auto provider = std::make_shared<FixedSpotProvider>();
  // The same spot is "insufficient" in the table above, where the service measures from Berlin;
  // only the station differs here.
  provider->spots = {spot(1min, MADRID, "new_york")};
  PropagationService madrid(provider, std::make_shared<SnapshotCsvLogger>("unused", 60, false),
                            station_location_by_id("madrid"));
  madrid.refresh(NOW);
  EXPECT_EQ(madrid.data_state().state, "current");
}

TEST(DataStateTest, LastUsableNeverMovesBack) {
  Fixture fixture;
  EXPECT_EQ(fixture.service.data_state(), (DataState{"connecting", std::nullopt, 0}));  // before any refresh
  fixture.provider->spots = {spot(3min, NEAR_BERLIN, "new_york"), spot(5min, NEAR_BERLIN, "tokyo")};
  fixture.service.refresh(NOW);
  // The newer of the two usable spots counts, although the older one comes later in the list.
  EXPECT_EQ(fixture.service.data_state().last_usable, NOW - 3min);

  // The usable spots leave the buffer; only an unusable one and an older usable one remain.
  fixture.provider->spots = {spot(-5min, MADRID, "new_york"), spot(40min, NEAR_BERLIN, "new_york")};
  // The Madrid spot is 7 minutes old by now, so it is counted but not usable. The other is 52
  // minutes old and older than the remembered one, which must stay. That one is now 15 minutes
  // old, hence "stale" with one current spot.
  fixture.service.refresh(NOW + 12min);
  EXPECT_EQ(fixture.service.data_state(), (DataState{"stale", NOW - 3min, 1}));

  // Dated NOW + 13 minutes, so one minute old at the next refresh and newer than the remembered
  // time, which may now move forward.
  fixture.provider->spots = {spot(-13min, NEAR_BERLIN, "lima")};
  fixture.service.refresh(NOW + 14min);
  EXPECT_EQ(fixture.service.data_state(), (DataState{"current", NOW + 13min, 1}));
}

TEST(PropagationServiceTest, StartsTheProviderOnceOnFirstUseAndStopsProviderAndLogger) {
  const test::TemporaryDirectory folder;
  auto provider = std::make_shared<FixedSpotProvider>();
  auto logger = std::make_shared<SnapshotCsvLogger>(folder.path());
  PropagationService service(provider, logger);
  // Building the service does not start the provider, and neither do the queries below; the first
  // request for spots does.
  EXPECT_EQ(provider->starts, 0);
  EXPECT_EQ(service.source_name(), "Fest");
  EXPECT_EQ(service.source_status(), "bereit, Test");
  EXPECT_FALSE(service.is_live());
  EXPECT_EQ(service.logging_status(), "aktiv, wartet auf ersten Snapshot");
  EXPECT_EQ(service.station(), default_station_location());

  (void)service.spots(NOW);
  service.refresh(NOW);
  // Three calls have now asked for spots, one directly and two through refresh, and all share the
  // single start.
  service.refresh(NOW + 30s);
  EXPECT_EQ(provider->starts, 1);
  service.stop();
  EXPECT_EQ(provider->stops, 1);
  service.stop();  // the provider is not stopped twice
  EXPECT_EQ(provider->stops, 1);
  EXPECT_EQ(service.logging_status(), "aktiv, letzter Snapshot 18:00 UTC");  // the writer drained on stop
  service.refresh(NOW + 60s);  // a refresh after stop starts the provider again
  EXPECT_EQ(provider->starts, 2);
}

// The first data row of every snapshot in the daily file, as column -> value.
std::vector<std::map<std::string, std::string>> snapshot_first_rows(const std::filesystem::path& file) {
  std::istringstream text(test::read_file(file).substr(3));  // without the byte-order mark
  std::string line;
  std::getline(text, line);
  std::vector<std::string> header;
  std::istringstream header_fields(line);
  for (std::string field; std::getline(header_fields, field, ';');) {
    header.push_back(field);
  }
  std::vector<std::map<std::string, std::string>> rows;
  // Empty at first, so the first data row differs from it and is kept.
  std::string last_timestamp;
  while (std::getline(text, line)) {
    std::map<std::string, std::string> row;
    std::istringstream fields(line);
    std::size_t index = 0;
    // Runs over the header's columns instead of until getline fails, since getline reports failure
    // for an empty last field and that column would be lost. Quotes are not interpreted, so a
    // semicolon inside a field would shift the columns after it.
    for (std::string field; index < header.size(); ++index) {
      std::getline(fields, field, ';');
      row[header[index]] = field;
    }
    // The rows of one snapshot follow each other with the same timestamp, so a changed timestamp
    // marks the first row of the next snapshot.
    if (row["timestamp_utc"] != last_timestamp) {
      last_timestamp = row["timestamp_utc"];
      rows.push_back(row);
    }
  }
  return rows;
}

TEST(PropagationServiceTest, SnapshotsCarryNewSpotCountsAndProviderFacts) {
  const test::TemporaryDirectory folder;
  auto provider = std::make_shared<FixedSpotProvider>();
  auto logger = std::make_shared<SnapshotCsvLogger>(folder.path());
  PropagationService service(provider, logger);
  provider->spots = {spot(1min, NEAR_BERLIN, "new_york"), spot(2min, NEAR_BERLIN, "tokyo")};
  provider->received = 120;
  service.refresh(NOW);  // first snapshot: everything received so far is new
  provider->received = 150;
  // If this refresh moved the baseline to 150, the next snapshot would report 20 new spots instead
  // of 50.
  service.refresh(NOW + 30s);  // not due: the last count stays
  provider->received = 170;
  service.refresh(NOW + 60s);  // 170 - 120
  provider->received = 5;      // a replaced provider counts from 0 again
  service.refresh(NOW + 120s);
  // Two spots stand in for the count. That is below the earlier counts, and a negative difference
  // is written as 0.
  provider->received.reset();  // without a count, the number of spots stands in
  service.refresh(NOW + 180s);
  // The writer runs on its own thread; without this wait the file could still lack rows when it is
  // read.
  ASSERT_TRUE(logger->flush(10s));

  const auto rows = snapshot_first_rows(folder.path() / "propagation_snapshots_20250304.csv");
  // Five refreshes but four snapshots, as the one at 30 seconds was not due.
  ASSERT_EQ(rows.size(), 4U);
  const std::vector<std::string> expected_new{"120", "50", "0", "0"};
  for (std::size_t index = 0; index < rows.size(); ++index) {
    EXPECT_EQ(rows[index].at("new_spots_since_snapshot"), expected_new[index]) << index;
    EXPECT_EQ(rows[index].at("rolling_buffer_spots"), "2");
    EXPECT_EQ(rows[index].at("data_source"), "Fest");
    EXPECT_EQ(rows[index].at("rbn_connection_status"), "bereit, Test");
    // This provider has neither a country file nor a node list, so both columns stay empty rather
    // than showing a zero.
    EXPECT_EQ(rows[index].at("cty_version"), "");
    EXPECT_EQ(rows[index].at("rbn_node_cache_age_hours"), "");
    EXPECT_EQ(rows[index].at("program_version"), PROGRAM_VERSION);
  }
  EXPECT_EQ(rows[3].at("timestamp_utc"), "2025-03-04T18:03:00Z");
}

TEST(PropagationServiceTest, ScoreDiagnosticsAtMostOncePerIntervalAndOnlyForScoresAboveZero) {
  auto provider = std::make_shared<FixedSpotProvider>();
  PropagationService service(provider, std::make_shared<SnapshotCsvLogger>("unused", 60, false), std::nullopt, "",
                             ServiceOptions{true});
  // Must exist before the first refresh, because the test also checks that nothing was logged
  // then.
  const log::Capture capture;
  service.refresh(NOW - 60s);  // nothing scores: nothing logged, but the interval starts
  EXPECT_TRUE(capture.messages("velmaro.service").empty());

  for (int index = 0; index < 6; ++index) {
    // Six different DX calls spread over three skimmers, two each, dated 60 to 65 seconds before
    // NOW. They are in the window at both of the next refreshes, so only the interval can explain
    // the silence at the first.
    provider->spots.push_back(spot(1min + std::chrono::seconds{index}, NEAR_BERLIN, "new_york", AmateurBand::M20,
                                   "W" + std::to_string(index) + "AB", "DL" + std::to_string(index % 3) + "SKM"));
  }
  service.refresh(NOW - 30s);  // 30 s after the last diagnostics: not yet
  EXPECT_TRUE(capture.messages("velmaro.service").empty());
  // 60 seconds after the interval began at NOW - 60s, so diagnostics are due again.
  const auto evaluations = service.refresh(NOW);
  auto messages = capture.messages("velmaro.service");
  // The scoring evaluation comes first and the second already has score 0, so exactly one message
  // is expected.
  ASSERT_GT(evaluations[0].score, 0);
  ASSERT_EQ(evaluations[1].score, 0);
  ASSERT_EQ(messages.size(), 1U);
  EXPECT_EQ(messages[0], "SCORE DIAGNOSE\n" + format_score_diagnostic(evaluations[0]));
  service.refresh(NOW + 30s);
  // Due again 60 seconds after the message at NOW; the refresh at 30 seconds adds none, which
  // makes two in total.
  service.refresh(NOW + 60s);
  EXPECT_EQ(capture.messages("velmaro.service").size(), 2U);
}

// The live provider on a loopback RBN server, with reference data from the start-up copies and
// downloads that always fail (no network in tests).
std::shared_ptr<RbnLiveProvider> offline_live_provider(const std::filesystem::path& folder, int port) {
  const auto data = test::source_directory() / "data";
  CtyCacheSettings cty;
  // The cache paths lie in the test's own folder and the bundled paths in the source tree, so the
  // source data serves only as the start-up copy.
  cty.data_path = folder / "cty.dat";
  cty.metadata_path = folder / "cty_metadata.json";
  cty.bundled_data_path = data / "cty.dat";
  cty.bundled_metadata_path = data / "cty_metadata.json";
  RbnNodeCacheSettings nodes;
  nodes.path = folder / "rbn_nodes.json";
  nodes.bundled_path = data / "rbn_nodes.json";
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void.
  const auto offline = []() -> std::string { throw std::runtime_error("offline"); };
  RbnLiveProviderOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  options.login_callsign = "DL1ABC";
  options.callsign_resolver = std::make_shared<CtyCallsignResolver>(std::make_shared<CtyCache>(cty), offline);
  options.node_resolver = std::make_shared<RbnNodeResolver>(std::make_shared<RbnNodeCache>(nodes), offline, BERLIN);
  return std::make_shared<RbnLiveProvider>(std::move(options));
}

TEST(PropagationServiceTest, LiveProviderSuppliesCountryFileVersionAndNodeListAge) {
  const test::TemporaryDirectory folder;
  const test::RbnTestServer server;
  auto provider = offline_live_provider(folder.path(), server.port());
  // All instants below are derived from this time, so the expected ages hold whatever date the
  // bundled node list carries.
  const auto fetched_at = provider->node_resolver()->snapshot()->fetched_at();
  const auto cty_version = provider->callsign_resolver()->version();
  ASSERT_TRUE(fetched_at.has_value());
  ASSERT_TRUE(cty_version.has_value());

  auto logger = std::make_shared<SnapshotCsvLogger>(folder.path() / "logs");
  PropagationService service(provider, logger, std::nullopt, "DL1ABC");
  EXPECT_TRUE(service.is_live());
  EXPECT_EQ(service.source_name(), "RBN Live");
  service.refresh(*fetched_at + 90min);
  // 61 seconds exceed the 60-second interval, so a second snapshot is written. The age is then
  // 5461 s / 3600 = 1.517 hours, shown as 1.52.
  service.refresh(*fetched_at + 90min + 61s);
  service.stop();

  // Files are split by UTC day, so both snapshots must fall on the same day to be found in this
  // one.
  const auto rows = snapshot_first_rows(folder.path() / "logs" / snapshot_file_name(*fetched_at + 90min));
  ASSERT_EQ(rows.size(), 2U);
  EXPECT_EQ(rows[0].at("cty_version"), *cty_version);
  EXPECT_EQ(rows[0].at("rbn_node_cache_age_hours"), "1.50");
  EXPECT_EQ(rows[1].at("rbn_node_cache_age_hours"), "1.52");
  EXPECT_EQ(rows[0].at("data_source"), "RBN Live");
  EXPECT_THAT(rows[0].at("rbn_connection_status"), ::testing::HasSubstr("relevante Spots"));
  EXPECT_EQ(rows[0].at("new_spots_since_snapshot"), "0");

  // A node list fetched after the reference time has age 0.
  auto early_logger = std::make_shared<SnapshotCsvLogger>(folder.path() / "early");
  // Logs to a folder of its own, so its rows cannot mix with those above. The refresh lies an hour
  // before the fetch, and the age is held at 0.00 instead of becoming -1.00.
  PropagationService early(offline_live_provider(folder.path(), server.port()), early_logger);
  early.refresh(*fetched_at - 1h);
  early.stop();
  const auto early_rows = snapshot_first_rows(folder.path() / "early" / snapshot_file_name(*fetched_at - 1h));
  ASSERT_EQ(early_rows.size(), 1U);
  EXPECT_EQ(early_rows[0].at("rbn_node_cache_age_hours"), "0.00");
}

TEST(ConfiguredProviderTest, ModeIsTrimmedAndCaselessAndUnknownModesFail) {
  const auto& berlin = default_station_location();
  EXPECT_EQ(make_configured_provider("  SimuLation \t", berlin, "")->name(), "Simulation");
  // A hyphen instead of the underscore is not accepted, and an empty mode is an error rather than
  // a default.
  for (const std::string mode : {"rbn-live", " Foo ", ""}) {
    try {
      (void)make_configured_provider(mode, berlin, "DL1ABC");
      // Reached only when nothing was thrown; without it a missing exception would pass unnoticed.
      ADD_FAILURE() << mode;
    } catch (const InvalidValueError& error) {
      // The message quotes the mode as it was given, so " Foo " keeps its spaces and its capital
      // letter.
      EXPECT_EQ(std::string(error.what()), "Unbekannter DATA_SOURCE_MODE: '" + mode + "'");
    }
  }
  // The mode is valid here; the space inside the callsign is what makes the call throw, already
  // while the provider is being made.
  try {
    (void)make_configured_provider("rbn_live", berlin, "DL 1ABC");
    ADD_FAILURE();
  } catch (const InvalidValueError& error) {
    EXPECT_EQ(std::string(error.what()), "Enter your own valid RBN login callsign.");
  }
}

TEST(ConfiguredProviderTest, SimulationStateFollowsTheSpotsAndReportsNoNewSpots) {
  const test::TemporaryDirectory folder;
  auto logger = std::make_shared<SnapshotCsvLogger>(folder.path());
  PropagationService service(make_configured_provider("simulation", default_station_location(), ""), logger);
  const auto evaluations = service.refresh(NOW);
  EXPECT_EQ(service.data_state().state, "current");
  // Only the spots in the 10-minute window; the buffer column below counts all 136 that the
  // provider served.
  EXPECT_EQ(service.data_state().current_spots, 75);
  EXPECT_GT(evaluations.front().score, 0);
  service.stop();
  const auto rows = snapshot_first_rows(folder.path() / "propagation_snapshots_20250304.csv");
  ASSERT_EQ(rows.size(), 1U);
  EXPECT_EQ(rows[0].at("data_source"), "Simulation");
  EXPECT_EQ(rows[0].at("rbn_connection_status"), "bereit");
  EXPECT_EQ(rows[0].at("rolling_buffer_spots"), "136");
  // Stays 0 in the very first snapshot despite the full buffer, whereas the fixed provider's first
  // snapshot reports its whole received count as new.
  EXPECT_EQ(rows[0].at("new_spots_since_snapshot"), "0");
}

}  // namespace
}  // namespace velmaro
