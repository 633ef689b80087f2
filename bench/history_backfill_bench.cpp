// The score history: reading two full days of snapshot files at start (on the back-fill thread),
// recording one refresh and taking a detail window's six hours (both on the GUI thread).

#include <benchmark/benchmark.h>

#include <filesystem>

#include "core/station_locations.hpp"
#include "presentation/score_history.hpp"
#include "service/snapshot_logging.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

// Times the two costs of keeping a score history, using invented evaluations so that each run sees
// the same data. For the back-fill, a fixture writes minute-by-minute snapshots to a temporary
// folder through the real logger, and the timed loop reads them back. The other benchmark stays in
// memory: it fills the history first, then times adding one refresh and extracting a series.
const Instant DAY_START = make_utc_instant(2025, 3, 4, 0, 0, 0);
// The last minute that is written, 23:59 on 5 March. The write loop includes it, which gives 48 *
// 60 = 2880 snapshots.
const Instant END_OF_SECOND_DAY = DAY_START + 48h - 1min;

std::vector<PropagationEvaluation> evaluations_at(int step) {
  std::vector<PropagationEvaluation> evaluations;
  for (const AmateurBand band : ALL_BANDS) {
    int index = 0;
    for (const DxRegion& region : dx_regions()) {
      PropagationEvaluation evaluation;
      evaluation.band = band;
      evaluation.region = region;
      // Integer division holds the scores for seven steps, and the modulus keeps them in 0 to 100.
      // Step 15, index 12 gives (2 + 108) % 101 = 9, hence an outbound score of 22.
      evaluation.score = (step / 7 + index * 9) % 101;
      evaluation.ranking_score = evaluation.score * 0.75;
      evaluation.confidence = 0.5;
      evaluation.confidence_label = "mittel";
      evaluation.median_snr_db = 12.5;
      evaluation.outbound.score = (evaluation.score + 13) % 101;
      evaluation.outbound.confidence_label = "niedrig";
      evaluation.reciprocity_status = "gegenseitig";
      evaluations.push_back(evaluation);
      ++index;
    }
  }
  return evaluations;
}

// Two full UTC days of snapshots, one a minute, as the logger writes them.
class TwoDays {
 public:
  TwoDays() : directory_(std::filesystem::temp_directory_path() / "velmaro-history-bench") {
    // Leftovers of an interrupted run would otherwise be counted by bytes() and could be read as
    // history.
    std::filesystem::remove_all(directory_);
    SnapshotCsvLogger logger(directory_, 60, true, false);
    SnapshotGlobals globals{"RBN Live", "verbunden, 1234 Spots", 5000, 300, "2026-09-15", 5.25};
    int step = 0;
    for (Instant time = DAY_START; time <= END_OF_SECOND_DAY; time = time + 1min) {
      (void)logger.write_snapshot(time, build_snapshot_rows(time, evaluations_at(step++), globals));
    }
  }
  ~TwoDays() { std::filesystem::remove_all(directory_); }
  // The destructor deletes the folder, so a second owner would remove files the first still uses.
  TwoDays(const TwoDays&) = delete;
  TwoDays& operator=(const TwoDays&) = delete;
  TwoDays(TwoDays&&) = delete;
  TwoDays& operator=(TwoDays&&) = delete;

  [[nodiscard]] const std::filesystem::path& directory() const { return directory_; }
  [[nodiscard]] std::uintmax_t bytes() const {
    std::uintmax_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
      total += entry.file_size();
    }
    return total;
  }

 private:
  std::filesystem::path directory_;
};

void BM_BackfillTwoFullDays(benchmark::State& state) {
  // Static because the library may call this function several times while choosing an iteration
  // count; the files are written once, before timing.
  static const TwoDays files;
  std::size_t frames = 0;
  for (auto _ : state) {
    const auto read = presentation::read_history_backfill(files.directory(), END_OF_SECOND_DAY);
    frames = read.size();
    benchmark::DoNotOptimize(read.data());
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["file_MB"] = static_cast<double>(files.bytes()) / 1e6;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(files.bytes()));
}
BENCHMARK(BM_BackfillTwoFullDays)->Unit(benchmark::kMillisecond);

// A full ring: one refresh recorded, then the six hours a detail window plots.
void BM_RecordRefreshAndTakeSixHours(benchmark::State& state) {
  presentation::ScoreHistory history;
  const auto evaluations = evaluations_at(3);
  Instant now = DAY_START;
  // Recording as many refreshes as the default capacity beforehand keeps the timed loop from
  // measuring a partly filled history.
  for (std::size_t index = 0; index < presentation::ScoreHistory::DEFAULT_CAPACITY; ++index) {
    now = now + 30s;
    history.record(now, evaluations);
  }
  for (auto _ : state) {
    // Time must move on with each pass, as in real refreshes; at 30 s apart, the six-hour window
    // spans 720 steps.
    now = now + 30s;
    history.record(now, evaluations);
    const auto points = history.series(AmateurBand::M20, "tokyo", now - 6h, now);
    benchmark::DoNotOptimize(points.data());
  }
  state.counters["ring_KiB"] = static_cast<double>(history.capacity() * sizeof(presentation::HistoryFrame)) / 1024.0;
}
BENCHMARK(BM_RecordRefreshAndTakeSixHours)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velmaro

BENCHMARK_MAIN();
