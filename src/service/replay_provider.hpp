#pragma once
// Recorded spots served as if they were arriving live: at each reference time the provider
// returns the spots of the last 30 minutes up to that time, like the live rolling buffer.

#include <cstddef>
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

}  // namespace velmaro
