/*
 * Works out where the sun is overhead at a given instant and derives altitude and shading from
 * that one point. solar_position does the astronomy and returns the subsolar point, whose latitude
 * is the declination. The other functions need no time, so one solar_position result can serve a
 * whole grid of places: sun_altitude_deg gives a place's altitude and night_darkness turns that
 * into shading. sun_altitude_circle goes the other way, from an altitude to the places that see
 * it. No state is kept between calls.
 */
#include "ui/map/sun.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "ui/map/projection.hpp"

namespace velmaro::map {
namespace {

constexpr double DEGREES_TO_RADIANS = std::numbers::pi / 180.0;
constexpr double RADIANS_TO_DEGREES = 180.0 / std::numbers::pi;
// 2000-01-01 12:00 UTC (J2000.0) in Unix seconds.
constexpr double J2000_UNIX_SECONDS = 946'728'000.0;
constexpr double SECONDS_PER_DAY = 86'400.0;

// Brings an angle into [0, 360). std::fmod keeps the sign of its input, so a negative remainder
// gets one turn added: -30 becomes 330, while 725 becomes 5.
double wrapped_degrees(double degrees) {
  double wrapped = std::fmod(degrees, 360.0);
  return wrapped < 0.0 ? wrapped + 360.0 : wrapped;
}

}  // namespace

SolarPosition solar_position(const Instant& instant) {
  const auto since_epoch = std::chrono::duration<double>(instant.utc.time_since_epoch()).count();
  // Negative before J2000, which wrapped_degrees below copes with.
  const double days = (since_epoch - J2000_UNIX_SECONDS) / SECONDS_PER_DAY;
  const double mean_longitude = wrapped_degrees(280.460 + 0.9856474 * days);
  const double mean_anomaly = wrapped_degrees(357.528 + 0.9856003 * days) * DEGREES_TO_RADIANS;
  const double ecliptic_longitude =
      (mean_longitude + 1.915 * std::sin(mean_anomaly) + 0.020 * std::sin(2.0 * mean_anomaly)) * DEGREES_TO_RADIANS;
  const double obliquity = (23.439 - 0.0000004 * days) * DEGREES_TO_RADIANS;
  // atan2 keeps the quadrant of the ecliptic longitude, which a plain arctangent would lose. The
  // wrap puts the result in the same [0, 360) range as mean_longitude before the two are
  // subtracted.
  const double right_ascension_deg =
      wrapped_degrees(std::atan2(std::cos(obliquity) * std::sin(ecliptic_longitude), std::cos(ecliptic_longitude)) *
                      RADIANS_TO_DEGREES);
  const double declination_deg = std::asin(std::sin(obliquity) * std::sin(ecliptic_longitude)) * RADIANS_TO_DEGREES;
  // Mean minus apparent right ascension, brought near 0.
  double equation_of_time_deg = mean_longitude - right_ascension_deg;
  // Near the wrap the raw difference is off by a turn: a mean longitude of 359 and a right
  // ascension of 1 give 358, which becomes -2 here.
  equation_of_time_deg -= 360.0 * std::round(equation_of_time_deg / 360.0);
  const double utc_hours = std::fmod(since_epoch / 3600.0, 24.0);
  // Local apparent noon where UTC + longitude / 15 + equation of time = 12 h.
  const double subsolar_longitude = normalized_longitude(180.0 - 15.0 * utc_hours - equation_of_time_deg);
  // The Earth turns one degree in four minutes, hence the factor 4.
  return {declination_deg, equation_of_time_deg * 4.0, GeoPoint{declination_deg, subsolar_longitude}};
}

double sun_altitude_deg(const GeoPoint& point, const GeoPoint& subsolar) noexcept {
  const double latitude = point.latitude * DEGREES_TO_RADIANS;
  const double declination = subsolar.latitude * DEGREES_TO_RADIANS;
  const double hour_angle = (point.longitude - subsolar.longitude) * DEGREES_TO_RADIANS;
  const double sine =
      std::sin(latitude) * std::sin(declination) + std::cos(latitude) * std::cos(declination) * std::cos(hour_angle);
  // Rounding can push the sine slightly past 1 where the sun is overhead, and asin would then
  // return NaN.
  return std::asin(std::clamp(sine, -1.0, 1.0)) * RADIANS_TO_DEGREES;
}

double night_darkness(double sun_altitude) noexcept {
  if (sun_altitude >= 0.0) {
    return 0.0;
  }
  if (sun_altitude <= CIVIL_TWILIGHT_ALTITUDE_DEG) {
    return 1.0;
  }
  // Both values are negative, so the ratio lies between 0 and 1: -3° gives 0.5.
  return sun_altitude / CIVIL_TWILIGHT_ALTITUDE_DEG;
}

std::vector<GeoPoint> sun_altitude_circle(const GeoPoint& subsolar, double altitude_deg, int count) {
  // Every point at angular distance 90° - altitude from the subsolar point, walked by bearing.
  const double radius = (90.0 - altitude_deg) * DEGREES_TO_RADIANS;
  const double latitude = subsolar.latitude * DEGREES_TO_RADIANS;
  std::vector<GeoPoint> circle;
  // A negative count cast to size_t would ask for an enormous reservation; with 0 the loop simply
  // yields an empty circle.
  circle.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int index = 0; index < count; ++index) {
    // The last bearing stops short of a full turn, so the first point is not repeated: a count of
    // 4 gives 0°, 90°, 180° and 270°.
    const double bearing = 2.0 * std::numbers::pi * index / count;
    const double sin_point_latitude =
        std::sin(latitude) * std::cos(radius) + std::cos(latitude) * std::sin(radius) * std::cos(bearing);
    const double point_latitude = std::asin(std::clamp(sin_point_latitude, -1.0, 1.0));
    const double longitude_offset = std::atan2(std::sin(bearing) * std::sin(radius) * std::cos(latitude),
                                               std::cos(radius) - std::sin(latitude) * sin_point_latitude);
    circle.push_back({point_latitude * RADIANS_TO_DEGREES,
                      normalized_longitude(subsolar.longitude + longitude_offset * RADIANS_TO_DEGREES)});
  }
  return circle;
}

}  // namespace velmaro::map
