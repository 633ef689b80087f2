/*
 * Converts spots, skimmers and resolved callsigns to JSON, and reads spots back from JSON lines
 * along two paths. The plain path builds an nlohmann tree and checks it field by field.
 * SpotJsonReader parses with simdjson, reuses its buffer and tables from line to line, and hands a
 * line that simdjson refuses to the plain path. read_spot_lines cuts a stream into lines, feeds
 * them to one reader and adds the line number to an error. The writers put null for an absent
 * value and both readers take null as absent, so the key names must agree on all sides.
 */
#include "cli/spot_json.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <vector>

#include <simdjson.h>

#include "core/instant.hpp"

namespace velmaro::cli {
namespace {

using Json = nlohmann::json;

// Maps an absent value to JSON null, so a key is written even when there is nothing to say. Text
// needs its own branch because its string has to be taken out with str(); other types convert
// directly.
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

// Treats a missing key and an explicit null alike, which lets the optional fields written as null
// be read back as absent. The pointer refers into the object and lives no longer than it does.
const Json* find_member(const Json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) {
    return nullptr;
  }
  return &*found;
}

// Builds on find_member, so a required field that is present but null is also reported as missing.
// The reference points into the object passed in.
const Json& required_member(const Json& object, const char* key) {
  const Json* member = find_member(object, key);
  if (member == nullptr) {
    throw SpotJsonError(std::string("missing required field \"") + key + "\"");
  }
  return *member;
}

// Checks the type before get, so that a wrong type surfaces as a SpotJsonError naming the field
// and not as an nlohmann exception.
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
  // Integers count as numbers here: 14025 is accepted and becomes 14025.0.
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
  // Goes by how the number is written: 25 is an integer, while 25.0 is parsed as a floating-point
  // number and refused.
  if (!member->is_number_integer()) {
    throw SpotJsonError(std::string("field \"") + key + "\" must be an integer");
  }
  const auto value = member->get<long long>();
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
    throw SpotJsonError(std::string("field \"") + key + "\" is out of range");
  }
  return static_cast<int>(value);
}

// A spot holds its speed in 32 bits with the lowest value meaning none.
PackedOptional<std::int32_t> packed_speed(std::optional<int> speed) {
  // The value -2147483648 fits an int but is the marker for no speed, so storing it would silently
  // turn a given speed into an absent one.
  if (speed && *speed == PackedOptional<std::int32_t>::ABSENT) {
    throw SpotJsonError("field \"speed_wpm\" is out of range");
  }
  return speed;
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

// An absent or null point gives nullopt, but a point that is there must be whole: {"latitude":
// 52.5} alone is an error, not a half-filled location.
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

// Only the callsign is required. The fields are read in a fixed order that decides which fault is
// reported first, and SpotJsonReader::State::skimmer follows the same order, so a change here
// needs the same change there.
RbnSkimmer skimmer_from_json(const Json& object) {
  if (!object.is_object()) {
    throw SpotJsonError("field \"skimmer\" must be an object");
  }
  RbnSkimmer skimmer{Text(text_of(required_member(object, "callsign"), "callsign")), optional_point(object, "location"),
                     optional_text(object, "country")};
  skimmer.normalized_callsign = optional_text(object, "normalized_callsign");
  skimmer.maidenhead_locator = optional_text(object, "maidenhead_locator");
  // A missing flag reads as false, as the record has no third state for it.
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

// An absent point becomes null as a whole, never an object with null coordinates, which the
// readers would refuse.
OrderedJson point_to_json(const std::optional<GeoPoint>& point) {
  if (!point) {
    return nullptr;
  }
  OrderedJson result = OrderedJson::object();
  result["latitude"] = point->latitude;
  result["longitude"] = point->longitude;
  return result;
}

// Writes the twelve keys that skimmer_from_json and the fast reader look up. A key renamed here
// alone would make the readers miss the field, silently so for the optional ones.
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

// The counterpart of spot_from_json and of State::spot: the 18 keys here are the ones both look
// up, and they stand in the order in which both check them.
OrderedJson spot_to_json(const RbnSpot& spot) {
  OrderedJson result = OrderedJson::object();
  result["timestamp"] = format_iso_with_offset(spot.timestamp);
  result["band"] = std::string(compact_label(spot.band));
  // A spot without a skimmer is written as null, which the readers report as a missing required
  // field, so such a line can be written but not read back.
  result["skimmer"] = spot.skimmer ? skimmer_to_json(*spot.skimmer) : OrderedJson(nullptr);
  result["dx_callsign"] = spot.dx_callsign.str();
  result["dx_location"] = point_to_json(spot.dx_location());
  result["dx_country"] = optional_value(spot.dx_country());
  result["region_key"] = optional_value(spot.region_key());
  // The packed numbers are unpacked to std::optional first, so that the marker for an absent value
  // comes out as null and not as a number.
  result["snr_db"] = optional_value(spot.snr_db.optional());
  result["frequency_khz"] = optional_value(spot.frequency_khz.optional());
  result["speed_wpm"] = optional_value(spot.speed_wpm.optional());
  result["raw_text"] = spot.raw_text.str();
  result["dx_primary_prefix"] = optional_value(spot.dx_primary_prefix());
  result["dx_continent"] = optional_value(spot.dx_continent());
  result["dx_cq_zone"] = optional_value(spot.dx_cq_zone());
  result["dx_itu_zone"] = optional_value(spot.dx_itu_zone());
  result["is_zarn_dx_relevant"] = optional_value(spot.is_zarn_dx_relevant());
  result["dx_match_rule"] = optional_value(spot.dx_match_rule());
  result["is_cq"] = spot.is_cq;
  return result;
}

// The entity name and primary prefix are plain texts here, while the zones, region, continent and
// match details may be null. This is output only: no reader in this file takes this shape.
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
  // Stays null when no band weight was worked out, which keeps that case apart from a weight of 0.
  result["band_weight"] = optional_value(resolved.band_weight);
  result["location_is_approximate"] = resolved.location_is_approximate;
  result["country"] = optional_value(resolved.country);
  result["dxcc"] = optional_value(resolved.dxcc);
  return result;
}

// Checks a parsed object field by field and throws SpotJsonError at the first fault. State::spot
// repeats the same checks on simdjson elements, so the order, the defaults and the messages have
// to be kept in step between the two.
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
  // A text with a space is refused even if band_from_text recognises it, so only the compact
  // spelling passes, such as 20m.
  if (!band || band_text.find(' ') != std::string::npos) {
    throw SpotJsonError("field \"band\" must be one of 80m, 40m, 20m, 15m, 10m, not " + band_text);
  }
  // Read in the order of the fields, so that the first fault named is the first field's.
  SkimmerPtr skimmer = make_skimmer(skimmer_from_json(required_member(object, "skimmer")));
  const std::string dx_callsign = text_of(required_member(object, "dx_callsign"), "dx_callsign");
  // Only the first three details are read here. The others follow further down, after the numbers
  // and the raw text, to keep to the order of the fields.
  DxDetails dx{.location = optional_point(object, "dx_location"),
               .country = optional_text(object, "dx_country"),
               .region_key = optional_text(object, "region_key")};
  const auto snr_db = optional_real(object, "snr_db");
  const auto frequency_khz = optional_real(object, "frequency_khz");
  const auto speed_wpm = packed_speed(optional_integer(object, "speed_wpm"));
  const Json* raw = find_member(object, "raw_text");
  // A missing raw_text becomes an empty string and is no error.
  const std::string raw_text = raw != nullptr ? text_of(*raw, "raw_text") : std::string();
  dx.primary_prefix = optional_text(object, "dx_primary_prefix");
  dx.continent = optional_text(object, "dx_continent");
  dx.cq_zone = optional_integer(object, "dx_cq_zone");
  dx.itu_zone = optional_integer(object, "dx_itu_zone");
  dx.is_zarn_dx_relevant = optional_boolean(object, "is_zarn_dx_relevant");
  dx.match_rule = optional_text(object, "dx_match_rule");
  const bool is_cq = optional_boolean(object, "is_cq").value_or(false);
  // When none of the dx details was given, dx equals a default DxDetails and the spot gets a null
  // pointer instead of an allocated empty record.
  return RbnSpot{.timestamp = *timestamp,
                 .skimmer = std::move(skimmer),
                 .dx_callsign = dx_callsign,
                 .dx = dx == DxDetails{} ? nullptr : make_dx_details(std::move(dx)),
                 .raw_text = raw_text,
                 .snr_db = snr_db,
                 .frequency_khz = frequency_khz,
                 .speed_wpm = speed_wpm,
                 .band = *band,
                 .is_cq = is_cq};
}

// The plain path from text to spot: parse into an nlohmann tree, then check it with
// spot_from_json. Syntax errors are turned into SpotJsonError, so callers such as read_spot_lines
// need to catch one type only.
RbnSpot spot_from_json_line(std::string_view line) {
  // nlohmann's reader takes a NUL byte for the end of the input and would accept whatever stands
  // before it, while the line goes on.
  if (line.find('\0') != std::string_view::npos) {
    throw SpotJsonError("not valid JSON: a NUL byte inside the line");
  }
  Json object;
  try {
    object = Json::parse(line);
  } catch (const Json::exception& error) {
    // A syntax error, and also a number too large for a double (an out_of_range error).
    throw SpotJsonError(std::string("not valid JSON: ") + error.what());
  }
  return spot_from_json(object);
}

// Reads until the stream ends and returns the spots in line order. The first bad line ends the
// whole read with an exception, and the spots gathered so far are dropped with it.
SpotList read_spot_lines(std::istream& input) {
  // Big blocks rather than getline: standard input synchronised with C stdio reads a character at a
  // time through getline, slower than the parsing itself.
  constexpr std::size_t BLOCK_BYTES = std::size_t{1} << 20;
  SpotList spots;
  // One reader serves all lines, so equal skimmers and texts are found again in its tables across
  // the whole input.
  SpotJsonReader reader;
  std::string block(BLOCK_BYTES, '\0');
  // Holds the beginning of a line whose end lies in a later block. With the blocks "ab\ncd" and
  // "e\nf", the lines handled are "ab", then "cde" from pending and the second block, and "f"
  // after the loop.
  std::string pending;
  std::size_t number = 0;
  const auto handle = [&](std::string_view line) {
    // Counted before the blank check, so that blank lines are skipped but still numbered and an
    // error names the line as an editor would show it.
    ++number;
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) {
      return;
    }
    try {
      spots.push_back(reader.read(line));
    } catch (const SpotJsonError& error) {
      throw SpotJsonError("line " + std::to_string(number) + ": " + error.what());
    }
  };
  while (input) {
    input.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last block is usually short, and that read also puts the stream in a failed state. The
    // bytes it did deliver are counted here and handled before the loop condition is tested again.
    const auto got = static_cast<std::size_t>(input.gcount());
    if (got == 0) {
      break;
    }
    std::string_view chunk(block.data(), got);
    for (auto end = chunk.find('\n'); end != std::string_view::npos; end = chunk.find('\n')) {
      // A line that lies wholly inside the block is passed on as a view without copying; only one
      // that began in an earlier block is joined in pending.
      if (pending.empty()) {
        handle(chunk.substr(0, end));
      } else {
        pending.append(chunk.substr(0, end));
        handle(pending);
        pending.clear();
      }
      chunk.remove_prefix(end + 1);
    }
    // The rest after the last newline is copied, because the next read overwrites the block that
    // chunk points into.
    pending.append(chunk);
  }
  // The last line may lack a newline, in which case it is still waiting here.
  if (!pending.empty()) {
    handle(pending);
  }
  return spots;
}

}  // namespace velmaro::cli

// ---------------------------------------------------------------------------------------------
// The fast reader: simdjson's DOM parser, which picks the processor's fastest kernel at run time
// and validates the whole line as the plain reader does.

namespace velmaro::cli {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// More distinct texts or skimmer records than this, and the tables start afresh: a bound for
// hostile input, far above what a day of the feed holds.
constexpr std::size_t MAX_SHARED = 200'000;

// Builds messages in the same wording as the plain helpers above, for example: field "snr_db" must
// be a number. Both paths then report a fault alike.
std::string field_message(std::string_view key, const char* what) {
  return "field \"" + std::string(key) + "\" " + what;
}

// Null gives nullopt and a wrong type throws. The view points into the parser's own memory and
// holds only until the next parse, so whatever is to be kept must be copied into a Text.
std::optional<std::string_view> string_member(const element& member, std::string_view key) {
  const element_type type = member.type();
  if (type == element_type::NULL_VALUE) {
    return std::nullopt;
  }
  if (type != element_type::STRING) {
    throw SpotJsonError(field_message(key, "must be a string"));
  }
  // The unchecked access is allowed because the type was tested above; the same holds for the
  // other value_unsafe calls in these helpers.
  return std::string_view(member.get_string().value_unsafe());
}

// simdjson keeps signed, unsigned and floating-point numbers as separate types, so each is
// converted on its own. A whole number such as 14025 is thus accepted as a real, as in the plain
// reader.
std::optional<double> real_member(const element& member, std::string_view key) {
  double number = 0.0;
  switch (member.type()) {
    case element_type::NULL_VALUE:
      return std::nullopt;
    case element_type::INT64:
      number = static_cast<double>(member.get_int64().value_unsafe());
      break;
    case element_type::UINT64:
      number = static_cast<double>(member.get_uint64().value_unsafe());
      break;
    case element_type::DOUBLE:
      number = member.get_double().value_unsafe();
      break;
    default:
      throw SpotJsonError(field_message(key, "must be a number"));
  }
  if (!std::isfinite(number)) {
    throw SpotJsonError(field_message(key, "must be finite"));
  }
  return number;
}

std::optional<int> integer_member(const element& member, std::string_view key) {
  switch (member.type()) {
    case element_type::NULL_VALUE:
      return std::nullopt;
    case element_type::INT64: {
      const std::int64_t number = member.get_int64().value_unsafe();
      if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
        throw SpotJsonError(field_message(key, "is out of range"));
      }
      return static_cast<int>(number);
    }
    // simdjson uses this type only for integers too large for a signed 64-bit value, so none of
    // them can fit an int.
    case element_type::UINT64:
      throw SpotJsonError(field_message(key, "is out of range"));
    // A number written with a fraction or exponent arrives here as DOUBLE, so 25.0 is refused as
    // in optional_integer.
    default:
      throw SpotJsonError(field_message(key, "must be an integer"));
  }
}

std::optional<bool> boolean_member(const element& member, std::string_view key) {
  const element_type type = member.type();
  if (type == element_type::NULL_VALUE) {
    return std::nullopt;
  }
  if (type != element_type::BOOL) {
    throw SpotJsonError(field_message(key, "must be true or false"));
  }
  return member.get_bool().value_unsafe();
}

// Walks the members once and picks the two coordinates by name, passing over others. A null
// coordinate counts as absent, and a point lacking either one is an error.
std::optional<GeoPoint> point_member(const element& member, std::string_view key) {
  const element_type type = member.type();
  if (type == element_type::NULL_VALUE) {
    return std::nullopt;
  }
  if (type != element_type::OBJECT) {
    throw SpotJsonError(field_message(key, "must be an object with latitude and longitude"));
  }
  std::optional<double> latitude;
  std::optional<double> longitude;
  const simdjson::dom::object fields = member.get_object().value_unsafe();  // a copy: the result is a temporary
  for (const auto field : fields) {
    if (field.key == "latitude") {
      latitude = real_member(field.value, field.key);
    } else if (field.key == "longitude") {
      longitude = real_member(field.value, field.key);
    }
  }
  if (!latitude || !longitude) {
    throw SpotJsonError(field_message(key, "must be an object with latitude and longitude"));
  }
  return GeoPoint{*latitude, *longitude};
}

// Together with equal_to<>, is_transparent lets the tables be searched with a string_view, so that
// a hit needs no temporary std::string.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};

}  // namespace

// What a reader carries from line to line: the simdjson parser with its buffer and the tables of
// shared values. Each call to spot changes it without a lock, so one reader must not be used by
// two threads at once.
struct SpotJsonReader::State {
  simdjson::dom::parser parser;
  // A copy of the current line followed by the readable spare bytes that simdjson requires behind
  // its input. Its capacity is reused by later lines.
  std::string padded;
  std::unordered_map<std::string, Text, StringHash, std::equal_to<>> texts;
  // Known records by callsign. One callsign can have several, as records that differ in any
  // compared field, such as the location, stand side by side in its list.
  std::unordered_map<std::string, std::vector<SkimmerPtr>, StringHash, std::equal_to<>> skimmers;
  // Counts the records in all the lists together, which skimmers.size() would not give: two
  // records under one callsign count as two.
  std::size_t skimmer_count = 0;
  DxDetailsInterner details{MAX_SHARED};
  std::string last_timestamp_text;
  Instant last_timestamp;

  // Looks the text up and adds it on a miss. A full table is emptied as a whole before the new
  // entry goes in; the result is returned by value, so callers hold no reference into the table.
  Text text(std::string_view value) {
    if (const auto found = texts.find(value); found != texts.end()) {
      return found->second;
    }
    if (texts.size() >= MAX_SHARED) {
      texts.clear();
    }
    return texts.emplace(std::string(value), Text(value)).first->second;
  }

  std::optional<Text> optional_text(const element& member, std::string_view key) {
    const auto found = string_member(member, key);
    return found ? std::optional<Text>(text(*found)) : std::nullopt;
  }

  Instant timestamp(std::string_view value) {
    if (value != last_timestamp_text) {
      const auto parsed = parse_iso8601(value);
      if (!parsed) {
        throw SpotJsonError("field \"timestamp\" is not an ISO 8601 time: " + std::string(value));
      }
      last_timestamp_text.assign(value);
      last_timestamp = *parsed;
    }
    return last_timestamp;
  }

  // Gathers the members, checks them, and then returns a known record equal to the new one, or
  // stores the new one. Only records that pass every check reach the table.
  SkimmerPtr skimmer(const element& member) {
    if (member.type() != element_type::OBJECT) {
      throw SpotJsonError("field \"skimmer\" must be an object");
    }
    // Members by name first (the last of a repeated name counts), then checked in the plain
    // reader's order, so that both report the same fault first.
    static constexpr std::array<std::string_view, 12> NAMES{"callsign",
                                                            "location",
                                                            "country",
                                                            "normalized_callsign",
                                                            "maidenhead_locator",
                                                            "location_is_approximate",
                                                            "distance_to_station_km",
                                                            "geographic_weight",
                                                            "entity_name",
                                                            "primary_prefix",
                                                            "continent",
                                                            "region_key"};
    // A position here is the position in NAMES, and the numbers used below rely on it: members[5]
    // is location_is_approximate, for example. Reordering NAMES means changing those numbers too.
    std::array<std::optional<element>, NAMES.size()> members;
    const simdjson::dom::object fields = member.get_object().value_unsafe();
    for (const auto field : fields) {
      // A member whose name is not in the list matches nothing and is ignored, as in the plain
      // reader.
      for (std::size_t index = 0; index < NAMES.size(); ++index) {
        if (field.key == NAMES[index]) {
          members[index] = field.value;
          break;
        }
      }
    }
    const auto text_at = [&](std::size_t index) {
      return members[index] ? optional_text(*members[index], NAMES[index]) : std::nullopt;
    };
    const auto real_at = [&](std::size_t index) {
      return members[index] ? real_member(*members[index], NAMES[index]) : std::nullopt;
    };
    // A missing callsign and a null one both end as nullopt and are reported as missing, while a
    // value of another type throws inside string_member.
    const std::optional<std::string_view> callsign =
        members[0] ? string_member(*members[0], NAMES[0]) : std::optional<std::string_view>();
    if (!callsign) {
      throw SpotJsonError("missing required field \"callsign\"");
    }
    RbnSkimmer skimmer{Text(), std::nullopt, std::nullopt};
    skimmer.location = members[1] ? point_member(*members[1], NAMES[1]) : std::nullopt;
    skimmer.country = text_at(2);
    skimmer.normalized_callsign = text_at(3);
    skimmer.maidenhead_locator = text_at(4);
    skimmer.location_is_approximate = members[5] ? boolean_member(*members[5], NAMES[5]).value_or(false) : false;
    skimmer.distance_to_station_km = real_at(6);
    skimmer.geographic_weight = real_at(7);
    skimmer.entity_name = text_at(8);
    skimmer.primary_prefix = text_at(9);
    skimmer.continent = text_at(10);
    skimmer.region_key = text_at(11);
    // The callsign must be filled in before the search below, since the finished record is what
    // gets compared with the known ones.
    skimmer.callsign = text(*callsign);
    // All spots of one skimmer share one record, as the feed's parser makes them.
    auto& same_callsign = skimmers[std::string(*callsign)];
    for (const auto& known : same_callsign) {
      if (*known == skimmer) {
        return known;
      }
    }
    // At the limit the whole table is dropped, including the list that same_callsign refers to, so
    // the function must return without touching that reference again. The record made here is not
    // stored; the next equal one starts a new entry.
    if (skimmer_count >= MAX_SHARED) {
      skimmers.clear();
      skimmer_count = 0;
      return make_skimmer(std::move(skimmer));
    }
    ++skimmer_count;
    same_callsign.push_back(make_skimmer(std::move(skimmer)));
    return same_callsign.back();
  }

  // Parses one line and builds its spot from the parsed elements. The views taken from them stay
  // valid through this call, because the parser is not used again until the next line.
  SpotPtr spot(std::string_view line) {
    padded.assign(line);
    padded.append(simdjson::SIMDJSON_PADDING, ' ');
    element document;
    // The length given is that of the line without the padding. The false says that the spare
    // bytes are already there, so simdjson need not copy the input into a buffer of its own.
    if (parser.parse(padded.data(), line.size(), false).get(document) != simdjson::SUCCESS) {
      // simdjson is stricter than the plain reader about numbers (an integer beyond 64 bits is a
      // fine double to the plain reader), so a line it cannot parse goes to the plain reader: that
      // gives the spot, or the same error as the plain path.
      return make_spot(spot_from_json_line(line));
    }
    if (document.type() != element_type::OBJECT) {
      throw SpotJsonError("a spot must be a JSON object");
    }
    // Members by name first (the last of a repeated name counts), then checked in the plain
    // reader's order, so that both report the same fault first.
    std::array<std::optional<element>, 18> members;
    static constexpr std::array<std::string_view, 18> NAMES{
        "timestamp",    "band",       "skimmer",       "dx_callsign",         "dx_location",   "dx_country",
        "region_key",   "snr_db",     "frequency_khz", "speed_wpm",           "raw_text",      "dx_primary_prefix",
        "dx_continent", "dx_cq_zone", "dx_itu_zone",   "is_zarn_dx_relevant", "dx_match_rule", "is_cq"};
    const simdjson::dom::object fields = document.get_object().value_unsafe();
    for (const auto field : fields) {
      for (std::size_t index = 0; index < NAMES.size(); ++index) {
        if (field.key == NAMES[index]) {
          members[index] = field.value;
          break;
        }
      }
    }
    // Gives null for a missing member and for an explicit null, the same rule as find_member. The
    // helpers below all start from it and so agree on what absent means.
    const auto present = [&](std::size_t index) -> const element* {
      const auto& member = members[index];
      return member && member->type() != element_type::NULL_VALUE ? &*member : nullptr;
    };
    const auto required = [&](std::size_t index) -> const element& {
      const element* member = present(index);
      if (member == nullptr) {
        throw SpotJsonError("missing required field \"" + std::string(NAMES[index]) + "\"");
      }
      return *member;
    };
    // The optional can be dereferenced unchecked: required has already ruled out null, and
    // string_member either returns a text or throws.
    const auto required_text = [&](std::size_t index) { return *string_member(required(index), NAMES[index]); };
    const auto text_at = [&](std::size_t index) {
      const element* member = present(index);
      return member != nullptr ? optional_text(*member, NAMES[index]) : std::nullopt;
    };
    const auto real_at = [&](std::size_t index) {
      const element* member = present(index);
      return member != nullptr ? real_member(*member, NAMES[index]) : std::nullopt;
    };
    const auto integer_at = [&](std::size_t index) {
      const element* member = present(index);
      return member != nullptr ? integer_member(*member, NAMES[index]) : std::nullopt;
    };
    const auto boolean_at = [&](std::size_t index) {
      const element* member = present(index);
      return member != nullptr ? boolean_member(*member, NAMES[index]) : std::nullopt;
    };
    const auto point_at = [&](std::size_t index) {
      const element* member = present(index);
      return member != nullptr ? point_member(*member, NAMES[index]) : std::nullopt;
    };

    // From here on the order of the reads is the order of the checks in spot_from_json. Moving a
    // line could change which fault is named for a line with several.
    const Instant time = timestamp(required_text(0));
    const std::string_view band_text = required_text(1);
    const auto band = band_from_text(band_text);
    if (!band || band_text.find(' ') != std::string_view::npos) {
      throw SpotJsonError("field \"band\" must be one of 80m, 40m, 20m, 15m, 10m, not " + std::string(band_text));
    }
    SkimmerPtr skimmer_record = skimmer(required(2));
    const std::string_view dx_callsign = required_text(3);
    DxDetails dx{.location = point_at(4), .country = text_at(5), .region_key = text_at(6)};
    const auto snr_db = real_at(7);
    const auto frequency_khz = real_at(8);
    const auto speed_wpm = packed_speed(integer_at(9));
    const element* raw = present(10);
    // A view is enough here, as the text is copied into the spot below, before the next parse. As
    // above, present has ruled out the null case.
    const std::string_view raw_text = raw != nullptr ? *string_member(*raw, NAMES[10]) : std::string_view();
    dx.primary_prefix = text_at(11);
    dx.continent = text_at(12);
    dx.cq_zone = integer_at(13);
    dx.itu_zone = integer_at(14);
    dx.is_zarn_dx_relevant = boolean_at(15);
    dx.match_rule = text_at(16);
    const bool is_cq = boolean_at(17).value_or(false);
    // The callsign goes through the table of texts and the details through the interner, so
    // repeated values are looked up there. The raw text is built directly and takes up no place in
    // the table.
    RbnSpot spot{.timestamp = time,
                 .skimmer = std::move(skimmer_record),
                 .dx_callsign = text(dx_callsign),
                 .dx = details.intern(std::move(dx)),
                 .raw_text = Text(raw_text),
                 .snr_db = snr_db,
                 .frequency_khz = frequency_khz,
                 .speed_wpm = speed_wpm,
                 .band = *band,
                 .is_cq = is_cq};
    return make_spot(std::move(spot));
  }
};

// The special members are defined here, after State, because destroying the owned State needs its
// full definition.
SpotJsonReader::SpotJsonReader() : state_(std::make_unique<State>()) {}
SpotJsonReader::~SpotJsonReader() = default;
SpotJsonReader::SpotJsonReader(SpotJsonReader&&) noexcept = default;
SpotJsonReader& SpotJsonReader::operator=(SpotJsonReader&&) noexcept = default;

// Throws SpotJsonError for a line that is no valid spot. The reader can go on with the next line
// afterwards, since each call fills the buffer and parses anew.
SpotPtr SpotJsonReader::read(std::string_view line) {
  return state_->spot(line);
}

}  // namespace velmaro::cli
