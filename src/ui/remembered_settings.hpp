#pragma once
// What the program remembers between runs, in the same INI file as the alert watch list: the last
// station (a preset by id, or a locator with its name and home entity), the main and map windows'
// places, whether snapshot logging is on, the further own callsigns of "My signal", and whether the
// glance window opens at start, with its place. The login callsign is never stored.

#include <optional>
#include <string>
#include <vector>

#include <QList>
#include <QRect>
#include <QSettings>
#include <QSize>
#include <QString>

#include "core/models.hpp"

namespace velmaro::ui {

// The keys of the windows' places.
inline constexpr const char* MAIN_WINDOW_GEOMETRY_KEY = "windows/main";
inline constexpr const char* MAP_WINDOW_GEOMETRY_KEY = "windows/map";
inline constexpr const char* GLANCE_WINDOW_GEOMETRY_KEY = "windows/glance";

// A preset when its id is the stored one; a locator station when its stored locator, name and home
// entity make one; else absent (nothing stored, or a value this program cannot use).
[[nodiscard]] std::optional<StationLocation> load_last_station(QSettings& settings);
void save_last_station(QSettings& settings, const StationLocation& station);

// The stored frame rectangle (position and size) of a window; absent when none or not usable.
[[nodiscard]] std::optional<QRect> load_window_geometry(QSettings& settings, const char* key);
void save_window_geometry(QSettings& settings, const char* key, const QRect& geometry);

[[nodiscard]] std::optional<bool> load_snapshot_logging(QSettings& settings);
void save_snapshot_logging(QSettings& settings, bool enabled);

// Whether the glance window opens with the program; absent when never set.
[[nodiscard]] std::optional<bool> load_glance_at_start(QSettings& settings);
void save_glance_at_start(QSettings& settings, bool enabled);

// The further own callsigns (a contest or club call) the feed looks for beside the login callsign;
// empty when none are stored or the stored text holds an entry that is no callsign.
[[nodiscard]] std::vector<std::string> load_further_callsigns(QSettings& settings);
void save_further_callsigns(QSettings& settings, const std::vector<std::string>& callsigns);

// `wanted` moved (and shrunk where it must, never below `minimum` when the screen has room) onto
// the available area of the screen it overlaps most, else of the first screen: what was remembered
// on a larger or a detached monitor opens whole and visible. No screens: unchanged.
[[nodiscard]] QRect clamp_onto_screens(const QRect& wanted, const QList<QRect>& available_screens,
                                       const QSize& minimum);

}  // namespace velmaro::ui
