#pragma once
// The per-refresh index behind evaluate(): one pass over the spots gathers, for both windows,
// every band and every region, the counts that score_window and score_outbound_window would
// compute one band and region at a time. Internal to the evaluation.

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "evaluation/outbound.hpp"
#include "evaluation/scoring.hpp"

namespace velmaro::internal {

enum class Window : std::size_t { CURRENT = 0, PREVIOUS = 1 };

class WindowCounts {
 public:
  WindowCounts(std::size_t region_count, std::vector<InboundCounts> inbound, std::vector<OutboundCounts> outbound)
      : region_count_(region_count), inbound_(std::move(inbound)), outbound_(std::move(outbound)) {}

  [[nodiscard]] const InboundCounts& inbound(Window window, AmateurBand band, std::size_t region) const {
    return inbound_[slot(window, band, region)];
  }
  [[nodiscard]] const OutboundCounts& outbound(Window window, AmateurBand band, std::size_t region) const {
    return outbound_[slot(window, band, region)];
  }

 private:
  [[nodiscard]] std::size_t slot(Window window, AmateurBand band, std::size_t region) const {
    return ((static_cast<std::size_t>(window) * ALL_BANDS.size()) + band_index(band)) * region_count_ + region;
  }
  std::size_t region_count_;
  std::vector<InboundCounts> inbound_;
  std::vector<OutboundCounts> outbound_;
};

// Counts for the current window [now - 10 min, now] and the previous window
// [now - 20 min, now - 10 min) of every band and of each of the distinct `region_keys`.
[[nodiscard]] WindowCounts count_windows(std::span<const SpotPtr> spots, std::span<const std::string_view> region_keys,
                                         const Instant& now, const std::optional<GeoPoint>& score_location,
                                         std::string_view home_entity);

}  // namespace velmaro::internal
