#pragma once
// Small builders for evaluation tests: spots at a number of seconds after a fixed origin.

#include <chrono>
#include <optional>
#include <string>

#include "core/instant.hpp"
#include "core/models.hpp"

namespace velmaro::test {

inline Instant test_origin() {
  return make_utc_instant(2026, 10, 11, 14, 0);
}

inline Instant seconds_after_origin(double seconds) {
  return test_origin() + Microseconds(static_cast<long long>(seconds * 1'000'000.0));
}

// A skimmer with a stored weight and no position (the weight then enters when no station is given).
inline SkimmerPtr weighted_skimmer(const std::string& callsign, double weight,
                                   std::optional<Text> region_key = std::nullopt) {
  RbnSkimmer skimmer{Text(callsign), std::nullopt, std::nullopt};
  skimmer.geographic_weight = weight;
  skimmer.region_key = std::move(region_key);
  return make_skimmer(std::move(skimmer));
}

inline SkimmerPtr located_skimmer(const std::string& callsign, GeoPoint location,
                                  std::optional<Text> region_key = std::nullopt) {
  RbnSkimmer skimmer{Text(callsign), location, std::nullopt};
  skimmer.region_key = std::move(region_key);
  return make_skimmer(std::move(skimmer));
}

struct SpotSpec {
  Instant time = test_origin();
  SkimmerPtr skimmer;
  std::string dx;
  std::optional<Text> region_key;
  bool cq = false;
  std::optional<double> snr;
  std::optional<Text> dx_country;
  AmateurBand band = AmateurBand::M20;
};

inline SpotPtr spot(const SpotSpec& spec) {
  RbnSpot result{spec.time, spec.band, spec.skimmer, spec.dx, std::nullopt, spec.dx_country, spec.region_key, spec.snr};
  result.is_cq = spec.cq;
  return make_spot(std::move(result));
}

}  // namespace velmaro::test
