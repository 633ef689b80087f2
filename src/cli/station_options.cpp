/*
 * Turns the station options of a command into one StationLocation. add_locator_options registers
 * the options and lets the parser refuse contradictory ones; chosen_station then takes the parsed
 * values and returns a preset or builds a station from a locator and a home entity. Failures are
 * written to the error stream and give an empty result, so a caller has only to stop.
 */
#include "cli/station_options.hpp"

#include <ostream>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/reference_files.hpp"
#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "geo/maidenhead.hpp"
#include "reference/cty.hpp"

namespace velmaro::cli {

std::string preset_ids_text() {
  std::string text;
  for (const StationLocation& station : station_locations()) {
    text += text.empty() ? "" : ", ";
    text += station.id;
  }
  return text;
}

std::string region_keys_text() {
  std::string text;
  for (const TargetReferenceCenter& center : target_reference_centers()) {
    text += text.empty() ? "" : ", ";
    text += center.id;
  }
  return text;
}

// The targets are optionals, so an option that was not given stays empty, and chosen_station
// depends on that difference. They are bound by reference and have to outlive the parsing.
CLI::Option* add_locator_options(CLI::App& command, CLI::Option* station, std::optional<std::string>& locator,
                                 std::optional<std::string>& home_entity, std::optional<std::string>* callsign) {
  CLI::Option* locator_option = command.add_option(
      "--locator", locator,
      "a station of your own at the centre of this Maidenhead locator (4 or 6 characters, such as JO53 or JN58TD), "
      "in place of --station; needs --home-entity or --callsign");
  CLI::Option* entity =
      command.add_option("--home-entity", home_entity,
                         "with --locator: the country-file entity whose stations are home stations (such as Austria)");
  // CLI11 applies an exclusion in both directions, so giving --station together with --locator
  // fails while parsing.
  station->excludes(locator_option);
  entity->needs(locator_option);
  if (callsign != nullptr) {
    command
        .add_option("--callsign", *callsign,
                    "with --locator: a callsign whose country-file entity is the home entity (such as OE1ABC)")
        ->needs(locator_option)
        ->excludes(entity);
  }
  return locator_option;
}

// Without a locator only the preset id counts, and any home entity or callsign is ignored. With
// one, the cheap checks on the locator and on the presence of an entity source come before the
// country file is loaded.
std::optional<StationLocation> chosen_station(const StationChoice& choice,
                                              const std::optional<std::filesystem::path>& cty, std::string_view prefix,
                                              std::ostream& errors) {
  if (!choice.locator) {
    if (choice.station_id.empty()) {
      return default_station_location();
    }
    try {
      return station_location_by_id(choice.station_id);
    } catch (const UnknownKeyError& error) {
      fmt::print(errors, "{}{}; the presets are {} (or a locator with --locator)\n", prefix, error.what(),
                 preset_ids_text());
      return std::nullopt;
    }
  }
  std::string locator;
  try {
    locator = normalize_station_locator(*choice.locator);
  } catch (const InvalidValueError& error) {
    fmt::print(errors, "{}--locator {}: {}\n", prefix, *choice.locator, error.what());
    return std::nullopt;
  }
  // An empty callsign counts as not given.
  if (!choice.home_entity && (!choice.callsign || choice.callsign->empty())) {
    fmt::print(errors, "{}--locator needs --home-entity NAME or --callsign CALL (whose country is the home entity)\n",
               prefix);
    return std::nullopt;
  }
  const auto database = load_country_file(cty, errors);
  if (!database) {
    return std::nullopt;
  }
  std::optional<std::string> entity;
  // The home entity wins when both are set. The parser excludes that pair, but a command may fill
  // the callsign of the choice itself.
  if (choice.home_entity) {
    entity = cty_entity_named(*database, *choice.home_entity);
    if (!entity) {
      fmt::print(errors, "{}--home-entity: the country file has no entity named '{}'\n", prefix, *choice.home_entity);
      return std::nullopt;
    }
  } else {
    entity = home_entity_of_callsign(*database, *choice.callsign);
    if (!entity) {
      fmt::print(errors, "{}--callsign: the country file does not resolve {}; name the entity with --home-entity\n",
                 prefix, *choice.callsign);
      return std::nullopt;
    }
  }
  return locator_station(locator, *entity);
}

}  // namespace velmaro::cli
