// velmaro-cli rotate and tune against a scripted rotator/rig and the real Hamlib dummies, and the
// rotator following of watch --follow-best.

#include "cli/station_control_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/cli_runner.hpp"
#include "cli/spot_json.hpp"
#include "cli/watch_runner.hpp"
#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "support/hamlib_test_server.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using test::HamlibTestServer;
using test::run_velmaro_cli;
using ::testing::HasSubstr;
using Reply = HamlibTestServer::Reply;

// A rotator of the given range standing at 0°; `set_reply` answers every P and S.
HamlibTestServer::Handler fake_rotator(const std::string& min_az, const std::string& max_az,
                                       const std::string& set_reply = "RPRT 0\n") {
  // The strings are captured by value because the server calls this handler long after
  // fake_rotator has returned and its parameters are gone.
  return [min_az, max_az, set_reply](const std::string& command) -> Reply {
    if (command == "\\dump_state") {
      // The azimuth limits go out as the key=value lines of the state dump, closed by "done". They
      // are what the client maps a bearing into when the user gives no range.
      return {"1\n1\nmin_az=" + min_az + "\nmax_az=" + max_az + "\nmin_el=0\nmax_el=90\ndone\n"};
    }
    if (command == "p") {
      // Azimuth and elevation, one per line. The answer is constant, so an accepted P command does
      // not change the position reported afterwards.
      return {"0.000000\n0.000000\n"};
    }
    return {set_reply};
  };
}

// The expected azimuth as it stands in a P command, with two decimals. It comes from the library's
// own bearing function, so these tests check what the command does with a bearing, not the
// great-circle formula.
std::string tokyo_from_berlin_fixed() {
  return format_fixed(station_control::region_bearing_deg(station_location_by_id("berlin"), "tokyo"), 2);
}

TEST(RotateCommandTest, SendsTheRegionsGreatCircleBearingShortAndLongPath) {
  const double tokyo = station_control::region_bearing_deg(station_location_by_id("berlin"), "tokyo");
  {
    // Each block has a server of its own, so the command log starts empty and back() can only be a
    // command of this run.
    HamlibTestServer server(fake_rotator("0.000000", "360.000000"));
    const auto result = run_velmaro_cli(
        {"rotate", "--to", "tokyo", "--station", "berlin", "--rotator", "127.0.0.1:" + std::to_string(server.port())});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(server.commands().back(), "P " + tokyo_from_berlin_fixed() + " 0.00");
    // The message shows the bearing twice: rounded to whole degrees and padded to three digits for
    // the reader, then with the two decimals that were sent. A bearing near 42 degrees reads 042.
    EXPECT_THAT(result.out,
                HasSubstr(fmt::format("Turning to {:03d}\u00b0 for Tokyo (JA) from Berlin, Germany (short path): P {}",
                                      round_half_even_int(tokyo), tokyo_from_berlin_fixed())));
  }
  {
    // Long path on a -180..180 rotator: the bearing + 180°, mapped into the range.
    HamlibTestServer server(fake_rotator("-180.000000", "180.000000"));
    const auto result = run_velmaro_cli(
        {"rotate", "--to", "TOKYO", "--long-path", "--rotator", "127.0.0.1:" + std::to_string(server.port())});
    ASSERT_EQ(result.status, 0) << result.err;
    // Tokyo lies at about 42 degrees, so the long path is about 222. That is beyond 180, and
    // taking off a full circle gives about -138, the same direction within the rotator's range.
    EXPECT_EQ(server.commands().back(), "P " + format_fixed(tokyo + 180.0 - 360.0, 2) + " 0.00");
    EXPECT_THAT(result.out, HasSubstr("(long path): P "));
  }
  {
    // Degrees, and a range given by the user instead of the rotator's.
    HamlibTestServer server(fake_rotator("0.000000", "360.000000"));
    const auto result = run_velmaro_cli(
        {"rotate", "--to", "270", "--range", "-180..180", "--rotator", "127.0.0.1:" + std::to_string(server.port())});
    ASSERT_EQ(result.status, 0) << result.err;
    // The full log is compared here: with --range the limits are known, so no \dump_state is sent
    // and the server's own 0 to 360 is ignored. 270 becomes 270 - 360 = -90.
    EXPECT_EQ(server.commands(), (std::vector<std::string>{"p", "P -90.00 0.00"}));
  }
}

TEST(RotateCommandTest, ExitsOneWithTheServersErrorAndTwoOnBadOptions) {
  HamlibTestServer rejecting(fake_rotator("0", "360", "RPRT -1\n"));
  const test::RefusingPort refusing;
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  // Status 1 means the options were fine but the rotator refused or could not be reached. Status 2
  // means the options themselves were rejected, so those cases need no server. 361 is the first
  // whole degree past a full circle.
  const std::vector<Case> cases{
      {{"--to", "tokyo", "--rotator", "127.0.0.1:" + std::to_string(rejecting.port())},
       1,
       "refused with RPRT -1: invalid parameter"},
      {{"--to", "tokyo", "--rotator", "127.0.0.1:" + std::to_string(refusing.port())}, 1, ": cannot connect ("},
      {{"--to", "atlantis"}, 2, "--to takes a region key"},
      {{"--to", "361"}, 2, "--to takes a region key"},
      {{"--to", "tokyo", "--station", "paris"}, 2, "error: "},
      {{"--to", "tokyo", "--rotator", "127.0.0.1:99999"}, 2, "not a HOST:PORT address"},
      {{"--to", "tokyo", "--range", "360..0"}, 2, "not an azimuth range"},
      {{"--long-path"}, 2, "--to is required"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"rotate"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = run_velmaro_cli(arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments.front() << " " << c.arguments.back() << ": " << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.error));
    // Only rejected options must leave the output empty. For status 1 nothing is asked of it,
    // since the command got as far as talking to a rotator.
    EXPECT_TRUE(c.status == 2 ? result.out.empty() : true);
  }
}

TEST(RotateCommandTest, RealDummyRotatorMovesTowardsTheRegion) {
  const test::HamlibDaemon daemon("rotctld");
  // A machine without the daemon fails this test rather than skipping it, and the message names
  // the package to install.
  ASSERT_TRUE(daemon.available()) << "rotctld (libhamlib-utils): " << daemon.failure();
  const std::string address = "127.0.0.1:" + std::to_string(daemon.port());
  const auto result = run_velmaro_cli({"rotate", "--to", "tokyo", "--station", "berlin", "--rotator", address});
  ASSERT_EQ(result.status, 0) << result.err;
  const double target = station_control::region_bearing_deg(station_location_by_id("berlin"), "tokyo");
  station_control::ConnectionOptions options;
  options.address = station_control::parse_server_address(address, 0);
  station_control::RotatorClient rotator(options);
  // The command returns while the dummy is still turning, so the position is polled. One degree
  // away from its start is proof enough of movement, and there is no need to wait for the full
  // turn.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  double azimuth = 0.0;
  while (std::chrono::steady_clock::now() < deadline) {
    azimuth = rotator.position().azimuth_deg;
    if (azimuth >= 1.0) {
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(azimuth, 1.0);
  // The target was sent rounded to two decimals, so the rotator may end up to 0.005 degrees beyond
  // the exact bearing. The margin of 0.01 covers that.
  EXPECT_LE(azimuth, target + 0.01);
}

// One JSON object per line, the form in which tune reads spots from --input. The text is handed to
// the command as its standard input.
std::string spot_lines(const SpotList& spots) {
  std::string text;
  for (const SpotPtr& spot : spots) {
    text += spot_to_json(*spot).dump() + "\n";
  }
  return text;
}

// Every spot is on 15 m with the same skimmer and speed, so the tests vary only what tune chooses
// by: time, region and frequency. The time must be valid ISO 8601, as the parse result is
// dereferenced unchecked.
SpotPtr cw_spot(const std::string& time, const std::string& dx, const std::string& region, double khz) {
  return make_spot(RbnSpot{.timestamp = *parse_iso8601(time),
                           .skimmer = make_skimmer(RbnSkimmer{.callsign = Text("JA1ZZZ-#")}),
                           .dx_callsign = Text(dx),
                           .dx = make_dx_details({.region_key = Text(region)}),
                           .frequency_khz = khz,
                           .speed_wpm = PackedOptional<std::int32_t>(24),
                           .band = AmateurBand::M15});
}

TEST(TuneCommandTest, RealDummyRigTakesTheCallingAreaOrTheLatestSpot) {
  const test::HamlibDaemon daemon("rigctld");
  ASSERT_TRUE(daemon.available()) << "rigctld (libhamlib-utils): " << daemon.failure();
  const std::string address = "127.0.0.1:" + std::to_string(daemon.port());
  const auto calling = run_velmaro_cli({"tune", "--band", "15m", "--region", "tokyo", "--rig", address});
  ASSERT_EQ(calling.status, 0) << calling.err;
  // Without --input there are no spots to go by, so the rig is set to the CW calling area of the
  // band, 21.030 MHz on 15 m.
  EXPECT_EQ(calling.out, "Radio 21.030 MHz CW (15 m CW calling area; Radio at " + address + ")\n");

  // The newest spot of all, W1AW at 20:25, is for New York and must be passed over. Of the two for
  // Tokyo, 20:24 beats 20:21, so JA1BBB is the one to tune to. The fixed --now keeps their ages
  // the same on every run.
  const std::string spots = spot_lines({cw_spot("2026-12-15T20:21:00Z", "JA1AAA", "tokyo", 21012.5),
                                        cw_spot("2026-12-15T20:25:00Z", "W1AW", "new_york", 21025.0),
                                        cw_spot("2026-12-15T20:24:00Z", "JA1BBB", "tokyo", 21017.3)});
  const auto spotted = run_velmaro_cli(
      {"tune", "--band", "15m", "--region", "tokyo", "--rig", address, "--input", "-", "--now", "2026-12-15T20:30:00Z"},
      spots);
  ASSERT_EQ(spotted.status, 0) << spotted.err;
  EXPECT_EQ(spotted.out, "Radio 21.017 MHz CW (JA1BBB spotted 2026-12-15T20:24:00+00:00; Radio at " + address + ")\n");
  station_control::ConnectionOptions options;
  options.address = station_control::parse_server_address(address, 0);
  // The printed frequency is rounded to whole kilohertz, but the rig must get the exact one:
  // 21017.3 kHz is 21017300 Hz, not 21017000.
  EXPECT_EQ(station_control::RigClient(options).state(), (station_control::RigState{21'017'300, "CW"}));
}

TEST(TuneCommandTest, ExitsOneWithTheServersErrorAndTwoOnBadOptions) {
  // Every command is refused, so the run stops at the first one that sets something. The error
  // expected below quotes it, with the 20 m calling area of 14.030 MHz written in hertz.
  HamlibTestServer rejecting([](const std::string&) { return Reply{"RPRT -11\n"}; });
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string error;
  };
  const std::vector<Case> cases{
      {{"--band", "20m", "--rig", "127.0.0.1:" + std::to_string(rejecting.port())},
       1,
       "\"F 14030000\" refused with RPRT -11: function not available"},
      {{"--band", "12m"}, 2, "--band takes 80m"},
      {{"--band", "20m", "--region", "mars"}, 2, "--region takes a region key"},
      {{"--band", "20m", "--now", "yesterday"}, 2, "--now is not an ISO 8601 time"},
      {{"--band", "20m", "--input", "/nonexistent/spots.jsonl"}, 2, "cannot read"},
      {{"--band", "20m", "--rig", "a b:1"}, 2, "not a HOST:PORT address"},
      {{"--region", "tokyo"}, 2, "--band is required"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments{"tune"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const auto result = run_velmaro_cli(arguments);
    EXPECT_EQ(result.status, c.status) << c.arguments.back() << ": " << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.error));
  }
}

// An evaluation with just the fields set here; the rest keep their defaults. The region is taken
// from the real list so that its label is right in the printed lines, and an unknown key throws,
// so a typo in a test cannot pass unnoticed.
PropagationEvaluation option(AmateurBand band, const std::string& region_key, int score) {
  for (const DxRegion& region : dx_regions()) {
    if (region.key == region_key) {
      return PropagationEvaluation{.band = band, .region = region, .score = score};
    }
  }
  throw std::logic_error("no region " + region_key);
}

// Turns only once the best option has changed and held for two refreshes: never on a tie that
// swaps the first place back and forth, never again for the region it points to already.
TEST(WatchFollowBestTest, TurnsWhenTheBestOptionHeldForTwoRefreshes) {
  HamlibTestServer server(fake_rotator("0", "360"));
  station_control::ConnectionOptions options;
  options.address = station_control::ServerAddress{"127.0.0.1", server.port()};
  BestOptionFollower follower(options, std::nullopt, station_location_by_id("berlin"));
  // Tokyo and New York score the same, so only their order in a refresh decides which is best. The
  // 40 m option scores higher and stands first, which shows that it is left out for its band and
  // not for its rank.
  const auto tokyo = option(AmateurBand::M15, "tokyo", 60);
  const auto new_york = option(AmateurBand::M20, "new_york", 60);
  const auto low_band = option(AmateurBand::M40, "sydney", 90);  // not directional: never the best
  // Each row is one refresh, best first. In rows four to seven the lead changes every time, so New
  // York never leads twice running and the rotator stays on Tokyo. The three New York rows at the
  // end must give a single turn between them.
  const std::vector<std::vector<PropagationEvaluation>> refreshes{
      {low_band, tokyo, new_york},
      {tokyo, new_york},  // held twice: turn to Tokyo
      {tokyo},            // unchanged: nothing
      {new_york, tokyo},
      {tokyo, new_york},
      {new_york},
      {tokyo},  // a tie: nothing
      {},
      {new_york},
      {new_york},
      {new_york},  // held: one turn to New York
  };
  std::ostringstream out;
  const Instant now = *parse_iso8601("2026-12-15T20:30:00Z");
  for (const auto& ranked : refreshes) {
    // The time is the same in every call, so holding is counted in refreshes and not in seconds.
    follower.after_refresh(ranked, now, out);
  }
  const auto berlin = station_location_by_id("berlin");
  std::vector<std::string> turns;
  for (const std::string& command : server.commands()) {
    // The log also holds queries such as the position query, a small p. Only lines starting with a
    // capital P and a space are turns.
    if (command.rfind("P ", 0) == 0) {
      turns.push_back(command);
    }
  }
  EXPECT_EQ(turns, (std::vector<std::string>{
                       "P " + format_fixed(station_control::region_bearing_deg(berlin, "tokyo"), 2) + " 0.00",
                       "P " + format_fixed(station_control::region_bearing_deg(berlin, "new_york"), 2) + " 0.00"}));
  const std::string text = out.str();
  // One line per turn: a refresh that does not turn the rotator prints nothing.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_THAT(text, HasSubstr("TURN 2026-12-15T20:30:00+00:00 042\u00b0 Tokyo"));
  EXPECT_THAT(text, HasSubstr(" Tokyo (JA) (15 m): P "));
  EXPECT_THAT(text, HasSubstr(" New York (W2) (20 m): P "));
}

// The whole command: the live feed opens New York on 20 m; once it has held for two refreshes, the
// rotator turns there, once.
TEST(WatchFollowBestTest, WatchTurnsTheRotatorToTheBestOption) {
  test::RbnTestServer feed;
  HamlibTestServer rotator(fake_rotator("0", "360"));
  const std::string time = test::current_utc_time_token();
  std::vector<std::string> lines;
  // Three skimmers each report the same four stations on 14025.0 kHz, which makes twelve lines,
  // all of them on 20 m. They carry the current time because the command runs on the real clock.
  for (const char* skimmer : {"DL1HWS-#", "DL1AMQ-#", "DK0TE-#"}) {
    for (const char* dx : {"W1AW", "K1TTT", "W2GD", "N2GM"}) {
      lines.push_back(std::string("DX de ") + skimmer + ":  14025.0  " + dx + "  CW  18 dB  25 WPM  CQ  " + time);
    }
  }
  const auto result = test::run_watch_command(
      {"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", std::to_string(feed.port()), "--interval", "1",
       "--follow-best", "--rotator", "127.0.0.1:" + std::to_string(rotator.port())},
      [&](const test::SharedOutput& out) {
        // The lines may only be sent once the command has logged in, as before that nobody is
        // connected to receive them. These checks are EXPECT and not ASSERT on purpose: a failed
        // ASSERT would leave the lambda before the signal below, and the command would go on
        // running.
        EXPECT_TRUE(feed.wait_for_logins(1, 60s));
        EXPECT_TRUE(feed.send_lines(lines));
        EXPECT_TRUE(out.wait_for("\nTURN ", 60s));
        // A few more refreshes with the same best option: no second turn.
        const auto blocks = test::count_of(out.text(), "\n== ");
        // Each refresh prints a block starting with "==". Three more blocks after the turn give a
        // wrong second turn the time to show up.
        EXPECT_TRUE(
            out.wait_until([&](const std::string& text) { return test::count_of(text, "\n== ") >= blocks + 3; }, 60s));
        // The watch runs until it is interrupted, and an interrupt is a normal end with status 0.
        std::raise(SIGINT);
      });
  ASSERT_EQ(result.status, 0) << result.err;
  // The leading newline ties the match to the start of a line, so the word inside another line is
  // not counted.
  EXPECT_EQ(test::count_of(result.out, "\nTURN "), 1U) << result.out;
  EXPECT_THAT(result.out, HasSubstr(" New York (W2) (20 m): P "));
  const std::string expected =
      "P " + format_fixed(station_control::region_bearing_deg(station_location_by_id("berlin"), "new_york"), 2) +
      " 0.00";
  EXPECT_EQ(rotator.commands().back(), expected);
}

TEST(WatchFollowBestTest, RotatorOptionNeedsFollowBest) {
  const auto result = run_velmaro_cli({"watch", "--callsign", "DL1ABC", "--rotator", "127.0.0.1:4533"});
  // The option is rejected before the watch starts, so the test needs neither a feed nor a
  // rotator.
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr("--follow-best"));
}

}  // namespace
}  // namespace velmaro::cli
