#pragma once
// The station a command works for: a preset by id (--station), or a station of one's own at a
// Maidenhead locator (--locator) whose home entity is named (--home-entity) or is the country of
// a callsign (--callsign) as the country file resolves it.

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "cli/path_arguments.hpp"
#include "core/models.hpp"

namespace velmaro::cli {

struct StationChoice {
  std::string station_id;  // preset id; empty: the default preset
  std::optional<std::string> locator;
  std::optional<std::string> home_entity;
  std::optional<std::string> callsign;  // only read with a locator and without a home entity
};

// "berlin, london, stockholm, rome, madrid"
[[nodiscard]] std::string preset_ids_text();
// The region keys, in reference-centre order: "new_york, san_francisco, ..., hawaii"
[[nodiscard]] std::string region_keys_text();

// Adds --locator and --home-entity to `command`, --locator excluding `station`; with a `callsign`
// also --callsign (a command whose --callsign is the RBN login copies it into the choice itself).
// Returns the --locator option.
CLI::Option* add_locator_options(CLI::App& command, CLI::Option* station, std::optional<std::string>& locator,
                                 std::optional<std::string>& home_entity, std::optional<std::string>* callsign);

// The station `choice` names. A locator needs a home entity: --home-entity (checked against the
// country file and written as the file writes it), else the entity --callsign resolves to. The
// country file is `cty`, else the cache or start-up copy. Absent after a message on `errors`,
// each line beginning with `prefix` (an unknown preset lists the valid ids).
[[nodiscard]] std::optional<StationLocation> chosen_station(const StationChoice& choice,
                                                            const std::optional<std::filesystem::path>& cty,
                                                            std::string_view prefix, std::ostream& errors);

}  // namespace velmaro::cli
