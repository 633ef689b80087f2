/*
 * Runs the history command in process on folders of snapshot CSV files and checks its exit status,
 * its standard output and its error text. The first test fills a folder by replaying generated
 * spots, then compares the printed rows with a second, simpler reading of the same files, so that
 * an error in the command's own reader cannot hide. The second writes small files by hand to pin
 * row order and unchanged values, and the third covers refused options and folders without rows.
 * Each test works in its own temporary directory.
 */
#include "cli/history_command.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/replay_command.hpp"
#include "cli/spot_json.hpp"
#include "service/snapshot_logging.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Twenty minutes before midnight UTC, so the 30 minutes of spots fall on two dates and the replay
// writes two daily files.
const Instant START = make_utc_instant(2025, 3, 4, 23, 40, 0);
constexpr GeoPoint NEAR_BERLIN{52.5, 13.35};
// rows_in_files builds its rows in this column order, and the literals of the sorting test follow
// it too; a change here has to be made in all three places.
constexpr std::string_view HEADER = "timestamp_utc;inbound_score;outbound_score;inbound_trend";

// Spots towards Tokyo on 20 m, more of them as the minutes pass, from 23:40 to 00:10 UTC.
std::string tokyo_recording() {
  std::string lines;
  for (int minute = 0; minute <= 30; ++minute) {
    // Integer division adds a station every four minutes: minutes 0 to 3 have one spot each,
    // minute 4 has two, minute 30 has eight (30 / 4 = 7, stations 0 to 7). The remainder by 3
    // spreads them over three skimmers, while each station keeps its own DX callsign.
    for (int station = 0; station <= minute / 4; ++station) {
      const RbnSpot spot{
          .timestamp = START + std::chrono::minutes{minute},
          .skimmer = make_skimmer(RbnSkimmer{"DL" + std::to_string(station % 3) + "SKM", NEAR_BERLIN, std::nullopt}),
          .dx_callsign = "JA" + std::to_string(station) + "XYZ",
          .dx = make_dx_details({.region_key = Text("tokyo")}),
          .snr_db = 12.0,
          .band = AmateurBand::M20,
          .is_cq = true};
      lines += spot_to_json(spot).dump() + "\n";
    }
  }
  return lines;
}

struct Result {
  int status = 0;
  std::string out;
  std::string err;
};

Result history(const HistoryOptions& options) {
  std::ostringstream out;
  std::ostringstream err;
  const int status = run_history(options, out, err);
  return Result{status, out.str(), err.str()};
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::istringstream stream(text);
  for (std::string part; std::getline(stream, part, separator);) {
    parts.push_back(part);
  }
  // getline yields no part after a final separator, so "a;b;" would give two parts. Adding the
  // empty one keeps the field count equal to the column count when the last column is empty.
  if (!text.empty() && text.back() == separator) {
    parts.emplace_back();
  }
  return parts;
}

std::vector<std::string> lines_of(const std::string& text) {
  auto lines = split(text, '\n');
  // A closing line feed leaves one empty part in split, which is not a line. Only that one is
  // dropped, so a blank line before it still shows up in a comparison.
  if (!lines.empty() && lines.back().empty()) {
    lines.pop_back();
  }
  return lines;
}

// The pair's rows of the snapshot files as plain text, read without the command's reader.
std::vector<std::string> rows_in_files(const std::vector<std::filesystem::path>& files, const std::string& band,
                                       const std::string& region) {
  const auto column = [](std::string_view name) {
    // A name that is not in CSV_FIELDS gives CSV_FIELDS.size(), one past the last field, so
    // callers must pass existing column names.
    return static_cast<std::size_t>(std::find(CSV_FIELDS.begin(), CSV_FIELDS.end(), name) - CSV_FIELDS.begin());
  };
  // Starting with the header lets the result be compared with the command's whole output.
  std::vector<std::string> rows{std::string(HEADER)};
  // Rows are not sorted here: the caller has to list the files from the oldest day to the newest.
  for (const auto& file : files) {
    const auto lines = lines_of(test::read_file(file));
    for (std::size_t index = 1; index < lines.size(); ++index) {
      const auto fields = split(lines[index], ';');
      // The field count is tested first, because the lookups after it index into the fields.
      if (fields.size() != CSV_FIELDS.size() || fields[column("band")] != band ||
          fields[column("region_key")] != region) {
        continue;
      }
      rows.push_back(fields[column("timestamp_utc")] + ";" + fields[column("inbound_score")] + ";" +
                     fields[column("outbound_score")] + ";" + fields[column("inbound_trend")]);
    }
  }
  return rows;
}

TEST(HistoryCommandTest, PrintsAReplayedPairAcrossMidnightAsTheFilesHoldIt) {
  const test::TemporaryDirectory folder;
  const auto out = folder.path() / "out";
  std::istringstream recording(tokyo_recording());
  std::ostringstream replay_out;
  std::ostringstream replay_err;
  ASSERT_EQ(run_replay(ReplayOptions{"berlin", out, std::nullopt, std::nullopt, 30}, recording, replay_out, replay_err),
            0)
      << replay_err.str();
  const std::vector<std::filesystem::path> files{out / "propagation_snapshots_20250304.csv",
                                                 out / "propagation_snapshots_20250305.csv"};

  const Result whole = history(HistoryOptions{out, "20m", "tokyo", std::nullopt, std::nullopt});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto lines = lines_of(whole.out);
  EXPECT_EQ(lines, rows_in_files(files, "20m", "tokyo"));
  // One row per snapshot (a minute apart, 23:40 to 00:10), the scores rising as Tokyo opens.
  ASSERT_EQ(lines.size(), 32U);
  // The header is lines[0], so the row of minute m is lines[m + 1]; minutes 0 to 30 and the header
  // make the 32 lines.
  EXPECT_THAT(lines[1], ::testing::StartsWith("2025-03-04T23:40:00Z;"));
  EXPECT_THAT(lines.back(), ::testing::StartsWith("2025-03-05T00:10:00Z;"));
  // Field 1 is inbound_score. It is compared as a number, since as text "9" would sort after "10".
  EXPECT_GT(std::stoi(split(lines.back(), ';')[1]), std::stoi(split(lines[1], ';')[1]));

  // Bounds are inclusive; the band may be written with a blank; other pairs have their own rows.
  const Result span =
      history(HistoryOptions{out, "20 m", "tokyo", "2025-03-04T23:58:00Z", "2025-03-05T00:01:00+00:00"});
  ASSERT_EQ(span.status, 0) << span.err;
  // 23:58 is minute 18 and so lines[19]; 00:01 is minute 21 and so lines[22]. Both bounds are in
  // the result, and the header comes first whatever the span.
  EXPECT_EQ(lines_of(span.out), (std::vector<std::string>{lines[0], lines[19], lines[20], lines[21], lines[22]}));
  const Result other = history(HistoryOptions{out, "15m", "new_york", std::nullopt, std::nullopt});
  EXPECT_EQ(lines_of(other.out), rows_in_files(files, "15m", "new_york"));
}

TEST(HistoryCommandTest, SortsByTimeAndKeepsValuesAsWritten) {
  const test::TemporaryDirectory folder;
  // Another program version: fewer columns, rows out of order, values as that version wrote them.
  std::ofstream(folder.path() / "propagation_snapshots_20250305.csv", std::ios::binary)
      << "timestamp_utc;band;region_key;inbound_score;inbound_trend;outbound_score\n"
         "2025-03-05T10:02:00Z;20m;tokyo;07;stabil;\n"
         "2025-03-05T10:01:00.500000Z;20m;tokyo;12;\"a;b\";3\n"
         "2025-03-05T10:00:00Z;20m;tokyo;5;steigend;4\n"
         "2025-03-05T10:03:00Z;20m;tok";
  // The earlier day is written second, and its columns are in another order than in the file
  // above, so neither creation order nor column position can give the expected result.
  std::ofstream(folder.path() / "propagation_snapshots_20250304.csv", std::ios::binary)
      << "timestamp_utc;band;region_key;inbound_score;outbound_score;inbound_trend\n"
         "2025-03-04T23:59:00Z;20m;tokyo;1;2;fallend\n";
  // Its name lacks the snapshot prefix, so its 09:00 row must not appear although its columns
  // would fit.
  std::ofstream(folder.path() / "notes.csv") << "timestamp_utc;band;region_key;inbound_score\n"
                                                "2025-03-05T09:00:00Z;20m;tokyo;99\n";
  const Result result = history(HistoryOptions{folder.path(), "20m", "tokyo", std::nullopt, std::nullopt});
  ASSERT_EQ(result.status, 0) << result.err;
  // "07" keeps its zero, the empty outbound score stays empty between two semicolons, and the
  // trend containing a semicolon is quoted again. The cut-off 10:03 row is left out without
  // failing the run.
  EXPECT_EQ(result.out, std::string(HEADER) +
                            "\n2025-03-04T23:59:00Z;1;2;fallend\n"
                            "2025-03-05T10:00:00Z;5;4;steigend\n"
                            "2025-03-05T10:01:00.500000Z;12;3;\"a;b\"\n"
                            "2025-03-05T10:02:00Z;07;;stabil\n");
}

TEST(HistoryCommandTest, BadOptionsAndEmptyDirectoriesAreReported) {
  const test::TemporaryDirectory folder;
  // With a snapshot file present, the bad option is the only reason for the cases on this folder
  // to fail. The same file serves the header-only check at the end.
  std::ofstream(folder.path() / "propagation_snapshots_20250305.csv")
      << "timestamp_utc;band;region_key;inbound_score\n";
  const auto empty = folder.path() / "empty";
  std::filesystem::create_directory(empty);
  struct Case {
    HistoryOptions options;
    int status;
    std::string message;
  };
  // Status 2 stands for options that are refused, status 1 for a valid request on a directory that
  // holds no snapshot files.
  const std::vector<Case> cases{
      {{folder.path(), "12m", "tokyo", {}, {}}, 2, "--band must be one of 20m, 15m, 10m, not 12m"},
      // The files have no 80 and 40 m rows: saying so, not printing an empty series.
      {{folder.path(), "80m", "tokyo", {}, {}},
       2,
       "--band 80m: the snapshot files hold only the 20m, 15m and 10m rows; there is no 80m series"},
      {{folder.path(), "40 m", "tokyo", {}, {}}, 2, "there is no 40m series"},
      {{folder.path(), "20m", "atlantis", {}, {}}, 2, "--region must be one of"},
      {{folder.path(), "20m", "tokyo", "yesterday", {}}, 2, "--from is not an ISO 8601 time: yesterday"},
      {{folder.path(), "20m", "tokyo", "2025-03-05T10:00:00Z", "2025-03-05T09:00:00Z"}, 2, "--to lies before --from"},
      {{folder.path() / "missing", "20m", "tokyo", {}, {}}, 2, "--dir is not a directory"},
      {{empty, "20m", "tokyo", {}, {}}, 1, "no snapshot files"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.message);
    const Result result = history(test_case.options);
    EXPECT_EQ(result.status, test_case.status);
    EXPECT_THAT(result.err, HasSubstr(test_case.message));
    // Not even the header is printed on failure, so a caller cannot mistake an error for an empty
    // series.
    EXPECT_EQ(result.out, "");
  }
  // A file with the header only: the header and no rows.
  const Result header_only = history(HistoryOptions{folder.path(), "20m", "tokyo", {}, {}});
  EXPECT_EQ(header_only.status, 0);
  // The full header is printed even though this file has no outbound_score or inbound_trend
  // column.
  EXPECT_EQ(header_only.out, std::string(HEADER) + "\n");
}

}  // namespace
}  // namespace velmaro::cli
