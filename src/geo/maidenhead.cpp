/*
 * Turns grid locators into coordinates. Text is first normalised and checked character by
 * character, and the later arithmetic relies on that check, subtracting 'A' or '0' without looking
 * again. Each further pair of characters moves the south-west corner and shrinks the cell, and
 * half a cell is added at the end. The station functions accept fewer lengths and build on the
 * same two steps.
 */
#include "geo/maidenhead.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"

namespace velmaro {
namespace {
constexpr bool in_range(char c, char first, char last) noexcept {
  return c >= first && c <= last;
}
constexpr double index_of(char c, char first) noexcept {
  return static_cast<double>(c - first);
}
}  // namespace

std::string normalize_maidenhead(std::string_view locator) {
  std::string text = to_upper_ascii(trim(locator));
  const std::size_t length = text.size();
  // The length is settled before any indexing, so each later check reads only characters that
  // exist.
  if (length != 2 && length != 4 && length != 6 && length != 8) {
    throw InvalidValueError("Maidenhead locator must contain 2, 4, 6, or 8 characters");
  }
  if (!in_range(text[0], 'A', 'R') || !in_range(text[1], 'A', 'R')) {
    throw InvalidValueError("Invalid Maidenhead field");
  }
  if (length >= 4 && (!in_range(text[2], '0', '9') || !in_range(text[3], '0', '9'))) {
    throw InvalidValueError("Invalid Maidenhead square");
  }
  if (length >= 6 && (!in_range(text[4], 'A', 'X') || !in_range(text[5], 'A', 'X'))) {
    throw InvalidValueError("Invalid Maidenhead subsquare");
  }
  if (length == 8 && (!in_range(text[6], '0', '9') || !in_range(text[7], '0', '9'))) {
    throw InvalidValueError("Invalid Maidenhead extended square");
  }
  return text;
}

// Worked example, JO62QM: the field gives 0 E, 50 N, the square moves it to 12 E, 52 N, the
// subsquare adds 16/12 and 12/24 degrees, and half a cell leads to about 13.375 E, 52.521 N.
GeoPoint maidenhead_to_center(std::string_view locator) {
  const std::string text = normalize_maidenhead(locator);
  // The order of these operations reproduces the cell centres to the last bit.
  double longitude = -180.0 + index_of(text[0], 'A') * 20.0;
  double latitude = -90.0 + index_of(text[1], 'A') * 10.0;
  double width = 20.0;
  double height = 10.0;
  if (text.size() >= 4) {
    longitude += index_of(text[2], '0') * 2.0;
    latitude += index_of(text[3], '0') * 1.0;
    width = 2.0;
    height = 1.0;
  }
  if (text.size() >= 6) {
    width = 0.08333333333333333;
    height = 0.041666666666666664;
    longitude += index_of(text[4], 'A') * width;
    latitude += index_of(text[5], 'A') * height;
  }
  if (text.size() == 8) {
    width /= 10.0;
    height /= 10.0;
    longitude += index_of(text[6], '0') * width;
    latitude += index_of(text[7], '0') * height;
  }
  return GeoPoint{latitude + height / 2.0, longitude + width / 2.0};
}

std::string normalize_station_locator(std::string_view locator) {
  std::string text = normalize_maidenhead(locator);
  if (text.size() != 4 && text.size() != 6) {
    throw InvalidValueError("A station locator has 4 or 6 characters, such as JO62 or JO62QM");
  }
  return text;
}

StationLocation locator_station(std::string_view locator, std::string_view home_entity, std::string_view name) {
  const std::string text = normalize_station_locator(locator);
  const GeoPoint centre = maidenhead_to_center(text);
  const std::string_view shown = trim(name);
  // A name that is empty after trimming falls back to the upper-case locator.
  return StationLocation{to_lower_ascii(text), shown.empty() ? text : std::string(shown), centre.latitude,
                         centre.longitude, std::string(trim(home_entity))};
}

}  // namespace velmaro
