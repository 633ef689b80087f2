#pragma once
// Spots and resolutions as JSON, shared by the evaluate, parse, resolve and replay commands.
// Keys are the record field names; bands read "20m"; points are {"latitude", "longitude"};
// absent values are null; timestamps carry their offset ("+00:00" for UTC).

#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/models.hpp"

namespace velmaro::cli {

using OrderedJson = nlohmann::ordered_json;

// A spot line that cannot be used; the message says why (the caller adds the line number).
class SpotJsonError : public std::runtime_error {
 public:
  explicit SpotJsonError(const std::string& message) : std::runtime_error(message) {}
};

[[nodiscard]] OrderedJson point_to_json(const std::optional<GeoPoint>& point);
[[nodiscard]] OrderedJson skimmer_to_json(const RbnSkimmer& skimmer);
[[nodiscard]] OrderedJson spot_to_json(const RbnSpot& spot);
[[nodiscard]] OrderedJson resolved_callsign_to_json(const ResolvedCallsign& resolved);
[[nodiscard]] OrderedJson resolved_skimmer_to_json(const ResolvedSkimmer& resolved);

// One spot from one JSON object; SpotJsonError on a missing required field or a bad value.
[[nodiscard]] RbnSpot spot_from_json(const nlohmann::json& object);
// One spot from one line of text.
[[nodiscard]] RbnSpot spot_from_json_line(std::string_view line);

// Spot lines read one after another, fast: an on-demand JSON reader, and the texts that repeat
// from spot to spot (countries, prefixes, regions, whole skimmer records) shared rather than copied.
// Accepts and rejects what spot_from_json_line does, with the same messages, and gives equal spots.
class SpotJsonReader {
 public:
  SpotJsonReader();
  ~SpotJsonReader();
  SpotJsonReader(const SpotJsonReader&) = delete;
  SpotJsonReader& operator=(const SpotJsonReader&) = delete;
  SpotJsonReader(SpotJsonReader&& other) noexcept;
  SpotJsonReader& operator=(SpotJsonReader&& other) noexcept;

  // One spot from one line; SpotJsonError as spot_from_json_line.
  [[nodiscard]] SpotPtr read(std::string_view line);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Every non-blank line of `input` as a spot. Throws SpotJsonError whose message begins with
// "line N: ".
[[nodiscard]] SpotList read_spot_lines(std::istream& input);

}  // namespace velmaro::cli
