// velmaro-cli watch --alert and --on-alert against the loopback RBN test server, and the alert
// command's one-at-a-time rule.
#ifndef _WIN32

#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "cli/alert_runner.hpp"
#include "cli/command_registry.hpp"
#include "cli/watch_runner.hpp"
#include "core/logging.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

using test::count_of;
using test::run_watch_command;
using test::SharedOutput;

// Waits until the file exists.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

bool wait_until_file_holds(const std::filesystem::path& path, const std::string& content,
                           std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!std::filesystem::exists(path) || test::read_file(path) != content) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// "HHMMZ" of the current UTC time moved by `offset`.
std::string utc_time_token(std::chrono::minutes offset) {
  const auto time = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now() + offset);
  return fmt::format("{:%H%M}Z", time);
}

// Skimmers near Berlin (from the node list) hearing US stations on 20 m at the given time token:
// sent once for the previous ten minutes and once for now, the pair is open with a stable trend.
std::vector<std::string> spots_towards_new_york(const std::string& time) {
  std::vector<std::string> lines;
  for (const char* skimmer : {"DL1HWS-#", "DL1AMQ-#", "DK0TE-#"}) {
    for (const char* dx : {"W1AW", "K1TTT", "W2GD", "N2GM", "K2LE", "W1KM", "N1MM", "K1AR"}) {
      lines.push_back(std::string("DX de ") + skimmer + ":  14025.0  " + dx + "  CW  18 dB  25 WPM  CQ  " + time);
    }
  }
  return lines;
}

// A command that writes its arguments and environment to the file named by its first argument.
std::filesystem::path write_recording_script(const std::filesystem::path& directory) {
  const auto path = directory / "on alert.sh";
  std::ofstream(path) << "#!/bin/sh\n"
                         "out=\"$1\"\n"
                         "for argument in \"$@\"; do printf 'arg=%s\\n' \"$argument\"; done > \"$out.tmp\"\n"
                         "env >> \"$out.tmp\"\n"
                         "mv \"$out.tmp\" \"$out\"\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The feed has just started: its windows are still filling, so a pair heard open from the first
// refreshes is no opening and fires nothing (a replay shows the alert of a later reopening).
TEST(WatchAlertsTest, APairOpenFromTheStartOfTheFeedFiresNothing) {
  test::RbnTestServer server;
  const test::TemporaryDirectory folder;
  const auto script = write_recording_script(folder.path());
  const auto recorded = folder.path() / "alert.env";
  const auto result = run_watch_command(
      {"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", std::to_string(server.port()), "--interval", "1",
       "--alert", "20m:new_york", "--alert", "10m:tokyo:45", "--on-alert", script.string(), "--", recorded.string()},
      [&](const SharedOutput& out) {
        EXPECT_TRUE(server.wait_for_logins(1, 60s));
        // A refresh with the feed connected and nothing heard: the pair is below its minimum.
        EXPECT_TRUE(out.wait_for("\nCollecting data; no current spots yet", 60s));
        auto lines = spots_towards_new_york(utc_time_token(-15min));
        const auto now_lines = spots_towards_new_york(utc_time_token(0min));
        lines.insert(lines.end(), now_lines.begin(), now_lines.end());
        EXPECT_TRUE(server.send_lines(lines));
        EXPECT_TRUE(out.wait_for("\n   1  20 m   New York (W2) ", 60s));
        // Three further refreshes with the pair open.
        const auto open_at = out.text().find("\n   1  20 m   New York (W2) ");
        EXPECT_TRUE(
            out.wait_until([&](const std::string& text) { return count_of(text.substr(open_at), "\n== ") >= 3; }, 60s));
        std::raise(SIGINT);
      });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(count_of(result.out, "ALERT "), 0U) << result.out;
  EXPECT_FALSE(std::filesystem::exists(recorded));
}

TEST(WatchAlertsTest, BadAlertOptionsFailBeforeAnyConnection) {
  test::RbnTestServer server;
  const std::string port = std::to_string(server.port());
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{"--alert", "12m:tokyo"}, "error: --alert: unknown band '12m'"},
      {{"--alert", "10m:paris"}, "error: --alert: unknown region 'paris'"},
      {{"--alert", "10m:tokyo:0"}, "must be a whole number from 1 to 100"},
      {{"--alert", "10m:tokyo", "--alert", "10 m:tokyo:60"}, "watches 10 m \u2022 Tokyo (JA) a second time"},
      {{"--on-alert", "/bin/true"}, "error: --on-alert needs at least one --alert"},
      {{"--alert", "10m:tokyo", "--", "stray"}, "error: arguments after -- belong to an --on-alert program"},
  };
  for (const auto& [options, message] : cases) {
    SCOPED_TRACE(message);
    std::vector<std::string> arguments{"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", port, "--count", "1"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    const auto result = run_watch_command(arguments);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr(message));
    EXPECT_TRUE(result.out.empty());
  }
  EXPECT_EQ(server.connections(), 0);
}

presentation::Alert tokyo_alert(int score) {
  return presentation::Alert{presentation::WatchedPair{AmateurBand::M10, "tokyo", 45},
                             make_utc_instant(2026, 10, 11, 14, 0),
                             "Tokyo (JA)",
                             score,
                             Trend::RISING,
                             42};
}

TEST(AlertCommandRunnerTest, StartsTheProgramWithTheAlertsValuesAndItsArgumentsAsGiven) {
  const test::TemporaryDirectory folder;
  const auto script = write_recording_script(folder.path());
  const auto recorded = folder.path() / "alert.env";
  const std::string hostile = "$(touch INJECTED); touch INJECTED";
  presentation::Alert alert = tokyo_alert(52);
  alert.pair = presentation::WatchedPair{AmateurBand::M20, "new_york", 45};
  alert.region_name = "New York (W2)";
  alert.trend = Trend::STABLE;
  alert.azimuth_deg = 296;
  AlertCommandRunner runner(AlertCommand{script.string(), {recorded.string(), hostile}}, "berlin");
  ASSERT_TRUE(runner.run(alert));
  ASSERT_TRUE(runner.current().wait_for(120s));
  ASSERT_TRUE(wait_for_file(recorded, 60s));

  const auto environment = lines_of(recorded);
  EXPECT_THAT(environment, Contains("arg=" + recorded.string()));
  EXPECT_THAT(environment, Contains("arg=" + hostile));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_BAND=20m"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_REGION=new_york"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_REGION_NAME=New York (W2)"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_SCORE=52"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_MINIMUM=45"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_STATUS=open"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_AZIMUTH=296"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_STATION=berlin"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_TEXT=20 m \u2022 New York (W2) is open: score 52 (alert from 45)"));
  EXPECT_THAT(environment, Contains("VELMARO_ALERT_TIME=2026-10-11T14:00:00+00:00"));
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "INJECTED"));
  EXPECT_FALSE(std::filesystem::exists("INJECTED"));
}

TEST(AlertCommandRunnerTest, AlertsWhileTheCommandRunsWaitTheirTurnOneCommandAtATime) {
  const test::TemporaryDirectory folder;
  const auto script = folder.path() / "slow.sh";
  // Records its score, then waits until the test lets that score end (a file named after it).
  std::ofstream(script) << "#!/bin/sh\n"
                           "printf '%s\\n' \"$VELMARO_ALERT_SCORE\" >> \"$1/scores\"\n"
                           "i=0\nwhile [ ! -e \"$1/go$VELMARO_ALERT_SCORE\" ] && [ $i -lt 1200 ]; do sleep 0.1; "
                           "i=$((i+1)); done\n"
                           "exit 4\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const auto let_end = [&](int score) { std::ofstream(folder.path() / ("go" + std::to_string(score))) << "go"; };
  const log::Capture capture;
  std::int64_t left_running = 0;
  {
    AlertCommandRunner runner(AlertCommand{script.string(), {folder.path().string()}}, "berlin");
    // Three alerts of one refresh: the first starts, the others wait.
    EXPECT_TRUE(runner.run(tokyo_alert(50)));
    EXPECT_TRUE(runner.run(tokyo_alert(51)));
    EXPECT_TRUE(runner.run(tokyo_alert(52)));
    EXPECT_EQ(runner.waiting(), 2U);
    ASSERT_TRUE(wait_until_file_holds(folder.path() / "scores", "50\n", 60s));
    runner.poll();
    EXPECT_EQ(runner.waiting(), 2U);  // still running: nothing more started

    let_end(50);
    ASSERT_TRUE(runner.current().wait_for(120s));
    runner.poll();  // reaps the first and starts the second
    EXPECT_TRUE(capture.contains("ended with exit code 4."));
    EXPECT_EQ(runner.waiting(), 1U);
    ASSERT_TRUE(wait_until_file_holds(folder.path() / "scores", "50\n51\n", 60s));

    // The queue is bounded: with QUEUE_LIMIT alerts waiting, a further one is dropped and logged.
    for (std::size_t index = runner.waiting(); index < AlertCommandRunner::QUEUE_LIMIT; ++index) {
      EXPECT_TRUE(runner.run(tokyo_alert(60)));
    }
    EXPECT_FALSE(runner.run(tokyo_alert(99)));
    EXPECT_TRUE(capture.contains("alerts already wait for the alert command"));
    EXPECT_TRUE(capture.contains("not started for: 10 m \u2022 Tokyo (JA) is opening: score 99"));

    let_end(51);
    ASSERT_TRUE(runner.current().wait_for(120s));
    runner.poll();
    ASSERT_TRUE(wait_until_file_holds(folder.path() / "scores", "50\n51\n52\n", 60s));
    left_running = runner.current().id();
  }
  // Leaving the runner waited for nothing: the last command still runs, and the alerts still
  // waiting are logged as never started.
  EXPECT_TRUE(capture.contains("is still running; it is left to finish on its own."));
  EXPECT_TRUE(capture.contains("The alert command was not started for: 10 m \u2022 Tokyo (JA) is opening: score 60"));
  let_end(52);
  int status = 0;
  EXPECT_EQ(::waitpid(static_cast<pid_t>(left_running), &status, 0), static_cast<pid_t>(left_running));

  // A program that cannot start is an error in the log, and the next alert tries again.
  AlertCommandRunner missing(AlertCommand{(folder.path() / "missing").string(), {}}, "berlin");
  EXPECT_TRUE(missing.run(tokyo_alert(60)));
  EXPECT_TRUE(capture.contains("The alert command could not be started: "));
  EXPECT_EQ(missing.waiting(), 0U);
}

}  // namespace
}  // namespace velmaro::cli

#endif
