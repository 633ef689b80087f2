#pragma once
// Great-circle distance and initial bearing on a spherical Earth.

#include "core/models.hpp"

namespace velmaro {

inline constexpr double EARTH_RADIUS_KM = 6371.0088;

// Haversine distance in km, 0 to half the circumference.
[[nodiscard]] double distance_km(const GeoPoint& start, const GeoPoint& end) noexcept;
// Initial bearing in degrees, at least 0 and below 360; 0 is north, 90 east.
[[nodiscard]] double initial_bearing_deg(const GeoPoint& start, const GeoPoint& end) noexcept;

}  // namespace velmaro
