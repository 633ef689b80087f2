// The live provider against a loopback RBN node: login, framing on the wire, reconnects with
// back-off, fault scenarios and a stop that returns quickly in every state.

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/base_sink.h>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "feed/providers.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using test::RbnTestServer;

// Deadlines for what must happen; they only decide how long a failing test takes to fail.
constexpr auto PATIENCE = 30s;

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
  return test::count_threads_named(name);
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

// One record of the provider's logger with the status and connection state of that moment.
struct Moment {
  std::string message;
  std::string status;
  std::string state;
  bool operator==(const Moment&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Moment& moment) {
    return out << "{" << moment.message << " | " << moment.status << " | " << moment.state << "}";
  }
};

// Notes the provider's status and connection state with every record of its logger, on the feed
// thread while the record is written. The provider sets its status before it logs and starts its
// back-off wait only afterwards, so each note belongs to its record however late the test thread
// looks; a status polled from the test thread could already belong to the next attempt.
class Timeline {
 public:
  // Create before the provider and watch it before start(): a logger's sink list may change only
  // while no other thread logs, and the provider's end joins its feed thread before this goes.
  Timeline() : sink_(std::make_shared<Sink>()) { log::get("providers")->sinks().push_back(sink_); }
  ~Timeline() { std::erase(log::get("providers")->sinks(), sink_); }
  Timeline(const Timeline&) = delete;
  Timeline& operator=(const Timeline&) = delete;
  Timeline(Timeline&&) = delete;
  Timeline& operator=(Timeline&&) = delete;

  void watch(const RbnLiveProvider& provider) { sink_->watch(provider); }
  [[nodiscard]] std::vector<Moment> moments() const { return sink_->moments(); }
  // The moments from the first one whose message starts with `prefix`; empty when there is none.
  [[nodiscard]] std::vector<Moment> from(std::string_view prefix) const {
    const auto all = moments();
    const auto first =
        std::find_if(all.begin(), all.end(), [&](const Moment& moment) { return moment.message.starts_with(prefix); });
    return {first, all.end()};
  }

 private:
  class Sink final : public spdlog::sinks::base_sink<std::mutex> {
   public:
    void watch(const RbnLiveProvider& provider) {
      const std::lock_guard lock(this->mutex_);
      provider_ = &provider;
    }
    std::vector<Moment> moments() {
      const std::lock_guard lock(this->mutex_);
      return moments_;
    }

   protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
      if (provider_ != nullptr) {
        moments_.push_back(Moment{std::string(message.payload.begin(), message.payload.end()), provider_->status(),
                                  provider_->connection_state().value_or("")});
      }
    }
    void flush_() override {}

   private:
    const RbnLiveProvider* provider_ = nullptr;
    std::vector<Moment> moments_;
  };
  std::shared_ptr<Sink> sink_;
};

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
  const SpotList spots = provider.get_spots(now_utc());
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
  EXPECT_EQ(provider.get_spots(now_utc()).size(), 3U);  // spots leave only by age

  // A new start logs in again; buffer and count carry over.
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(2, PATIENCE));
  ASSERT_TRUE(server.send_lines({spot_line(4)}));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 4; }));
  EXPECT_EQ(provider.get_spots(now_utc()).size(), 4U);
  provider.stop();
}

TEST(RbnLiveProvider, KeepsOwnCallSpotsOfEveryBandBesideTheBuffer) {
  RbnTestServer server;
  auto options = options_for(server.port());  // logs in as DL1ABC
  options.own_callsigns = {"da0xyz"};
  RbnLiveProvider provider(options);
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  const std::string time = test::current_utc_time_token();
  ASSERT_TRUE(server.send_lines({
      spot_line(1),
      "DX de W3LPL-#: 10112.0 DL1ABC/P CW 17 dB 25 WPM CQ " + time,  // 30 m: own call
      "DX de K1TTT-#: 10114.0 K9XYZ CW 12 dB 22 WPM CQ " + time,     // 30 m: someone else
      "DX de G4ZFE-#: 1822.5 DA0XYZ CW 8 dB 20 WPM CQ " + time,      // 160 m: the further own call
      "DX de G4ZFE-#: 1823.5 DL1ABCD CW 8 dB 20 WPM CQ " + time,     // only begins with the own call
      "DX de DL0ABC-#: 14025.0 dl1abc CW 21 dB 25 WPM CQ " + time,   // 20 m: own call and evaluated
      spot_line(2),
  }));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 3; }));
  ASSERT_TRUE(wait_until([&] { return provider.heard_spots(now_utc()).size() == 3; }));
  const HeardSpotList heard = provider.heard_spots(now_utc());
  EXPECT_EQ(heard[0]->band, FeedBand::M30);
  EXPECT_EQ(heard[0]->dx_callsign, "DL1ABC/P");
  EXPECT_EQ(heard[0]->snr_db, 17.0);
  EXPECT_EQ(heard[1]->band, FeedBand::M160);
  EXPECT_EQ(heard[1]->dx_callsign, "DA0XYZ");
  EXPECT_EQ(heard[2]->band, FeedBand::M20);
  // The evaluation's buffer holds the five bands' spots only, own call or not.
  const SpotList spots = provider.get_spots(now_utc());
  ASSERT_EQ(spots.size(), 3U);
  EXPECT_EQ(spots[1]->dx_callsign, "DL1ABC");
  EXPECT_EQ(spots[1]->skimmer.get(), heard[2]->skimmer.get());  // one shared skimmer record
  provider.stop();
}

TEST(RbnLiveProvider, FurtherOwnCallsignsChangeWhileTheFeedRuns) {
  RbnTestServer server;
  RbnLiveProvider provider(options_for(server.port()));  // logs in as DL1ABC
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  const std::string time = test::current_utc_time_token();
  const auto contest_line = [&time](int khz) {
    return "DX de W3LPL-#: " + std::to_string(khz) + ".0 DR1A CW 17 dB 25 WPM CQ " + time;
  };
  const auto dx_callsigns = [&provider] {
    std::vector<std::string> calls;
    for (const HeardSpotPtr& spot : provider.heard_spots(now_utc())) {
      calls.push_back(spot->dx_callsign.str());
    }
    return calls;
  };
  // Not yet an own call: the line passes by; the login call's line after it marks that it was read.
  ASSERT_TRUE(server.send_lines({contest_line(10112), "DX de G4ZFE-#: 1822.5 DL1ABC CW 8 dB 20 WPM CQ " + time}));
  ASSERT_TRUE(wait_until([&] { return dx_callsigns() == std::vector<std::string>{"DL1ABC"}; }));

  // Added on the running connection: counted from the next line on, without a new login.
  provider.set_own_callsigns({"dr1a"});
  EXPECT_EQ(provider.own_calls().base_callsigns(), (std::vector<std::string>{"DL1ABC", "DR1A"}));
  ASSERT_TRUE(server.send_lines({contest_line(10113)}));
  ASSERT_TRUE(wait_until([&] { return dx_callsigns() == std::vector<std::string>{"DL1ABC", "DR1A"}; }));
  EXPECT_EQ(provider.heard_spots(now_utc()).back()->frequency_khz, 10113.0);

  // Taken off again: its spots leave the answer at once; the login call always stays.
  provider.set_own_callsigns({});
  EXPECT_EQ(dx_callsigns(), std::vector<std::string>{"DL1ABC"});
  EXPECT_EQ(server.connections(), 1);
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
    nodes = std::make_shared<RbnNodeResolver>(
        std::make_shared<const RbnNodeCache>(node_settings),
        []() -> std::string { throw std::runtime_error("offline"); }, BERLIN);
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
  const SpotList spots = provider.get_spots(now_utc());
  ASSERT_EQ(spots.size(), 1U);
  EXPECT_EQ(spots[0]->dx_country(), Text("Japan"));
  EXPECT_EQ(spots[0]->region_key(), Text("tokyo"));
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
  // The first part also completes a spot line: once that is counted, the first read is over, and
  // the rest cannot join it in one read however slowly the feed thread runs.
  ASSERT_TRUE(server.send(spot_line(2) + "\r\n" + spot_line(3) + iac));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 2; }));
  ASSERT_TRUE(server.send("\xFB\x01\r\n" + spot_line(4) + "\r\n"));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 3; }));
  EXPECT_EQ(provider.get_spots(now_utc()).back()->dx_callsign, "K4ABC");

  // Bytes above 0x7F become U+FFFD; the rest of the line parses as usual.
  ASSERT_TRUE(server.send("DX de DL0ABC-#: 14025.0  K5ABC  CW 12 dB 20 WPM CQ \xE9\xFF " +
                          test::current_utc_time_token() + "\n"));
  ASSERT_TRUE(wait_until([&] { return received(provider) == 4; }));
  const SpotList spots = provider.get_spots(now_utc());
  EXPECT_NE(spots.back()->raw_text.view().find("CQ \xEF\xBF\xBD\xEF\xBF\xBD "), std::string::npos);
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

// An orderly close and a reset are the same to the feed: a warning with the cause, the first wait
// of 3 s while disconnected, then a new login.
TEST(RbnLiveProvider, ReconnectsAfterTheServerClosesOrResetsTheConnection) {
  struct Case {
    const char* name;
    void (RbnTestServer::*end_connection)();
    std::string cause;
  };
  const std::string closed = "RBN-Server hat die Verbindung geschlossen";
#ifdef _WIN32
  // Windows names a reset in its own words (WSAECONNRESET); wine reports it as an orderly close.
  const std::string reset = test::running_under_wine() ? closed : std::system_category().message(10054);
#else
  const std::string reset = "Connection reset by peer";
#endif
  const std::array<Case, 2> cases{{
      {"close", &RbnTestServer::drop_client, closed},
      {"reset", &RbnTestServer::reset_client, reset},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Timeline timeline;
    RbnTestServer server;
    RbnLiveProvider provider(options_for(server.port()));
    timeline.watch(provider);
    provider.start();
    ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));  // the server holds the connection
    (server.*c.end_connection)();
    ASSERT_TRUE(server.wait_for_logins(2, PATIENCE));
    ASSERT_TRUE(wait_until([&] { return timeline.moments().size() >= 3; }));
    const std::string connected = "RBN verbunden: 127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(timeline.moments(), (std::vector<Moment>{
                                      {connected, "verbunden, 0 relevante Spots", "connected"},
                                      {std::string("RBN-Verbindung unterbrochen: ") + c.cause,
                                       "getrennt, neuer Versuch in 3 s, 0 relevante Spots", "disconnected"},
                                      {connected, "verbunden, 0 relevante Spots", "connected"},
                                  }));
    EXPECT_EQ(server.connections(), 2);
    provider.stop();
  }
}

// The spots arrive without a break from the last login on: what a window reaching back past it
// lacks, the feed never had.
TEST(RbnLiveProvider, FeedStartIsTheLoginOfTheCurrentConnection) {
  RbnTestServer server;
  RbnLiveProvider provider(options_for(server.port()));
  EXPECT_FALSE(provider.feed_start().has_value());
  const Instant before = now_utc();
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  ASSERT_TRUE(wait_until([&] { return provider.connection_state() == "connected"; }));
  const auto first = provider.feed_start();
  ASSERT_TRUE(first.has_value());
  EXPECT_GE(*first, before);
  EXPECT_LE(*first, now_utc());

  server.drop_client();
  ASSERT_TRUE(server.wait_for_logins(2, PATIENCE));
  ASSERT_TRUE(wait_until([&] { return provider.feed_start().has_value() && *provider.feed_start() > *first; }));
  EXPECT_EQ(provider.connection_state(), "connected");

  provider.stop();
  EXPECT_FALSE(provider.feed_start().has_value());
}

TEST(RbnLiveProvider, BacksOffWhileRefusedAndStartsOverAfterAConnection) {
  Timeline timeline;
  RbnTestServer server;
  server.refuse_connections();
  auto options = options_for(server.port());
  options.timings.backoff_second = 10ms;
  RbnLiveProvider provider(options);
  timeline.watch(provider);
  const auto failed = [](int wait_seconds, const std::string& cause) {
    return Moment{"RBN-Verbindung unterbrochen: " + cause,
                  "getrennt, neuer Versuch in " + std::to_string(wait_seconds) + " s, 0 relevante Spots",
                  "disconnected"};
  };
  const std::string refused = "Connection refused";

  provider.start();
  ASSERT_TRUE(wait_until([&] { return timeline.moments().size() >= 7; }));
  server.accept_connections();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  const std::string connected = "RBN verbunden: 127.0.0.1:" + std::to_string(server.port());
  ASSERT_TRUE(wait_until([&] { return !timeline.from(connected).empty(); }));
  // After the connection ends, refused attempts again: the waits start over at 3 s and double.
  server.refuse_connections();
  server.drop_client();
  ASSERT_TRUE(wait_until([&] { return timeline.from(connected).size() >= 3; }));
  provider.stop();

  auto before = timeline.moments();
  before.resize(before.size() - timeline.from(connected).size());
  // Attempts refused after the seventh, while the test reopened the port, wait 60 s too.
  std::vector<Moment> expected{failed(3, refused),  failed(6, refused),  failed(12, refused), failed(24, refused),
                               failed(48, refused), failed(60, refused), failed(60, refused)};
  expected.resize(std::max(expected.size(), before.size()), failed(60, refused));
  EXPECT_EQ(before, expected);
  auto after = timeline.from(connected);
  after.resize(3);
  EXPECT_EQ(after, (std::vector<Moment>{{connected, "verbunden, 0 relevante Spots", "connected"},
                                        failed(3, "RBN-Server hat die Verbindung geschlossen"),
                                        failed(6, refused)}));
  EXPECT_EQ(server.connections(), 1);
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
  const RbnSpot spot{.timestamp = make_utc_instant(2026, 10, 11, 22, 59),
                     .skimmer = make_skimmer(skimmer),
                     .dx_callsign = "RW1M",
                     .dx = make_dx_details({.location = GeoPoint{59.9, 30.3},
                                            .country = Text("European Russia"),
                                            .primary_prefix = Text("UA"),
                                            .continent = Text("EU"),
                                            .cq_zone = 16,
                                            .itu_zone = 29,
                                            .is_zarn_dx_relevant = false}),
                     .snr_db = 21.0,
                     .frequency_khz = 7018.25,
                     .speed_wpm = 18,
                     .band = AmateurBand::M40};
  EXPECT_EQ(debug_spot_lines(spot, default_station_location()),
            (std::vector<std::string>{
                "RBN 22:59Z | DK9IP-# | RW1M | 7018.2 kHz | 40 m | 21 dB | 18 WPM",
                "RBN GEO DK9IP-# -> DK9IP -> JO30 -> 456 km from Berlin, Germany -> 40 m weight 0.12",
                "RBN DX RW1M -> European Russia / UA -> EU -> CQ 16 / ITU 29 -> keine Zielregion -> ZARN nein"}));

  const RbnSpot unknown{.timestamp = make_utc_instant(2026, 10, 11, 0, 5),
                        .skimmer = make_skimmer({"XX1ABC", std::nullopt, std::nullopt}),
                        .dx_callsign = "JA1ABC",
                        .dx = make_dx_details({.country = Text("Japan"),
                                               .region_key = Text("tokyo"),
                                               .primary_prefix = Text("JA"),
                                               .is_zarn_dx_relevant = true}),
                        .snr_db = -3.5,
                        .frequency_khz = 28010.0,
                        .band = AmateurBand::M10};
  EXPECT_EQ(debug_spot_lines(unknown, default_station_location()),
            (std::vector<std::string>{"RBN 00:05Z | XX1ABC | JA1ABC | 28010.0 kHz | 10 m | -3.5 dB | ? WPM",
                                      "RBN GEO XX1ABC -> unbekannt -> 10 m Gewicht 0.00",
                                      "RBN DX JA1ABC -> Japan / JA -> ? -> CQ ? / ITU ? -> Tokyo (JA) -> ZARN ja"}));
}

}  // namespace
}  // namespace velmaro
