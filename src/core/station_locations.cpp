/*
 * Serves the fixed tables of home stations and DX reference centres, and finds a station by name
 * or id. Each table is a function-local static, built on the first call and handed out by const
 * reference, so callers share one copy and may keep references to its entries. The region list is
 * derived from the centres table, and both lookups scan the station table.
 */
#include "core/station_locations.hpp"

#include <string>

#include "core/errors.hpp"
#include "core/text.hpp"

namespace velmaro {

const std::array<StationLocation, 5>& station_locations() {
  static const std::array<StationLocation, 5> presets{{
      {"berlin", "Berlin, Germany", 52.52, 13.405, "Fed. Rep. of Germany"},
      {"london", "London, United Kingdom", 51.5074, -0.1278, "England"},
      {"stockholm", "Stockholm, Sweden", 59.3293, 18.0686, "Sweden"},
      {"rome", "Rome, Italy", 41.9028, 12.4964, "Italy"},
      {"madrid", "Madrid, Spain", 40.4168, -3.7038, "Spain"},
  }};
  return presets;
}

// The default is whichever entry stands first, so reordering the table changes it. BERLIN in the
// header repeats that entry's coordinates and has to be kept in step.
const StationLocation& default_station_location() {
  return station_locations().front();
}

const std::array<TargetReferenceCenter, 10>& target_reference_centers() {
  static const std::array<TargetReferenceCenter, 10> centers{{
      {"new_york", "New York (W2)", "W2", 40.7128, -74.006},
      {"san_francisco", "San Francisco (W6)", "W6", 37.7749, -122.4194},
      {"rio_de_janeiro", "Rio de Janeiro (PY)", "PY", -22.9068, -43.1729},
      {"lima", "Lima (OA)", "OA", -12.0464, -77.0428},
      {"cape_town", "Cape Town (ZS)", "ZS", -33.9249, 18.4241},
      {"new_delhi", "New Delhi (VU)", "VU", 28.6139, 77.209},
      {"singapore", "Singapore (9V1)", "9V1", 1.3521, 103.8198},
      {"tokyo", "Tokyo (JA)", "JA", 35.6762, 139.6503},
      {"sydney", "Sydney (VK2)", "VK2", -33.8688, 151.2093},
      {"hawaii", "Hawaii (KH6)", "KH6", 21.3069, -157.8583},
  }};
  return centers;
}

const std::vector<DxRegion>& dx_regions() {
  // The lambda runs once, even if several threads make the first call together. Regions keep the
  // order of the centres table, which also decides the order of equally ranked results in
  // evaluate().
  static const std::vector<DxRegion> regions = [] {
    std::vector<DxRegion> result;
    for (const auto& center : target_reference_centers()) {
      result.push_back(DxRegion::from_center(center));
    }
    return result;
  }();
  return regions;
}

const StationLocation& station_location_by_display_name(std::string_view display_name) {
  for (const auto& station : station_locations()) {
    if (station.display_name == display_name) {
      return station;
    }
  }
  throw UnknownKeyError("Unknown station location display name: " + quoted(display_name));
}

const StationLocation& station_location_by_id(std::string_view id) {
  // Only the input is normalized, so " Rome " finds "rome", while a table id containing capitals
  // could not be found at all.
  const std::string wanted = to_lower_ascii(trim(id));
  for (const auto& station : station_locations()) {
    if (station.id == wanted) {
      return station;
    }
  }
  // Quotes the id as the caller passed it, before trimming and lower-casing.
  throw UnknownKeyError("Unknown station location preset: " + quoted(id));
}

}  // namespace velmaro
