#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "core/errors.hpp"
#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "geo/geo.hpp"
#include "geo/maidenhead.hpp"
#include "geo/weighting.hpp"

namespace velmaro {
namespace {

TEST(MaidenheadTest, CellCentresAreBitExact) {
  struct Case {
    const char* locator;
    double latitude;
    double longitude;
  };
  const Case cases[] = {
      {"JO62QM", 52.520833333333336, 13.375},
      {" jo62qm ", 52.520833333333336, 13.375},
      {"JO62QM53", 52.514583333333334, 13.379166666666666},
      {"JO", 55.0, 10.0},
      {"JO62", 52.5, 13.0},
      {"FN20", 40.5, -75.0},
      {"RR99XX99", 89.99791666666665, 179.9958333333333},
      {"AR", 85.0, -170.0},
  };
  for (const auto& c : cases) {
    const GeoPoint centre = maidenhead_to_center(c.locator);
    EXPECT_EQ(centre.latitude, c.latitude) << c.locator;
    EXPECT_EQ(centre.longitude, c.longitude) << c.locator;
  }
  EXPECT_EQ(normalize_maidenhead(" jo62qm "), "JO62QM");
}

TEST(MaidenheadTest, FirstFailingCheckDecidesTheMessage) {
  struct Case {
    const char* locator;
    const char* message;
  };
  const Case cases[] = {
      {"JO6", "Maidenhead locator must contain 2, 4, 6, or 8 characters"},
      {"", "Maidenhead locator must contain 2, 4, 6, or 8 characters"},
      {"JO62QM5", "Maidenhead locator must contain 2, 4, 6, or 8 characters"},
      {"SA", "Invalid Maidenhead field"},
      {"J062", "Invalid Maidenhead field"},
      {"JOA2", "Invalid Maidenhead square"},
      {"JO62YA", "Invalid Maidenhead subsquare"},
      {"JO62QM5A", "Invalid Maidenhead extended square"},
  };
  for (const auto& c : cases) {
    try {
      (void)maidenhead_to_center(c.locator);
      ADD_FAILURE() << c.locator << " should fail";
    } catch (const InvalidValueError& error) {
      EXPECT_STREQ(error.what(), c.message) << c.locator;
    }
  }
}

TEST(GreatCircleTest, DistancesAndBearings) {
  EXPECT_NEAR(distance_km(BERLIN, maidenhead_to_center("JO62QM")), 2.0319, 5e-5);
  const double half = distance_km({0, 0}, {0, 180});
  EXPECT_EQ(half, 20015.114442035923);
  EXPECT_DOUBLE_EQ(half, std::numbers::pi * EARTH_RADIUS_KM);
  EXPECT_EQ(distance_km(BERLIN, BERLIN), 0.0);
  EXPECT_EQ(initial_bearing_deg(BERLIN, BERLIN), 0.0);
  EXPECT_EQ(initial_bearing_deg({0, 0}, {0, 90}), 90.0);
  EXPECT_EQ(initial_bearing_deg({0, 0}, {10, 0}), 0.0);
  EXPECT_EQ(initial_bearing_deg({0, 0}, {-10, 0}), 180.0);
  EXPECT_EQ(initial_bearing_deg({0, 0}, {0, -90}), 270.0);
}

// Each step in the order written, in double arithmetic: the latitude difference between the radian
// latitudes, each squared sine as one factor, no fused multiply-add, and the program's own sine,
// cosine and arc functions, so these bits hold on every system. All rows but the fifth and seventh
// tell a faithful evaluation from one that converts the degree difference of the latitudes; the
// sixth and eighth also from one that multiplies by the sine twice; the last row changes in both
// results when the compiler fuses a multiply and an add (x86-64 with FMA, 64-bit ARM), whichever
// pair it fuses, and so does the second row's distance.
TEST(GreatCircleTest, DistancesAndBearingsAreBitExact) {
  struct Case {
    GeoPoint start;
    GeoPoint end;
    double distance;
    double bearing;
  };
  const GeoPoint berlin{52.52, 13.405};
  const GeoPoint london{51.5074, -0.1278};
  const std::array<Case, 8> cases{{
      {berlin, london, 931.5707072073394, 268.4429577899699},
      {berlin, {59.3293, 18.0686}, 810.5094068963259, 19.080010938370492},
      {berlin, {57.520833333333336, 18.125}, 631.9004208489688, 26.50269711104687},
      {london, {42.6875, 23.375}, 2018.6828711371063, 109.81109033399935},
      {berlin, {59.5, 39.0}, 1755.3537081368315, 53.702796390064634},
      {london, {47.5, 25.0}, 1858.332916689579, 93.95680460127846},
      {berlin, {21.5, -41.0}, 5743.999130937108, 254.71605781081155},
      {berlin, {-26.5, -66.0}, 11643.473258195616, 245.43575156739826},
  }};
  for (const auto& c : cases) {
    const auto pair = ::testing::Message() << c.start.latitude << "," << c.start.longitude << " -> " << c.end.latitude
                                           << "," << c.end.longitude;
    EXPECT_EQ(distance_km(c.start, c.end), c.distance) << pair;
    EXPECT_EQ(initial_bearing_deg(c.start, c.end), c.bearing) << pair;
  }
}

TEST(GreatCircleTest, BerlinToEveryReferenceCentre) {
  struct Case {
    int azimuth;
    double distance;
  };
  const Case expected[] = {{296, 6385.0}, {326, 9105.2}, {230, 10008.6}, {263, 11097.7}, {176, 9624.6},
                           {91, 5780.6},  {89, 9916.3},  {42, 8915.5},   {75, 16094.5},  {352, 11762.3}};
  const auto& centres = target_reference_centers();
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const auto& centre = centres[i];
    EXPECT_EQ(round_half_even(initial_bearing_deg(BERLIN, centre.target())) % 360, expected[i].azimuth) << centre.id;
    EXPECT_NEAR(distance_km(BERLIN, centre.target()), expected[i].distance, 0.05) << centre.id;
  }
}

TEST(WeightingTest, DistanceWeightFadesBetweenFullAndMaximum) {
  const SkimmerRange twenty{350.0, 1500.0};
  EXPECT_EQ(distance_weight(350.0, twenty), 1.0);
  EXPECT_NEAR(distance_weight(600.0, twenty), 0.6124763705, 1e-10);
  EXPECT_EQ(distance_weight(925.0, twenty), 0.25);
  EXPECT_EQ(distance_weight(1500.0, twenty), 0.0);
  EXPECT_EQ(distance_weight(0.0, twenty), 1.0);
  EXPECT_EQ(distance_weight(5000.0, twenty), 0.0);
}

TEST(WeightingTest, SkimmerWeightUsesOnlyPositionBandAndStation) {
  RbnSkimmer without_location{"IK2XYZ", std::nullopt, std::nullopt};
  without_location.geographic_weight = 1.0;
  for (const AmateurBand band : ALL_BANDS) {
    EXPECT_EQ(skimmer_weight(without_location, band, BERLIN), 0.0);
  }
  RbnSkimmer milan{"IK2XYZ", GeoPoint{45.46, 9.19}, std::nullopt};
  milan.geographic_weight = 0.0;  // a stored weight is ignored
  const GeoPoint berlin = default_station_location().point();
  EXPECT_NEAR(distance_km(berlin, *milan.location), 842.8, 0.05);
  EXPECT_EQ(skimmer_weight(milan, AmateurBand::M10, berlin), 0.0);
  EXPECT_NEAR(skimmer_weight(milan, AmateurBand::M15, berlin), 0.041, 0.0005);
  EXPECT_NEAR(skimmer_weight(milan, AmateurBand::M20, berlin), 0.327, 0.0005);
  EXPECT_NEAR(skimmer_weight(milan, AmateurBand::M40, berlin), 0.637, 0.0005);
  EXPECT_NEAR(skimmer_weight(milan, AmateurBand::M80, berlin), 0.812, 0.0005);
}

}  // namespace
}  // namespace velmaro
