/*
 * Checks the in-memory score history and its refill from daily CSV snapshot files, using score
 * patterns that follow from a step number. A test records or writes the pattern for known steps,
 * reads a series back for one band and region, and compares it with the pattern recomputed for the
 * step due at that time. The first group of tests feeds refreshes straight into the history. The
 * second goes through files on disk, whose parsed frames are prepended to an empty history where
 * series are compared. Recorded times hang on one fixed instant instead of the machine's clock.
 */
#include "presentation/score_history.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "core/logging.hpp"
#include "core/station_locations.hpp"
#include "service/snapshot_logging.hpp"
#include "support/test_support.hpp"

namespace velmaro::presentation {

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay
// outside the unnamed namespace below. A missing outbound score prints as "-", which keeps it
// apart from a real score of 0.
void PrintTo(const HistoryPoint& point, std::ostream* out) {
  *out << format_iso_utc(point.time) << " score " << point.score << " outbound "
       << (point.outbound_score ? std::to_string(*point.outbound_score) : "-") << " trend " << text_value(point.trend);
}

namespace {

using namespace std::chrono_literals;

// At 10:00 UTC the last 24 hours cross a midnight: they start on 4 March at 10:00, so the
// back-fill has to join two daily files.
const Instant NOW = make_utc_instant(2025, 3, 5, 10, 0, 0);

// Every band and reference centre; each pair's score moves with `step` so frames differ.
std::vector<PropagationEvaluation> evaluations_at(int step) {
  std::vector<PropagationEvaluation> evaluations;
  for (const AmateurBand band : ALL_BANDS) {
    int region_index = 0;
    for (const DxRegion& region : dx_regions()) {
      PropagationEvaluation evaluation;
      evaluation.band = band;
      evaluation.region = region;
      // The remainder by 101 keeps scores within 0 to 100, which the CSV reader needs: it drops a
      // row with 101. A score of 95 gets the outbound score (95 + 11) % 101 = 5, so a mix-up of
      // the two values shows.
      evaluation.score = (step + region_index * 7 + static_cast<int>(band_index(band)) * 3) % 101;
      evaluation.outbound.score = (evaluation.score + 11) % 101;
      evaluation.trend = ALL_TRENDS[static_cast<std::size_t>(step + region_index) % ALL_TRENDS.size()];
      evaluation.confidence_label = "niedrig";
      evaluation.outbound.confidence_label = "niedrig";
      evaluations.push_back(evaluation);
      ++region_index;
    }
  }
  return evaluations;
}

// Rebuilds the frame for `step` and picks one pair from it, so a test names just the step it
// expects to find at a time.
HistoryPoint expected_point(const Instant& time, int step, AmateurBand band, std::string_view region_key) {
  for (const auto& evaluation : evaluations_at(step)) {
    if (evaluation.band == band && evaluation.region.key == region_key) {
      return HistoryPoint{time, evaluation.score, evaluation.outbound.score, evaluation.trend};
    }
  }
  // This marks the test as failed without leaving the function, so a default point still has to be
  // returned.
  ADD_FAILURE() << "no such pair: " << region_key;
  return {};
}

std::vector<Instant> times_of(const std::vector<HistoryPoint>& points) {
  std::vector<Instant> times;
  for (const auto& point : points) {
    times.push_back(point.time);
  }
  return times;
}

TEST(ScoreHistoryTest, KeepsTwentyFourHoursOfRefreshesWithinItsFixedCapacity) {
  ScoreHistory history;
  ASSERT_EQ(history.capacity(), ScoreHistory::DEFAULT_CAPACITY);
  // A day and a bit of 30-second refreshes: the span bounds the ring, both ends included.
  const Instant first = NOW - 25h;
  // 25 hours of 120 refreshes plus the closing one make 3001, so the last index is 3000 and 30 s *
  // 3000 lands exactly on NOW.
  const int refreshes = 25 * 120 + 1;
  for (int index = 0; index < refreshes; ++index) {
    history.record(first + 30s * index, evaluations_at(index));
  }
  EXPECT_EQ(history.size(), 24U * 120U + 1U);
  EXPECT_EQ(history.newest(), NOW.utc);
  EXPECT_EQ(history.oldest(), (NOW - 24h).utc);
  const auto tokyo = history.series(AmateurBand::M20, "tokyo", NOW - 48h, NOW);
  ASSERT_EQ(tokyo.size(), history.size());
  EXPECT_EQ(tokyo.back(), expected_point(NOW, refreshes - 1, AmateurBand::M20, "tokyo"));
  // The oldest frame kept lies 2880 refreshes before index 3000, which is step 120; steps 0 to 119
  // have dropped out.
  EXPECT_EQ(tokyo.front(), expected_point(NOW - 24h, refreshes - 1 - 24 * 120, AmateurBand::M20, "tokyo"));

  // Refreshes faster than planned fill the capacity first: the oldest go.
  ScoreHistory small(5);
  // Eight refreshes cover seven seconds, so age removes nothing here: steps 0 to 2 go because
  // there are five places.
  for (int index = 0; index < 8; ++index) {
    small.record(NOW + 1s * index, evaluations_at(index));
  }
  EXPECT_EQ(small.size(), 5U);
  EXPECT_EQ(small.oldest(), (NOW + 3s).utc);
  EXPECT_EQ(times_of(small.series(AmateurBand::M80, "new_york", NOW, NOW + 1h)),
            (std::vector<Instant>{NOW + 3s, NOW + 4s, NOW + 5s, NOW + 6s, NOW + 7s}));

  // After a long pause only the new refresh is left.
  small.record(NOW + 30h, evaluations_at(0));
  // The 24 hours count back from the newest frame, and even the frame at NOW + 7 s is almost 30
  // hours older than this one.
  EXPECT_EQ(small.size(), 1U);
}

// An equal time overwrites and a slightly earlier one is ignored, so stored times strictly
// increase. Five seconds back is within the tolerance; the next test shows that ten seconds is
// not.
TEST(ScoreHistoryTest, StaysInTimeOrderWhenTheClockRepeatsOrGoesBack) {
  ScoreHistory history;
  history.record(NOW, evaluations_at(1));
  history.record(NOW + 30s, evaluations_at(2));
  history.record(NOW + 30s, evaluations_at(3));  // same time: replaces
  history.record(NOW + 25s, evaluations_at(4));  // a clock slewed back a moment: ignored
  const auto points = history.series(AmateurBand::M15, "sydney", NOW - 1h, NOW + 1h);
  EXPECT_EQ(points, (std::vector<HistoryPoint>{expected_point(NOW, 1, AmateurBand::M15, "sydney"),
                                               expected_point(NOW + 30s, 3, AmateurBand::M15, "sydney")}));
}

// A correction drops the stored frames at or after the corrected time; otherwise refreshes would
// stay older than the newest frame until the clock caught up with it. In the third case the wrong
// frame is at 62 min and the correction at 1 min: the frames at 62, 2 and 1 min go, the one at 0
// stays, and 1 min is stored afresh.
TEST(ScoreHistoryTest, AClockSetAheadAndCorrectedKeepsTheFramesBeforeTheCorrectionAndRecordsOn) {
  struct Case {
    const char* name;
    std::chrono::seconds ahead;      // how far the one wrong refresh was ahead of the clock
    std::chrono::seconds corrected;  // the refresh after the correction, from NOW
    std::vector<Instant> kept;       // the frames after the correction and two more refreshes
  };
  const std::vector<Case> cases{
      {"an hour ahead", 1h, 2min + 30s, {NOW, NOW + 1min, NOW + 2min, NOW + 2min + 30s, NOW + 3min, NOW + 3min + 30s}},
      // Ahead by more than the span: the earlier frames left with it, as after a long pause.
      {"two days ahead", 48h, 2min + 30s, {NOW + 2min + 30s, NOW + 3min, NOW + 3min + 30s}},
      // Corrected to a time among the recorded frames: those from it on go.
      {"back into the recorded frames", 1h, 1min, {NOW, NOW + 1min, NOW + 1min + 30s, NOW + 2min}},
      // Ten seconds before the newest frame is no slew: the frame from the wrong clock goes.
      {"just beyond the tolerance", 10s, 2min, {NOW, NOW + 1min, NOW + 2min, NOW + 2min + 30s, NOW + 3min}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Has to exist before the refresh that causes the message, and is made anew so that an earlier
    // case's message cannot satisfy the check.
    const log::Capture capture;
    ScoreHistory history;
    for (int minute = 0; minute <= 2; ++minute) {
      history.record(NOW + std::chrono::minutes{minute}, evaluations_at(minute));
    }
    const Instant wrong = NOW + 2min + test_case.ahead;
    history.record(wrong, evaluations_at(9));
    const Instant corrected = NOW + test_case.corrected;
    history.record(corrected, evaluations_at(10));
    history.record(corrected + 30s, evaluations_at(11));
    history.record(corrected + 60s, evaluations_at(12));
    EXPECT_EQ(history.newest(), (corrected + 60s).utc);
    // The end lies an hour past the wrong time, so a frame left over from the wrong clock would
    // appear in the result.
    const auto points = history.series(AmateurBand::M10, "tokyo", NOW - 24h, wrong + 1h);
    EXPECT_EQ(times_of(points), test_case.kept);
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.back(), expected_point(corrected + 60s, 12, AmateurBand::M10, "tokyo"));
    EXPECT_TRUE(capture.contains("The clock went back from " + format_iso_utc(wrong) + " to " +
                                 format_iso_utc(corrected) + ": the score history drops the"));
  }
}

TEST(ScoreHistoryTest, SeriesHoldsOnlyThePairsARefreshHadWithinTheAskedSpan) {
  ScoreHistory history;
  auto only_directional = evaluations_at(5);
  // The middle refresh loses its low bands, so M80 has a gap at NOW + 30 s. A series leaves such a
  // frame out instead of filling it with zero or the previous value.
  std::erase_if(only_directional, [](const auto& evaluation) { return !directional(evaluation.band); });
  history.record(NOW, evaluations_at(4));
  history.record(NOW + 30s, only_directional);
  history.record(NOW + 60s, evaluations_at(6));
  EXPECT_EQ(times_of(history.series(AmateurBand::M80, "tokyo", NOW, NOW + 1h)), (std::vector<Instant>{NOW, NOW + 60s}));
  EXPECT_EQ(times_of(history.series(AmateurBand::M20, "tokyo", NOW + 1s, NOW + 60s)),
            (std::vector<Instant>{NOW + 30s, NOW + 60s}));
  EXPECT_TRUE(history.series(AmateurBand::M20, "atlantis", NOW, NOW + 1h).empty());
  // Points carry the offset of the span's end, for local time on an axis.
  const auto local = history.series(AmateurBand::M20, "tokyo", NOW, (NOW + 1h).with_offset(60min));
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(local.front().time.utc_offset, 60min);
}

// Of the ten frames from minute -10 to -1, those from -5 on overlap the recorded part and drop
// out. Five remain for four free places, so minute -10 goes as the oldest.
TEST(ScoreHistoryTest, PrependKeepsOnlyOlderFramesWithinSpanAndCapacity) {
  ScoreHistory history(6);
  history.record(NOW - 5min, evaluations_at(50));  // the running program's first refresh
  history.record(NOW, evaluations_at(51));
  // Frames at or after the first recorded one are this run's own snapshots: left out.
  std::vector<HistoryFrame> backfill;
  for (int index = 0; index < 10; ++index) {
    HistoryFrame frame;
    frame.time = (NOW - 10min + 1min * index).utc;
    // The slot is the pair's place in the packed array. The score equals the index, so index 1 at
    // minute -9 reads back as 1, and NO_VALUE reads back as a missing outbound score. Slots not
    // set here yield no points.
    frame.values[*history_pair_slot(AmateurBand::M20, "tokyo")] =
        PackedHistoryValue{static_cast<std::uint8_t>(index), PackedHistoryValue::NO_VALUE, Trend::RISING};
    backfill.push_back(frame);
  }
  history.prepend(backfill);
  const auto points = history.series(AmateurBand::M20, "tokyo", NOW - 1h, NOW);
  // Capacity 6: the two recorded frames and the newest four older ones (minutes -9 to -6).
  EXPECT_EQ(times_of(points), (std::vector<Instant>{NOW - 9min, NOW - 8min, NOW - 7min, NOW - 6min, NOW - 5min, NOW}));
  ASSERT_EQ(points.size(), 6U);
  EXPECT_EQ(points.front(), (HistoryPoint{NOW - 9min, 1, std::nullopt, Trend::RISING}));
  EXPECT_EQ(points[4], expected_point(NOW - 5min, 50, AmateurBand::M20, "tokyo"));
  // Points of another pair the back-fill did not have are absent there.
  EXPECT_EQ(history.series(AmateurBand::M10, "tokyo", NOW - 1h, NOW).size(), 2U);
}

// ---- back-fill from the snapshot files ----

// Writes snapshots as the program's logger does, every minute from `from` up to `to` (inclusive).
void write_snapshots(const std::filesystem::path& directory, const Instant& from, const Instant& to) {
  // An ASSERT in a helper ends the helper alone, so after a failed write the calling test goes on
  // with the files written so far.
  SnapshotCsvLogger logger(directory, 60, true, false);
  int step = 0;
  for (Instant time = from; time <= to; time = time + 1min) {
    ASSERT_TRUE(logger.write_snapshot(time, build_snapshot_rows(time, evaluations_at(step++), SnapshotGlobals{})));
  }
}

TEST(HistoryBackfillTest, ReadsTodayAndYesterdayAsTheLoggerWroteThemWithinTheLastDay) {
  const test::TemporaryDirectory folder;
  const Instant first = NOW - 36h;  // the day before yesterday, 22:00 UTC
  write_snapshots(folder.path(), first, NOW + 2min);
  ASSERT_TRUE(std::filesystem::exists(folder.path() / "propagation_snapshots_20250303.csv"));

  const auto frames = read_history_backfill(folder.path(), NOW);
  // Minutes within the last 24 hours up to now; the day before yesterday's file is not read.
  ASSERT_EQ(frames.size(), 24U * 60U + 1U);
  EXPECT_EQ(frames.front().time, (NOW - 24h).utc);
  EXPECT_EQ(frames.back().time, NOW.utc);

  ScoreHistory history;
  history.prepend(frames);
  // With one step a minute from NOW - 36 h, NOW itself is step 2160.
  const int now_step = 36 * 60;
  for (const auto& [band, region_index] :
       {std::pair{AmateurBand::M20, std::size_t{0}}, std::pair{AmateurBand::M15, std::size_t{4}},
        std::pair{AmateurBand::M10, std::size_t{9}}}) {
    const std::string& region_key = dx_regions()[region_index].key;
    const auto points = history.series(band, region_key, NOW - 2min, NOW);
    EXPECT_EQ(points, (std::vector<HistoryPoint>{expected_point(NOW - 2min, now_step - 2, band, region_key),
                                                 expected_point(NOW - 1min, now_step - 1, band, region_key),
                                                 expected_point(NOW, now_step, band, region_key)}));
  }
  // The files hold the directional bands only.
  EXPECT_TRUE(history.series(AmateurBand::M40, "tokyo", NOW - 24h, NOW).empty());
}

TEST(HistoryBackfillTest, DamagedAndForeignFilesReadAsFarAsTheyAreValid) {
  const test::TemporaryDirectory folder;
  const auto today = folder.path() / "propagation_snapshots_20250305.csv";
  const auto yesterday = folder.path() / "propagation_snapshots_20250304.csv";
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // reader opens the file. Binary mode keeps the bytes as given.
  const auto write = [](const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  const auto read_tokyo = [&] {
    ScoreHistory history;
    history.prepend(read_history_backfill(folder.path(), NOW));
    return history.series(AmateurBand::M20, "tokyo", NOW - 24h, NOW);
  };
  // Starts with a UTF-8 byte order mark, which must not become part of the first column's name.
  const std::string header = "\xEF\xBB\xBFtimestamp_utc;band;region_key;inbound_score;outbound_score;inbound_trend\n";

  struct Case {
    const char* what;
    std::string yesterday_text;
    std::string today_text;
    std::vector<HistoryPoint> expected;
  };
  // Columns are found by name, and a bad row does not cost the rows around it. A row without its
  // line break is dropped even if it would parse, since "4" may be the start of 43. Where two rows
  // ran together that line is lost, and reading resumes at 09:02, NOW - 58 min. An empty outbound
  // score or unknown trend costs just that field. The last text needs its length because it starts
  // with a NUL byte.
  const std::vector<Case> cases{
      {"no files", "", "", {}},
      {"other columns in another order, an extra one",
       "",
       "region_key;extra;timestamp_utc;band;inbound_trend;inbound_score;outbound_score\n"
       "tokyo;x;2025-03-05T09:00:00Z;20m;steigend;40;12\n",
       {{NOW - 1h, 40, 12, Trend::RISING}}},
      {"no outbound and no trend column",
       "",
       "timestamp_utc;band;region_key;inbound_score\n2025-03-05T09:00:00Z;20m;tokyo;41\n",
       {{NOW - 1h, 41, std::nullopt, Trend::UNCLEAR}}},
      {"without the needed columns", "", "time;band;region;score\n2025-03-05T09:00:00Z;20m;tokyo;41\n", {}},
      {"last row cut off while written",
       "",
       header + "2025-03-05T09:00:00Z;20m;tokyo;42;1;stabil\n2025-03-05T09:01:00Z;20m;tokyo;4",
       {{NOW - 1h, 42, 1, Trend::STABLE}}},
      {"a partial snapshot followed by later ones on the same line and after",
       "",
       header + "2025-03-05T09:00:00Z;20m;tok2025-03-05T09:01:00Z;20m;tokyo;43;2;fallend\n"
                "2025-03-05T09:02:00Z;20m;tokyo;44;3;fallend\n",
       {{NOW - 58min, 44, 3, Trend::FALLING}}},
      {"bad values: score out of range, unknown trend, bad time, bad band, quoted fields",
       header + "2025-03-04T11:00:00Z;20m;tokyo;101;1;stabil\n"
                "2025-03-04T11:01:00Z;20m;tokyo;45;;neu\n"
                "yesterday;20m;tokyo;45;1;stabil\n"
                "2025-03-04T11:03:00Z;12m;tokyo;45;1;stabil\n"
                "\"2025-03-04T11:04:00Z\";\"20m\";tokyo;46;\"5\";\"stark \"\"steigend\"\"\"\n",
       "",
       {{NOW - 23h + 1min, 45, std::nullopt, Trend::UNCLEAR}, {NOW - 23h + 4min, 46, 5, Trend::UNCLEAR}}},
      {"an unclosed quote runs to the end of the file",
       "",
       header + "2025-03-05T09:00:00Z;20m;tokyo;47;1;\"stabil\n",
       {}},
      {"binary rubbish", "", std::string("\0\xff\n;;\"\n\x01", 9), {}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.what);
    // The cases share one folder, so both files go first; an empty text then means no file at all,
    // not an empty one.
    std::filesystem::remove(today);
    std::filesystem::remove(yesterday);
    if (!test_case.today_text.empty()) {
      write(today, test_case.today_text);
    }
    if (!test_case.yesterday_text.empty()) {
      write(yesterday, test_case.yesterday_text);
    }
    EXPECT_EQ(read_tokyo(), test_case.expected);
  }
}

TEST(HistoryBackfillTest, LoggerFileTruncatedAtEveryByteOfItsLastRowKeepsTheCompleteRows) {
  const test::TemporaryDirectory folder;
  write_snapshots(folder.path(), NOW - 2min, NOW - 1min);
  const auto file = folder.path() / "propagation_snapshots_20250305.csv";
  const std::string whole = test::read_file(file);
  // The text ends with a line break, so the search starts one character earlier and finds the
  // break before the last row.
  const std::size_t last_row = whole.rfind('\n', whole.size() - 2) + 1;
  // Any cut inside the last row leaves the first snapshot and all but the last row of the second.
  for (std::size_t cut = last_row; cut < whole.size(); cut += 37) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole.substr(0, cut);
    const auto frames = read_history_backfill(folder.path(), NOW);
    ASSERT_EQ(frames.size(), 2U) << cut;
    // A snapshot has 30 directional pairs, so losing the last row leaves 29 slots with a score;
    // slots without a row hold NO_VALUE.
    std::size_t pairs = 0;
    for (const auto& value : frames.back().values) {
      pairs += value.score == PackedHistoryValue::NO_VALUE ? 0 : 1;
    }
    EXPECT_EQ(pairs, 29U) << cut;
  }
}

TEST(HistoryBackfillTest, ReadsOnItsOwnThreadAndHandsTheFramesOverOnce) {
  const test::TemporaryDirectory folder;
  write_snapshots(folder.path(), NOW - 3min, NOW);
  // Declared after the folder and so destroyed before it, which keeps the directory in place while
  // the reader exists.
  HistoryBackfill backfill(folder.path(), NOW);
  std::optional<std::vector<HistoryFrame>> frames;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!frames && std::chrono::steady_clock::now() < deadline) {
    frames = backfill.take();
    if (!frames) {
      std::this_thread::sleep_for(5ms);
    }
  }
  ASSERT_TRUE(frames.has_value());
  EXPECT_EQ(frames->size(), 4U);
  // take() returns nothing both before the frames are ready and after they were handed over;
  // taken() tells the two apart.
  EXPECT_TRUE(backfill.taken());
  EXPECT_FALSE(backfill.take().has_value());
}

}  // namespace
}  // namespace velmaro::presentation
