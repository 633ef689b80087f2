#pragma once
// Land outlines from a TopoJSON topology (the world-atlas packaging of Natural Earth): quantized,
// delta-encoded arcs, rings made of arcs (~i is arc i reversed), polygons of one exterior ring and
// its holes, multipolygons and geometry collections.

#include <array>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.hpp"

namespace velmaro::map {

// A closed ring; the first point is not repeated at the end.
using Ring = std::vector<GeoPoint>;
// The exterior ring first, then the holes.
using Polygon = std::vector<Ring>;

// Every polygon of the named object. A geometry whose type is null, missing or unknown holds no land
// and is skipped, as are points and lines. Throws std::runtime_error on malformed input (not JSON,
// no such object, an arc index out of range).
[[nodiscard]] std::vector<Polygon> decode_topojson(std::string_view json_text, std::string_view object_name);
// The same from a file; std::runtime_error when it cannot be read.
[[nodiscard]] std::vector<Polygon> load_topojson_file(const std::filesystem::path& path, std::string_view object_name);

// The land outlines of `world_directory`: the coarse one (land-110m.json) first, then the detailed
// one (land-50m.json). When one of them cannot be read or holds no land, the other stands in for it
// (a warning is logged), so the map shows land at every size; both empty when neither loads.
[[nodiscard]] std::array<std::vector<Polygon>, 2> load_land_outlines(const std::filesystem::path& world_directory);

}  // namespace velmaro::map
