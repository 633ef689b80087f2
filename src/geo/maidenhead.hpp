#pragma once
// Maidenhead grid locators: validation and the centre of a locator's cell.

#include <string>
#include <string_view>

#include "core/models.hpp"

namespace velmaro {

// Trimmed, upper-case, validated locator of 2, 4, 6 or 8 characters; InvalidValueError otherwise.
[[nodiscard]] std::string normalize_maidenhead(std::string_view locator);
// Centre of the locator's cell; fails like normalize_maidenhead.
[[nodiscard]] GeoPoint maidenhead_to_center(std::string_view locator);

// A station of one's own is given by a locator of 4 or 6 characters: a square (about 110 x 70 km)
// or a subsquare. Trimmed and upper-case; InvalidValueError with the locator messages above, or
// "A station locator has 4 or 6 characters, such as JO62 or JO62QM" for a valid 2 or 8.
[[nodiscard]] std::string normalize_station_locator(std::string_view locator);
// The station at the centre of `locator`'s cell (4 or 6 characters, as above): id the lower-case
// locator (which names its log folder), display name `name` trimmed or else the upper-case locator,
// and `home_entity` (the country-file entity whose stations count as home stations) as given.
[[nodiscard]] StationLocation locator_station(std::string_view locator, std::string_view home_entity,
                                              std::string_view name = {});

}  // namespace velmaro
