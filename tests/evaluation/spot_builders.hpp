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
  return make_skimmer(RbnSkimmer{.callsign = Text(callsign),
                                 .location = std::nullopt,
                                 .country = std::nullopt,
                                 .geographic_weight = weight,
                                 .region_key = std::move(region_key)});
}

inline SkimmerPtr located_skimmer(const std::string& callsign, GeoPoint location,
                                  std::optional<Text> region_key = std::nullopt) {
  return make_skimmer(RbnSkimmer{
      .callsign = Text(callsign), .location = location, .country = std::nullopt, .region_key = std::move(region_key)});
}

struct SpotSpec {
  Instant time = test_origin();
  SkimmerPtr skimmer{};
  std::string dx{};
  std::optional<Text> region_key{};
  bool cq = false;
  std::optional<double> snr{};
  std::optional<Text> dx_country{};
  AmateurBand band = AmateurBand::M20;
};

inline SpotPtr spot(const SpotSpec& spec) {
  // Named fields: dx_country and region_key are neighbouring optional texts that would swap unnoticed.
  return make_spot(RbnSpot{.timestamp = spec.time,
                           .skimmer = spec.skimmer,
                           .dx_callsign = spec.dx,
                           .dx = make_dx_details({.country = spec.dx_country, .region_key = spec.region_key}),
                           .snr_db = spec.snr,
                           .band = spec.band,
                           .is_cq = spec.cq});
}

}  // namespace velmaro::test
