#pragma once
// Recorded spots served as if they were arriving live: at each reference time the provider
// returns the spots of the last 30 minutes up to that time, like the live rolling buffer.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/config.hpp"
#include "feed/spot_provider.hpp"

namespace velmaro {

class ReplaySpotProvider final : public SpotProvider {
 public:
  // The spots need not be sorted; equal timestamps keep their recorded order.
  explicit ReplaySpotProvider(SpotList spots,
                              std::chrono::minutes window = std::chrono::minutes{RBN_ROLLING_WINDOW_MINUTES});

  [[nodiscard]] std::string name() const override { return "Replay"; }
  void start() override {}
  void stop() override {}
  // The spots with now - window <= timestamp <= now, oldest first.
  [[nodiscard]] SpotList get_spots(const Instant& now) override;
  // The same range of the sorted recording, without copying it: a replay step costs no copy of the window.
  [[nodiscard]] std::optional<std::span<const SpotPtr>> spots_in_place(const Instant& now) override;
  // "Wiedergabe, N relevante Spots", N being the received count.
  [[nodiscard]] std::string status() const override;
  // Spots "received" so far: those not after the latest time asked for.
  [[nodiscard]] std::optional<long long> received_count() const override;
  // The recording's first spot: before it the recording holds nothing.
  [[nodiscard]] std::optional<Instant> feed_start() const override { return first_timestamp(); }

  [[nodiscard]] std::size_t size() const { return spots_.size(); }
  // Earliest and latest recorded timestamps; absent without spots.
  [[nodiscard]] std::optional<Instant> first_timestamp() const;
  [[nodiscard]] std::optional<Instant> last_timestamp() const;

 private:
  SpotList spots_;  // sorted by timestamp
  std::chrono::minutes window_;
  long long received_ = 0;
  std::optional<Instant> latest_now_;
};

// How far out of time order a recording's spots may come and still be served exactly as a sorted
// recording would serve them.
inline constexpr std::chrono::minutes REPLAY_REORDER_MINUTES{30};

// A recording read while it is replayed, for recordings too long to hold: at each reference time the
// provider reads on until it has seen a spot more than `reorder` after that time, serves the spots of
// the last `window` in time order (equal timestamps in recorded order) and forgets the older ones.
// Reference times must not go back. Serves what ReplaySpotProvider serves for the whole recording
// as long as no spot comes more than `reorder` after a later one; a spot that does is served from
// the refresh after its reading on, and counted as late.
class StreamingReplayProvider final : public SpotProvider {
 public:
  // Appends the recording's next spots to its argument; false when the recording has ended.
  using Source = std::function<bool(SpotList& spots)>;

  explicit StreamingReplayProvider(Source source,
                                   std::chrono::minutes window = std::chrono::minutes{RBN_ROLLING_WINDOW_MINUTES},
                                   std::chrono::minutes reorder = REPLAY_REORDER_MINUTES);

  [[nodiscard]] std::string name() const override { return "Replay"; }
  void start() override {}
  void stop() override {}
  [[nodiscard]] SpotList get_spots(const Instant& now) override;
  // The spots with now - window <= timestamp <= now, oldest first; valid until the next call.
  [[nodiscard]] std::optional<std::span<const SpotPtr>> spots_in_place(const Instant& now) override;
  // "Wiedergabe, N relevante Spots", N being the received count.
  [[nodiscard]] std::string status() const override;
  // Spots "received" so far: those not after the latest time asked for.
  [[nodiscard]] std::optional<long long> received_count() const override;
  // The earliest spot read so far: the recording's first once the reading is past it.
  [[nodiscard]] std::optional<Instant> feed_start() const override { return earliest_; }

  // Spots before `time` (less the window) are dropped as they are read, unseen: for a replay that
  // starts at `time` after a long stretch of recording it does not need.
  void skip_until(const Instant& time);
  // The recording's earliest spot (reading on as far as the reorder bound needs); absent without spots.
  [[nodiscard]] std::optional<Instant> first_timestamp();
  // Whether the recording holds a spot at `time` or later, reading on as far as needed to know.
  [[nodiscard]] bool reaches(const Instant& time);
  // Reads the rest of the recording, keeping none of it, so the counts cover all of it.
  void read_to_end();
  // The latest spot read so far: the recording's last once it has been read to the end.
  [[nodiscard]] std::optional<Instant> last_timestamp() const { return latest_; }
  // Spots read so far.
  [[nodiscard]] std::size_t size() const { return read_; }
  // Spots that came after a refresh that should have seen them.
  [[nodiscard]] std::size_t late_spots() const { return late_; }
  // Spots held right now (the window and the read-ahead).
  [[nodiscard]] std::size_t held() const { return spots_.size() - begin_; }

 private:
  // Reads one batch; false when the recording has ended.
  bool read_more();
  void add(SpotPtr spot);
  void forget_before(const Instant& time);

  Source source_;
  std::chrono::minutes window_;
  std::chrono::minutes reorder_;
  SpotList spots_;  // sorted by timestamp from begin_ on; the ones before begin_ are forgotten
  std::size_t begin_ = 0;
  SpotList batch_;
  bool ended_ = false;
  std::optional<Instant> forget_before_;  // spots before this are never served again
  std::optional<Instant> earliest_;
  std::optional<Instant> latest_;
  std::size_t read_ = 0;
  std::size_t forgotten_ = 0;
  std::size_t late_ = 0;
  long long received_ = 0;
  std::optional<Instant> latest_now_;
};

}  // namespace velmaro
