#pragma once
// The score history of every band and region: score, outbound score and trend of each refresh of
// the last 24 hours, in a ring of fixed size (one frame per refresh, three bytes per pair), and its
// back-fill from the station's daily snapshot CSV files. Qt-free.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_thread.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"

namespace velmaro::presentation {

// One pair's values at one refresh.
struct HistoryPoint {
  Instant time;
  int score = 0;
  std::optional<int> outbound_score;
  Trend trend = Trend::UNCLEAR;

  friend bool operator==(const HistoryPoint&, const HistoryPoint&) = default;
};

// One pair's values as a frame stores them; `score` NO_VALUE marks a pair the refresh did not have.
struct PackedHistoryValue {
  static constexpr std::uint8_t NO_VALUE = 0xFF;
  std::uint8_t score = NO_VALUE;
  std::uint8_t outbound_score = NO_VALUE;
  Trend trend = Trend::UNCLEAR;

  friend bool operator==(const PackedHistoryValue&, const PackedHistoryValue&) = default;
};

// The pairs a frame has room for: the five bands times the ten reference centres.
inline constexpr std::size_t HISTORY_REGION_SLOTS = 10;
inline constexpr std::size_t HISTORY_PAIR_SLOTS = ALL_BANDS.size() * HISTORY_REGION_SLOTS;

// A pair's place in a frame; absent for a region key that is not a reference centre.
[[nodiscard]] std::optional<std::size_t> history_pair_slot(AmateurBand band, std::string_view region_key);

// All pairs at one refresh.
struct HistoryFrame {
  UtcTime time{};
  std::array<PackedHistoryValue, HISTORY_PAIR_SLOTS> values{};
};

class ScoreHistory {
 public:
  // 24 hours of 30-second refreshes (2 880) with room for a few late ones.
  static constexpr std::size_t DEFAULT_CAPACITY = 2'900;
  static constexpr std::chrono::hours DEFAULT_SPAN{24};

  explicit ScoreHistory(std::size_t capacity = DEFAULT_CAPACITY,
                        std::chrono::microseconds span = std::chrono::microseconds(DEFAULT_SPAN));

  // A refresh at most this much before the newest frame is a clock that slewed back a moment: it is
  // ignored. One clearly before it is a clock correction (the clock had been set ahead).
  static constexpr std::chrono::seconds CLOCK_SLEW_TOLERANCE{5};

  // Adds the frame of one refresh. A refresh at the newest frame's time replaces that frame; one
  // a moment before it is ignored, so the frames stay in time order. A refresh clearly before the
  // newest frame means the clock was corrected: the frames from its time on came from the wrong
  // clock and are dropped, the earlier ones stay, the refresh is recorded and the correction
  // logged. Frames older than the span before the newest, and the oldest beyond the capacity, are
  // dropped.
  void record(const Instant& time, const std::vector<PropagationEvaluation>& evaluations);
  void record(const HistoryFrame& frame);

  // Puts older frames (in time order, e.g. read from the snapshot files) in front of the recorded
  // ones: only those before the oldest recorded frame and within the span count.
  void prepend(const std::vector<HistoryFrame>& older);

  // One pair's points with `from <= time <= to`, in time order.
  [[nodiscard]] std::vector<HistoryPoint> series(AmateurBand band, std::string_view region_key, const Instant& from,
                                                 const Instant& to) const;

  [[nodiscard]] std::size_t size() const { return count_; }
  [[nodiscard]] std::size_t capacity() const { return frames_.size(); }
  [[nodiscard]] std::optional<UtcTime> oldest() const;
  [[nodiscard]] std::optional<UtcTime> newest() const;

 private:
  [[nodiscard]] const HistoryFrame& frame_at(std::size_t index) const;
  void drop_outside_span();

  std::vector<HistoryFrame> frames_;
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::chrono::microseconds span_;
};

// The history columns of one snapshot row, exactly as the file holds them (an empty view when the
// file has no such column).
struct SnapshotSeriesFields {
  std::string_view timestamp_utc;
  std::string_view band;
  std::string_view region_key;
  std::string_view inbound_score;
  std::string_view outbound_score;
  std::string_view inbound_trend;
};

// Reads one snapshot CSV file by its own header: columns are found by name, so files with other or
// reordered columns read too. Rows whose field count differs from the header, a last line without
// its line feed (a cut-off write) and over-long records are skipped; a missing or unreadable file,
// or one without the needed columns, yields nothing. Returns the number of rows handed on.
std::size_t read_snapshot_series(const std::filesystem::path& file,
                                 const std::function<void(const SnapshotSeriesFields&)>& row);

// The frames of the snapshot files of the UTC day of `now` and the day before, in `directory`, in
// time order; rows that do not parse (time, band, region, a score outside 0..100) are skipped.
[[nodiscard]] std::vector<HistoryFrame> read_history_backfill(const std::filesystem::path& directory,
                                                              const Instant& now);

// The back-fill read on a thread of its own ("history-backfill"), so the caller never waits for the
// disk; the caller polls `take`. The thread owns everything it touches, so it may outlive this.
class HistoryBackfill {
 public:
  HistoryBackfill(std::filesystem::path directory, const Instant& now);

  // The frames once the reading has ended (once; absent before and after).
  [[nodiscard]] std::optional<std::vector<HistoryFrame>> take();
  [[nodiscard]] bool taken() const { return taken_; }

 private:
  struct Result {
    std::mutex mutex;
    bool done = false;
    std::vector<HistoryFrame> frames;
  };
  std::shared_ptr<Result> result_;
  bool taken_ = false;
  BackgroundThread thread_;
};

}  // namespace velmaro::presentation
