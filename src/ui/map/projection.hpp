#pragma once
// Azimuthal equidistant projection centred on the home station: the direction from the centre is
// the beam heading, the distance from the centre the great-circle distance, and the antipode lies
// on the rim. Plane coordinates are unit-disc coordinates: x east, y north, radius 1 at the
// antipode. Also great-circle path sampling for the map's paths.

#include <optional>
#include <vector>

#include "core/models.hpp"

namespace velmaro::map {

struct PlanePoint {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const PlanePoint&, const PlanePoint&) = default;
};

class AzimuthalProjection {
 public:
  explicit AzimuthalProjection(const GeoPoint& centre);

  [[nodiscard]] const GeoPoint& centre() const { return centre_; }
  // Heading and distance are the program's great-circle functions (initial_bearing_deg,
  // distance_km), so a marker's direction is the heading the tables print.
  [[nodiscard]] PlanePoint project(const GeoPoint& point) const noexcept;
  // The point a plane position shows; absent outside the unit disc. Longitudes in [-180, 180).
  [[nodiscard]] std::optional<GeoPoint> inverse(const PlanePoint& plane) const noexcept;

 private:
  GeoPoint centre_;
  double sin_latitude_;
  double cos_latitude_;
};

// The antipode of a point, longitude in [-180, 180).
[[nodiscard]] GeoPoint antipode(const GeoPoint& point) noexcept;
// Longitude brought into [-180, 180).
[[nodiscard]] double normalized_longitude(double longitude_deg) noexcept;

// `segments` + 1 points along the shorter great circle from `start` to `end`, both included. The
// longitudes are unwrapped (each within 180° of the one before), so a path across the date line
// runs on past ±180 instead of jumping to the other edge.
[[nodiscard]] std::vector<GeoPoint> great_circle_path(const GeoPoint& start, const GeoPoint& end, int segments);

// Whether a projected ring, closed implicitly, winds around the centre with the orientation that
// means its inside lies outside it: a ring of the land outline that contains the antipode. Exterior
// rings run clockwise (x east, y north) and holes anticlockwise in the outline.
[[nodiscard]] bool ring_contains_antipode(const std::vector<PlanePoint>& projected_ring, bool exterior);

}  // namespace velmaro::map
