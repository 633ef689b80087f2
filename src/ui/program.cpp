#include "ui/program.hpp"

#include <charconv>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QCommandLineParser>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/instant.hpp"
#include "core/logging.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "feed/simulation.hpp"
#include "service/service.hpp"
#include "ui/application_logging.hpp"
#include "ui/map_window.hpp"
#include "ui/my_signal_window.hpp"
#include "ui/station_selector.hpp"
#include "ui/velmaro_app.hpp"
#include "velmaro/version.hpp"

namespace velmaro::ui {
namespace {

constexpr int EXIT_BAD_OPTIONS = 2;

struct Options {
  QCommandLineOption simulation{QStringLiteral("simulation"),
                                QStringLiteral("Use the seeded simulation whatever the build's data source mode.")};
  QCommandLineOption rbn_host{QStringLiteral("rbn-host"),
                              QStringLiteral("The live RBN feed's address (default %1:%2).")
                                  .arg(QString::fromUtf8(RBN_HOST.data(), static_cast<qsizetype>(RBN_HOST.size())))
                                  .arg(RBN_PORT),
                              QStringLiteral("HOST:PORT")};
  QCommandLineOption screenshot{
      QStringLiteral("screenshot"),
      QStringLiteral("Render the main window over the simulation into FILE (PNG) and exit, without the selector."),
      QStringLiteral("FILE")};
  QCommandLineOption screenshot_map{
      QStringLiteral("screenshot-map"),
      QStringLiteral("Render the propagation map over the simulation into FILE (PNG) and exit, without the selector."),
      QStringLiteral("FILE")};
  QCommandLineOption screenshot_my_signal{
      QStringLiteral("screenshot-my-signal"),
      QStringLiteral("Render the My signal window over the simulation into FILE (PNG) and exit, without the selector."),
      QStringLiteral("FILE")};
  QCommandLineOption station{QStringLiteral("station"),
                             QStringLiteral("Station preset id for the screenshots (berlin, london, stockholm, rome, "
                                            "madrid; default berlin)."),
                             QStringLiteral("ID")};
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};

  void add_to(QCommandLineParser& parser) const {
    parser.setApplicationDescription(QStringLiteral("Velmaro: real-time DX propagation guidance from RBN spots."));
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({simulation, rbn_host, screenshot, screenshot_map, screenshot_my_signal, station, help});
  }
};

}  // namespace

std::shared_ptr<PropagationService> make_propagation_service(const CommandLine& command_line,
                                                             const StartupSelection& selection) {
  if (command_line.simulation) {
    return std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, selection.station,
                                                selection.login_callsign);
  }
  if (command_line.rbn_address && is_live_mode(DATA_SOURCE_MODE)) {
    RbnLiveProviderOptions options;
    options.host = command_line.rbn_address->host;
    options.port = command_line.rbn_address->port;
    options.login_callsign = selection.login_callsign;
    options.station = selection.station;
    return std::make_shared<PropagationService>(std::make_shared<RbnLiveProvider>(std::move(options)), nullptr,
                                                selection.station, selection.login_callsign);
  }
  return std::make_shared<PropagationService>(nullptr, nullptr, selection.station, selection.login_callsign);
}

namespace {

int take_screenshot(const std::string& file, const StationLocation& station) {
  // The simulation is computed around the refresh time, both of its windows at once, so one refresh
  // fills both tables and the best-option panel.
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
  VelmaroApp window(service, station);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  QApplication::processEvents();
  const QPixmap picture = window.grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// The screenshots of the map and the My signal window show the simulation's skimmers hearing this call.
constexpr const char* SCREENSHOT_CALLSIGN = "DL1ABC";

int take_my_signal_screenshot(const std::string& file, const StationLocation& station) {
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(SCREENSHOT_CALLSIGN),
                                                      nullptr, station, SCREENSHOT_CALLSIGN);
  VelmaroApp window(service, station, SCREENSHOT_CALLSIGN);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  MySignalWindow* my_signal = window.open_my_signal_window();
  my_signal->setAttribute(Qt::WA_DontShowOnScreen);
  my_signal->show();
  QApplication::processEvents();
  const QPixmap picture = my_signal->grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

int take_map_screenshot(const std::string& file, const StationLocation& station) {
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(SCREENSHOT_CALLSIGN),
                                                      nullptr, station, SCREENSHOT_CALLSIGN);
  VelmaroApp window(service, station, SCREENSHOT_CALLSIGN);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  MapWindow* map = window.open_map_window();
  map->setAttribute(Qt::WA_DontShowOnScreen);
  map->show();
  QApplication::processEvents();
  const QPixmap picture = map->grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

std::optional<RbnAddress> parse_rbn_address(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  if (host.front() == '[' && host.size() > 2 && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos || host.find_first_of("[] \t") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view port_text = text.substr(colon + 1);
  int port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return RbnAddress{std::string(host), port};
}

std::variant<CommandLine, CommandLineError> parse_command_line(const QStringList& arguments) {
  const Options options;
  QCommandLineParser parser;
  options.add_to(parser);
  if (!parser.parse(arguments)) {
    return CommandLineError{parser.errorText().toStdString()};
  }
  if (!parser.positionalArguments().isEmpty()) {
    return CommandLineError{"Unexpected argument: " + parser.positionalArguments().constFirst().toStdString()};
  }
  CommandLine command_line;
  command_line.help = parser.isSet(options.help);
  command_line.simulation = parser.isSet(options.simulation);
  if (parser.isSet(options.rbn_host)) {
    const std::string value = parser.value(options.rbn_host).toStdString();
    command_line.rbn_address = parse_rbn_address(value);
    if (!command_line.rbn_address) {
      return CommandLineError{"--rbn-host needs HOST:PORT with a port from 1 to 65535, not '" + value + "'"};
    }
  }
  if (parser.isSet(options.screenshot)) {
    command_line.screenshot_file = parser.value(options.screenshot).toStdString();
    if (command_line.screenshot_file->empty()) {
      return CommandLineError{"--screenshot needs a file name"};
    }
  }
  if (parser.isSet(options.screenshot_map)) {
    command_line.screenshot_map_file = parser.value(options.screenshot_map).toStdString();
    if (command_line.screenshot_map_file->empty()) {
      return CommandLineError{"--screenshot-map needs a file name"};
    }
    if (command_line.screenshot_file) {
      return CommandLineError{"--screenshot and --screenshot-map cannot be combined"};
    }
  }
  if (parser.isSet(options.screenshot_my_signal)) {
    command_line.screenshot_my_signal_file = parser.value(options.screenshot_my_signal).toStdString();
    if (command_line.screenshot_my_signal_file->empty()) {
      return CommandLineError{"--screenshot-my-signal needs a file name"};
    }
    if (command_line.screenshot_file || command_line.screenshot_map_file) {
      return CommandLineError{"--screenshot-my-signal cannot be combined with another screenshot"};
    }
  }
  if (parser.isSet(options.station)) {
    if (!command_line.screenshot_file && !command_line.screenshot_map_file && !command_line.screenshot_my_signal_file) {
      return CommandLineError{"--station is only used with --screenshot, --screenshot-map or --screenshot-my-signal"};
    }
    command_line.screenshot_station_id = parser.value(options.station).toStdString();
    try {
      (void)station_location_by_id(command_line.screenshot_station_id);
    } catch (const UnknownKeyError&) {
      return CommandLineError{"Unknown station '" + command_line.screenshot_station_id +
                              "' (berlin, london, stockholm, rome or madrid)"};
    }
  }
  return command_line;
}

std::string command_line_help() {
  return "Usage: velmaro [--simulation] [--rbn-host HOST:PORT] [--screenshot FILE | --screenshot-map FILE | "
         "--screenshot-my-signal FILE [--station ID]]\n"
         "Velmaro: real-time DX propagation guidance from Reverse Beacon Network spots.\n\n"
         "  --simulation          use the seeded simulation whatever the build's data source mode\n"
         "  --rbn-host HOST:PORT  the live RBN feed's address (default " +
         std::string(RBN_HOST) + ":" + std::to_string(RBN_PORT) +
         ")\n"
         "  --screenshot FILE     render the main window over the simulation into FILE (PNG) and exit\n"
         "  --screenshot-map FILE render the propagation map over the simulation into FILE (PNG) and exit\n"
         "  --screenshot-my-signal FILE\n"
         "                        render the My signal window over the simulation into FILE (PNG) and exit\n"
         "  --station ID          the station for the screenshots: berlin (default), london, stockholm, rome, madrid\n"
         "  -h, --help            show this help and exit\n";
}

int run_velmaro(int argc, char** argv) {
  // Options are checked before any window or display connection exists.
  QStringList arguments;
  for (int index = 0; index < argc; ++index) {
    arguments << QString::fromLocal8Bit(argv[index]);
  }
  const auto parsed = parse_command_line(arguments);
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    std::fprintf(stderr, "velmaro: error: %s\n", error->message.c_str());
    return EXIT_BAD_OPTIONS;
  }
  const auto& command_line = std::get<CommandLine>(parsed);
  if (command_line.help) {
    std::fputs(command_line_help().c_str(), stdout);
    return 0;
  }

  if ((command_line.screenshot_file || command_line.screenshot_map_file || command_line.screenshot_my_signal_file) &&
      !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    // A screenshot needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  const QApplication application(argc, argv);
  // Lets the desktop match the windows to the installed desktop entry and its icon.
  QGuiApplication::setDesktopFileName(
      QString::fromUtf8(version::APPLICATION_ID.data(), static_cast<qsizetype>(version::APPLICATION_ID.size())));
  if (command_line.screenshot_file) {
    return take_screenshot(*command_line.screenshot_file, station_location_by_id(command_line.screenshot_station_id));
  }
  if (command_line.screenshot_map_file) {
    return take_map_screenshot(*command_line.screenshot_map_file,
                               station_location_by_id(command_line.screenshot_station_id));
  }
  if (command_line.screenshot_my_signal_file) {
    return take_my_signal_screenshot(*command_line.screenshot_my_signal_file,
                                     station_location_by_id(command_line.screenshot_station_id));
  }

  // Until a station is chosen there is no log file: warnings reach a console if there is one,
  // everything else waits for the log the station's choice configures.
  if (platform::has_standard_error()) {
    log::use_standard_error(spdlog::level::warn);
  } else {
    log::discard_output();
  }
  // Closing the selector must not end an event loop that has not started yet.
  QApplication::setQuitOnLastWindowClosed(false);
  const std::optional<StartupSelection> selection = select_station_location(command_line.simulation);
  if (!selection) {
    return 0;
  }
  configure_application_logging(selection->station);
  QApplication::setQuitOnLastWindowClosed(true);
  try {
    VelmaroApp window(make_propagation_service(command_line, *selection), selection->station,
                      selection->login_callsign);
    window.show();
    return QApplication::exec();
  } catch (const std::exception& error) {
    log::get("app")->error("Velmaro could not start: {}", error.what());
    std::fprintf(stderr, "velmaro: error: %s\n", error.what());
    return 1;
  }
}

}  // namespace velmaro::ui
