/*
 * Rates a skimmer from 1 down to 0 by its distance from the station, within limits chosen by band.
 */
#include "geo/weighting.hpp"

#include "core/config.hpp"
#include "geo/geo.hpp"

namespace velmaro {

double distance_weight(double distance_km, const SkimmerRange& limits) noexcept {
  if (distance_km <= limits.full_weight_km) {
    return 1.0;
  }
  if (distance_km >= limits.maximum_km) {
    return 0.0;
  }
  // Equal limits never divide by zero here, as the two tests above catch them. Limits 500 and 1500
  // with distance 1000 give 0.5 squared, 0.25.
  const double fraction = (distance_km - limits.full_weight_km) / (limits.maximum_km - limits.full_weight_km);
  const double remaining = 1.0 - fraction;
  return remaining * remaining;
}

double skimmer_weight(const RbnSkimmer& skimmer, AmateurBand band, const GeoPoint& station) noexcept {
  if (!skimmer.location) {
    return 0.0;
  }
  return distance_weight(distance_km(station, *skimmer.location), skimmer_range(band));
}

}  // namespace velmaro
