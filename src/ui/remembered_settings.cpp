/*
 * Reads and writes the program's remembered values through a QSettings the caller supplies, and
 * fits a remembered rectangle onto the screens present now. Loaders turn missing or unusable
 * values into an absent result or an empty list instead of throwing the errors they catch. Savers
 * call sync() before they return, so a value does not wait for the QSettings object to be
 * destroyed. The station is stored in one of two forms, and the loader looks for the locator form
 * first.
 */
#include "ui/remembered_settings.hpp"

#include <algorithm>

#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "geo/maidenhead.hpp"
#include "heard/heard_summary.hpp"

namespace velmaro::ui {
namespace {

constexpr const char* STATION_ID_KEY = "station/id";
constexpr const char* STATION_LOCATOR_KEY = "station/locator";
constexpr const char* STATION_NAME_KEY = "station/name";
constexpr const char* STATION_HOME_ENTITY_KEY = "station/home_entity";
constexpr const char* SNAPSHOT_LOGGING_KEY = "logging/snapshots";
constexpr const char* FURTHER_CALLSIGNS_KEY = "my_signal/callsigns";
constexpr const char* GLANCE_AT_START_KEY = "glance/at_start";

// Compares the whole station, not just its id, so a station that differs from its preset in any
// compared field is saved in the locator form.
bool is_preset(const StationLocation& station) {
  return std::any_of(station_locations().begin(), station_locations().end(),
                     [&](const StationLocation& preset) { return preset == station; });
}

QString key(const char* text) {
  return QString::fromLatin1(text);
}

int overlap_area(const QRect& a, const QRect& b) {
  const QRect common = a.intersected(b);
  return common.isEmpty() ? 0 : common.width() * common.height();
}

}  // namespace

std::optional<StationLocation> load_last_station(QSettings& settings) {
  const QString locator = settings.value(key(STATION_LOCATOR_KEY)).toString();
  // A stored locator decides the result alone: when it or its home entity is unusable, the station
  // is absent and the stored id is not tried.
  if (!locator.isEmpty()) {
    const QString entity = settings.value(key(STATION_HOME_ENTITY_KEY)).toString().trimmed();
    if (entity.isEmpty()) {
      return std::nullopt;
    }
    try {
      return locator_station(locator.toStdString(), entity.toStdString(),
                             settings.value(key(STATION_NAME_KEY)).toString().toStdString());
    } catch (const InvalidValueError&) {
      return std::nullopt;
    }
  }
  const QString id = settings.value(key(STATION_ID_KEY)).toString();
  if (id.isEmpty()) {
    return std::nullopt;
  }
  try {
    return station_location_by_id(id.toStdString());
  } catch (const UnknownKeyError&) {
    return std::nullopt;
  }
}

void save_last_station(QSettings& settings, const StationLocation& station) {
  // Removes every key of the group first. A locator left from an earlier save would otherwise win
  // over the preset id written below.
  settings.remove(QStringLiteral("station"));
  if (is_preset(station)) {
    settings.setValue(key(STATION_ID_KEY), QString::fromStdString(station.id));
  } else {
    // A locator station's id is its locator in lower case.
    settings.setValue(key(STATION_LOCATOR_KEY), QString::fromStdString(station.id).toUpper());
    settings.setValue(key(STATION_NAME_KEY), QString::fromStdString(station.display_name));
    settings.setValue(key(STATION_HOME_ENTITY_KEY), QString::fromStdString(station.home_entity));
  }
  settings.sync();
}

std::optional<QRect> load_window_geometry(QSettings& settings, const char* geometry_key) {
  const QRect geometry = settings.value(key(geometry_key)).toRect();
  if (!geometry.isValid() || geometry.isEmpty()) {
    return std::nullopt;
  }
  return geometry;
}

void save_window_geometry(QSettings& settings, const char* geometry_key, const QRect& geometry) {
  settings.setValue(key(geometry_key), geometry);
  settings.sync();
}

std::optional<bool> load_snapshot_logging(QSettings& settings) {
  const QVariant value = settings.value(key(SNAPSHOT_LOGGING_KEY));
  // An invalid variant means the key was never stored, which keeps "not set" apart from a stored
  // false.
  if (!value.isValid()) {
    return std::nullopt;
  }
  return value.toBool();
}

void save_snapshot_logging(QSettings& settings, bool enabled) {
  settings.setValue(key(SNAPSHOT_LOGGING_KEY), enabled);
  settings.sync();
}

std::optional<bool> load_glance_at_start(QSettings& settings) {
  const QVariant value = settings.value(key(GLANCE_AT_START_KEY));
  if (!value.isValid()) {
    return std::nullopt;
  }
  return value.toBool();
}

void save_glance_at_start(QSettings& settings, bool enabled) {
  settings.setValue(key(GLANCE_AT_START_KEY), enabled);
  settings.sync();
}

std::vector<std::string> load_further_callsigns(QSettings& settings) {
  // One text as the field shows it ("DR1A, DL0XYZ"): readable and editable in the file. Written by
  // hand without quotes, the INI reader splits it at the commas into a list.
  const QVariant value = settings.value(key(FURTHER_CALLSIGNS_KEY));
  // A line split into DR1A and DL0XYZ becomes "DR1A,DL0XYZ" again, so both spellings reach the
  // same parser.
  const QString text =
      value.typeId() == QMetaType::QStringList ? value.toStringList().join(QLatin1Char(',')) : value.toString();
  return heard::parse_callsign_list(text.toStdString()).callsigns;
}

void save_further_callsigns(QSettings& settings, const std::vector<std::string>& callsigns) {
  if (callsigns.empty()) {
    // An empty list removes the key, so no blank entry stays in the file.
    settings.remove(key(FURTHER_CALLSIGNS_KEY));
  } else {
    settings.setValue(key(FURTHER_CALLSIGNS_KEY), QString::fromStdString(heard::callsign_list_text(callsigns)));
  }
  settings.sync();
}

QRect clamp_onto_screens(const QRect& wanted, const QList<QRect>& available_screens, const QSize& minimum) {
  if (available_screens.isEmpty()) {
    return wanted;
  }
  QRect screen = available_screens.front();
  int best = overlap_area(wanted, screen);
  for (const QRect& candidate : available_screens) {
    // Only a larger overlap replaces the choice, so a tie keeps the earlier screen and a rectangle
    // that touches none keeps the first.
    if (const int area = overlap_area(wanted, candidate); area > best) {
      best = area;
      screen = candidate;
    }
  }
  // The minimum is applied before the screen size, so a screen smaller than the minimum still
  // wins. This also keeps the upper bounds below from falling under the lower ones, as std::clamp
  // requires.
  const int width = std::min(std::max(wanted.width(), minimum.width()), screen.width());
  const int height = std::min(std::max(wanted.height(), minimum.height()), screen.height());
  // With a screen at 0,0 of 1920 x 1040 and a wanted 800 x 600 at 2500,100, left is clamped to
  // 1920 - 800 = 1120 and top stays 100. The sum of left and width is used because QRect::right()
  // is one less.
  const int left = std::clamp(wanted.left(), screen.left(), screen.left() + screen.width() - width);
  const int top = std::clamp(wanted.top(), screen.top(), screen.top() + screen.height() - height);
  return {left, top, width, height};
}

}  // namespace velmaro::ui
