/*
 * Maps a station's country prefix, continent and location to the key of one target region, and
 * supplies the names of those regions. The mapping is a chain in which the first match wins:
 * Europe is ruled out, then listed prefixes and continents are tested in a fixed order. Location
 * only divides a continent between two regions.
 */
#include "geo/dx_regions.hpp"

#include <algorithm>
#include <array>

#include "core/station_locations.hpp"
#include "core/text.hpp"

namespace velmaro {
namespace {

// Compares whole prefixes, so VK9 needs its own entry beside VK.
template <std::size_t N>
bool member(const std::array<std::string_view, N>& set, std::string_view prefix) {
  return std::find(set.begin(), set.end(), prefix) != set.end();
}

constexpr std::array<std::string_view, 2> HAWAII{"KH6", "KH7K"};
constexpr std::array<std::string_view, 2> AUSTRALIA{"VK", "VK9"};
constexpr std::array<std::string_view, 3> JAPAN{"JA", "JD1/M", "JD1/O"};
constexpr std::array<std::string_view, 13> SOUTHEAST_ASIA{"3W", "4S", "9V", "DU", "HS",  "V8", "XU",
                                                          "XV", "XW", "YB", "Z2", "9M2", "9M6"};
constexpr std::array<std::string_view, 15> MIDDLE_EAST{"4X", "A4", "A6", "A7", "A9", "AP", "EK", "EP",
                                                       "HZ", "JY", "OD", "TA", "YI", "YK", "ZC4"};
constexpr std::array<std::string_view, 12> CENTRAL_ASIA{"4J", "4K", "9N", "EX", "EY", "EZ",
                                                        "S2", "UK", "UN", "VU", "YA", "UA9"};

}  // namespace

std::optional<std::string_view> target_region(std::string_view primary_prefix,
                                              std::optional<std::string_view> continent,
                                              const std::optional<GeoPoint>& location) {
  while (!primary_prefix.empty() && primary_prefix.front() == '*') {
    primary_prefix.remove_prefix(1);
  }
  const std::string prefix = to_upper_ascii(primary_prefix);
  const std::string area = to_upper_ascii(continent.value_or(std::string_view()));

  // Stands before the prefix lists, so a listed prefix such as TA gives no region when its
  // continent is EU.
  if (area == "EU") {
    return std::nullopt;
  }
  if (member(HAWAII, prefix)) {
    return "hawaii";
  }
  // Must precede the OC rule below, which would send VK to hawaii.
  if (member(AUSTRALIA, prefix)) {
    return "sydney";
  }
  if (member(JAPAN, prefix)) {
    return "tokyo";
  }
  if (area == "NA") {
    // Longitude -122 gives san_francisco, -87 gives new_york; an absent location also gives
    // new_york.
    return (location && location->longitude <= -105.0) ? "san_francisco" : "new_york";
  }
  if (area == "SA") {
    return (location && location->longitude <= -63.0) ? "lima" : "rio_de_janeiro";
  }
  if (area == "AF") {
    return "cape_town";
  }
  if (member(SOUTHEAST_ASIA, prefix)) {
    return "singapore";
  }
  if (member(MIDDLE_EAST, prefix) || member(CENTRAL_ASIA, prefix)) {
    return "new_delhi";
  }
  if (area == "AS") {
    // Both limits must hold: latitude 10 with longitude 100 gives singapore, but with longitude 77
    // it gives tokyo.
    return (location && location->latitude < 25.0 && location->longitude >= 95.0) ? "singapore" : "tokyo";
  }
  if (area == "AN" || area == "OC") {
    return "hawaii";
  }
  return std::nullopt;
}

// An absent continent counts as outside Europe, so the region key alone then decides.
bool is_zarn_dx_relevant(std::optional<std::string_view> continent, std::optional<std::string_view> region_key) {
  return to_upper_ascii(continent.value_or(std::string_view())) != "EU" && region_key.has_value();
}

const std::map<std::string, std::string, std::less<>>& region_names() {
  static const std::map<std::string, std::string, std::less<>> names = [] {
    std::map<std::string, std::string, std::less<>> result;
    for (const auto& center : target_reference_centers()) {
      // If two centers had the same key, emplace would keep the first name.
      result.emplace(center.key(), center.name());
    }
    return result;
  }();
  return names;
}

}  // namespace velmaro
