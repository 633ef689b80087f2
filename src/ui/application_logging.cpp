/*
 * Sends the application's log to standard error, to a file for the station, or nowhere when that
 * file's directory cannot be made.
 */
#include "ui/application_logging.hpp"

#include <filesystem>
#include <system_error>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace velmaro::ui {

void configure_application_logging(const StationLocation& station) {
  configure_application_logging(station, platform::started_from_console());
}

void configure_application_logging(const StationLocation& station, bool from_console) {
  if (from_console) {
    log::use_standard_error();
    return;
  }
  const std::filesystem::path directory = station_log_directory(station.id);
  std::error_code error;
  // The error_code overload reports failure without throwing, so a directory that cannot be
  // created only silences the log.
  std::filesystem::create_directories(directory, error);
  if (error) {
    log::discard_output();
    return;
  }
  // use_file discards by itself when the file cannot be opened.
  (void)log::use_file(directory / "velmaro.log");
}

}  // namespace velmaro::ui
