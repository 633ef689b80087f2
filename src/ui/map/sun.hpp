#pragma once
// Where the sun stands: the subsolar point from a low-precision solar formula (the Astronomical
// Almanac's, good to about 0.01° in declination this century) and the sun's altitude anywhere,
// from which the map shades the night side and the civil twilight band.

#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"

namespace velmaro::map {

// Civil twilight ends when the sun's centre is 6° below the horizon.
inline constexpr double CIVIL_TWILIGHT_ALTITUDE_DEG = -6.0;

struct SolarPosition {
  double declination_deg = 0.0;
  // Apparent minus mean solar time, in minutes (within about ±16.5).
  double equation_of_time_minutes = 0.0;
  // Where the sun is in the zenith; longitude in [-180, 180).
  GeoPoint subsolar;
};

[[nodiscard]] SolarPosition solar_position(const Instant& instant);

// The sun's geometric altitude above the horizon at `point`, in degrees (-90 to 90).
[[nodiscard]] double sun_altitude_deg(const GeoPoint& point, const GeoPoint& subsolar) noexcept;

// How dark the map shades a place, 0 (day) to 1 (night): 0 above the horizon, 1 from the end of
// civil twilight on, and in between a linear ramp: the softer twilight band.
[[nodiscard]] double night_darkness(double sun_altitude_deg) noexcept;

// `count` points of the circle where the sun stands at `altitude_deg` (0: the terminator), in order.
[[nodiscard]] std::vector<GeoPoint> sun_altitude_circle(const GeoPoint& subsolar, double altitude_deg, int count);

}  // namespace velmaro::map
