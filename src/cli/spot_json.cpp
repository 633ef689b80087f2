#include "cli/spot_json.hpp"

#include <cmath>

#include "core/instant.hpp"

namespace velmaro::cli {
namespace {

using Json = nlohmann::json;

template <typename T>
OrderedJson optional_value(const std::optional<T>& value) {
  if (!value) {
    return nullptr;
  }
  if constexpr (std::is_same_v<T, Text>) {
    return value->str();
  } else {
    return *value;
  }
}

const Json* find_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return nullptr;
  }
  return &*found;
}

const Json& required_member(const Json& object, const char* key) {
  const Json* member = find_member(object, key);
  if (member == nullptr) {
    throw SpotJsonError(std::string("missing required field \"") + key + "\"");
  }
  return *member;
}

std::string text_of(const Json& value, const char* key) {
  if (!value.is_string()) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be a string");
  }
  return value.get<std::string>();
}

std::optional<Text> optional_text(const Json& object, const char* key) {
  const Json* member = find_member(object, key);
  if (member == nullptr) {
    return std::nullopt;
  }
  return Text(text_of(*member, key));
}

std::optional<double> optional_real(const Json& object, const char* key) {
  const Json* member = find_member(object, key);
  if (member == nullptr) {
    return std::nullopt;
  }
  if (!member->is_number()) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be a number");
  }
  const double value = member->get<double>();
  if (!std::isfinite(value)) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be finite");
  }
  return value;
}

std::optional<int> optional_integer(const Json& object, const char* key) {
  const Json* member = find_member(object, key);
  if (member == nullptr) {
    return std::nullopt;
  }
  if (!member->is_number_integer()) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be an integer");
  }
  const auto value = member->get<long long>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw SpotJsonError(std::string("field \"") + key + "\" is out of range");
  }
  return static_cast<int>(value);
}

std::optional<bool> optional_boolean(const Json& object, const char* key) {
  const Json* member = find_member(object, key);
  if (member == nullptr) {
    return std::nullopt;
  }
  if (!member->is_boolean()) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be true or false");
  }
  return member->get<bool>();
}

std::optional<GeoPoint> optional_point(const Json& object, const char* key) {
  const Json* member = find_member(object, key);
  if (member == nullptr) {
    return std::nullopt;
  }
  if (!member->is_object()) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be an object with latitude and longitude");
  }
  const auto latitude = optional_real(*member, "latitude");
  const auto longitude = optional_real(*member, "longitude");
  if (!latitude || !longitude) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be an object with latitude and longitude");
  }
  return GeoPoint{*latitude, *longitude};
}

RbnSkimmer skimmer_from_json(const Json& object) {
  if (!object.is_object()) {
    throw SpotJsonError("field \"skimmer\" must be an object");
  }
  RbnSkimmer skimmer{Text(text_of(required_member(object, "callsign"), "callsign")), optional_point(object, "location"),
                     optional_text(object, "country")};
  skimmer.normalized_callsign = optional_text(object, "normalized_callsign");
  skimmer.maidenhead_locator = optional_text(object, "maidenhead_locator");
  skimmer.location_is_approximate = optional_boolean(object, "location_is_approximate").value_or(false);
  skimmer.distance_to_station_km = optional_real(object, "distance_to_station_km");
  skimmer.geographic_weight = optional_real(object, "geographic_weight");
  skimmer.entity_name = optional_text(object, "entity_name");
  skimmer.primary_prefix = optional_text(object, "primary_prefix");
  skimmer.continent = optional_text(object, "continent");
  skimmer.region_key = optional_text(object, "region_key");
  return skimmer;
}

}  // namespace

OrderedJson point_to_json(const std::optional<GeoPoint>& point) {
  if (!point) {
    return nullptr;
  }
  OrderedJson result = OrderedJson::object();
  result["latitude"] = point->latitude;
  result["longitude"] = point->longitude;
  return result;
}

OrderedJson skimmer_to_json(const RbnSkimmer& skimmer) {
  OrderedJson result = OrderedJson::object();
  result["callsign"] = skimmer.callsign.str();
  result["location"] = point_to_json(skimmer.location);
  result["country"] = optional_value(skimmer.country);
  result["normalized_callsign"] = optional_value(skimmer.normalized_callsign);
  result["maidenhead_locator"] = optional_value(skimmer.maidenhead_locator);
  result["location_is_approximate"] = skimmer.location_is_approximate;
  result["distance_to_station_km"] = optional_value(skimmer.distance_to_station_km);
  result["geographic_weight"] = optional_value(skimmer.geographic_weight);
  result["entity_name"] = optional_value(skimmer.entity_name);
  result["primary_prefix"] = optional_value(skimmer.primary_prefix);
  result["continent"] = optional_value(skimmer.continent);
  result["region_key"] = optional_value(skimmer.region_key);
  return result;
}

OrderedJson spot_to_json(const RbnSpot& spot) {
  OrderedJson result = OrderedJson::object();
  result["timestamp"] = format_iso_with_offset(spot.timestamp);
  result["band"] = std::string(compact_label(spot.band));
  result["skimmer"] = spot.skimmer ? skimmer_to_json(*spot.skimmer) : OrderedJson(nullptr);
  result["dx_callsign"] = spot.dx_callsign;
  result["dx_location"] = point_to_json(spot.dx_location);
  result["dx_country"] = optional_value(spot.dx_country);
  result["region_key"] = optional_value(spot.region_key);
  result["snr_db"] = optional_value(spot.snr_db);
  result["frequency_khz"] = optional_value(spot.frequency_khz);
  result["speed_wpm"] = optional_value(spot.speed_wpm);
  result["raw_text"] = spot.raw_text;
  result["dx_primary_prefix"] = optional_value(spot.dx_primary_prefix);
  result["dx_continent"] = optional_value(spot.dx_continent);
  result["dx_cq_zone"] = optional_value(spot.dx_cq_zone);
  result["dx_itu_zone"] = optional_value(spot.dx_itu_zone);
  result["is_zarn_dx_relevant"] = optional_value(spot.is_zarn_dx_relevant);
  result["dx_match_rule"] = optional_value(spot.dx_match_rule);
  result["is_cq"] = spot.is_cq;
  return result;
}

OrderedJson resolved_callsign_to_json(const ResolvedCallsign& resolved) {
  OrderedJson result = OrderedJson::object();
  result["callsign"] = resolved.callsign.str();
  result["entity_name"] = resolved.entity_name.str();
  result["primary_prefix"] = resolved.primary_prefix.str();
  result["continent"] = optional_value(resolved.continent);
  result["cq_zone"] = optional_value(resolved.cq_zone);
  result["itu_zone"] = optional_value(resolved.itu_zone);
  result["location"] = point_to_json(resolved.location);
  result["region_key"] = optional_value(resolved.region_key);
  result["is_zarn_dx_relevant"] = resolved.is_zarn_dx_relevant;
  result["matched_rule"] = optional_value(resolved.matched_rule);
  result["match_type"] = optional_value(resolved.match_type);
  return result;
}

OrderedJson resolved_skimmer_to_json(const ResolvedSkimmer& resolved) {
  OrderedJson result = OrderedJson::object();
  result["original_callsign"] = resolved.original_callsign.str();
  result["normalized_callsign"] = resolved.normalized_callsign.str();
  result["maidenhead_locator"] = resolved.maidenhead_locator.str();
  result["location"] = point_to_json(resolved.location);
  result["distance_to_station_km"] = resolved.distance_to_station_km;
  result["band_weight"] = optional_value(resolved.band_weight);
  result["location_is_approximate"] = resolved.location_is_approximate;
  result["country"] = optional_value(resolved.country);
  result["dxcc"] = optional_value(resolved.dxcc);
  return result;
}

RbnSpot spot_from_json(const nlohmann::json& object) {
  if (!object.is_object()) {
    throw SpotJsonError("a spot must be a JSON object");
  }
  const std::string timestamp_text = text_of(required_member(object, "timestamp"), "timestamp");
  const auto timestamp = parse_iso8601(timestamp_text);
  if (!timestamp) {
    throw SpotJsonError("field \"timestamp\" is not an ISO 8601 time: " + timestamp_text);
  }
  const std::string band_text = text_of(required_member(object, "band"), "band");
  const auto band = band_from_text(band_text);
  if (!band || band_text.find(' ') != std::string::npos) {
    throw SpotJsonError("field \"band\" must be one of 80m, 40m, 20m, 15m, 10m, not " + band_text);
  }
  RbnSpot spot{*timestamp,
               *band,
               make_skimmer(skimmer_from_json(required_member(object, "skimmer"))),
               text_of(required_member(object, "dx_callsign"), "dx_callsign"),
               optional_point(object, "dx_location"),
               optional_text(object, "dx_country"),
               optional_text(object, "region_key"),
               optional_real(object, "snr_db")};
  spot.frequency_khz = optional_real(object, "frequency_khz");
  spot.speed_wpm = optional_integer(object, "speed_wpm");
  if (const Json* raw = find_member(object, "raw_text")) {
    spot.raw_text = text_of(*raw, "raw_text");
  }
  spot.dx_primary_prefix = optional_text(object, "dx_primary_prefix");
  spot.dx_continent = optional_text(object, "dx_continent");
  spot.dx_cq_zone = optional_integer(object, "dx_cq_zone");
  spot.dx_itu_zone = optional_integer(object, "dx_itu_zone");
  spot.is_zarn_dx_relevant = optional_boolean(object, "is_zarn_dx_relevant");
  spot.dx_match_rule = optional_text(object, "dx_match_rule");
  spot.is_cq = optional_boolean(object, "is_cq").value_or(false);
  return spot;
}

RbnSpot spot_from_json_line(std::string_view line) {
  Json object;
  try {
    object = Json::parse(line);
  } catch (const Json::parse_error& error) {
    throw SpotJsonError(std::string("not valid JSON: ") + error.what());
  }
  return spot_from_json(object);
}

SpotList read_spot_lines(std::istream& input) {
  SpotList spots;
  std::string line;
  std::size_t number = 0;
  while (std::getline(input, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r\n") == std::string::npos) {
      continue;
    }
    try {
      spots.push_back(make_spot(spot_from_json_line(line)));
    } catch (const SpotJsonError& error) {
      throw SpotJsonError("line " + std::to_string(number) + ": " + error.what());
    }
  }
  return spots;
}

}  // namespace velmaro::cli
