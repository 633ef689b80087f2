#include "cli/replay_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "cli/cli_runner.hpp"
#include "cli/command_registry.hpp"
#include "cli/spot_json.hpp"
#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "service/service.hpp"
#include "service/snapshot_logging.hpp"
#include "support/pattern_match.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

const Instant START = make_utc_instant(2025, 3, 4, 23, 50, 0);
constexpr GeoPoint NEAR_BERLIN{52.5, 13.35};

std::string spot_line(Microseconds after_start, const std::string& dx, const std::string& skimmer,
                      const char* region_key) {
  std::optional<Text> region;
  if (region_key != nullptr) {
    region = Text(region_key);
  }
  const RbnSpot spot{.timestamp = START + after_start,
                     .skimmer = make_skimmer(RbnSkimmer{skimmer, NEAR_BERLIN, std::nullopt}),
                     .dx_callsign = dx,
                     .dx = make_dx_details({.region_key = region}),
                     .snr_db = 12.0,
                     .band = AmateurBand::M20,
                     .is_cq = true};
  return spot_to_json(spot).dump() + "\n";
}

// Spots from 23:50 to 00:06 UTC, recorded out of order, heard towards New York and Tokyo.
std::string recording() {
  std::string lines;
  for (int minute = 16; minute >= 0; minute -= 2) {
    lines += spot_line(std::chrono::minutes{minute}, "W" + std::to_string(minute % 9) + "AA",
                       "DL" + std::to_string(minute % 3) + "SKM", "new_york");
    lines += spot_line(std::chrono::minutes{minute} + 30s, "JA" + std::to_string(minute % 7) + "X", "DL0SKM", "tokyo");
  }
  return lines;
}

struct ReplayResult {
  int status = 0;
  std::string out;
  std::string err;
};

ReplayResult replay(const ReplayOptions& options, const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_replay(options, in, out, err);
  return ReplayResult{status, out.str(), err.str()};
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The snapshot timestamps in a file, in file order, each once.
std::vector<std::string> snapshot_times(const std::filesystem::path& file) {
  std::vector<std::string> times;
  const auto lines = lines_of(test::read_file(file));
  for (std::size_t index = 1; index < lines.size(); ++index) {
    const std::string stamp = lines[index].substr(0, lines[index].find(';'));
    if (times.empty() || times.back() != stamp) {
      times.push_back(stamp);
    }
  }
  return times;
}

// The desktop's way: spots arrive in the live rolling buffer as their time comes, the service
// refreshes every 30 s and the logger writes a snapshot every 60 s.
class ArrivingSpots final : public SpotProvider {
 public:
  explicit ArrivingSpots(SpotList recorded) : pending_(std::move(recorded)) {
    std::sort(pending_.begin(), pending_.end(),
              [](const SpotPtr& a, const SpotPtr& b) { return a->timestamp < b->timestamp; });
  }
  [[nodiscard]] std::string name() const override { return "Replay"; }
  void start() override {}
  void stop() override {}
  [[nodiscard]] SpotList get_spots(const Instant& now) override {
    while (next_ < pending_.size() && pending_[next_]->timestamp <= now) {
      buffer_.add(pending_[next_++], now);
    }
    return buffer_.snapshot(now);
  }
  [[nodiscard]] std::string status() const override {
    return "Wiedergabe, " + std::to_string(next_) + " relevante Spots";
  }
  [[nodiscard]] std::optional<long long> received_count() const override { return static_cast<long long>(next_); }

 private:
  SpotList pending_;
  std::size_t next_ = 0;
  RollingSpotBuffer buffer_;
};

TEST(ReplayCommandTest, WritesTheDailyFilesTheDesktopWouldHaveWritten) {
  const test::TemporaryDirectory folder;
  const ReplayOptions options{.station_id = "berlin",
                              .out_directory = folder.path() / "out",
                              .from = std::nullopt,
                              .to = std::nullopt,
                              .step_seconds = 30};
  const auto result = replay(options, recording());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto day_one = folder.path() / "out" / "propagation_snapshots_20250304.csv";
  const auto day_two = folder.path() / "out" / "propagation_snapshots_20250305.csv";
  EXPECT_EQ(lines_of(result.out), (std::vector<std::string>{day_one.string(), day_two.string()}));
  EXPECT_THAT(result.err, HasSubstr("18 spots, 34 steps from 2025-03-04T23:50:00Z to 2025-03-05T00:06:30Z, "
                                    "17 snapshots written"));

  // A snapshot every 60 s from the first spot on, split at midnight UTC.
  const auto first_day_times = snapshot_times(day_one);
  ASSERT_EQ(first_day_times.size(), 10U);
  EXPECT_EQ(first_day_times.front(), "2025-03-04T23:50:00Z");
  EXPECT_EQ(first_day_times.back(), "2025-03-04T23:59:00Z");
  const auto second_day_times = snapshot_times(day_two);
  ASSERT_EQ(second_day_times.size(), 7U);
  EXPECT_EQ(second_day_times.back(), "2025-03-05T00:06:00Z");

  // The same spots arriving live in front of the desktop's service give the same files.
  std::istringstream input(recording());
  const auto desktop_directory = folder.path() / "desktop";
  {
    PropagationService desktop(std::make_shared<ArrivingSpots>(read_spot_lines(input)),
                               std::make_shared<SnapshotCsvLogger>(desktop_directory),
                               station_location_by_id("berlin"));
    for (Instant now = START; now <= START + 16min + 30s; now = now + 30s) {
      desktop.refresh(now);
      std::this_thread::sleep_for(5ms);  // the desktop refreshes every 30 s: its writer keeps up
    }
    desktop.stop();
  }
  EXPECT_EQ(test::read_file(day_one), test::read_file(desktop_directory / day_one.filename()));
  EXPECT_EQ(test::read_file(day_two), test::read_file(desktop_directory / day_two.filename()));
  // And something was heard: the rows are not all empty.
  EXPECT_THAT(test::read_file(day_two), HasSubstr(";20m;new_york;New York (W2);296;"));
  EXPECT_THAT(test::read_file(day_two), ::testing::Not(HasSubstr(";20m;new_york;New York (W2);296;0;")));
}

// Two and a half hours from 23:50 UTC: New York heard by four skimmers near Berlin from the first
// minute to 00:50, not at all until 01:30, then again until the end; Tokyo heard throughout, so the
// data stay current while New York is closed. Each two-minute round of reports spreads over its
// first minute, Tokyo first, so the first refresh sees New York below any minimum, as a refresh at
// the start of a real archive day sees a few reports only.
std::string day_with_reopening() {
  std::string lines;
  for (int minute = 0; minute <= 150; minute += 2) {
    const auto round = std::chrono::minutes{minute};
    lines += spot_line(round, fmt::format("JA{}X", minute % 5), "DL0SKM", "tokyo");
    if (minute >= 60 && minute < 100) {
      continue;
    }
    for (int skimmer = 1; skimmer <= 4; ++skimmer) {
      for (int dx = 1; dx <= 8; ++dx) {
        lines += spot_line(round + std::chrono::seconds{skimmer * 10 + dx}, fmt::format("W{}AA", dx),
                           fmt::format("DL{}SKM", skimmer), "new_york");
      }
    }
  }
  return lines;
}

TEST(ReplayCommandTest, AlertsPrintWhatALiveWatchWouldHavePrintedWithTheReplaysTime) {
  const test::TemporaryDirectory folder;
  ReplayOptions options{.station_id = "berlin", .out_directory = folder.path() / "plain"};
  const auto plain = replay(options, day_with_reopening());
  ASSERT_EQ(plain.status, 0) << plain.err;

  // New York is open from the first usable refresh on: that is no opening, and while the windows
  // fill, its low first scores do not arm it. Only the reopening after the gap fires, once.
  options.out_directory = folder.path() / "alerts";
  options.alerts = {"20m:new_york", "20m:tokyo:90", "10m:new_york"};
  const auto watched = replay(options, day_with_reopening());
  ASSERT_EQ(watched.status, 0) << watched.err;
  std::vector<std::string> alert_lines;
  for (const auto& line : lines_of(watched.out)) {
    if (line.starts_with("ALERT ")) {
      alert_lines.push_back(line);
    }
  }
  ASSERT_EQ(alert_lines.size(), 1U) << watched.out;
  EXPECT_THAT(alert_lines[0], test::MatchesPattern("ALERT 2025-03-05T01:(2[0-9]|3[0-9]|4[0-5]):[03]0\\+00:00 "
                                                   "20 m \u2022 New York \\(W2\\) is (opening|open): "
                                                   "score [0-9]+ \\(alert from 45\\)"));
  const Instant alert_time = *parse_iso8601(alert_lines[0].substr(6, 25));
  EXPECT_GE(alert_time, START + 100min);
  EXPECT_THAT(watched.err, HasSubstr("snapshots written, 1 alerts\n"));
  // The ALERT lines come first, then the files written, which are those of the replay without alerts.
  EXPECT_EQ(lines_of(watched.out).front(), alert_lines[0]);
  EXPECT_EQ(lines_of(watched.out).size(), lines_of(plain.out).size() + 1);
  for (const auto& name : {"propagation_snapshots_20250304.csv", "propagation_snapshots_20250305.csv"}) {
    EXPECT_EQ(test::read_file(folder.path() / "alerts" / name), test::read_file(folder.path() / "plain" / name));
  }

  // The pairs are checked as watch checks them.
  options.alerts = {"20m:new_york", "20 m:new_york:60"};
  const auto twice = replay(options, day_with_reopening());
  EXPECT_EQ(twice.status, 2);
  EXPECT_THAT(twice.err, HasSubstr("error: --alert 20 m:new_york:60 watches 20 m \u2022 New York (W2) a second time"));
  options.alerts = {"12m:tokyo"};
  EXPECT_THAT(replay(options, day_with_reopening()).err, HasSubstr("error: --alert: unknown band '12m'"));
}

TEST(ReplayCommandTest, NoSnapshotIsLostToTheWriterQueueAndTheSpanCanBeChosen) {
  const test::TemporaryDirectory folder;
  // One-second steps refresh far faster than the writer's queue of four could absorb unaided.
  const ReplayOptions options{.station_id = "london",
                              .out_directory = folder.path(),
                              .from = "2025-03-04T23:55:00Z",
                              .to = "2025-03-05T00:15:00+00:00",
                              .step_seconds = 1};
  const auto result = replay(options, recording());
  ASSERT_EQ(result.status, 0) << result.err;
  const auto times = snapshot_times(folder.path() / "propagation_snapshots_20250305.csv");
  ASSERT_EQ(times.size(), 16U);  // 00:00 ... 00:15, one a minute
  EXPECT_EQ(times.front(), "2025-03-05T00:00:00Z");
  EXPECT_EQ(times.back(), "2025-03-05T00:15:00Z");
  EXPECT_EQ(snapshot_times(folder.path() / "propagation_snapshots_20250304.csv").size(), 5U);

  // Without spots, an explicit span still replays (every row says nothing was heard).
  const ReplayOptions empty_span{.station_id = "rome",
                                 .out_directory = folder.path() / "empty",
                                 .from = "2025-03-04T12:00:00Z",
                                 .to = "2025-03-04T12:02:00Z",
                                 .step_seconds = 30};
  const auto quiet = replay(empty_span, "");
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(snapshot_times(folder.path() / "empty" / "propagation_snapshots_20250304.csv").size(), 3U);
}

TEST(ReplayCommandTest, BadOptionsAndBadInputFailWithClearMessages) {
  const test::TemporaryDirectory folder;
  const auto blocker = folder.path() / "blocker";
  std::ofstream(blocker) << "a file, not a directory";
  struct Case {
    const char* name;
    ReplayOptions options;
    std::string input;
    int status;
    const char* message;
  };
  const std::vector<Case> cases{
      {"unknown station",
       {"paris", folder.path(), {}, {}, 30},
       recording(),
       2,
       "Unknown station location preset: 'paris'"},
      {"zero step", {"berlin", folder.path(), {}, {}, 0}, recording(), 2, "--step must be a positive number"},
      {"bad from", {"berlin", folder.path(), "yesterday", {}, 30}, recording(), 2, "--from is not an ISO 8601 time"},
      {"to before from",
       {"berlin", folder.path(), "2025-03-05T00:00:00Z", "2025-03-04T00:00:00Z", 30},
       "",
       2,
       "--to lies before --from"},
      {"endless span",
       {"berlin", folder.path(), "1900-01-01T00:00:00Z", "2100-01-01T00:00:00Z", 1},
       "",
       2,
       "use a larger --step"},
      {"no spots and no span",
       {.station_id = "berlin", .out_directory = folder.path(), .from = {}, .to = {}, .step_seconds = 30},
       "\n\n",
       1,
       "no spots on standard input"},
      {"broken line",
       {.station_id = "berlin", .out_directory = folder.path(), .from = {}, .to = {}, .step_seconds = 30},
       recording() + "{\"timestamp\": 5}\n",
       1,
       "line 19: "},
      {"unwritable directory",
       {.station_id = "berlin", .out_directory = blocker / "out", .from = {}, .to = {}, .step_seconds = 30},
       recording(),
       1,
       "could not be written: Not a directory"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    const auto result = replay(test_case.options, test_case.input);
    EXPECT_EQ(result.status, test_case.status);
    EXPECT_THAT(result.err, HasSubstr(test_case.message));
  }
}

TEST(ReplayCommandTest, RunsAsAVelmaroCliCommand) {
  const test::TemporaryDirectory folder;
  std::istringstream in(recording());
  std::ostringstream out;
  std::ostringstream err;
  int status = 0;
  int usage_status = 0;
  {
    const test::RedirectedStandardStreams redirected(in.rdbuf(), out.rdbuf(), err.rdbuf());
    status = test::run_velmaro_cli_arguments(
        {"replay", "--station", "madrid", "--out", folder.path().string(), "--step", "60"});
    usage_status = test::run_velmaro_cli_arguments({"replay", "--station", "madrid"});
  }
  EXPECT_EQ(status, 0) << err.str();
  EXPECT_EQ(usage_status, 2);
  EXPECT_THAT(out.str(), HasSubstr("propagation_snapshots_20250305.csv"));
}

}  // namespace
}  // namespace velmaro::cli
