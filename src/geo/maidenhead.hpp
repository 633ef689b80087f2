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

}  // namespace velmaro
