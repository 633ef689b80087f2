/*
 * Reads TopoJSON text and turns one named object into polygons of latitude and longitude. The arcs
 * are decoded once, up front, into an ArcDecoder; the geometry walk then builds rings by looking
 * arcs up by index, so an arc shared by two rings is decoded a single time. load_topojson_file
 * adds the file reading, and load_land_outlines calls it for two levels of detail, turning
 * failures into log warnings. Errors travel as exceptions up to that last function.
 */
#include "ui/map/topojson.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/logging.hpp"
#include "core/platform.hpp"

namespace velmaro::map {
namespace {

using nlohmann::json;

// The defaults leave coordinates unchanged. The quantized flag, set when the topology has a
// transform, also tells decode_arc whether positions are running differences or plain coordinates.
struct Transform {
  double scale_x = 1.0;
  double scale_y = 1.0;
  double translate_x = 0.0;
  double translate_y = 0.0;
  bool quantized = false;
};

class ArcDecoder {
 public:
  ArcDecoder(const json& topology) {
    if (const auto found = topology.find("transform"); found != topology.end()) {
      transform_.quantized = true;
      transform_.scale_x = found->at("scale").at(0).get<double>();
      transform_.scale_y = found->at("scale").at(1).get<double>();
      transform_.translate_x = found->at("translate").at(0).get<double>();
      transform_.translate_y = found->at("translate").at(1).get<double>();
    }
    // The transform has to be in place before this point, because decode_arc reads it for every
    // position.
    const json& arcs = topology.at("arcs");
    arcs_.reserve(arcs.size());
    for (const json& arc : arcs) {
      arcs_.push_back(decode_arc(arc));
    }
  }

  // Appends the arc's points to the ring; later arcs skip their first point, the last of the one before.
  void append(long long index, Ring& ring) const {
    const bool reversed = index < 0;
    // The complement maps -1 to arc 0 and -3 to arc 2, so arc 0 can be reversed too, which a minus
    // sign could not express.
    const long long arc_index = reversed ? ~index : index;
    if (arc_index < 0 || arc_index >= static_cast<long long>(arcs_.size())) {
      throw std::runtime_error("TopoJSON arc index out of range: " + std::to_string(index));
    }
    const std::vector<GeoPoint>& arc = arcs_[static_cast<std::size_t>(arc_index)];
    const std::size_t skip = ring.empty() ? 0 : 1;
    if (reversed) {
      // Limiting the skip to the arc's size keeps the iterator within bounds when an arc is empty.
      for (auto point = arc.rbegin() + static_cast<std::ptrdiff_t>(std::min(skip, arc.size())); point != arc.rend();
           ++point) {
        ring.push_back(*point);
      }
    } else {
      ring.insert(ring.end(), arc.begin() + static_cast<std::ptrdiff_t>(std::min(skip, arc.size())), arc.end());
    }
  }

 private:
  // Positions are stored as x, y, which is longitude then latitude, while GeoPoint takes the
  // latitude first; both branches swap them.
  std::vector<GeoPoint> decode_arc(const json& arc) const {
    std::vector<GeoPoint> points;
    points.reserve(arc.size());
    // Quantized arcs hold the first position and then differences to the one before.
    double x = 0.0;
    double y = 0.0;
    for (const json& position : arc) {
      const double first = position.at(0).get<double>();
      const double second = position.at(1).get<double>();
      if (transform_.quantized) {
        // The sums stay in the file's own units and are scaled only on output, so rounding does
        // not build up along the arc. With scale 0.5 and translate -180, x values 10 and 4 add up
        // to 10 and 14 and give longitudes -175 and -173.
        x += first;
        y += second;
        points.push_back(
            {y * transform_.scale_y + transform_.translate_y, x * transform_.scale_x + transform_.translate_x});
      } else {
        points.push_back({second, first});
      }
    }
    return points;
  }

  Transform transform_;
  std::vector<std::vector<GeoPoint>> arcs_;
};

Polygon decode_polygon(const json& rings, const ArcDecoder& decoder) {
  Polygon polygon;
  for (const json& ring_arcs : rings) {
    Ring ring;
    for (const json& index : ring_arcs) {
      decoder.append(index.get<long long>(), ring);
    }
    // The last arc of a closed ring ends where the first one began; a Ring leaves that repeated
    // point out.
    if (ring.size() > 1 && ring.front() == ring.back()) {
      ring.pop_back();
    }
    // Fewer than three points enclose no area.
    if (ring.size() >= 3) {
      polygon.push_back(std::move(ring));
    }
  }
  return polygon;
}

// Appends to the polygons passed in, so nested collections end up in one flat list in file order.
void decode_geometry(const json& geometry, const ArcDecoder& decoder, std::vector<Polygon>& polygons) {
  // A null geometry (type null) or one of a type this reader does not know holds no land it could
  // draw; the rest of the file still does.
  const auto type_member = geometry.find("type");
  if (type_member == geometry.end() || !type_member->is_string()) {
    return;
  }
  const auto& type = type_member->get_ref<const std::string&>();
  if (type == "GeometryCollection") {
    for (const json& member : geometry.at("geometries")) {
      decode_geometry(member, decoder, polygons);
    }
  } else if (type == "Polygon") {
    // Dropping empty polygons makes an empty result mean that there is no land, which
    // load_land_outlines tests for.
    if (Polygon polygon = decode_polygon(geometry.at("arcs"), decoder); !polygon.empty()) {
      polygons.push_back(std::move(polygon));
    }
  } else if (type == "MultiPolygon") {
    for (const json& rings : geometry.at("arcs")) {
      if (Polygon polygon = decode_polygon(rings, decoder); !polygon.empty()) {
        polygons.push_back(std::move(polygon));
      }
    }
  }
  // Points, lines and unknown types: no land.
}

}  // namespace

// Parse errors, missing members and wrong value types all arrive as json::exception and are
// rethrown as std::runtime_error. An arc index out of range is already a runtime_error and passes
// through unchanged.
std::vector<Polygon> decode_topojson(std::string_view json_text, std::string_view object_name) {
  try {
    const json topology = json::parse(json_text);
    const ArcDecoder decoder(topology);
    const json& object = topology.at("objects").at(std::string(object_name));
    std::vector<Polygon> polygons;
    decode_geometry(object, decoder, polygons);
    return polygons;
  } catch (const json::exception& error) {
    throw std::runtime_error(std::string("Malformed TopoJSON: ") + error.what());
  }
}

std::array<std::vector<Polygon>, 2> load_land_outlines(const std::filesystem::path& world_directory) {
  const std::array<const char*, 2> files{"land-110m.json", "land-50m.json"};
  std::array<std::vector<Polygon>, 2> outlines;
  for (std::size_t index = 0; index < files.size(); ++index) {
    // The try block sits inside the loop so that a failure of one file does not stop the other
    // from loading.
    try {
      outlines[index] = load_topojson_file(world_directory / files[index], "land");
      if (outlines[index].empty()) {
        log::get("app")->warn("The map's land outline {} holds no land", files[index]);
      }
    } catch (const std::exception& error) {
      log::get("app")->warn("Could not load the map's land outline: {}", error.what());
    }
  }
  for (std::size_t index = 0; index < outlines.size(); ++index) {
    if (outlines[index].empty()) {
      // 1 - index is the other outline. If both are empty this copies an empty list and the result
      // stays empty.
      outlines[index] = outlines[1 - index];
    }
  }
  return outlines;
}

std::vector<Polygon> load_topojson_file(const std::filesystem::path& path, std::string_view object_name) {
  // Binary mode hands the parser the file's bytes without newline translation.
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::runtime_error("Cannot read " + platform::utf8_text(path));
  }
  std::ostringstream content;
  content << file.rdbuf();
  return decode_topojson(content.str(), object_name);
}

}  // namespace velmaro::map
