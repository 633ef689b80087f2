#pragma once
// Which of the ten DX reference centres a station belongs to.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/models.hpp"

namespace velmaro {

// Region key ("new_york" ... "hawaii") or absent, from a CTY primary prefix, continent and position.
[[nodiscard]] std::optional<std::string_view> target_region(std::string_view primary_prefix,
                                                            std::optional<std::string_view> continent,
                                                            const std::optional<GeoPoint>& location);
// True when the continent is not "EU" and a region key is present.
[[nodiscard]] bool is_zarn_dx_relevant(std::optional<std::string_view> continent,
                                       std::optional<std::string_view> region_key);
// Region key to the centre's display label.
[[nodiscard]] const std::map<std::string, std::string, std::less<>>& region_names();

}  // namespace velmaro
