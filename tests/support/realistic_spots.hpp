#pragma once
// Seeded, realistic RBN buffers for evaluation tests and benchmarks (header-only, so the
// benchmarks can use it too): all bands, a few hundred skimmers worldwide (one shared skimmer
// record per skimmer and band, as the live feed builds them), thousands of DX calls with a few
// popular ones, repeats within 120 s, spots over the last 30 minutes in nearly ascending order.
// The "messy" variant adds what real data and scripts can bring: callsign variants normalised to
// one identity, lower-case calls, skimmers without position or with stored weights, spots later
// than the reference time, unresolved entities and home-entity names in other letter cases.

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"

namespace velmaro::test {

struct RealisticSpotOptions {
  std::size_t spot_count = 1000;
  std::uint64_t seed = 1;
  Instant now = make_utc_instant(2026, 10, 11, 14, 30);
  int skimmer_count = 300;
  int dx_count = 5000;
  bool messy = false;
};

inline SpotList make_realistic_spots(const RealisticSpotOptions& options) {
  std::mt19937_64 random(options.seed);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  const auto chance = [&](double probability) { return uniform(0.0, 1.0) < probability; };
  const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };

  struct Place {
    const char* region;
    double latitude;
    double longitude;
  };
  static const std::array<Place, 10> places{{{"new_york", 40.7, -74.0},
                                             {"san_francisco", 37.8, -122.4},
                                             {"rio_de_janeiro", -22.9, -43.2},
                                             {"lima", -12.0, -77.0},
                                             {"cape_town", -33.9, 18.4},
                                             {"new_delhi", 28.6, 77.2},
                                             {"singapore", 1.35, 103.8},
                                             {"tokyo", 35.7, 139.7},
                                             {"sydney", -33.9, 151.2},
                                             {"hawaii", 21.3, -157.9}}};
  // One shared text per distinct value, like the texts of one country-file snapshot.
  std::vector<Text> region_texts;
  for (const Place& place : places) {
    region_texts.emplace_back(place.region);
  }
  const std::vector<Text> entities{Text("Fed. Rep. of Germany"),
                                   Text("United States"),
                                   Text("Japan"),
                                   Text("Brazil"),
                                   Text("England"),
                                   Text("Italy"),
                                   Text("Australia"),
                                   Text("South Africa"),
                                   Text("India")};

  // Skimmers: 60 % in Europe (no region), the rest near the ten centres.
  std::vector<std::array<SkimmerPtr, 5>> skimmers;
  for (int index = 0; index < options.skimmer_count; ++index) {
    const bool european = chance(0.6);
    const Place& place = places[pick(places.size())];
    const GeoPoint location = european
                                  ? GeoPoint{uniform(36.0, 65.0), uniform(-9.0, 30.0)}
                                  : GeoPoint{place.latitude + uniform(-8.0, 8.0), place.longitude + uniform(-8.0, 8.0)};
    const bool variant = options.messy && chance(0.2);
    const std::string call = "SK" + std::to_string(index);
    std::array<SkimmerPtr, 5> per_band;
    for (std::size_t band = 0; band < per_band.size(); ++band) {
      RbnSkimmer skimmer{Text(variant ? call + "-#" : call), location, std::nullopt};
      if (variant) {
        skimmer.normalized_callsign = Text(chance(0.5) ? call : "sk" + std::to_string(index));
      }
      if (options.messy && chance(0.05)) {
        skimmer.location.reset();
      }
      if (options.messy && chance(0.3)) {
        skimmer.geographic_weight = uniform(-0.2, 1.2);
      }
      if (!european) {
        skimmer.region_key = region_texts[static_cast<std::size_t>(&place - places.data())];
      }
      per_band[band] = make_skimmer(std::move(skimmer));
    }
    skimmers.push_back(per_band);
  }

  struct Dx {
    std::string call;
    std::optional<Text> region;
    std::optional<Text> entity;
  };
  std::vector<Dx> dx_stations;
  for (int index = 0; index < options.dx_count; ++index) {
    Dx dx{"DX" + std::to_string(index) + "A", std::nullopt, std::nullopt};
    const double kind = uniform(0.0, 1.0);
    if (kind < 0.15) {
      dx.call = "DL" + std::to_string(index) + "X";
      dx.entity = entities[0];
    } else if (kind < 0.45) {
      dx.entity = entities[4 + pick(2)];  // Europe: no region
    } else {
      const std::size_t region = pick(region_texts.size());
      dx.region = region_texts[region];
      dx.entity = entities[1 + pick(entities.size() - 1)];
    }
    if (options.messy && chance(0.05)) {
      dx.entity.reset();
    }
    dx_stations.push_back(std::move(dx));
  }

  constexpr std::array<double, 5> band_share{0.12, 0.28, 0.32, 0.18, 0.10};
  std::discrete_distribution<std::size_t> band_choice(band_share.begin(), band_share.end());
  const double span_seconds = 30.0 * 60.0;
  struct History {
    std::size_t skimmer;
    std::size_t dx;
    std::size_t band;
  };
  std::vector<History> history;
  SpotList spots;
  spots.reserve(options.spot_count);
  for (std::size_t index = 0; index < options.spot_count; ++index) {
    // Nearly ascending times over the last 30 minutes, a few seconds of disorder.
    double age = span_seconds * (1.0 - static_cast<double>(index) / static_cast<double>(options.spot_count)) +
                 uniform(-5.0, 5.0);
    if (options.messy && chance(0.01)) {
      age = -uniform(0.0, 60.0);  // later than now
    }
    std::size_t band = band_choice(random);
    std::size_t skimmer = pick(skimmers.size());
    std::size_t dx = chance(0.3) ? pick(std::min<std::size_t>(50, dx_stations.size())) : pick(dx_stations.size());
    if (!spots.empty() && chance(0.25)) {
      // A repeat of a recent report by the same skimmer on the same band, usually 30 to 150 s later.
      const std::size_t earlier = spots.size() - 1 - pick(std::min<std::size_t>(spots.size(), 200));
      skimmer = history[earlier].skimmer;
      dx = history[earlier].dx;
      band = history[earlier].band;
      double later = uniform(30.0, 150.0);
      if (options.messy && chance(0.3)) {
        constexpr std::array<double, 3> boundaries{0.0, 119.999999, 120.0};
        later = boundaries[pick(boundaries.size())];
      }
      age = seconds_between(spots[earlier]->timestamp, options.now) - later;
    }
    history.push_back(History{skimmer, dx, band});
    // Whole seconds from the feed; arbitrary microseconds from scripts.
    const double age_microseconds = options.messy ? std::round(age * 1e6) : std::round(age) * 1e6;
    const Instant time = options.now - Microseconds(static_cast<long long>(age_microseconds));
    const Dx& station = dx_stations[dx];
    SkimmerPtr record = skimmers[skimmer][band];
    if (options.messy && chance(0.02)) {
      record = make_skimmer(RbnSkimmer(*record));  // the same skimmer under another record
    }
    std::string call = station.call;
    if (options.messy && chance(0.03)) {
      std::transform(call.begin(), call.end(), call.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
    }
    std::optional<Text> entity = station.entity;
    if (options.messy && entity && entity == entities[0] && chance(0.2)) {
      entity = Text(chance(0.5) ? "FED. REP. OF GERMANY" : "fed. rep. of germany");
    }
    std::optional<double> snr;
    if (!chance(0.1)) {
      snr = static_cast<double>(std::uniform_int_distribution<int>(1, 40)(random));
    }
    const bool cq = chance(0.7);
    spots.push_back(make_spot(RbnSpot{.timestamp = time,
                                      .skimmer = std::move(record),
                                      .dx_callsign = call,
                                      .dx = make_dx_details({.country = entity, .region_key = station.region}),
                                      .snr_db = snr,
                                      .band = ALL_BANDS[band],
                                      .is_cq = cq}));
  }
  return spots;
}

}  // namespace velmaro::test
