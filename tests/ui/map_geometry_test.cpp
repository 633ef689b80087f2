// The map's Qt-free geometry: projection and inverse, great-circle paths, TopoJSON decoding, the sun.
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/instant.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/station_locations.hpp"
#include "geo/geo.hpp"
#include "support/test_support.hpp"
#include "ui/map/projection.hpp"
#include "ui/map/sun.hpp"
#include "ui/map/topojson.hpp"

namespace velmaro::map {
namespace {

constexpr double PI = 3.14159265358979323846;

// Swapping the usual atan2 arguments measures the angle clockwise from straight up, as a compass
// does: (1, 0) gives 90, and (-1, 0) gives -90, which becomes 270. The centre itself has no
// direction and yields 0.
double heading_of(const PlanePoint& plane) {
  const double heading = std::atan2(plane.x, plane.y) * 180.0 / PI;
  return heading < 0.0 ? heading + 360.0 : heading;
}

// Smallest angle between two directions in degrees, so values that differ by whole turns count as
// equal: 359 and 1 give min(358, 2) = 2, and 180 and -180 give 0. Longitudes and bearings are
// compared through this wherever the two sides may sit on different sides of the wrap.
double angle_difference(double a, double b) {
  const double difference = std::fmod(std::abs(a - b), 360.0);
  return std::min(difference, 360.0 - difference);
}

struct ProjectionCase {
  GeoPoint centre;
  GeoPoint target;
};

TEST(MapProjection, HeadingAndDistanceAgreeWithTheGreatCircleFunctions) {
  const std::vector<ProjectionCase> cases{
      {BERLIN, {35.6762, 139.6503}},             // Tokyo
      {BERLIN, {-33.8688, 151.2093}},            // Sydney, far side
      {BERLIN, {21.3069, -157.8583}},            // Hawaii, across the pole
      {{40.4168, -3.7038}, {40.7128, -74.006}},  // Madrid to New York
      {{40.4168, -3.7038}, {-22.9068, -43.1729}},
      {{51.5074, -0.1278}, {-12.0464, -77.0428}},
      {{59.3293, 18.0686}, {1.3521, 103.8198}},
      {{41.9028, 12.4964}, {-33.9249, 18.4241}},  // Rome to Cape Town, nearly due south
      {{0.0, 0.0}, {0.0, 90.0}},
      {{-33.9, 18.4}, {64.1, -21.9}},
  };
  for (const auto& [centre, target] : cases) {
    const AzimuthalProjection projection(centre);
    const PlanePoint plane = projection.project(target);
    const double radius = std::hypot(plane.x, plane.y);
    // The plane's unit is half the earth's circumference, PI * EARTH_RADIUS_KM, so a radius of 0.5
    // stands for a quarter of the way round. Scaling by it turns the plane radius into kilometres.
    EXPECT_NEAR(radius * PI * EARTH_RADIUS_KM, distance_km(centre, target), 1e-6) << target.latitude;
    // The wrap matters for nearly northward targets, where one function may return just under 360
    // and the other just over 0.
    EXPECT_NEAR(angle_difference(heading_of(plane), initial_bearing_deg(centre, target)), 0.0, 1e-9);
    // The inverse gives the point back.
    const auto back = projection.inverse(plane);
    // ASSERT rather than EXPECT, because the next lines dereference the optional.
    ASSERT_TRUE(back.has_value());
    EXPECT_NEAR(back->latitude, target.latitude, 1e-9);
    EXPECT_NEAR(angle_difference(back->longitude, target.longitude), 0.0, 1e-9);
  }
}

TEST(MapProjection, CentreInTheMiddleAntipodeOnTheRimNorthUp) {
  for (const StationLocation& station : station_locations()) {
    const AzimuthalProjection projection(station.point());
    const PlanePoint centre = projection.project(station.point());
    EXPECT_NEAR(std::hypot(centre.x, centre.y), 0.0, 1e-12);
    const PlanePoint far_side = projection.project(antipode(station.point()));
    // Only the radius is checked: every direction from the station leads to its antipode, so the
    // point's angle on the rim has no defined value.
    EXPECT_NEAR(std::hypot(far_side.x, far_side.y), 1.0, 1e-7) << station.id;
    // The north pole straight up, a point due east of a station on the equator to the right.
    const PlanePoint pole = projection.project({90.0, 0.0});
    // All meridians meet at the pole, so the longitude 0.0 passed in must not shift it sideways.
    // This holds for southern stations too, whose pole lies further up the disc.
    EXPECT_NEAR(pole.x, 0.0, 1e-9);
    EXPECT_GT(pole.y, 0.0);
  }
  const AzimuthalProjection equator({0.0, 0.0});
  const PlanePoint east = equator.project({0.0, 45.0});
  // 45° out of the 180° between centre and rim is 0.25.
  EXPECT_NEAR(east.x, 0.25, 1e-12);
  EXPECT_NEAR(east.y, 0.0, 1e-12);
}

TEST(MapProjection, InverseCoversTheDiscAndNothingOutside) {
  const AzimuthalProjection projection(BERLIN);
  // hypot(0.8, 0.7) is about 1.06, just outside the unit disc although both coordinates are below
  // 1.
  EXPECT_FALSE(projection.inverse({0.8, 0.7}).has_value());
  // NaN makes every ordered comparison false, so a plain "radius > 1" test would let it through;
  // it has to come back as no point.
  EXPECT_FALSE(projection.inverse({std::nan(""), 0.0}).has_value());
  const auto centre = projection.inverse({0.0, 0.0});
  ASSERT_TRUE(centre.has_value());
  EXPECT_NEAR(centre->latitude, BERLIN.latitude, 1e-9);
  EXPECT_NEAR(centre->longitude, BERLIN.longitude, 1e-9);
  // The rim still belongs to the disc. Its whole circle stands for the single antipode, so the due
  // east position chosen here gives the same place as any other.
  const auto rim = projection.inverse({1.0, 0.0});
  ASSERT_TRUE(rim.has_value());
  EXPECT_NEAR(rim->latitude, -BERLIN.latitude, 1e-6);
  // Adding 180 may leave the normalized range, hence the comparison by angle.
  EXPECT_NEAR(angle_difference(rim->longitude, BERLIN.longitude + 180.0), 0.0, 1e-6);
  // Round trip over a grid of plane positions.
  for (double x = -0.95; x <= 0.95; x += 0.1) {
    for (double y = -0.95; y <= 0.95; y += 0.1) {
      const auto point = projection.inverse({x, y});
      // The grid's corners, such as (0.95, 0.95) with radius 1.34, lie off the disc and have no
      // inverse. The narrow band inside the rim is left out as well, since there a tiny shift on
      // the ground swings the bearing widely.
      if (std::hypot(x, y) > 0.99) {
        continue;
      }
      ASSERT_TRUE(point.has_value());
      const PlanePoint again = projection.project(*point);
      EXPECT_NEAR(again.x, x, 1e-9);
      EXPECT_NEAR(again.y, y, 1e-9);
    }
  }
}

TEST(MapProjection, LongitudesAreNormalized) {
  EXPECT_DOUBLE_EQ(normalized_longitude(190.0), -170.0);
  EXPECT_DOUBLE_EQ(normalized_longitude(-190.0), 170.0);
  // The range is half open, -180 included and 180 excluded, so both names of the date line come
  // out as -180. 540 takes the same route after losing a full turn.
  EXPECT_DOUBLE_EQ(normalized_longitude(180.0), -180.0);
  EXPECT_DOUBLE_EQ(normalized_longitude(540.0), -180.0);
  // 13.405 + 180 = 193.405, which normalizes to -166.595.
  EXPECT_DOUBLE_EQ(antipode({52.52, 13.405}).longitude, -166.595);
}

TEST(GreatCirclePath, FollowsTheShortArcWithoutJumpingAtTheDateLine) {
  const struct {
    GeoPoint start;
    GeoPoint end;
  } cases[]{
      {{35.6762, 139.6503}, {37.7749, -122.4194}},   // Tokyo to San Francisco, across the date line
      {{21.3069, -157.8583}, {-33.8688, 151.2093}},  // Hawaii to Sydney, the other way across
      {BERLIN, {35.6762, 139.6503}},
      {{40.4168, -3.7038}, {-33.9249, 18.4241}},
  };
  for (const auto& [start, end] : cases) {
    const std::vector<GeoPoint> path = great_circle_path(start, end, 64);
    // The count passed in is the number of segments; 64 of them need 65 points, both ends
    // included.
    ASSERT_EQ(path.size(), 65U);
    EXPECT_EQ(path.front(), start);
    EXPECT_NEAR(path.back().latitude, end.latitude, 1e-12);
    // Unwrapped longitudes may run past ±180: Tokyo to San Francisco ends near 237.58 instead of
    // -122.42, the same meridian one turn on.
    EXPECT_NEAR(angle_difference(path.back().longitude, end.longitude), 0.0, 1e-9);
    double length_km = 0.0;
    for (std::size_t index = 1; index < path.size(); ++index) {
      // Unwrapped: neighbours never more than a few degrees apart in longitude.
      EXPECT_LT(std::abs(path[index].longitude - path[index - 1].longitude), 10.0);
      length_km += distance_km(path[index - 1], path[index]);
      // Every sample lies on the great circle: its distances from both ends add up.
      EXPECT_NEAR(distance_km(start, path[index]) + distance_km(path[index], end), distance_km(start, end), 1e-6);
    }
    // The steps add up to the direct distance only if the samples advance steadily from start to
    // end; any doubling back would lengthen the sum.
    EXPECT_NEAR(length_km, distance_km(start, end), 1e-6);
  }
  // Equal ends give equal points.
  const std::vector<GeoPoint> still = great_circle_path(BERLIN, BERLIN, 4);
  // Interpolation along an arc commonly divides by the sine of its length, which is 0 here. A NaN
  // from that would fail both comparisons.
  for (const GeoPoint& point : still) {
    EXPECT_NEAR(point.latitude, BERLIN.latitude, 1e-12);
    EXPECT_NEAR(point.longitude, BERLIN.longitude, 1e-12);
  }
}

TEST(RingAntipode, OnlyARingAroundTheCentreWithTheFarSideInsideCounts) {
  // A clockwise square around the centre: an exterior ring containing the station.
  const std::vector<PlanePoint> clockwise{{-0.5, 0.5}, {0.5, 0.5}, {0.5, -0.5}, {-0.5, -0.5}};
  const std::vector<PlanePoint> anticlockwise(clockwise.rbegin(), clockwise.rend());
  // With the flag true the ring is an exterior, and the area it encloses lies to the right of its
  // direction. Clockwise, that is the side with the centre; anticlockwise, it is everything
  // outside the ring on the plane, the rim and so the antipode included.
  EXPECT_FALSE(ring_contains_antipode(clockwise, true));
  EXPECT_TRUE(ring_contains_antipode(anticlockwise, true));
  // With false the ring is a hole, wound the opposite way, so both answers flip.
  EXPECT_FALSE(ring_contains_antipode(anticlockwise, false));
  EXPECT_TRUE(ring_contains_antipode(clockwise, false));
  // Off the centre, orientation alone decides nothing.
  const std::vector<PlanePoint> aside{{0.2, 0.2}, {0.3, 0.2}, {0.3, 0.3}};
  // This triangle runs anticlockwise, which would count for an exterior around the centre. It does
  // not surround (0, 0), so the answer is false for either flag.
  EXPECT_FALSE(ring_contains_antipode(aside, true));
  EXPECT_FALSE(ring_contains_antipode(aside, false));
}

// Two quantized arcs sharing an edge: a square made of arc 0 and arc 1, a triangle of arc 1 reversed
// and arc 2. Scale 0.5 and translate (-10, 20): position = quantized * scale + translate.
constexpr const char* SMALL_TOPOLOGY = R"({
  "type": "Topology",
  "transform": {"scale": [0.5, 0.5], "translate": [-10, 20]},
  "objects": {
    "land": {"type": "GeometryCollection", "geometries": [
      {"type": "Polygon", "arcs": [[0, 1]]},
      {"type": "MultiPolygon", "arcs": [[[-2, 2]], [[3], [4]]]},
      {"type": "LineString", "arcs": [0]}
    ]}
  },
  "arcs": [
    [[0, 0], [0, 4], [4, 0]],
    [[4, 4], [0, -4], [-4, 0]],
    [[4, 4], [4, -2], [-8, -2]],
    [[20, 20], [10, 0], [0, 10], [-10, 0], [0, -10]],
    [[22, 22], [0, 2], [2, 0], [0, -2], [-2, 0]]
  ]
})";

TEST(TopoJson, DecodesQuantizedDeltaArcsReversedArcsRingsAndHoles) {
  const std::vector<Polygon> polygons = decode_topojson(SMALL_TOPOLOGY, "land");
  // One from the Polygon and two from the MultiPolygon; the LineString encloses no area and adds
  // nothing.
  ASSERT_EQ(polygons.size(), 3U);
  // Square: (0,0) (0,4) (4,4) then arc 1 without its first point: (4,0) (0,0), closing point dropped.
  const Ring square{{20.0, -10.0}, {22.0, -10.0}, {22.0, -8.0}, {20.0, -8.0}};
  ASSERT_EQ(polygons[0].size(), 1U);
  EXPECT_EQ(polygons[0][0], square);
  // Arc 1 reversed, (0,0) (4,0) (4,4), then arc 2 from (4,4) on: (8,2) and the closing (0,0).
  const Ring triangle{{20.0, -10.0}, {20.0, -8.0}, {22.0, -8.0}, {21.0, -6.0}};
  ASSERT_EQ(polygons[1].size(), 1U);
  EXPECT_EQ(polygons[1][0], triangle);
  // A polygon with a hole keeps both rings, exterior first.
  ASSERT_EQ(polygons[2].size(), 2U);
  EXPECT_EQ(polygons[2][0].size(), 4U);
  // (20, 20) gives longitude 0 and latitude 30. The hole's start (22, 22) gives 1 and 31, and its
  // third point, after deltas (0, 2) and (2, 0), is (24, 24), thus 2 and 32.
  EXPECT_EQ(polygons[2][0][0], (GeoPoint{30.0, 0.0}));
  EXPECT_EQ(polygons[2][1][0], (GeoPoint{31.0, 1.0}));
  EXPECT_EQ(polygons[2][1][2], (GeoPoint{32.0, 2.0}));
}

TEST(TopoJson, MalformedInputFailsWithAMessage) {
  EXPECT_THROW((void)decode_topojson("not json", "land"), std::runtime_error);
  // The topology is valid but has no object of that name, which is an error and not an empty
  // result.
  EXPECT_THROW((void)decode_topojson(SMALL_TOPOLOGY, "countries"), std::runtime_error);
  // Index 5 points past an empty arc list; it must be caught before it is used to read an arc.
  EXPECT_THROW(
      (void)decode_topojson(R"({"arcs": [], "objects": {"land": {"type": "Polygon", "arcs": [[5]]}}})", "land"),
      std::runtime_error);
  EXPECT_THROW((void)load_topojson_file("/nonexistent/land.json", "land"), std::runtime_error);
}

TEST(TopoJson, AGeometryOfNullOrUnknownTypeIsSkippedNotTheFile) {
  // Without a "transform" the arc holds absolute positions, not deltas, so its last point repeats
  // the first and is dropped, leaving 4 of 5.
  const std::vector<Polygon> polygons = decode_topojson(R"({
    "arcs": [[[0, 0], [0, 4], [4, 4], [4, 0], [0, 0]]],
    "objects": {"land": {"type": "GeometryCollection", "geometries": [
      {"type": null},
      {"type": "Sphere"},
      {"arcs": [[0]]},
      {"type": "GeometryCollection", "geometries": [{"type": 7}, {"type": "Polygon", "arcs": [[0]]}]}
    ]}}})",
                                                        "land");
  // The null, unknown, absent and numeric types are passed over, while the valid polygon is still
  // found inside the nested collection.
  ASSERT_EQ(polygons.size(), 1U);
  EXPECT_EQ(polygons[0][0].size(), 4U);
  // An object that is nothing but an unknown geometry holds no land.
  EXPECT_TRUE(decode_topojson(R"({"arcs": [], "objects": {"land": {"type": "Sphere"}}})", "land").empty());
}

TEST(TopoJson, AnOutlineThatFailsToLoadIsReplacedByTheOther) {
  // Well-formed, but it decodes to zero polygons; the loader has to treat that like a failed file
  // and use the other outline.
  const std::string no_land = R"({"arcs": [], "objects": {"land": {"type": "GeometryCollection", "geometries": []}}})";
  const std::vector<Polygon> small = decode_topojson(SMALL_TOPOLOGY, "land");
  struct Case {
    const char* name;
    // nullopt means the file is not written at all; a string is written as it stands, broken or
    // not.
    std::optional<std::string> coarse;
    std::optional<std::string> detailed;
    std::size_t expected_polygons;
  };
  const std::vector<Case> cases{
      {"detailed not JSON", SMALL_TOPOLOGY, "{\"arcs\": [", small.size()},
      {"detailed missing", SMALL_TOPOLOGY, std::nullopt, small.size()},
      {"detailed without land", SMALL_TOPOLOGY, no_land, small.size()},
      {"coarse missing", std::nullopt, SMALL_TOPOLOGY, small.size()},
      {"neither", std::nullopt, "[]", 0},
  };
  for (const Case& item : cases) {
    // A fresh folder per case keeps a file from an earlier case from standing in for a missing
    // one.
    const test::TemporaryDirectory folder;
    if (item.coarse) {
      // The temporary stream is destroyed at the end of the statement, which flushes and closes
      // the file before the loader reads it.
      std::ofstream(folder.path() / "land-110m.json") << *item.coarse;
    }
    if (item.detailed) {
      std::ofstream(folder.path() / "land-50m.json") << *item.detailed;
    }
    // Has to exist before the load so that the messages logged during it are recorded.
    const log::Capture capture;
    const auto outlines = load_land_outlines(folder.path());
    EXPECT_EQ(outlines[0].size(), item.expected_polygons) << item.name;
    // The usable outline fills both slots. In the "neither" case both are empty, and the call
    // still returns instead of throwing.
    EXPECT_EQ(outlines[1], outlines[0]) << item.name;
    EXPECT_FALSE(capture.records().empty()) << item.name;
  }
}

TEST(TopoJson, TheBundledLandOutlinesDecode) {
  for (const char* name : {"land-110m.json", "land-50m.json"}) {
    const std::vector<Polygon> polygons = load_topojson_file(bundled_asset_directory() / "world" / name, "land");
    // Stops an empty result from passing the range checks below without testing a single point.
    ASSERT_GT(polygons.size(), 100U) << name;
    std::size_t points = 0;
    for (const Polygon& polygon : polygons) {
      for (const Ring& ring : polygon) {
        points += ring.size();
        for (const GeoPoint& point : ring) {
          ASSERT_LE(std::abs(point.latitude), 90.0);
          // Scaling and translating quantized values can land a rounding error beyond 180.
          ASSERT_LE(std::abs(point.longitude), 180.0 + 1e-9);
        }
      }
    }
    EXPECT_GT(points, 4000U) << name;
  }
}

TEST(Sun, DeclinationAtTheSolsticesAndEquinoxes) {
  const struct {
    Instant when;
    double declination_deg;
  } cases[]{
      {make_utc_instant(2026, 6, 21, 8, 24), 23.44},     // June solstice
      {make_utc_instant(2026, 12, 21, 20, 50), -23.44},  // December solstice
      {make_utc_instant(2025, 6, 21, 2, 42), 23.44},    {make_utc_instant(2026, 3, 20, 14, 46), 0.0},  // equinoxes
      {make_utc_instant(2026, 9, 23, 0, 5), 0.0},
  };
  for (const auto& [when, expected] : cases) {
    // Near an equinox the declination moves about 0.4° a day, so 0.1° allows roughly six hours of
    // error; at a solstice it hardly moves and the check is on the extreme value.
    EXPECT_NEAR(solar_position(when).declination_deg, expected, 0.1) << format_iso_utc(when);
  }
}

TEST(Sun, SubsolarLongitudeAtNoonUtcStaysWithinTheEquationOfTime) {
  // At 12:00 UTC the sun stands over Greenwich but for the equation of time (at most about 16.4
  // minutes, 4.1°).
  for (unsigned month = 1; month <= 12; ++month) {
    const SolarPosition sun = solar_position(make_utc_instant(2026, month, 15, 12, 0));
    EXPECT_LE(std::abs(sun.subsolar.longitude), 4.15) << month;
    EXPECT_LE(std::abs(sun.equation_of_time_minutes), 16.6) << month;
    // The earth turns 1° in 4 minutes. A positive equation of time means the sun has already
    // crossed the meridian at noon and stands west, hence the minus sign: 16.4 minutes give -4.1°.
    EXPECT_NEAR(sun.subsolar.longitude, -sun.equation_of_time_minutes / 4.0, 1e-9) << month;
  }
  // Early November: apparent noon about 16 minutes early, so the sun is 4° west of Greenwich.
  EXPECT_NEAR(solar_position(make_utc_instant(2026, 11, 3, 12, 0)).subsolar.longitude, -4.1, 0.1);
  // Mid February: about 14 minutes late.
  EXPECT_NEAR(solar_position(make_utc_instant(2026, 2, 11, 12, 0)).subsolar.longitude, 3.55, 0.1);
  // Six hours later the sun stands 90° further west.
  EXPECT_NEAR(solar_position(make_utc_instant(2026, 3, 20, 18, 0)).subsolar.longitude,
              solar_position(make_utc_instant(2026, 3, 20, 12, 0)).subsolar.longitude - 90.0, 0.05);
}

TEST(Sun, AltitudeTerminatorAndTwilightShade) {
  const GeoPoint subsolar{10.0, 30.0};
  // The sine is almost flat near ±90°, so a rounding error of 1e-16 in it already shifts the angle
  // by about 1e-6°. That is why this tolerance is wider than the one for the circles below.
  EXPECT_NEAR(sun_altitude_deg(subsolar, subsolar), 90.0, 1e-5);
  EXPECT_NEAR(sun_altitude_deg(antipode(subsolar), subsolar), -90.0, 1e-5);
  for (const double altitude : {0.0, CIVIL_TWILIGHT_ALTITUDE_DEG}) {
    const std::vector<GeoPoint> circle = sun_altitude_circle(subsolar, altitude, 72);
    // Exactly the requested number of points, without a repeated closing point, unlike a
    // great-circle path with its extra end.
    ASSERT_EQ(circle.size(), 72U);
    for (const GeoPoint& point : circle) {
      EXPECT_NEAR(sun_altitude_deg(point, subsolar), altitude, 1e-9);
      // The sun's altitude falls by 1° for each degree of arc from the subsolar point, so the
      // circle's radius is 90° at altitude 0 and 96° at -6°.
      EXPECT_NEAR(distance_km(subsolar, point), (90.0 - altitude) * PI / 180.0 * EARTH_RADIUS_KM, 1e-6);
    }
  }
  // The shade is clamped to exactly 0 from the horizon up and exactly 1 from -6° down, which
  // allows EXPECT_EQ; the value between, -3 / -6 = 0.5, gets a tolerance.
  EXPECT_EQ(night_darkness(10.0), 0.0);
  EXPECT_EQ(night_darkness(0.0), 0.0);
  EXPECT_NEAR(night_darkness(-3.0), 0.5, 1e-12);
  EXPECT_EQ(night_darkness(-6.0), 1.0);
  EXPECT_EQ(night_darkness(-40.0), 1.0);
}

}  // namespace
}  // namespace velmaro::map
