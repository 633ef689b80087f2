#pragma once
// The process-wide application log for the chosen station.

#include "core/models.hpp"
#include "core/station_locations.hpp"

namespace velmaro::ui {

// Standard error when the program was started from a console (platform::started_from_console),
// else velmaro.log (appended) in the station's log directory, created as needed; an output that
// discards everything when that fails.
void configure_application_logging(const StationLocation& station = default_station_location());
// The same with the console question answered by the caller.
void configure_application_logging(const StationLocation& station, bool from_console);

}  // namespace velmaro::ui
