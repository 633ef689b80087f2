#pragma once
// The five home-station presets and the ten DX reference centres.

#include <array>
#include <string_view>

#include "core/models.hpp"

namespace velmaro {

[[nodiscard]] const std::array<StationLocation, 5>& station_locations();
[[nodiscard]] const StationLocation& default_station_location();  // Berlin
inline constexpr GeoPoint BERLIN{52.52, 13.405};

[[nodiscard]] const std::array<TargetReferenceCenter, 10>& target_reference_centers();
// The reference centres as the evaluation sees them, in table order.
[[nodiscard]] const std::vector<DxRegion>& dx_regions();

// Exact match on the display name; UnknownKeyError otherwise.
[[nodiscard]] const StationLocation& station_location_by_display_name(std::string_view display_name);
// Trimmed, lower-cased id; UnknownKeyError otherwise.
[[nodiscard]] const StationLocation& station_location_by_id(std::string_view id);

}  // namespace velmaro
