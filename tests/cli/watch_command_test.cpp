#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

#include "cli/command_registry.hpp"
#include "cli/watch_command.hpp"
#include "support/rbn_test_server.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

struct WatchResult {
  int status = 0;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

// Runs velmaro-cli watch in this process on its own thread with standard output and error
// redirected; `while_running` is called on the test thread meanwhile.
WatchResult run_watch_command(const std::vector<std::string>& arguments,
                              const std::function<void()>& while_running = {}) {
  std::ostringstream out;
  std::ostringstream err;
  std::streambuf* const old_out = std::cout.rdbuf(out.rdbuf());
  std::streambuf* const old_err = std::cerr.rdbuf(err.rdbuf());
  // Tests never reach outside the loopback: the reference files come from the start-up copies.
  std::vector<const char*> argv{"velmaro-cli", "watch", "--no-download"};
  for (const auto& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  WatchResult result;
  const auto started = std::chrono::steady_clock::now();
  std::thread watch([&] {
    result.status = run_cli(static_cast<int>(argv.size()), argv.data());
    result.took = std::chrono::steady_clock::now() - started;
  });
  if (while_running) {
    while_running();
  }
  watch.join();
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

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
  const auto result = run_watch_command({"--callsign", " dl1abc ", "--host", "127.0.0.1", "--port",
                                         std::to_string(server.port()), "--interval", "1.5", "--count", "2"},
                                        [&] {
                                          ASSERT_TRUE(server.wait_for_logins(1, 10s));
                                          ASSERT_TRUE(server.send_lines(spots_towards_new_york()));
                                        });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(server.login_lines().front(), "DL1ABC\r\n");
  // The station and source line once, then one block per refresh.
  EXPECT_EQ(result.out.rfind("Station: Berlin, Germany \u2022 Source: RBN Live\n\n== ", 0), 0U) << result.out;
  EXPECT_EQ(count_of(result.out, "\n== "), 2U);
  EXPECT_EQ(count_of(result.out, " \u2022 Window: 10 min\n"), 2U);
  EXPECT_EQ(count_of(result.out, "\nLogging: off  \u2022  RBN "), 2U);
  // The first refresh has heard nothing yet.
  const std::string first = result.out.substr(0, result.out.rfind("\n== "));
  EXPECT_THAT(first, HasSubstr("Last usable: none yet"));
  EXPECT_THAT(first, HasSubstr("\nBest Current Option: \u2013 \u2022 No current recommendation\n"
                               "  Waiting for usable observations\n"));
  // The second has: current data, New York on 20 m as the best option and in the directional table,
  // all in the window's English texts.
  const std::string second = result.out.substr(result.out.rfind("\n== "));
  EXPECT_THAT(second, HasSubstr("\nCurrent observations available \u2022 Last usable: "));
  EXPECT_THAT(second, HasSubstr("\nLogging: off  \u2022  RBN connected, 12 relevant spots, "));
  EXPECT_THAT(second, HasSubstr("\nBest Current Option: 20 m \u2022 New York (W2)\n  "));
  EXPECT_THAT(second, HasSubstr("\n20 / 15 / 10 m\nRank  Band   Target Region "));
  EXPECT_THAT(second, HasSubstr("\n   1  20 m   New York (W2) "));
  EXPECT_THAT(second, HasSubstr("\n40 / 80 m\nNo band and region with a score or return score above 0.\n"));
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

TEST(WatchCommandTest, InterruptStopsItCleanlyWithinTheProviderBounds) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    test::RbnTestServer server;
    const auto result = run_watch_command(
        {"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "--interval", "30"},
        [&] {
          // The handlers are in place before the first refresh starts the feed, hence before the login.
          EXPECT_TRUE(server.wait_for_logins(1, 10s));
          std::this_thread::sleep_for(200ms);
          std::raise(signal);
        });
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(count_of(result.out, "\n== "), 1U);
    EXPECT_LT(result.took, 8s);  // not the 30 s interval: the wait ends at once, the feed within 5 s
    EXPECT_TRUE(server.wait_for_client_close(5s));
  }
}

}  // namespace
}  // namespace velmaro::cli
