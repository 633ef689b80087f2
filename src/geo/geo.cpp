#include "geo/geo.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/portable_math.hpp"

namespace velmaro {
namespace {
// One multiplication by a precomputed factor, like the usual math-library conversions.
constexpr double DEGREES_TO_RADIANS = std::numbers::pi / 180.0;
constexpr double RADIANS_TO_DEGREES = 180.0 / std::numbers::pi;
constexpr double radians(double degrees) noexcept {
  return degrees * DEGREES_TO_RADIANS;
}
constexpr double degrees(double radians) noexcept {
  return radians * RADIANS_TO_DEGREES;
}
}  // namespace

double distance_km(const GeoPoint& start, const GeoPoint& end) noexcept {
  const double lat1 = radians(start.latitude);
  const double lat2 = radians(end.latitude);
  // The latitude difference is taken between the radian values, and each squared sine is one factor:
  // other groupings differ in the last bits, which reach the weights through their fade.
  const double delta_lat = lat2 - lat1;
  const double delta_lon = radians(end.longitude - start.longitude);
  const double sin_lat = portable::sin(delta_lat / 2.0);
  const double sin_lon = portable::sin(delta_lon / 2.0);
  const double sin_lat_squared = sin_lat * sin_lat;
  const double sin_lon_squared = sin_lon * sin_lon;
  const double a = sin_lat_squared + portable::cos(lat1) * portable::cos(lat2) * sin_lon_squared;
  return 2.0 * EARTH_RADIUS_KM * portable::asin(std::min(1.0, std::sqrt(a)));
}

double initial_bearing_deg(const GeoPoint& start, const GeoPoint& end) noexcept {
  const double lat1 = radians(start.latitude);
  const double lat2 = radians(end.latitude);
  const double delta_lon = radians(end.longitude - start.longitude);
  const double y = portable::sin(delta_lon) * portable::cos(lat2);
  const double x =
      portable::cos(lat1) * portable::sin(lat2) - portable::sin(lat1) * portable::cos(lat2) * portable::cos(delta_lon);
  // Python-style modulo: the result takes the sign of the divisor, so it is never negative.
  const double bearing = std::fmod(degrees(portable::atan2(y, x)) + 360.0, 360.0);
  return bearing < 0.0 ? bearing + 360.0 : bearing;
}

}  // namespace velmaro
