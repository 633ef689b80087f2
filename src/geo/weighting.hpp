#pragma once
// How much a skimmer counts at the home station, by its distance and the band.

#include "core/models.hpp"
#include "core/station_locations.hpp"

namespace velmaro {

// 1 up to full_weight_km, 0 from maximum_km on, (1 - fraction)^2 in between.
[[nodiscard]] double distance_weight(double distance_km, const SkimmerRange& limits) noexcept;
// Weight of the skimmer's location at the band; 0 without a location. Ignores stored weights.
[[nodiscard]] double skimmer_weight(const RbnSkimmer& skimmer, AmateurBand band, const GeoPoint& station) noexcept;

}  // namespace velmaro
