#include "service/snapshot_logging.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/station_locations.hpp"
#include "support/test_support.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const DxRegion& region(std::string_view key) {
  for (const auto& candidate : dx_regions()) {
    if (candidate.key == key) {
      return candidate;
    }
  }
  throw std::out_of_range("no region " + std::string(key));
}

// An evaluation without any observation, as the evaluation reports one.
PropagationEvaluation quiet_evaluation(AmateurBand band, std::string_view region_key) {
  PropagationEvaluation evaluation;
  evaluation.band = band;
  evaluation.region = region(region_key);
  evaluation.trend = Trend::UNCLEAR;
  evaluation.confidence_label = "niedrig";
  evaluation.reciprocity_status = "unklar";
  evaluation.outbound.confidence_label = "niedrig";
  evaluation.outbound.trend = Trend::UNCLEAR;
  return evaluation;
}

// The four evaluations behind tests/fixtures/snapshots/propagation_snapshots_20250304.csv, in
// ranking order. The 40 m one ranks highest but must neither be written nor named best.
std::vector<PropagationEvaluation> sample_evaluations() {
  auto low_band = quiet_evaluation(AmateurBand::M40, "new_york");
  low_band.score = 80;
  low_band.ranking_score = 60.0;
  low_band.confidence_label = "hoch";

  auto new_york = quiet_evaluation(AmateurBand::M15, "new_york");
  new_york.azimuth_deg = 296;
  new_york.score = 62;
  new_york.ranking_score = 43.21875;  // a tie at the fifth decimal goes to the even digit
  new_york.confidence = 0.78125;
  new_york.confidence_label = "hoch";
  new_york.trend = Trend::STRONGLY_RISING;
  new_york.breakdown.active_skimmers = 7;
  new_york.breakdown.active_weight_basis = 2.00005;  // just below the half as a double
  new_york.breakdown.region_skimmers = 4;
  new_york.breakdown.coverage = 0.5;
  new_york.breakdown.unique_dx = 9;
  new_york.breakdown.unique_cq_dx = 6;
  new_york.breakdown.independent_observations = 15;
  new_york.breakdown.median_snr_db = 12.0;
  new_york.breakdown.snr_points = 5.6;
  new_york.outbound.score = 38;
  new_york.outbound.confidence = 0.45;
  new_york.outbound.confidence_label = "mittel";
  new_york.outbound.trend = Trend::RISING;
  new_york.outbound.breakdown.active_remote_skimmers = 5;
  new_york.outbound.breakdown.remote_skimmers_hearing_dl = 2;
  new_york.outbound.breakdown.coverage = 0.4;
  new_york.outbound.breakdown.unique_dl_calls = 3;
  new_york.outbound.breakdown.unique_cq_dl_calls = 2;
  new_york.outbound.breakdown.independent_pairs = 4;
  new_york.outbound.breakdown.snr_points = 0.125;
  new_york.reciprocity_status = "Rückweg möglich";

  auto lima = quiet_evaluation(AmateurBand::M10, "lima");
  lima.azimuth_deg = 263;
  lima.score = 3;
  lima.ranking_score = 1.5;
  lima.confidence = 0.2;
  lima.trend = Trend::FALLING;
  lima.breakdown.active_skimmers = 2;
  lima.breakdown.active_weight_basis = 1.0;
  lima.breakdown.region_skimmers = 1;
  lima.breakdown.coverage = 0.25;
  lima.breakdown.unique_dx = 1;
  lima.breakdown.independent_observations = 1;
  lima.breakdown.median_snr_db = -3.5;

  auto tokyo = quiet_evaluation(AmateurBand::M20, "tokyo");
  tokyo.azimuth_deg = 42;
  tokyo.breakdown.active_skimmers = 7;
  tokyo.breakdown.active_weight_basis = 2.00005;

  return {low_band, new_york, lima, tokyo};
}

// The expected file names the version it was written with; the rows carry the running program's,
// so a new version needs no new fixture.
std::string with_program_version(std::string expected) {
  const auto fields = [](std::string_view line) {
    std::vector<std::string> result;
    for (std::size_t start = 0;;) {
      const auto end = line.find(';', start);
      result.emplace_back(line.substr(start, end == std::string_view::npos ? line.npos : end - start));
      if (end == std::string_view::npos) {
        return result;
      }
      start = end + 1;
    }
  };
  const auto header_end = expected.find('\n');
  const auto row_end = expected.find('\n', header_end + 1);
  const auto header = fields(std::string_view(expected).substr(0, header_end));
  // The first row quotes no field, so splitting it at every ";" finds the column.
  const auto first_row = fields(std::string_view(expected).substr(header_end + 1, row_end - header_end - 1));
  const auto column = std::find(header.begin(), header.end(), "program_version") - header.begin();
  const std::string written_with = ";" + first_row.at(static_cast<std::size_t>(column)) + ";";
  const std::string running = ";" + std::string(PROGRAM_VERSION) + ";";
  for (auto at = expected.find(written_with); at != std::string::npos;
       at = expected.find(written_with, at + running.size())) {
    expected.replace(at, written_with.size(), running);
  }
  return expected;
}

SnapshotGlobals connected_globals() {
  return SnapshotGlobals{"RBN Live",
                         "verbunden, 12 relevante Spots, 840 Node-Locators, CTY nicht geladen",
                         1234,
                         1234,
                         "",
                         std::nullopt,
                         std::string(PROGRAM_VERSION)};
}

SnapshotGlobals reconnecting_globals() {
  return SnapshotGlobals{"RBN Live", "getrennt; \"neuer Versuch\" in 3 s", 1240, 6, "VER20250301",
                         0.125,      std::string(PROGRAM_VERSION)};
}

// Loop order of the evaluation, which the ranking keeps when every score is 0.
std::vector<PropagationEvaluation> nothing_heard() {
  std::vector<PropagationEvaluation> all;
  for (const auto band : ALL_BANDS) {
    for (const auto& candidate : dx_regions()) {
      all.push_back(quiet_evaluation(band, candidate.key));
    }
  }
  return all;
}

const Instant MARCH_4 = make_utc_instant(2025, 3, 4, 5, 6, 7);

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(SnapshotRowsTest, DirectionalRowsInGivenOrderWithEveryColumnFormatted) {
  const auto rows = build_snapshot_rows(MARCH_4, sample_evaluations(), reconnecting_globals());
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0].at("region_key"), "new_york");
  EXPECT_EQ(rows[1].at("band"), "10m");
  EXPECT_EQ(rows[2].at("target_region"), "Tokyo (JA)");

  const std::vector<std::pair<std::string_view, std::string>> expected{
      {"timestamp_utc", "2025-03-04T05:06:07Z"},
      {"band", "15m"},
      {"azimuth_deg", "296"},
      {"inbound_score", "62"},
      {"inbound_ranking_score", "43.2188"},
      {"inbound_confidence", "0.7812"},
      {"inbound_confidence_text", "hoch"},
      {"inbound_trend", "stark steigend"},
      {"weighted_active_skimmer_basis", "2.0000"},
      {"inbound_median_snr_db", "12.00"},
      {"inbound_snr_component", "5.6000"},
      {"outbound_trend", "steigend"},
      {"outbound_cq_ratio", "0.6667"},
      {"outbound_snr_component", "0.1250"},
      {"evidence_status", "Rückweg möglich"},
      {"rbn_connection_status", "getrennt; \"neuer Versuch\" in 3 s"},  // quoting is the file's business
      {"new_spots_since_snapshot", "6"},
      {"cty_version", "VER20250301"},
      {"rbn_node_cache_age_hours", "0.12"},
      {"best_band", "15m"},
      {"best_region", "New York (W2)"},
      {"best_score", "62"},
      {"best_confidence", "hoch"},
      {"best_azimuth_deg", "296"},
  };
  for (const auto& [column, value] : expected) {
    EXPECT_EQ(rows[0].at(column), value) << column;
  }
  EXPECT_EQ(rows[2].at("inbound_median_snr_db"), "");  // absent median
  EXPECT_EQ(rows[1].at("inbound_median_snr_db"), "-3.50");
  EXPECT_EQ(rows[1].at("outbound_cq_ratio"), "0.0000");  // no home-entity call heard
  EXPECT_THROW((void)rows[0].at("no_such_column"), UnknownKeyError);
}

TEST(SnapshotRowsTest, BestRowIsNamedEvenWhenNothingWasHeard) {
  const auto rows = build_snapshot_rows(MARCH_4, nothing_heard(), connected_globals());
  ASSERT_EQ(rows.size(), 30U);
  for (const auto& row : rows) {
    EXPECT_EQ(row.at("best_band"), "20m");
    EXPECT_EQ(row.at("best_region"), "New York (W2)");
    EXPECT_EQ(row.at("best_score"), "0");
    EXPECT_EQ(row.at("best_confidence"), "niedrig");
  }
  EXPECT_EQ(rows.front().at("band"), "20m");
  EXPECT_EQ(rows.back().at("band"), "10m");
  EXPECT_EQ(rows.back().at("region_key"), "hawaii");
  EXPECT_EQ(rows.back().at("rbn_node_cache_age_hours"), "");

  // Equal ranking scores: the first in the given order wins.
  auto tied = nothing_heard();
  tied[25].ranking_score = 7.0;  // 20 m, sixth region
  tied[45].ranking_score = 7.0;  // 10 m, sixth region
  EXPECT_EQ(build_snapshot_rows(MARCH_4, tied, connected_globals())[0].at("best_band"), "20m");

  // Only 80 and 40 m: no row and no best.
  const std::vector<PropagationEvaluation> low_bands(tied.begin(), tied.begin() + 20);
  EXPECT_TRUE(build_snapshot_rows(MARCH_4, low_bands, connected_globals()).empty());
}

TEST(SnapshotRowsTest, TimestampIsWrittenInUtcWithMicrosecondsOnlyWhenPresent) {
  const std::vector<PropagationEvaluation> one{quiet_evaluation(AmateurBand::M20, "tokyo")};
  const auto utc_text = [&](const Instant& instant) {
    return build_snapshot_rows(instant, one, connected_globals())[0].at("timestamp_utc");
  };
  EXPECT_EQ(utc_text(MARCH_4), "2025-03-04T05:06:07Z");
  EXPECT_EQ(utc_text(MARCH_4 + Microseconds{123456}), "2025-03-04T05:06:07.123456Z");
  // 00:30 on 5 March at UTC+1 is 23:30 on 4 March UTC.
  const Instant local = *parse_iso8601("2025-03-05T00:30:00+01:00");
  EXPECT_EQ(utc_text(local), "2025-03-04T23:30:00Z");
  EXPECT_EQ(snapshot_file_name(local), "propagation_snapshots_20250304.csv");
}

TEST(SnapshotCsvLoggerTest, TwoSnapshotsOfADayMatchTheExpectedFileByteForByte) {
  const test::TemporaryDirectory folder;
  const auto directory = folder.path() / "logs" / "berlin";  // created with its parents
  SnapshotCsvLogger logger(directory);
  EXPECT_EQ(logger.status(), "aktiv, wartet auf ersten Snapshot");
  ASSERT_TRUE(logger.submit(MARCH_4, sample_evaluations(), connected_globals()));
  ASSERT_TRUE(logger.submit(MARCH_4 + 60s + Microseconds{123456}, sample_evaluations(), reconnecting_globals()));
  logger.stop();  // writes what was queued before it

  const auto written = test::read_file(directory / "propagation_snapshots_20250304.csv");
  const auto expected = with_program_version(
      test::read_file(test::fixture_directory() / "snapshots" / "propagation_snapshots_20250304.csv"));
  EXPECT_EQ(written, expected);
  EXPECT_EQ(logger.status(), "aktiv, letzter Snapshot 05:07 UTC");
  EXPECT_EQ(logger.last_snapshot(), MARCH_4 + 60s + Microseconds{123456});
}

TEST(SnapshotCsvLoggerTest, HeaderOnlyForAMissingOrEmptyFile) {
  const test::TemporaryDirectory folder;
  SnapshotCsvLogger logger(folder.path(), 60, true, false);
  const auto rows = build_snapshot_rows(MARCH_4, nothing_heard(), connected_globals());
  const auto path = folder.path() / "propagation_snapshots_20250304.csv";

  std::ofstream(path, std::ios::binary).close();  // exists, but empty
  ASSERT_TRUE(logger.write_snapshot(MARCH_4, rows));
  const auto first = test::read_file(path);
  EXPECT_THAT(first, StartsWith("\xEF\xBB\xBFtimestamp_utc;band;region_key;"));
  EXPECT_EQ(count_lines(first), 31U);

  ASSERT_TRUE(logger.write_snapshot(MARCH_4 + 60s, rows));
  const auto both = test::read_file(path);
  EXPECT_EQ(count_lines(both), 61U);
  EXPECT_EQ(both.find("timestamp_utc", 10), std::string::npos);
  EXPECT_EQ(both.find('\r'), std::string::npos);

  // A file that already holds data gets neither mark nor header, and keeps its bytes.
  const auto other_day = folder.path() / "propagation_snapshots_20250305.csv";
  std::ofstream(other_day, std::ios::binary) << "earlier;data\n";
  ASSERT_TRUE(
      logger.write_snapshot(MARCH_4 + 24h, build_snapshot_rows(MARCH_4 + 24h, nothing_heard(), connected_globals())));
  const auto appended = test::read_file(other_day);
  EXPECT_EQ(appended.substr(0, 50), "earlier;data\n2025-03-05T05:06:07Z;20m;new_york;New");
  EXPECT_EQ(count_lines(appended), 31U);
}

TEST(SnapshotCsvLoggerTest, DueRuleComparesTheExactDifferenceWithTheInterval) {
  const test::TemporaryDirectory folder;
  SnapshotCsvLogger logger(folder.path(), 60, true, false);
  EXPECT_TRUE(logger.is_due(MARCH_4));
  ASSERT_TRUE(logger.submit(MARCH_4, nothing_heard(), connected_globals()));
  struct Case {
    Microseconds after;
    bool due;
  };
  for (const auto& [after, due] : {Case{59'900'000us, false}, Case{60s, true}, Case{-1s, false}, Case{0us, false}}) {
    EXPECT_EQ(logger.is_due(MARCH_4 + after), due) << after.count();
  }
  EXPECT_FALSE(logger.submit(MARCH_4 + 59s, nothing_heard(), connected_globals()));

  SnapshotCsvLogger disabled(folder.path() / "off", 60, false);
  EXPECT_FALSE(disabled.is_due(MARCH_4));
  EXPECT_FALSE(disabled.submit(MARCH_4, nothing_heard(), connected_globals()));
  EXPECT_FALSE(disabled.write_snapshot(MARCH_4, build_snapshot_rows(MARCH_4, nothing_heard(), connected_globals())));
  EXPECT_EQ(disabled.status(), "aus");
  disabled.stop();
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "off"));
}

TEST(SnapshotCsvLoggerTest, SwitchedOnAndOffWhileTheProgramRuns) {
  const test::TemporaryDirectory folder;
  const auto directory = folder.path() / "jo53";
  SnapshotCsvLogger logger(directory, 60, false);
  logger.set_enabled(true);
  EXPECT_EQ(logger.status(), "aktiv, wartet auf ersten Snapshot");
  ASSERT_TRUE(logger.submit(MARCH_4, nothing_heard(), connected_globals()));
  ASSERT_TRUE(logger.flush(60s));
  EXPECT_EQ(logger.status(), "aktiv, letzter Snapshot 05:06 UTC");
  const auto path = directory / "propagation_snapshots_20250304.csv";
  EXPECT_EQ(count_lines(test::read_file(path)), 31U);

  logger.set_enabled(false);
  EXPECT_EQ(logger.status(), "aus");
  EXPECT_FALSE(logger.submit(MARCH_4 + 20s, nothing_heard(), connected_globals()));
  // On again: the next snapshot is due at once, not an interval after the last one.
  logger.set_enabled(true);
  EXPECT_TRUE(logger.is_due(MARCH_4 + 30s));
  ASSERT_TRUE(logger.submit(MARCH_4 + 30s, nothing_heard(), connected_globals()));
  logger.stop();
  EXPECT_EQ(count_lines(test::read_file(path)), 61U);
}

TEST(SnapshotCsvLoggerTest, FullQueueDiscardsTheNewSnapshotAndKeepsTheWaitingOnes) {
  const test::TemporaryDirectory folder;
  // No writer yet: the queue fills as behind a stuck disk.
  SnapshotCsvLogger logger(folder.path(), 60, true, false);
  const log::Capture capture;
  for (int minute = 0; minute < 4; ++minute) {
    ASSERT_TRUE(logger.submit(MARCH_4 + std::chrono::minutes{minute}, nothing_heard(), connected_globals()));
  }
  EXPECT_FALSE(logger.submit(MARCH_4 + 4min, nothing_heard(), connected_globals()));
  EXPECT_EQ(logger.status(), "Fehler: Schreibwarteschlange voll");
  EXPECT_THAT(capture.messages("velmaro.snapshot_logging"),
              ::testing::Contains("Snapshot verworfen: Schreibwarteschlange voll"));
  // The discarded snapshot still started a new interval.
  EXPECT_FALSE(logger.is_due(MARCH_4 + 4min + 30s));

  logger.start();
  ASSERT_TRUE(logger.flush(10s));
  const auto text = test::read_file(folder.path() / "propagation_snapshots_20250304.csv");
  EXPECT_EQ(count_lines(text), 1U + 4U * 30U);
  std::vector<std::size_t> positions;
  for (const char* stamp :
       {"\n2025-03-04T05:06:07Z;", "\n2025-03-04T05:07:07Z;", "\n2025-03-04T05:08:07Z;", "\n2025-03-04T05:09:07Z;"}) {
    positions.push_back(text.find(stamp));
    EXPECT_NE(positions.back(), std::string::npos) << stamp;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(text.find("05:10:07Z"), std::string::npos);
  // The next successful write clears the error.
  EXPECT_EQ(logger.status(), "aktiv, letzter Snapshot 05:09 UTC");
}

// Real file-system failures. The tests run as root, so permission bits stop nothing; a regular
// file where a directory belongs, a directory where the file belongs and a full device do.
TEST(SnapshotCsvLoggerTest, DiskFailuresAreReportedAndTheNextSnapshotIsTriedNormally) {
  struct Case {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& root)> arrange;  // returns the directory
    const char* reason;
  };
  const std::vector<Case> cases{
      {"file where a parent directory belongs",
       [](const std::filesystem::path& root) {
         std::ofstream(root / "logs", std::ios::binary) << "not a directory";
         return root / "logs" / "berlin";
       },
       "Not a directory"},
      {"file where the directory belongs",
       [](const std::filesystem::path& root) {
         std::ofstream(root / "berlin", std::ios::binary) << "not a directory";
         return root / "berlin";
       },
       "Not a directory"},
      {"directory where the daily file belongs",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "berlin" / "propagation_snapshots_20250304.csv");
         return root / "berlin";
       },
#ifdef _WIN32
       // Windows refuses to open a directory as a file with "access denied".
       "Permission denied"},
#else
       "Is a directory"},
#endif
#ifndef _WIN32
      {"full device",
       [](const std::filesystem::path& root) {
         std::filesystem::create_directories(root / "berlin");
         std::filesystem::create_symlink("/dev/full", root / "berlin" / "propagation_snapshots_20250304.csv");
         return root / "berlin";
       },
       "No space left on device"},
#endif
  };
  const auto rows = build_snapshot_rows(MARCH_4, nothing_heard(), connected_globals());
  for (const auto& failure : cases) {
    SCOPED_TRACE(failure.name);
    const test::TemporaryDirectory folder;
    const auto directory = failure.arrange(folder.path());
    SnapshotCsvLogger logger(directory, 60, true, false);
    // Where the directory is usable, an earlier day's snapshot succeeds first; a failure keeps it.
    std::optional<Instant> earlier;
    if (std::filesystem::is_directory(directory)) {
      ASSERT_TRUE(logger.write_snapshot(MARCH_4 - 24h, rows));
      earlier = MARCH_4 - 24h;
    }

    const log::Capture capture;
    EXPECT_FALSE(logger.write_snapshot(MARCH_4, rows));
    EXPECT_THAT(logger.status(), StartsWith(std::string("Fehler: ") + failure.reason));
    EXPECT_EQ(logger.last_snapshot(), earlier);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].logger, "velmaro.snapshot_logging");
    EXPECT_EQ(records[0].level, spdlog::level::err);
    EXPECT_THAT(records[0].message, StartsWith("CSV-Snapshot konnte nicht geschrieben werden"));
    EXPECT_THAT(records[0].message, HasSubstr(failure.reason));

    // Once the obstacle is gone, the next snapshot is written and the error clears.
    std::filesystem::remove_all(folder.path() / "logs");
    std::filesystem::remove_all(folder.path() / "berlin");
    EXPECT_TRUE(logger.write_snapshot(MARCH_4 + 60s, rows));
    EXPECT_EQ(logger.status(), "aktiv, letzter Snapshot 05:07 UTC");
  }
}

TEST(SnapshotCsvLoggerTest, WriterKeepsRunningAfterAFailedWrite) {
  const test::TemporaryDirectory folder;
  const auto blocker = folder.path() / "berlin";
  std::ofstream(blocker, std::ios::binary) << "in the way";
  SnapshotCsvLogger logger(blocker);
  ASSERT_TRUE(logger.submit(MARCH_4, nothing_heard(), connected_globals()));
  ASSERT_TRUE(logger.flush(10s));
  EXPECT_THAT(logger.status(), StartsWith("Fehler: Not a directory"));

  std::filesystem::remove(blocker);
  ASSERT_TRUE(logger.submit(MARCH_4 + 60s, nothing_heard(), connected_globals()));
  ASSERT_TRUE(logger.flush(10s));
  EXPECT_EQ(logger.status(), "aktiv, letzter Snapshot 05:07 UTC");
  EXPECT_TRUE(std::filesystem::exists(blocker / "propagation_snapshots_20250304.csv"));
}

#ifndef _WIN32
// A disk that fills up in the middle of a snapshot (the file-size limit stands in for it): status
// and log say so, the rows before stay intact with no half row after them, and once there is room
// again the next snapshot is written in full, its first row on a line of its own.
TEST(SnapshotCsvLoggerTest, DiskFullInTheMiddleOfASnapshotKeepsEarlierRowsAndRecovers) {
  (void)std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit then fails with EFBIG
  const test::TemporaryDirectory folder;
  SnapshotCsvLogger logger(folder.path(), 60, true, false);
  const auto rows = build_snapshot_rows(MARCH_4, nothing_heard(), connected_globals());
  const auto path = folder.path() / "propagation_snapshots_20250304.csv";
  ASSERT_TRUE(logger.write_snapshot(MARCH_4, rows));
  const std::string before = test::read_file(path);

  rlimit original{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
  rlimit limited = original;
  limited.rlim_cur = before.size() + before.size() / 12;  // room for about two and a half rows
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const log::Capture capture;
  const bool written = logger.write_snapshot(MARCH_4 + 60s, rows);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
  EXPECT_FALSE(written);
  EXPECT_THAT(logger.status(), StartsWith("Fehler: File too large"));
  EXPECT_THAT(capture.messages("velmaro.snapshot_logging"),
              ::testing::ElementsAre(StartsWith("CSV-Snapshot konnte nicht geschrieben werden")));
  EXPECT_EQ(test::read_file(path), before);

  ASSERT_TRUE(logger.write_snapshot(MARCH_4 + 120s, rows));
  EXPECT_EQ(logger.status(), "aktiv, letzter Snapshot 05:08 UTC");
  const std::string after = test::read_file(path);
  ASSERT_TRUE(after.starts_with(before));
  const std::string added = after.substr(before.size());
  EXPECT_EQ(count_lines(added), 30U);
  // Every line of the file is one whole row of 43 fields (no field here holds a ";").
  std::size_t start = 0;
  for (std::size_t end = after.find('\n'); end != std::string::npos; end = after.find('\n', start)) {
    const std::string_view line(after.data() + start, end - start);
    EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 42) << line.substr(0, 80);
    start = end + 1;
  }
}
#endif

#ifndef _WIN32
// A daily "file" that is a pipe nobody reads blocks the writer in open, like a hung network disk.
TEST(SnapshotCsvLoggerTest, StopReturnsWithinItsBoundWhileTheDiskHangs) {
  const test::TemporaryDirectory folder;
  const auto pipe = folder.path() / "propagation_snapshots_20250304.csv";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  SnapshotCsvLogger logger(folder.path());
  ASSERT_TRUE(logger.submit(MARCH_4, nothing_heard(), connected_globals()));
  EXPECT_FALSE(logger.flush(200ms));

  const auto before = std::chrono::steady_clock::now();
  logger.stop();
  const auto waited = std::chrono::steady_clock::now() - before;
  EXPECT_GE(waited, 4s);
  EXPECT_LT(waited, 7s);

  // Release the left-behind writer so that it ends before the test does.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!logger.last_snapshot() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(logger.last_snapshot().has_value());
  ::close(reader);
}
#endif

}  // namespace
}  // namespace velmaro
