#pragma once
// The deterministic building blocks both directions of evidence share: the saturation curve,
// skimmer identity, deduplication of repeated reports, medians, the confidence label and the
// trend between two windows. Pure functions: no state, no clock, any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/models.hpp"

namespace velmaro {

// 0 for value <= 0, else 1 - exp(-value / scale): every further station adds less than the last.
[[nodiscard]] double saturation(double value, double scale) noexcept;

// The skimmer's node-list callsign when present and not empty, else the reported one,
// upper-cased. One receiver reported under callsign variants counts once.
[[nodiscard]] std::string skimmer_id(const RbnSpot& spot);

// The spots in time order (stable, so equal timestamps keep their input order) without repeats:
// a spot is dropped when the same band, skimmer identity and upper-cased DX callsign was last
// accepted less than `dedup_seconds` before it. A dropped spot never becomes the reference, so a
// report every 60 s has every second one accepted. The input is not changed.
[[nodiscard]] SpotList deduplicate_spots(const SpotList& spots, int dedup_seconds = RBN_DEDUP_SECONDS);

// "niedrig" below 0.4, "hoch" from 0.7, "mittel" in between.
[[nodiscard]] std::string_view confidence_label(double confidence) noexcept;

// Trend of the unrounded scores of two windows; UNCLEAR when either confidence is below 0.25.
[[nodiscard]] Trend trend_from_scores(double current, double previous, double current_confidence = 1.0,
                                      double previous_confidence = 1.0) noexcept;

// Middle value after sorting; for an even count (a + b) / 2 of the two middle values. Absent for
// no values. Sorts with a total order, so a stray NaN cannot upset the sort.
[[nodiscard]] std::optional<double> median(std::vector<double> values);
// The same, sorting `values` in place (no allocation).
[[nodiscard]] std::optional<double> median_in_place(std::span<double> values);

// SNR component share n in [0, 1]: the median clipped to [-5, 25] dB, scaled; 0 when absent.
[[nodiscard]] double snr_fraction(const std::optional<double>& median_snr_db) noexcept;

}  // namespace velmaro
