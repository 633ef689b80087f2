/*
 * Maps the globe onto a unit disc around a chosen centre, with distance and bearing from that
 * centre kept true, and back again. The centre is (0, 0), north points to positive y, east to
 * positive x, and the rim is the antipode. Two helpers prepare shapes: one samples great circles
 * with continuous longitudes, the other tells whether an already projected ring encloses the
 * antipode. Angles are degrees at the interfaces and radians inside.
 */
#include "ui/map/projection.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "geo/geo.hpp"

namespace velmaro::map {
namespace {

constexpr double DEGREES_TO_RADIANS = std::numbers::pi / 180.0;
constexpr double RADIANS_TO_DEGREES = 180.0 / std::numbers::pi;
// Half the circumference: the distance of the antipode, drawn on the rim.
constexpr double HALF_CIRCUMFERENCE_KM = std::numbers::pi * EARTH_RADIUS_KM;

struct Vector3 {
  double x;
  double y;
  double z;
};

// The axes point to 0°N 0°E, to 0°N 90°E and to the north pole.
Vector3 unit_vector(const GeoPoint& point) {
  const double latitude = point.latitude * DEGREES_TO_RADIANS;
  const double longitude = point.longitude * DEGREES_TO_RADIANS;
  return {std::cos(latitude) * std::cos(longitude), std::cos(latitude) * std::sin(longitude), std::sin(latitude)};
}

}  // namespace

// fmod keeps the sign of its input, hence the correction: -190 gives -10, then 350, then 170. An
// input of 180 becomes -180.
double normalized_longitude(double longitude_deg) noexcept {
  double longitude = std::fmod(longitude_deg + 180.0, 360.0);
  if (longitude < 0.0) {
    longitude += 360.0;
  }
  return longitude - 180.0;
}

GeoPoint antipode(const GeoPoint& point) noexcept {
  return {-point.latitude, normalized_longitude(point.longitude + 180.0)};
}

AzimuthalProjection::AzimuthalProjection(const GeoPoint& centre)
    : centre_(centre),
      sin_latitude_(std::sin(centre.latitude * DEGREES_TO_RADIANS)),
      cos_latitude_(std::cos(centre.latitude * DEGREES_TO_RADIANS)) {}

PlanePoint AzimuthalProjection::project(const GeoPoint& point) const noexcept {
  const double radius = distance_km(centre_, point) / HALF_CIRCUMFERENCE_KM;
  const double bearing = initial_bearing_deg(centre_, point) * DEGREES_TO_RADIANS;
  // Bearings run clockwise from north, so sine gives x and cosine y. A point a quarter of the
  // circumference due east has radius 0.5 and lands on (0.5, 0).
  return {radius * std::sin(bearing), radius * std::cos(bearing)};
}

std::optional<GeoPoint> AzimuthalProjection::inverse(const PlanePoint& plane) const noexcept {
  const double radius = std::hypot(plane.x, plane.y);
  // Written as a negation so that NaN is rejected along with points beyond the rim.
  if (!(radius <= 1.0)) {
    return std::nullopt;
  }
  const double angle = radius * std::numbers::pi;  // angular distance from the centre
  const double bearing = std::atan2(plane.x, plane.y);
  const double sin_angle = std::sin(angle);
  const double cos_angle = std::cos(angle);
  // Rounding can push the sum just past 1, where asin would return NaN.
  const double sin_latitude =
      std::clamp(sin_latitude_ * cos_angle + cos_latitude_ * sin_angle * std::cos(bearing), -1.0, 1.0);
  const double latitude = std::asin(sin_latitude);
  const double longitude_offset =
      std::atan2(std::sin(bearing) * sin_angle * cos_latitude_, cos_angle - sin_latitude_ * sin_latitude);
  return GeoPoint{latitude * RADIANS_TO_DEGREES,
                  normalized_longitude(centre_.longitude + longitude_offset * RADIANS_TO_DEGREES)};
}

// Returns count + 1 points, with at least one segment. Longitudes may leave the ±180 range: a path
// from 170 to -170 ends at 190, so the last point can differ from `end` by full turns.
std::vector<GeoPoint> great_circle_path(const GeoPoint& start, const GeoPoint& end, int segments) {
  const int count = std::max(segments, 1);
  const Vector3 a = unit_vector(start);
  const Vector3 b = unit_vector(end);
  const double dot = std::clamp(a.x * b.x + a.y * b.y + a.z * b.z, -1.0, 1.0);
  const double angle = std::acos(dot);
  const double sin_angle = std::sin(angle);
  std::vector<GeoPoint> path;
  path.reserve(static_cast<std::size_t>(count) + 1);
  path.push_back(start);
  double previous_longitude = start.longitude;
  for (int step = 1; step <= count; ++step) {
    const double fraction = static_cast<double>(step) / count;
    GeoPoint point = end;
    // For coinciding or opposite points the sine is close to zero and the weights would blow up,
    // so the steps in between take `end` instead.
    if (step < count && sin_angle > 1e-12) {
      // Spherical linear interpolation between the two unit vectors.
      const double weight_a = std::sin((1.0 - fraction) * angle) / sin_angle;
      const double weight_b = std::sin(fraction * angle) / sin_angle;
      const Vector3 v{weight_a * a.x + weight_b * b.x, weight_a * a.y + weight_b * b.y,
                      weight_a * a.z + weight_b * b.z};
      point = {std::atan2(v.z, std::hypot(v.x, v.y)) * RADIANS_TO_DEGREES, std::atan2(v.y, v.x) * RADIANS_TO_DEGREES};
    }
    // Unwrap: the nearest equivalent of the longitude to the previous one.
    double longitude = point.longitude;
    // Without this, a path over the date line would jump by almost 360 degrees and draw a stroke
    // across the map.
    while (longitude - previous_longitude > 180.0) {
      longitude -= 360.0;
    }
    while (longitude - previous_longitude < -180.0) {
      longitude += 360.0;
    }
    point.longitude = longitude;
    previous_longitude = longitude;
    path.push_back(point);
  }
  return path;
}

// Expects exterior rings clockwise and holes anticlockwise; a ring round the centre with the
// opposite sense has its inside on the far side. The square (0.5, 0), (0, 0.5), (-0.5, 0), (0,
// -0.5) winds by 2π with a positive area, giving true as exterior and false as a hole.
bool ring_contains_antipode(const std::vector<PlanePoint>& projected_ring, bool exterior) {
  if (projected_ring.size() < 3) {
    return false;
  }
  double signed_area = 0.0;
  double winding = 0.0;
  for (std::size_t index = 0; index < projected_ring.size(); ++index) {
    const PlanePoint& p = projected_ring[index];
    const PlanePoint& q = projected_ring[(index + 1) % projected_ring.size()];
    signed_area += p.x * q.y - q.x * p.y;
    // Adds the signed angle from p to q seen from the centre. The total is about ±2π for a ring
    // around it and 0 otherwise, so π separates the cases.
    winding += std::atan2(p.x * q.y - q.x * p.y, p.x * q.x + p.y * q.y);
  }
  // Not around the centre: a ring of its own, whatever its orientation.
  if (std::abs(winding) < std::numbers::pi) {
    return false;
  }
  const bool anticlockwise = signed_area > 0.0;
  return exterior ? anticlockwise : !anticlockwise;
}

}  // namespace velmaro::map
