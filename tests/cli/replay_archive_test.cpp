// velmaro-cli replay of the RBN's archive and of telnet captures: the same spots, whatever the
// form they come in, write the same snapshot files.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <tuple>

#include <fmt/format.h>

#include "cli/reference_files.hpp"
#include "cli/replay_command.hpp"
#include "cli/replay_input.hpp"
#include "cli/zip_writer.hpp"
#include "core/station_locations.hpp"
#include "service/replay_provider.hpp"
#include "service/service.hpp"
#include "service/snapshot_logging.hpp"
#include "support/pattern_match.hpp"
#include "support/synthetic_archive_day.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

std::filesystem::path archive_fixture(const char* name) {
  return test::fixture_directory() / "archive" / name;
}

struct ReplayResult {
  int status = 0;
  std::string out;
  std::string err;
};

// Replays `files` as `kind` for Berlin, resolved with the repository's country file and the real
// node table, into `out`.
ReplayResult replay(const std::filesystem::path& out, const std::string& kind, std::vector<std::string> files,
                    const std::string& stdin_text = "", std::optional<std::string> modes = std::nullopt) {
  ReplayOptions options;
  options.modes = std::move(modes);
  options.station_id = "berlin";
  options.out_directory = out;
  options.input_kind = kind;
  options.files = std::move(files);
  if (kind == "telnet-lines") {
    options.date = "2026-10-11";
  }
  options.cty = std::filesystem::path(VELMARO_TEST_SOURCE_DIR) / "data" / "cty.dat";
  options.nodes = test::rbn_fixture_directory() / "rbn_nodes_table.json";
  std::istringstream in(stdin_text);
  std::ostringstream output;
  std::ostringstream errors;
  const int status = run_replay(options, in, output, errors);
  return ReplayResult{status, output.str(), errors.str()};
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> files_in(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = test::read_file(entry.path());
  }
  return files;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
  std::string text;
  for (std::size_t index = from; index < to; ++index) {
    text += lines[index] + "\n";
  }
  return text;
}

TEST(ReplayArchiveTest, ArchiveTelnetAndJsonReplaysOfTheSameSpotsWriteTheSameFiles) {
  const test::TemporaryDirectory folder;
  const std::string csv = archive_fixture("rbn_archive_sample.csv").string();

  const auto archive = replay(folder.path() / "archive", "rbn-archive", {csv});
  ASSERT_EQ(archive.status, 0) << archive.err;
  // 72 spots; the 30 m and 17 m rows are dropped as the feed drops them; three rows are broken.
  EXPECT_THAT(archive.err, HasSubstr("replay: 77 archive rows, 72 spots, 2 on other bands"));
  EXPECT_THAT(archive.err, HasSubstr("warning: 3 rows are not RBN archive rows and were skipped (first: " + csv +
                                     " line 23, " + csv + " line 54, " + csv + " line 65)"));
  const auto expected = files_in(folder.path() / "archive");
  ASSERT_EQ(expected.size(), 2U);  // the span crosses midnight UTC
  const std::string second_day = expected.at("propagation_snapshots_20261012.csv");
  EXPECT_THAT(expected.at("propagation_snapshots_20261011.csv"), HasSubstr("\n2026-10-11T23:40:00Z;"));
  // Something was heard: New York from the skimmers around Berlin.
  EXPECT_THAT(second_day, test::ContainsPattern(";new_york;New York \\(W2\\);[0-9]+;[1-9][0-9]*;"));

  const auto telnet =
      replay(folder.path() / "telnet", "telnet-lines", {archive_fixture("rbn_archive_sample_telnet.txt").string()});
  ASSERT_EQ(telnet.status, 0) << telnet.err;
  EXPECT_THAT(telnet.err, HasSubstr("replay: 77 lines, 72 spots, 5 lines without a spot of the five bands"));
  EXPECT_EQ(files_in(folder.path() / "telnet"), expected);

  const auto json =
      replay(folder.path() / "json", "spots", {archive_fixture("rbn_archive_sample_spots.jsonl").string()});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(files_in(folder.path() / "json"), expected);

  // The archive as published: zipped, in a user's folder whose name has letters outside ASCII
  // (Windows keeps such names in UTF-16; every file name must reach the libraries intact).
  const auto user_folder = folder.path() / std::filesystem::path(u8"J\u00fcrgen \u00d8");
  std::filesystem::create_directories(user_folder);
  const auto zip_path = user_folder / "rbn-2026-10-11.zip";
  test::write_zip(zip_path, "20261011.csv", test::read_file(csv));
  const std::u8string zip_name = zip_path.u8string();
  const auto zipped = replay(user_folder / "zipped", "rbn-archive", {std::string(zip_name.begin(), zip_name.end())});
  ASSERT_EQ(zipped.status, 0) << zipped.err;
  EXPECT_EQ(files_in(user_folder / "zipped"), expected);

  // Two files, each with its header, named by a pattern: one stream.
  const auto lines = lines_of(test::read_file(csv));
  std::ofstream(folder.path() / "part1.csv") << joined(lines, 0, 40);
  std::ofstream(folder.path() / "part2.csv") << lines[0] << "\r\n" << joined(lines, 40, lines.size());
  const auto parts = replay(folder.path() / "parts", "rbn-archive", {(folder.path() / "part?.csv").string()});
  ASSERT_EQ(parts.status, 0) << parts.err;
  EXPECT_EQ(files_in(folder.path() / "parts"), expected);

  // Columns are found by name: another order gives the same spots.
  std::string reordered;
  for (const auto& line : lines) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string field; std::getline(split, field, ',');) {
      fields.push_back(field);
    }
    if (fields.size() == 13) {
      std::rotate(fields.begin(), fields.begin() + 5, fields.end());
      std::string row;
      for (const auto& field : fields) {
        row += (row.empty() ? "" : ",") + field;
      }
      reordered += row + "\n";
    }
  }
  const auto reordered_result = replay(folder.path() / "reordered", "rbn-archive", {}, reordered);
  ASSERT_EQ(reordered_result.status, 0) << reordered_result.err;
  EXPECT_EQ(files_in(folder.path() / "reordered"), expected);
}

// The replay as it was before it read its input as it went: every spot of the input read first,
// held and sorted, then every due step of 30 s from the first spot to the last evaluated.
void replay_whole_recording(const std::vector<std::filesystem::path>& files, const std::filesystem::path& out) {
  std::ostringstream messages;
  const auto station = station_location_by_id("berlin");
  const auto database =
      load_country_file(std::filesystem::path(VELMARO_TEST_SOURCE_DIR) / "data" / "cty.dat", messages);
  const auto nodes = load_node_list(test::rbn_fixture_directory() / "rbn_nodes_table.json", messages);
  const auto parser = make_replay_parser(database, nodes, station.point());
  ReplayReadOptions read_options;
  read_options.kind = ReplayInputKind::RBN_ARCHIVE;
  read_options.parser = parser.get();
  read_options.archive_modes = parse_replay_modes(DEFAULT_REPLAY_MODES);
  ReplayReadReport report;
  std::istringstream none;
  auto provider = std::make_shared<ReplaySpotProvider>(read_replay_input(files, none, read_options, report, messages));
  auto logger = std::make_shared<SnapshotCsvLogger>(out, SNAPSHOT_LOG_INTERVAL_SECONDS, true);
  PropagationService service(provider, logger, station, "", ServiceOptions{false});
  for (Instant now = *provider->first_timestamp(); now <= *provider->last_timestamp(); now = now + 30s) {
    if (logger->is_due(now)) {
      service.refresh(now);
      ASSERT_TRUE(logger->flush(std::chrono::seconds{60}));
    }
  }
  service.stop();
}

TEST(ReplayArchiveTest, ReadingAsTheReplayGoesWritesTheFilesOfTheWholeRecordingForADay) {
  const test::TemporaryDirectory folder;
  // A generated day whose rows come slightly out of time order, as the archive's rows do: some rows
  // swapped with one up to 150 rows (about three minutes at the evening's rate) further on.
  const auto lines = lines_of(test::synthetic_archive_day(30'000, test::SYNTHETIC_ARCHIVE_DAY, 7));
  std::vector<std::string> rows(lines.begin() + 1, lines.end());
  for (std::size_t at = 0; at + 150 < rows.size(); at += 97) {
    std::swap(rows[at], rows[at + (at % 150)]);
  }
  const auto day = folder.path() / "20250304.csv";
  std::ofstream(day, std::ios::binary) << lines[0] << "\n" << joined(rows, 0, rows.size());

  replay_whole_recording({day}, folder.path() / "whole");
  const auto streamed = replay(folder.path() / "streamed", "rbn-archive", {day.string()});
  ASSERT_EQ(streamed.status, 0) << streamed.err;
  EXPECT_THAT(streamed.err, ::testing::Not(HasSubstr("late")));
  const auto expected = files_in(folder.path() / "whole");
  ASSERT_EQ(expected.size(), 1U);
  EXPECT_GT(expected.begin()->second.size(), 1'000'000U);  // a day of snapshots, something heard
  EXPECT_EQ(files_in(folder.path() / "streamed"), expected);
}

TEST(ReplayArchiveTest, DigitalModeRowsAreLeftOutByDefaultAndCountedByMode) {
  const test::TemporaryDirectory folder;
  const auto live_modes =
      replay(folder.path() / "cw", "rbn-archive", {archive_fixture("rbn_archive_sample.csv").string()});
  ASSERT_EQ(live_modes.status, 0) << live_modes.err;
  const auto expected = files_in(folder.path() / "cw");

  // The same day with the FT8, FT4 and PSK31 rows the published archive also holds: what the
  // desktop program, logged into the CW and RTTY feed, would have written that day.
  const std::string digital_day = archive_fixture("rbn_archive_sample_digital.csv").string();
  const auto by_default = replay(folder.path() / "default", "rbn-archive", {digital_day});
  ASSERT_EQ(by_default.status, 0) << by_default.err;
  EXPECT_THAT(by_default.err, HasSubstr("replay: 107 archive rows, 72 spots, 2 on other bands, 30 of other modes left "
                                        "out (FT4 9, FT8 9, PSK31 12)\n"));
  EXPECT_EQ(files_in(folder.path() / "default"), expected);
  const auto named = replay(folder.path() / "named", "rbn-archive", {digital_day}, "", " rtty, Cw ,CW");
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(files_in(folder.path() / "named"), expected);

  // Every mode, for other studies: the digital spots count and the scores differ.
  const auto all = replay(folder.path() / "all", "rbn-archive", {digital_day}, "", "all");
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_THAT(all.err, HasSubstr("replay: 107 archive rows, 102 spots, 2 on other bands, 0 of other modes left out\n"));
  EXPECT_NE(files_in(folder.path() / "all"), expected);
  // CW alone leaves the RTTY rows out too.
  const auto cw = replay(folder.path() / "cw-only", "rbn-archive", {digital_day}, "", "CW");
  ASSERT_EQ(cw.status, 0) << cw.err;
  EXPECT_THAT(cw.err,
              HasSubstr("spots, 2 on other bands, 37 of other modes left out (FT4 9, FT8 9, PSK31 12, RTTY 7)"));

  // A list that names no mode is a bad option; so is --modes for spots or telnet lines.
  for (const auto& [kind, modes, message] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"rbn-archive", "", "error: --modes takes all or mode names of letters and digits separated by commas"},
           {"rbn-archive", "CW,,RTTY", "error: --modes takes all or mode names"},
           {"rbn-archive", "CW;RTTY", "error: --modes takes all or mode names"},
           {"spots", "all", "error: --modes applies to --input rbn-archive only"},
       }) {
    SCOPED_TRACE(modes);
    const auto result = replay(folder.path() / "bad", kind, {digital_day}, "", modes);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr(message));
  }
}

TEST(ReplayArchiveTest, MissingColumnsAndUnusableInputAreReported) {
  const test::TemporaryDirectory folder;
  const std::string rows =
      "DK8NE,14025.0,W1AW,CQ,12,2026-10-11 12:00:10,22,CW\n"
      "DK8NE,14026.0,K3LR,CQ,15,2026-10-11 12:01:10,24,CW\n";
  struct Case {
    const char* name;
    std::string kind;
    std::vector<std::string> files;
    std::string input;
    int status;
    const char* message;
  };
  const std::vector<Case> cases{
      {"all columns",
       "rbn-archive",
       {},
       "callsign,freq,dx,mode,db,date,speed,tx_mode\n" + rows,
       0,
       "replay: 2 archive rows, 2 spots, 0 on other bands"},
      {"older names, any case",
       "rbn-archive",
       {},
       "Callsign,Freq,DX_call,Mode,SNR,Date,Speed,TX_Mode\n" + rows,
       0,
       "replay: 2 archive rows, 2 spots"},
      {"no dx column",
       "rbn-archive",
       {},
       "callsign,freq,call,mode,db,date,speed,tx_mode\n" + rows,
       1,
       "it lacks the columns dx"},
      {"detail columns missing",
       "rbn-archive",
       {},
       "callsign,freq,dx,mode,db,date\n" + rows,
       0,
       "warning: standard input: the archive has no column speed, tx_mode; its spots lack that detail"},
      {"no header at all", "rbn-archive", {}, rows, 1, "line 1 is no RBN archive header"},
      {"telnet lines without a date", "telnet-lines", {}, "", 2, "--input telnet-lines needs --date"},
      {"pattern without a file", "rbn-archive", {(folder.path() / "none*.zip").string()}, "", 1, "no file matches"},
      {"missing file", "rbn-archive", {(folder.path() / "missing.csv").string()}, "", 1, "cannot be opened"},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    ReplayOptions options;
    options.station_id = "berlin";
    options.out_directory = folder.path() / "out";
    options.input_kind = test_case.kind;
    options.files = test_case.files;
    options.cty = std::filesystem::path(VELMARO_TEST_SOURCE_DIR) / "data" / "cty.dat";
    options.nodes = test::rbn_fixture_directory() / "rbn_nodes_table.json";
    std::istringstream in(test_case.input);
    std::ostringstream output;
    std::ostringstream errors;
    EXPECT_EQ(run_replay(options, in, output, errors), test_case.status) << errors.str();
    EXPECT_THAT(errors.str(), HasSubstr(test_case.message));
  }

  // A damaged zip is an error, not an empty day.
  const auto broken = folder.path() / "broken.zip";
  std::ofstream(broken, std::ios::binary) << std::string("PK\x03\x04", 4) << "not really a zip";
  const auto result = replay(folder.path() / "broken", "rbn-archive", {broken.string()});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("not a readable zip archive"));
}

TEST(ReplayArchiveTest, OverlongLinesAndDamagedArchivesEndTheReplayWithAnErrorNamingFileAndLine) {
  const test::TemporaryDirectory folder;
  const std::string header = "callsign,freq,dx,mode,db,date,speed,tx_mode\n";
  const std::string row = "DK8NE,14025.0,W1AW,CQ,12,2026-10-11 12:00:10,22,CW\n";
  const std::string overlong(MAX_REPLAY_LINE_BYTES + 1, 'x');
  const std::string longest(MAX_REPLAY_LINE_BYTES, 'x');
  const auto csv = folder.path() / "day.csv";
  const auto zip = folder.path() / "day.zip";
  struct Case {
    const char* name;
    std::string kind;
    std::string content;  // written to day.csv, zipped into day.zip as 20261011.csv, or standard input
    std::string where;    // "csv", "zip" or "stdin"
    int status;
    std::string message;
  };
  const std::vector<Case> cases{
      {"a long row with its line feed", "rbn-archive", header + row + overlong + "\n" + row, "csv", 1,
       csv.string() + " line 3: longer than 65536 bytes"},
      {"a long last row without a line feed", "rbn-archive", header + row + overlong, "csv", 1,
       csv.string() + " line 3: longer than 65536 bytes"},
      // Larger than one read of the file: the bound holds across reads too.
      {"a row of megabytes", "rbn-archive", header + std::string(std::size_t{3} << 20, 'y'), "csv", 1,
       csv.string() + " line 2: longer than 65536 bytes"},
      {"in a zip member", "rbn-archive", header + overlong + "\n", "zip", 1,
       zip.string() + " member 20261011.csv line 2: longer than 65536 bytes"},
      {"spot lines on standard input", "spots", overlong, "stdin", 1, "standard input line 1: longer than 65536 bytes"},
      {"a telnet capture", "telnet-lines", "DX de DK8NE-#: " + overlong + "\r\n", "csv", 1,
       csv.string() + " line 1: longer than 65536 bytes"},
      // The longest line allowed is read: a row that is no archive row.
      {"exactly the bound", "rbn-archive", header + row + longest + "\n", "csv", 0,
       "warning: 1 rows are not RBN archive rows and were skipped (first: " + csv.string() + " line 3)"},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    std::vector<std::string> files;
    std::string input;
    if (test_case.where == "csv") {
      std::ofstream(csv, std::ios::binary) << test_case.content;
      files.push_back(csv.string());
    } else if (test_case.where == "zip") {
      test::write_zip(zip, "20261011.csv", test_case.content);
      files.push_back(zip.string());
    } else {
      input = test_case.content;
    }
    const auto result = replay(folder.path() / "out", test_case.kind, files, input);
    EXPECT_EQ(result.status, test_case.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(test_case.message));
  }

  // A zip whose compressed data is damaged: the member's read fails with a message, never a crash.
  std::string rows = header;
  for (int minute = 0; minute < 2000; ++minute) {
    rows += fmt::format("DK8NE,14025.0,W{}AW,CQ,12,2026-10-11 12:{:02}:10,22,CW\n", minute, minute % 60);
  }
  test::write_zip(zip, "20261011.csv", rows);
  std::string bytes = test::read_file(zip);
  for (std::size_t at = 200; at < 400; ++at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
  }
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;
  const auto damaged = replay(folder.path() / "damaged", "rbn-archive", {zip.string()});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_THAT(damaged.err, HasSubstr("error: " + zip.string() + ": member 20261011.csv is damaged: "));
}

}  // namespace
}  // namespace velmaro::cli
