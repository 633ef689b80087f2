// The live provider against a loopback RBN node: login, framing on the wire, reconnects with
// back-off, fault scenarios and a stop that returns quickly in every state.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "feed/providers.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using test::RbnTestServer;

constexpr auto PATIENCE = 10s;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(2ms);
  }
  return condition();
}

// Threads of this process with the given OS name.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    count += text == name ? 1 : 0;
  }
  return count;
}

std::string spot_line(int index) {
  return "DX de DL0ABC-#: 14025.0  K" + std::to_string(index) + "ABC  CW 12 dB 20 WPM CQ  " +
         test::current_utc_time_token();
}

RbnLiveProviderOptions options_for(int port) {
  RbnLiveProviderOptions options;
  options.host = "127.0.0.1";
  options.port = port;
  options.login_callsign = " dl1abc ";
  options.parser = std::make_shared<const RbnSpotParser>();  // no reference data, no downloads
  options.timings.io_timeout = 200ms;
  options.timings.backoff_second = 10ms;
  return options;
}

long long received(const RbnLiveProvider& provider) {
  return provider.received_count().value_or(-1);
}

template <typename Action>
std::chrono::milliseconds timed(Action action) {
  const auto start = std::chrono::steady_clock::now();
  action();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(RbnLiveProvider, LogsInStreamsSpotsAndStopsCleanly) {
  RbnTestServer server;
  RbnLiveProvider provider(options_for(server.port()));
  EXPECT_EQ(provider.name(), "RBN Live");
  EXPECT_EQ(provider.login_callsign(), "DL1ABC");
  EXPECT_EQ(provider.status(), "nicht gestartet, 0 relevante Spots");
  EXPECT_EQ(provider.connection_state(), "connecting");

  provider.start();
  provider.start();  // already running: starts nothing
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  EXPECT_EQ(server.login_lines(), std::vector<std::string>{"DL1ABC\r\n"});
  ASSERT_TRUE(wait_until([&] { return provider.connection_state() == "connected"; }));
  EXPECT_EQ(threads_named("rbn-live-feed"), 1);

  ASSERT_TRUE(server.send_lines(
      {spot_line(1), "Local users: 586", spot_line(2), "DX de X: 10110.0 K1ABC CW 1200Z", spot_line(3)}));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 3; }));
  EXPECT_EQ(provider.status(), "verbunden, 3 relevante Spots");
  const SpotList spots = provider.get_spots();
  ASSERT_EQ(spots.size(), 3U);
  EXPECT_EQ(spots[0]->dx_callsign, "K1ABC");
  EXPECT_EQ(spots[2]->dx_callsign, "K3ABC");
  EXPECT_EQ(spots[0]->raw_text, spot_line(1).substr(0, spots[0]->raw_text.size()));
  EXPECT_EQ(spots[0]->skimmer.get(), spots[1]->skimmer.get());

  const auto took = timed([&] { provider.stop(); });
  EXPECT_LT(took, 5s);
  EXPECT_EQ(provider.status(), "beendet, 3 relevante Spots");
  EXPECT_EQ(provider.connection_state(), "disconnected");
  EXPECT_EQ(threads_named("rbn-live-feed"), 0);
  EXPECT_TRUE(server.wait_for_client_close(PATIENCE));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(provider.get_spots().size(), 3U);  // spots leave only by age

  // A new start logs in again; buffer and count carry over.
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(2, PATIENCE));
  ASSERT_TRUE(server.send_lines({spot_line(4)}));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 4; }));
  EXPECT_EQ(provider.get_spots().size(), 4U);
  provider.stop();
}

// Resolvers over files in a temporary folder; their downloads fail at once, without a network.
struct OfflineReference {
  test::TemporaryDirectory folder;
  std::shared_ptr<CtyCallsignResolver> callsigns;
  std::shared_ptr<RbnNodeResolver> nodes;

  explicit OfflineReference(bool with_country_file) {
    CtyCacheSettings cty;
    cty.data_path = with_country_file ? test::bundled_cty_file() : folder.path() / "missing_cty.dat";
    cty.metadata_path = folder.path() / "cty_metadata.json";
    callsigns = std::make_shared<CtyCallsignResolver>(std::make_shared<const CtyCache>(cty),
                                                      []() -> std::string { throw std::runtime_error("offline"); });
    RbnNodeCacheSettings node_settings;
    node_settings.path = folder.path() / "rbn_nodes.json";
    nodes = std::make_shared<RbnNodeResolver>(std::make_shared<const RbnNodeCache>(node_settings),
                                              []() -> std::string { throw std::runtime_error("offline"); });
  }
};

TEST(RbnLiveProvider, ReportsReferenceDataInItsStatusAndResolvesThroughIt) {
  {
    const OfflineReference empty(false);
    auto options = options_for(1);
    options.node_resolver = empty.nodes;
    options.callsign_resolver = empty.callsigns;
    RbnLiveProvider provider(options);
    EXPECT_EQ(provider.status(), "nicht gestartet, 0 relevante Spots, 0 Node-Locators, CTY nicht geladen");
  }
  // Without a parser the provider builds one over its resolvers.
  const OfflineReference reference(true);
  RbnTestServer server;
  auto options = options_for(server.port());
  options.parser = nullptr;
  options.node_resolver = reference.nodes;
  options.callsign_resolver = reference.callsigns;
  RbnLiveProvider provider(options);
  ASSERT_TRUE(provider.parser());
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  ASSERT_TRUE(
      server.send_lines({"DX de W6YX-#: 14025.0  JA1XYZ  CW 20 dB 25 WPM CQ  " + test::current_utc_time_token()}));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 1; }));
  EXPECT_EQ(provider.status(), "verbunden, 1 relevante Spots, 0 Node-Locators, CTY VER20260915");
  const SpotList spots = provider.get_spots();
  ASSERT_EQ(spots.size(), 1U);
  EXPECT_EQ(spots[0]->dx_country, Text("Japan"));
  EXPECT_EQ(spots[0]->region_key, Text("tokyo"));
  provider.stop();
}

TEST(RbnLiveProvider, RejectsAnInvalidLoginCallsignAtConstruction) {
  for (const std::string callsign : {"", "DL1ABC\r\nSH/DX", "DL1 ABC"}) {
    RbnLiveProviderOptions options;
    options.login_callsign = callsign;
    EXPECT_THROW(RbnLiveProvider{options}, InvalidValueError) << callsign;
  }
}

TEST(RbnLiveProvider, CleansTelnetNegotiationPerReadAndDecodesHighBytes) {
  RbnTestServer server;
  RbnLiveProvider provider(options_for(server.port()));
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  const std::string iac = "\xFF";

  // A complete command at the start of a read and one inside a line: both removed.
  ASSERT_TRUE(server.send(iac + "\xFD\x01" + spot_line(1) + iac + "\xFB\x01" + "\r\n"));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 1; }));

  // A command split across two reads stays in the data, so that line is no spot line any more.
  ASSERT_TRUE(server.send(spot_line(2) + iac));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(server.send("\xFB\x01\r\n" + spot_line(3) + "\r\n"));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 2; }));
  EXPECT_EQ(provider.get_spots().back()->dx_callsign, "K3ABC");

  // Bytes above 0x7F become U+FFFD; the rest of the line parses as usual.
  ASSERT_TRUE(server.send("DX de DL0ABC-#: 14025.0  K4ABC  CW 12 dB 20 WPM CQ \xE9\xFF " +
                          test::current_utc_time_token() + "\n"));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 3; }));
  const SpotList spots = provider.get_spots();
  EXPECT_NE(spots.back()->raw_text.find("CQ \xEF\xBF\xBD\xEF\xBF\xBD "), std::string::npos);
  EXPECT_EQ(spots.back()->snr_db, 12.0);
  provider.stop();
}

TEST(RbnLiveProvider, DropsOverlongInputAndKeepsTheConnection) {
  log::Capture capture;
  RbnTestServer server;
  RbnLiveProvider provider(options_for(server.port()));
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));

  ASSERT_TRUE(server.send(std::string(9 * 8192, 'x')));
  ASSERT_TRUE(wait_until([&] { return capture.contains("Überlange RBN-Eingabe verworfen"); }));
  ASSERT_TRUE(server.send("rest of the lost line\r\n" + spot_line(1) + "\r\n"));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 1; }));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(provider.connection_state(), "connected");
  provider.stop();
}

TEST(RbnLiveProvider, RidesOutAStallLongerThanTheReadTimeout) {
  log::Capture capture;
  RbnTestServer server;
  RbnLiveProvider provider(options_for(server.port()));  // 200 ms read time-out
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  ASSERT_TRUE(server.send_lines({spot_line(1)}));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(server.send_lines({spot_line(2)}));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 2; }));
  EXPECT_EQ(server.connections(), 1);
  EXPECT_FALSE(capture.contains("RBN-Verbindung unterbrochen"));
  provider.stop();
}

TEST(RbnLiveProvider, DropsOnlyALineThatMakesTheParserFail) {
  class FailingResolver final : public CallsignResolver {
   public:
    std::optional<ResolvedCallsign> resolve(std::string_view callsign) const override {
      if (callsign == "K2ABC") {
        throw std::runtime_error("broken entry");
      }
      return std::nullopt;
    }
  };
  log::Capture capture;
  RbnTestServer server;
  auto options = options_for(server.port());
  options.parser = std::make_shared<const RbnSpotParser>(std::make_shared<const FailingResolver>());
  RbnLiveProvider provider(options);
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  ASSERT_TRUE(server.send_lines({spot_line(1), spot_line(2), spot_line(3)}));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 2; }));
  EXPECT_TRUE(capture.contains("RBN-Zeile konnte nicht verarbeitet werden; sie wurde verworfen."));
  EXPECT_FALSE(capture.contains("broken entry"));
  EXPECT_EQ(server.connections(), 1);
  provider.stop();
}

TEST(RbnLiveProvider, ReconnectsAfterTheServerClosesTheConnection) {
  log::Capture capture;
  RbnTestServer server;
  auto options = options_for(server.port());
  options.timings.backoff_second = 100ms;  // long enough to see the status
  RbnLiveProvider provider(options);
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  server.drop_client();
  ASSERT_TRUE(wait_until([&] { return provider.status().starts_with("getrennt"); }));
  EXPECT_EQ(provider.status(), "getrennt, neuer Versuch in 3 s, 0 relevante Spots");
  EXPECT_EQ(provider.connection_state(), "disconnected");
  EXPECT_TRUE(capture.contains("RBN-Verbindung unterbrochen: RBN-Server hat die Verbindung geschlossen"));
  ASSERT_TRUE(server.wait_for_logins(2, PATIENCE));
  ASSERT_TRUE(wait_until([&] { return provider.connection_state() == "connected"; }));
  EXPECT_TRUE(capture.contains("RBN verbunden: 127.0.0.1:" + std::to_string(server.port())));
  provider.stop();
}

TEST(RbnLiveProvider, BacksOffWhileRefusedAndStartsOverAfterAConnection) {
  log::Capture capture;
  RbnTestServer server;
  server.refuse_connections();
  auto options = options_for(server.port());
  options.timings.backoff_second = 30ms;
  RbnLiveProvider provider(options);

  // The status of each failed attempt, read while its wait (at least 90 ms) runs.
  std::vector<std::string> waits;
  const auto note_status = [&] {
    const auto failures = capture.messages("velmaro.providers").size();
    const std::string status = provider.status();
    if (failures > waits.size() && status.starts_with("getrennt")) {
      waits.push_back(status.substr(0, status.find(" s,") + 2));
    }
  };
  provider.start();
  ASSERT_TRUE(wait_until(
      [&] {
        note_status();
        return waits.size() >= 7;
      },
      30s));
  EXPECT_EQ(waits, (std::vector<std::string>{"getrennt, neuer Versuch in 3 s", "getrennt, neuer Versuch in 6 s",
                                             "getrennt, neuer Versuch in 12 s", "getrennt, neuer Versuch in 24 s",
                                             "getrennt, neuer Versuch in 48 s", "getrennt, neuer Versuch in 60 s",
                                             "getrennt, neuer Versuch in 60 s"}));
  EXPECT_EQ(server.connections(), 0);

  server.accept_connections();
  ASSERT_TRUE(server.wait_for_logins(1, 30s));
  ASSERT_TRUE(wait_until([&] { return provider.connection_state() == "connected"; }));
  server.drop_client();
  ASSERT_TRUE(wait_until([&] { return provider.status().starts_with("getrennt"); }));
  EXPECT_TRUE(provider.status().starts_with("getrennt, neuer Versuch in 3 s")) << provider.status();
  provider.stop();
}

TEST(RbnLiveProvider, StopReturnsQuicklyInEveryState) {
  // Never started: at once, without waiting.
  {
    RbnLiveProvider provider(options_for(1));
    EXPECT_LT(timed([&] { provider.stop(); }), 100ms);
    EXPECT_EQ(provider.status(), "beendet, 0 relevante Spots");
    EXPECT_EQ(provider.connection_state(), "disconnected");
  }
  // Blocked in a read that would wait 30 s: the shutdown ends it.
  {
    RbnTestServer server;
    auto options = options_for(server.port());
    options.timings.io_timeout = 30s;
    RbnLiveProvider provider(options);
    provider.start();
    ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(timed([&] { provider.stop(); }), 5s);
    EXPECT_EQ(threads_named("rbn-live-feed"), 0);
  }
  // Connecting to an address that never answers, with a 60 s connect time-out.
  {
    test::BlackHoleListener black_hole;
    ASSERT_TRUE(black_hole.swallows_connects(300ms));
    auto options = options_for(black_hole.port());
    options.timings.connect_timeout = 60s;
    RbnLiveProvider provider(options);
    provider.start();
    ASSERT_TRUE(wait_until([&] { return provider.status().starts_with("Verbindung wird aufgebaut"); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(provider.connection_state(), "connecting");
    EXPECT_LT(timed([&] { provider.stop(); }), 5s);
    EXPECT_EQ(provider.status(), "beendet, 0 relevante Spots");
    EXPECT_EQ(threads_named("rbn-live-feed"), 0);
  }
  // Waiting out a 30 s back-off.
  {
    RbnTestServer server;
    server.refuse_connections();
    auto options = options_for(server.port());
    options.timings.backoff_second = 10s;
    RbnLiveProvider provider(options);
    provider.start();
    ASSERT_TRUE(wait_until([&] { return provider.status().starts_with("getrennt, neuer Versuch in 3 s"); }));
    EXPECT_LT(timed([&] { provider.stop(); }), 5s);
    EXPECT_EQ(provider.status(), "beendet, 0 relevante Spots");
    EXPECT_EQ(threads_named("rbn-live-feed"), 0);
  }
}

TEST(RbnLiveProvider, LogsDebugLinesForTheFirstTwentySpotsAndEveryHundredth) {
  log::Capture capture;
  RbnTestServer server;
  auto options = options_for(server.port());
  options.debug_log_spots = true;
  RbnLiveProvider provider(options);
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  std::vector<std::string> lines;
  for (int i = 1; i <= 205; ++i) {
    lines.push_back(spot_line(i));
  }
  ASSERT_TRUE(server.send_lines(lines));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 205; }));
  provider.stop();

  std::vector<std::string> logged_dx;
  for (const auto& message : capture.messages("velmaro.providers")) {
    if (message.starts_with("RBN DX ")) {
      logged_dx.push_back(message);
    }
  }
  std::vector<std::string> expected;
  for (const int number : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 100, 200}) {
    expected.push_back("RBN DX K" + std::to_string(number) + "ABC -> unbekannt");
  }
  EXPECT_EQ(logged_dx, expected);
}

TEST(DebugSpotLines, DescribeTimeSkimmerAndDxStation) {
  RbnSkimmer skimmer{"DK9IP-#", GeoPoint{50.4, 7.6}, std::nullopt};
  skimmer.normalized_callsign = Text("DK9IP");
  skimmer.maidenhead_locator = Text("JO30");
  skimmer.distance_to_station_km = 456.5;
  skimmer.geographic_weight = 0.125;
  RbnSpot spot{make_utc_instant(2026, 10, 11, 22, 59),
               AmateurBand::M40,
               make_skimmer(skimmer),
               "RW1M",
               GeoPoint{59.9, 30.3},
               Text("European Russia"),
               std::nullopt,
               21.0};
  spot.frequency_khz = 7018.25;
  spot.speed_wpm = 18;
  spot.dx_primary_prefix = Text("UA");
  spot.dx_continent = Text("EU");
  spot.dx_cq_zone = 16;
  spot.dx_itu_zone = 29;
  spot.is_zarn_dx_relevant = false;
  EXPECT_EQ(debug_spot_lines(spot, default_station_location()),
            (std::vector<std::string>{
                "RBN 22:59Z | DK9IP-# | RW1M | 7018.2 kHz | 40 m | 21 dB | 18 WPM",
                "RBN GEO DK9IP-# -> DK9IP -> JO30 -> 456 km from Berlin, Germany -> 40 m weight 0.12",
                "RBN DX RW1M -> European Russia / UA -> EU -> CQ 16 / ITU 29 -> keine Zielregion -> ZARN nein"}));

  RbnSpot unknown{make_utc_instant(2026, 10, 11, 0, 5),
                  AmateurBand::M10,
                  make_skimmer({"XX1ABC", std::nullopt, std::nullopt}),
                  "JA1ABC",
                  std::nullopt,
                  Text("Japan"),
                  Text("tokyo"),
                  -3.5};
  unknown.frequency_khz = 28010.0;
  unknown.dx_primary_prefix = Text("JA");
  unknown.is_zarn_dx_relevant = true;
  EXPECT_EQ(debug_spot_lines(unknown, default_station_location()),
            (std::vector<std::string>{"RBN 00:05Z | XX1ABC | JA1ABC | 28010.0 kHz | 10 m | -3.5 dB | ? WPM",
                                      "RBN GEO XX1ABC -> unbekannt -> 10 m Gewicht 0.00",
                                      "RBN DX JA1ABC -> Japan / JA -> ? -> CQ ? / ITU ? -> Tokyo (JA) -> ZARN ja"}));
}

}  // namespace
}  // namespace velmaro
