#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/command_registry.hpp"
#include "cli/watch_command.hpp"
#include "cli/watch_runner.hpp"
#include "support/rbn_test_server.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

using test::count_of;
using test::run_watch_command;
using test::SharedOutput;

// Skimmers near Berlin (from the node list) hearing US stations on 20 m, timed now.
std::vector<std::string> spots_towards_new_york() {
  const std::string time = test::current_utc_time_token();
  std::vector<std::string> lines;
  for (const char* skimmer : {"DL1HWS-#", "DL1AMQ-#", "DK0TE-#"}) {
    for (const char* dx : {"W1AW", "K1TTT", "W2GD", "N2GM"}) {
      lines.push_back(std::string("DX de ") + skimmer + ":  14025.0  " + dx + "  CW  18 dB  25 WPM  CQ  " + time);
    }
  }
  return lines;
}

TEST(WatchCommandTest, PrintsStateSourceAndRankedTableAtEveryRefresh) {
  test::RbnTestServer server;
  // Refreshes every second until interrupted: the spots go out once the first refresh is printed, and
  // the command is stopped once a refresh shows them, however long each step takes.
  const auto result = run_watch_command(
      {"--callsign", " dl1abc ", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "--interval", "1"},
      [&](const SharedOutput& out) {
        EXPECT_TRUE(server.wait_for_logins(1, 60s));
        EXPECT_TRUE(out.wait_for("\nLogging: off  \u2022  RBN ", 60s));
        EXPECT_TRUE(server.send_lines(spots_towards_new_york()));
        EXPECT_TRUE(out.wait_for("\nLogging: off  \u2022  RBN connected, 12 relevant spots, ", 60s));
        // Even after a failed wait: the signal handlers are in place, so this ends the command.
        std::raise(SIGINT);
      });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(server.login_lines().front(), "DL1ABC\r\n");
  // The station and source line once, then one block per refresh.
  EXPECT_EQ(result.out.rfind("Station: Berlin, Germany \u2022 Source: RBN Live\n\n== ", 0), 0U) << result.out;
  const std::size_t refreshes = count_of(result.out, "\n== ");
  EXPECT_GE(refreshes, 2U);
  EXPECT_EQ(count_of(result.out, " \u2022 Window: 10 min\n"), refreshes);
  EXPECT_EQ(count_of(result.out, "\nLogging: off  \u2022  RBN "), refreshes);
  // The first refresh has heard nothing yet.
  const std::string first = result.out.substr(0, result.out.find("\n== ", result.out.find("\n== ") + 1));
  EXPECT_THAT(first, HasSubstr("Last usable: none yet"));
  EXPECT_THAT(first, HasSubstr("\nBest Current Option: \u2013 \u2022 No current recommendation\n"
                               "  Waiting for usable observations\n"));
  // The last has: current data, New York on 20 m as the best option and in the directional table,
  // all in the window's English texts.
  const std::string last = result.out.substr(result.out.rfind("\n== "));
  EXPECT_THAT(last, HasSubstr("\nCurrent observations available \u2022 Last usable: "));
  EXPECT_THAT(last, HasSubstr("\nLogging: off  \u2022  RBN connected, 12 relevant spots, "));
  EXPECT_THAT(last, HasSubstr("\nBest Current Option: 20 m \u2022 New York (W2)\n  "));
  EXPECT_THAT(last, HasSubstr("\n20 / 15 / 10 m\nRank  Band   Target Region "));
  EXPECT_THAT(last, HasSubstr("\n   1  20 m   New York (W2) "));
  EXPECT_THAT(last, HasSubstr("\n40 / 80 m\nNo band and region with a score or return score above 0.\n"));
  for (const char* german : {"verbunden", "relevante Spots", "aus ", "unklar", "mittel", "niedrig"}) {
    EXPECT_THAT(result.out, Not(HasSubstr(german)));
  }
}

TEST(WatchCommandTest, InvalidCallsignFailsBeforeAnyConnection) {
  test::RbnTestServer server;
  for (const char* callsign : {"DL 1ABC", "", "DL1ABC/"}) {
    const auto result = run_watch_command(
        {"--callsign", callsign, "--host", "127.0.0.1", "--port", std::to_string(server.port()), "--count", "1"});
    EXPECT_EQ(result.status, 2) << callsign;
    EXPECT_THAT(result.err, HasSubstr("Enter your own valid RBN login callsign.")) << callsign;
    EXPECT_TRUE(result.out.empty());
  }
  // The same straight through the command's entry point, with the options it documents.
  WatchOptions options;
  options.callsign = "  ";
  options.host = "127.0.0.1";
  options.port = server.port();
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(run_watch(options, out, err), 2);
  EXPECT_EQ(err.str(), "error: Enter your own valid RBN login callsign.\n");

  const auto unknown_station = run_watch_command(
      {"--callsign", "DL1ABC", "--station", "paris", "--port", std::to_string(server.port()), "--host", "127.0.0.1"});
  EXPECT_EQ(unknown_station.status, 2);
  EXPECT_THAT(unknown_station.err, HasSubstr("Unknown station location preset: 'paris'"));
  EXPECT_EQ(server.connections(), 0);
}

TEST(WatchCommandTest, AnIntervalBelowOneSecondOrAboveADayIsRefusedBeforeAnyConnection) {
  test::RbnTestServer server;
  const std::vector<std::pair<const char*, const char*>> cases{
      {"0.999", "error: --interval must be from 1 to 86400 seconds, not 0.999\n"},
      {"0.1", "error: --interval must be from 1 to 86400 seconds, not 0.1\n"},
      {"0", "error: --interval must be from 1 to 86400 seconds, not 0\n"},
      {"-3", "error: --interval must be from 1 to 86400 seconds, not -3\n"},
      {"86400.5", "error: --interval must be from 1 to 86400 seconds, not 86400.5\n"},
  };
  for (const auto& [interval, message] : cases) {
    SCOPED_TRACE(interval);
    const auto result = run_watch_command({"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port",
                                           std::to_string(server.port()), "--interval", interval, "--count", "1"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, message);
    EXPECT_TRUE(result.out.empty());
  }
  EXPECT_EQ(server.connections(), 0);
}

TEST(WatchCommandTest, StopsAfterTheGivenNumberOfRefreshes) {
  test::RbnTestServer server;
  const auto result = run_watch_command({"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port",
                                         std::to_string(server.port()), "--interval", "1", "--count", "3"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count_of(result.out, "\n== "), 3U) << result.out;
  EXPECT_EQ(count_of(result.out, "\nLogging: off  \u2022  RBN "), 3U);
}

TEST(WatchCommandTest, InterruptStopsItCleanlyWithinTheProviderBounds) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    test::RbnTestServer server;
    std::chrono::steady_clock::time_point interrupted{};
    const auto result = run_watch_command(
        {"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "--interval", "120"},
        [&](const SharedOutput& out) {
          // The handlers are in place before the first refresh starts the feed, hence before the login.
          EXPECT_TRUE(server.wait_for_logins(1, 60s));
          EXPECT_TRUE(out.wait_for("\nLogging: off  \u2022  RBN ", 60s));
          interrupted = std::chrono::steady_clock::now();
          std::raise(signal);
        });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count_of(result.out, "\n== "), 1U);
    // Not the 120 s interval: the wait ends at once, the feed within its 5 s bound.
    EXPECT_LT(result.finished - interrupted, 30s);
    EXPECT_TRUE(server.wait_for_client_close(60s));
  }
}

}  // namespace
}  // namespace velmaro::cli
