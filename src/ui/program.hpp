#pragma once
// The program entry of `velmaro`: command line, station selection, application log, main window.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <QSize>
#include <QStringList>

#include "service/service.hpp"
#include "ui/station_selector.hpp"

namespace velmaro::ui {

struct RbnAddress {
  std::string host;
  int port = 0;
  friend bool operator==(const RbnAddress&, const RbnAddress&) = default;
};

struct CommandLine {
  // The seeded simulation whatever the build's data source mode.
  bool simulation = false;
  // The live feed's address; absent: the configured RBN host and port.
  std::optional<RbnAddress> rbn_address;
  // Render the main window over the simulation into this PNG file and exit.
  std::optional<std::string> screenshot_file;
  // Render the propagation map window over the simulation into this PNG file and exit.
  std::optional<std::string> screenshot_map_file;
  // Render the station selector, with "My locator…" chosen, into this PNG file and exit.
  std::optional<std::string> screenshot_selector_file;
  // With screenshot_map_file: the rotator heading drawn as the beam line.
  std::optional<double> screenshot_rotator_heading;
  // Render the "Station control" dialog over the main window into this PNG file and exit.
  std::optional<std::string> screenshot_station_control_file;
  // Render the "My signal" window over the simulation into this PNG file and exit.
  std::optional<std::string> screenshot_my_signal_file;
  std::optional<std::string> screenshot_local_service_file;
  // Render the "MQTT" dialog over the main window into this PNG file and exit.
  std::optional<std::string> screenshot_mqtt_file;
  // Render the glance window over the simulation into this PNG file and exit.
  std::optional<std::string> screenshot_glance_file;
  // Render the detail window of 10 m to Tokyo over the simulation, with the station's opening
  // statistics from the per-user folder when there are some, into this PNG file and exit.
  std::optional<std::string> screenshot_detail_file;
  std::string screenshot_station_id = "berlin";
  // The screenshots lay the windows out for a screen of this available size.
  std::optional<QSize> screenshot_screen_size;
  bool help = false;
};

struct CommandLineError {
  std::string message;
};

// "HOST:PORT" (an IPv6 host in brackets), port 1 to 65535; absent otherwise.
[[nodiscard]] std::optional<RbnAddress> parse_rbn_address(std::string_view text);

// Parses the arguments, the program name first.
[[nodiscard]] std::variant<CommandLine, CommandLineError> parse_command_line(const QStringList& arguments);

[[nodiscard]] std::string command_line_help();

// The service of the main window for the selection: the simulation when the command line forces
// it, the live feed at --rbn-host's address in live mode, else the provider DATA_SOURCE_MODE names.
// Every part of it (provider, weights, bearings, snapshot directory) is for the selected station.
[[nodiscard]] std::shared_ptr<PropagationService> make_propagation_service(const CommandLine& command_line,
                                                                           const StartupSelection& selection);

// Runs the program; the process's exit status.
int run_velmaro(int argc, char** argv);

}  // namespace velmaro::ui
