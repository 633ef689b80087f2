#pragma once
// The inbound window score: for one band, one target region and spots already cut to one time
// window, how well the skimmers near the station hear stations of that region.

#include <optional>
#include <string_view>

#include "core/models.hpp"

namespace velmaro {

namespace internal {
// Weight of a skimmer on a band for the inbound score. Without a station point a stored weight is
// used, clamped to [0, 1]; otherwise (and for a skimmer without a stored weight) the weight is
// recomputed from the skimmer's position, measured from the station or from Berlin.
[[nodiscard]] double skimmer_band_weight(const RbnSkimmer& skimmer, AmateurBand band,
                                         const std::optional<GeoPoint>& station) noexcept;
// The weight of a spot's skimmer on the spot's band.
[[nodiscard]] double geographic_weight(const RbnSpot& spot, const std::optional<GeoPoint>& station) noexcept;
}  // namespace internal

// The counts an inbound breakdown is computed from. Weight sums are compensated (Neumaier) sums
// over the skimmer identities in ascending order of their text, so the result does not depend on
// the order of the spots.
struct InboundCounts {
  int active_skimmers = 0;
  double active_weight_basis = 0.0;
  int region_skimmers = 0;
  double region_skimmer_weight = 0.0;
  int unique_dx = 0;
  int unique_cq_dx = 0;
  int independent_observations = 0;
  int deduplicated_spots = 0;
  std::optional<double> median_snr_db;
};

// The score components, score, confidence and ranking score from the counts. With no
// deduplicated spot only the active population is reported and everything else is 0 or absent.
[[nodiscard]] ScoreBreakdown inbound_breakdown(const InboundCounts& counts);

// Inbound score of `band` towards `region_key` from spots of one window (timestamps are read only
// for deduplication). `station` absent: stored skimmer weights, else weights from Berlin.
[[nodiscard]] ScoreBreakdown score_window(const SpotList& spots, AmateurBand band, std::string_view region_key,
                                          const std::optional<GeoPoint>& station);

}  // namespace velmaro
