/*
 * Turns the command line into one of three outcomes: the help text, a single PNG picture, or the
 * interactive program. parse_command_line checks the options and hands a plain CommandLine to
 * run_velmaro, which reports errors before a QApplication exists. A picture is made by one of the
 * take functions, which build a window or dialog, let Qt lay it out unseen, grab it and return the
 * exit status; those with a main window run over the simulation and a throwaway settings file.
 * Otherwise the station selector comes first, and its answer feeds make_propagation_service and
 * the main window, whose event loop then decides the exit code.
 */
#include "ui/program.hpp"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <memory>

#include <QApplication>
#include <QCheckBox>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/instant.hpp"
#include "core/logging.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "feed/providers.hpp"
#include "feed/simulation.hpp"
#include "geo/maidenhead.hpp"
#include "service/service.hpp"
#include "ui/alert_center.hpp"
#include "ui/application_logging.hpp"
#include "ui/climate_heatmap_view.hpp"
#include "ui/detail_window.hpp"
#include "ui/glance_window.hpp"
#include "ui/local_service.hpp"
#include "ui/map_window.hpp"
#include "ui/mqtt_center.hpp"
#include "ui/my_signal_window.hpp"
#include "ui/remembered_settings.hpp"
#include "ui/station_control_center.hpp"
#include "ui/station_selector.hpp"
#include "ui/velmaro_app.hpp"
#include "velmaro/version.hpp"

namespace velmaro::ui {
namespace {

// Kept apart from 1, which run_velmaro returns when a picture could not be made or the program
// could not start, so a script can tell a mistyped option from a failed run.
constexpr int EXIT_BAD_OPTIONS = 2;

// Holds the option objects as members, so parse_command_line asks the parser by object and each
// spelling stands in one place. A new option needs a member here, an entry in add_to, a branch in
// parse_command_line and a line in command_line_help.
struct Options {
  QCommandLineOption simulation{QStringLiteral("simulation"),
                                QStringLiteral("Use the seeded simulation whatever the build's data source mode.")};
  // The host is passed with its length because a string view need not end in a zero byte. The two
  // arg() calls fill %1 with the host and %2 with the port, so the shown default follows the
  // constants.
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
  QCommandLineOption screenshot_glance{
      QStringLiteral("screenshot-glance"),
      QStringLiteral("Render the glance window over the simulation into FILE (PNG) and exit."), QStringLiteral("FILE")};
  QCommandLineOption screenshot_detail{
      QStringLiteral("screenshot-detail"),
      QStringLiteral("Render the detail window of 10 m to Tokyo over the simulation, with the station's opening "
                     "statistics when the per-user folder has them, into FILE (PNG) and exit."),
      QStringLiteral("FILE")};
  QCommandLineOption rotator_heading{
      QStringLiteral("rotator-heading"),
      QStringLiteral("With --screenshot-map: draw a rotator heading of DEGREES (0 to 360) as the beam line."),
      QStringLiteral("DEGREES")};
  QCommandLineOption screenshot_station_control{
      QStringLiteral("screenshot-station-control"),
      QStringLiteral("Render the Station control dialog over the main window into FILE (PNG) and exit."),
      QStringLiteral("FILE")};
  QCommandLineOption screenshot_local_service{
      QStringLiteral("screenshot-local-service"),
      QStringLiteral("Render the Local JSON service dialog over the main window into FILE (PNG) and exit."),
      QStringLiteral("FILE")};
  QCommandLineOption screenshot_mqtt{
      QStringLiteral("screenshot-mqtt"),
      QStringLiteral("Render the MQTT dialog over the main window into FILE (PNG) and exit."), QStringLiteral("FILE")};
  QCommandLineOption station{
      QStringLiteral("station"),
      QStringLiteral("Station preset id for the screenshots (berlin, london, stockholm, rome, madrid; default "
                     "berlin)."),
      QStringLiteral("ID")};
  QCommandLineOption screenshot_selector{
      QStringLiteral("screenshot-selector"),
      QStringLiteral("Render the station selector with \u201cMy locator\u2026\u201d chosen into FILE (PNG) and exit."),
      QStringLiteral("FILE")};
  QCommandLineOption screen_size{
      QStringLiteral("screen-size"),
      QStringLiteral("For --screenshot and --screenshot-map: lay the windows out for a screen of WIDTHxHEIGHT pixels."),
      QStringLiteral("WIDTHxHEIGHT")};
  // An option of its own rather than the parser's built-in help: parse_command_line only records
  // it, and run_velmaro prints the text from command_line_help.
  QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};

  void add_to(QCommandLineParser& parser) const {
    parser.setApplicationDescription(QStringLiteral("Velmaro: real-time DX propagation guidance from RBN spots."));
    // With this mode a single dash before a word is read as a long option: -simulation means
    // --simulation and is not split into the letters s, i, m and so on.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // An option left out of this list would be refused by parse() as unknown, even though the
    // member exists.
    parser.addOptions({simulation, rbn_host, screenshot, screenshot_map, screenshot_selector, rotator_heading,
                       screenshot_station_control, screenshot_my_signal, screenshot_local_service, screenshot_mqtt,
                       screenshot_glance, screenshot_detail, station, screen_size, help});
  }
};

}  // namespace

// Picks the data source in a fixed order: --simulation wins over --rbn-host, and the address
// counts only when the build's mode is live. In each case the service gets the station and login
// callsign from the selector.
std::shared_ptr<PropagationService> make_propagation_service(const CommandLine& command_line,
                                                             const StartupSelection& selection) {
  if (command_line.simulation) {
    return std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, selection.station,
                                                selection.login_callsign);
  }
  // In a build whose mode is not live, a valid --rbn-host passes the option check but selects
  // nothing here, and control falls through to the last return.
  if (command_line.rbn_address && is_live_mode(DATA_SOURCE_MODE)) {
    RbnLiveProviderOptions options;
    options.host = command_line.rbn_address->host;
    options.port = command_line.rbn_address->port;
    // The callsign and station go to the provider as well as to the service below; both must come
    // from the same selection so that the feed and the evaluation speak of one operator.
    options.login_callsign = selection.login_callsign;
    options.station = selection.station;
    return std::make_shared<PropagationService>(std::make_shared<RbnLiveProvider>(std::move(options)), nullptr,
                                                selection.station, selection.login_callsign);
  }
  // No provider is named, so the choice of data source is left to the service.
  return std::make_shared<PropagationService>(nullptr, nullptr, selection.station, selection.login_callsign);
}

namespace {

// A screenshot's window on a screen of the given size, placed as on a fresh start.
void fit_screenshot_window(VelmaroApp& window, const std::optional<QSize>& screen_size) {
  // Without a size this does nothing and the window keeps the layout it already has. With 1366x768
  // the window is told of one screen from (0, 0), 1366 wide and 768 high; the areas must be set
  // before the fit, which works from them.
  if (screen_size) {
    window.set_screen_areas({QRect(QPoint(0, 0), *screen_size)});
    window.fit_onto_screens();
  }
}

// Draws the main window and returns 0, or 1 when the picture could not be made or written. The
// other take functions follow the same steps: build, mark as not shown on screen, show, run the
// pending events, grab, close, save.
int take_screenshot(const std::string& file, const StationLocation& station, const std::optional<QSize>& screen_size,
                    const QString& settings_file) {
  // The simulation is computed around the refresh time, both of its windows at once, so one refresh
  // fills both tables and the best-option panel.
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
  // The settings file is the temporary one from run_velmaro, which deletes it after this function
  // has returned and the window is destroyed, so anything written on closing goes with it.
  VelmaroApp window(service, station, {}, nullptr, settings_file);
  // Must be set before show(). The widget then counts as visible and gets its layout, but no
  // window appears on the desktop.
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  fit_screenshot_window(window, screen_size);
  // No event loop runs during a screenshot, so the layout and paint events queued by show() and
  // the fit are handled here. Without this the picture could catch a half laid out window.
  QApplication::processEvents();
  // The pixels are copied here, so the window can be closed before the file is written.
  const QPixmap picture = window.grab();
  window.close();
  // A null picture is never handed to save(). The format is named outright, so the result is a PNG
  // whatever the file's extension, even for a name such as shot.jpg.
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// Needs no service, main window or settings file: the selector works from the start values given
// here. That is why run_velmaro passes it no temporary settings path.
int take_selector_screenshot(const std::string& file) {
  SelectorStart start;
  // A remembered station given by locator makes the selector open with the own-locator choice and
  // its fields filled, which is the state the picture is meant to show.
  start.remembered = locator_station("JN58TD", "Austria");
  StationLocationSelector selector(true, nullptr, nullptr, std::move(start));
  selector.setAttribute(Qt::WA_DontShowOnScreen);
  selector.callsign_field()->setText(QStringLiteral("OE1ABC"));
  // show() rather than exec(): a modal loop would wait for a user who is not there.
  selector.show();
  QApplication::processEvents();
  const QPixmap picture = selector.grab();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// The screenshots of the map and the My signal window show the simulation's skimmers hearing this call.
constexpr const char* SCREENSHOT_CALLSIGN = "DL1ABC";

// Draws the My signal window, opened through the main window so that it is filled the way it is in
// the running program.
int take_my_signal_screenshot(const std::string& file, const StationLocation& station, const QString& settings_file) {
  // The simulation, the service and, below, the main window get the same callsign. With different
  // ones the simulated skimmers would hear a call that the window does not look for, and its list
  // would stay empty.
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(SCREENSHOT_CALLSIGN),
                                                      nullptr, station, SCREENSHOT_CALLSIGN);
  VelmaroApp window(service, station, SCREENSHOT_CALLSIGN, nullptr, settings_file);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  // The pointer is only borrowed: the window is opened through the main window and is not deleted
  // here. It must be grabbed while the main window still exists.
  MySignalWindow* my_signal = window.open_my_signal_window();
  // The child is a window in its own right, so it is marked as well as the main window.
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

// Draws the glance window. No callsign is involved, so the simulation and the main window run
// without one, unlike in the map and My signal pictures.
int take_glance_screenshot(const std::string& file, const StationLocation& station, const QString& settings_file) {
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
  VelmaroApp window(service, station, {}, nullptr, settings_file);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  GlanceWindow* glance = window.open_glance_window();
  glance->setAttribute(Qt::WA_DontShowOnScreen);
  glance->show();
  QApplication::processEvents();
  const QPixmap picture = glance->grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// Draws the propagation map. An absent heading or screen size is passed on as such: the first
// leaves the map without a rotator heading, the second leaves the windows' layout alone.
int take_map_screenshot(const std::string& file, const StationLocation& station, std::optional<double> rotator_heading,
                        const std::optional<QSize>& screen_size, const QString& settings_file) {
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(SCREENSHOT_CALLSIGN),
                                                      nullptr, station, SCREENSHOT_CALLSIGN);
  VelmaroApp window(service, station, SCREENSHOT_CALLSIGN, nullptr, settings_file);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  // Done before the map is opened, so the given screen areas are already known when the map window
  // gets its place and size.
  fit_screenshot_window(window, screen_size);
  MapWindow* map = window.open_map_window();
  // Set on the view before it is shown and grabbed, so the beam line is part of the first drawing.
  // The value is an empty optional or lies from 0 to 360, as parse_command_line has checked.
  map->view()->set_rotator_heading(rotator_heading);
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

// The detail window of 10 m to Tokyo, once its opening statistics have been looked for.
int take_detail_screenshot(const std::string& file, const StationLocation& station, const QString& settings_file) {
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
  VelmaroApp window(service, station, {}, nullptr, settings_file);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  window.show();
  // Lets the shown main window handle its pending events before a row is asked for, since the
  // details opened next belong to a row of its tables.
  QApplication::processEvents();
  // The band and the target id name one row. Both are fixed, so pictures of different stations can
  // be compared.
  window.open_details(AmateurBand::M10, "tokyo");
  DetailWindow* detail = window.detail_window();
  // open_details returns nothing, so the window is asked for afterwards. A null pointer means no
  // such row was found, and the run ends with status 1 and without a file.
  if (detail == nullptr) {
    std::fprintf(stderr, "velmaro: error: the simulation has no 10 m Tokyo row\n");
    return 1;
  }
  // An upper limit for the wait below. The steady clock keeps it at 30 seconds even if the system
  // time is changed meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Ends on the first of three conditions: there is no statistics view, the view reports that it
  // has loaded, or the deadline has passed. After the deadline the picture is still taken, with
  // whatever the view shows by then. The view is asked for anew on each turn, as handling events
  // may replace or remove it.
  while (detail->climate_view() != nullptr && !detail->climate_view()->loaded() &&
         std::chrono::steady_clock::now() < deadline) {
    // The load can only report back while events are handled. One call spends about 50 ms at most
    // on them, so the conditions are looked at again often.
    QApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  // One more round after the wait, so that layout and painting requested by the finished load are
  // done before the grab.
  QApplication::processEvents();
  const QPixmap picture = detail->grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// Draws the Station control dialog. The main window serves as its owner and is itself never shown
// here; only the dialog is grabbed.
int take_station_control_screenshot(const std::string& file, const StationLocation& station,
                                    const QString& settings_file) {
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
  VelmaroApp window(service, station, {}, nullptr, settings_file);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  // The dialog stays in the hands of the control center that returned it, so it is neither deleted
  // here nor used once the main window is gone.
  QDialog* dialog = window.station_control().show_dialog();
  dialog->setAttribute(Qt::WA_DontShowOnScreen);
  dialog->show();
  QApplication::processEvents();
  const QPixmap picture = dialog->grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// The dialog as a user switching the service on sees it: serving this computer only.
int take_local_service_screenshot(const std::string& file, const QString& settings_file) {
  // The picture has a fixed station: parse_command_line refuses --station when this is the only
  // screenshot asked for.
  const StationLocation& station = default_station_location();
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
  VelmaroApp window(service, station, {}, nullptr, settings_file);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  LocalServiceSettings values;
  values.enabled = true;
  values.address = "127.0.0.1:0";  // any free port, so a running program's service is never in the way
  // Applied before the dialog opens, so that the dialog shows the service as switched on. This
  // goes through the same center that the running program uses.
  window.local_service().apply(values);
  QDialog* dialog = window.local_service().show_dialog(&window);
  dialog->setAttribute(Qt::WA_DontShowOnScreen);
  dialog->show();
  QApplication::processEvents();
  const QPixmap picture = dialog->grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

// Draws the MQTT dialog with its fields filled from sample values. They are written to the
// temporary settings file first, because the main window and its dialog take their values from
// there.
int take_mqtt_screenshot(const std::string& file, const StationLocation& station, const QString& settings_file) {
  {
    // Filled in as a user would, publishing off so that the screenshot connects nowhere.
    QSettings settings(settings_file, QSettings::IniFormat);
    MqttDesktopSettings values;
    values.values.broker = "192.168.1.20:8883";
    values.values.ca_file = "/etc/ssl/certs/shack-ca.pem";
    values.values.home_assistant = true;
    values.values.username = "velmaro";
    values.values.password_file = "/home/dl1abc/.config/velmaro/mqtt-password";
    // The settings object ends with this block, and its destructor writes pending changes to the
    // file. That has to happen before the main window is built, which reads the same file.
    save_mqtt_settings(settings, values);
  }
  auto service = std::make_shared<PropagationService>(std::make_shared<SimulationProvider>(), nullptr, station);
  VelmaroApp window(service, station, {}, nullptr, settings_file);
  window.setAttribute(Qt::WA_DontShowOnScreen);
  MqttDialog* dialog = window.mqtt().show_dialog();
  // Ticked in the open dialog and not in the values saved above: the main window was built with
  // publishing off, while the picture shows the form as switched on.
  dialog->enabled()->setChecked(true);
  dialog->setAttribute(Qt::WA_DontShowOnScreen);
  dialog->show();
  QApplication::processEvents();
  const QPixmap picture = dialog->grab();
  window.close();
  if (picture.isNull() || !picture.save(QString::fromStdString(file), "PNG")) {
    std::fprintf(stderr, "velmaro: error: could not write the screenshot %s\n", file.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

// Splits HOST:PORT and returns nothing for text that does not fit, leaving the message to the
// caller. The host is not looked up, so a well-formed but unknown name passes.
std::optional<RbnAddress> parse_rbn_address(std::string_view text) {
  // The last colon divides host and port because an IPv6 address has colons of its own: [::1]:7000
  // splits into [::1] and 7000.
  const auto colon = text.rfind(':');
  // Refuses text without a colon, with an empty host (:7000) or with an empty port (localhost:).
  // This also guarantees that front() and back() below have a character to read.
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size()) {
    return std::nullopt;
  }
  std::string_view host = text.substr(0, colon);
  // The brackets are stripped, so [::1] becomes ::1. An empty pair, [], has only two characters,
  // misses this branch and is refused by the next one for its brackets.
  if (host.front() == '[' && host.size() > 2 && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos || host.find_first_of("[] \t") != std::string_view::npos) {
    // A bare IPv6 address is refused as ambiguous: in ::1:7000 the last group could be a port or
    // part of the address. Stray brackets, spaces and tabs end here too.
    return std::nullopt;
  }
  const std::string_view port_text = text.substr(colon + 1);
  int port = 0;
  const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  // The whole text must be a number, so 7000x fails because reading stops before the end. A value
  // too large for an int sets the error, while 0, -5 and 65536 are read but fall outside the
  // range.
  if (error != std::errc{} || end != port_text.data() + port_text.size() || port < 1 || port > 65535) {
    return std::nullopt;
  }
  return RbnAddress{std::string(host), port};
}

// Returns either checked options or the first error found, and prints nothing itself. The order of
// the blocks matters: the checks for combinations look at the file names stored by earlier blocks,
// so a new screenshot option goes after the existing ones and lists them.
std::variant<CommandLine, CommandLineError> parse_command_line(const QStringList& arguments) {
  const Options options;
  QCommandLineParser parser;
  options.add_to(parser);
  // parse() only reports failure, where process() would end the program by itself. It takes the
  // first entry as the program's name, so the list must include it.
  if (!parser.parse(arguments)) {
    return CommandLineError{parser.errorText().toStdString()};
  }
  if (!parser.positionalArguments().isEmpty()) {
    return CommandLineError{"Unexpected argument: " + parser.positionalArguments().constFirst().toStdString()};
  }
  CommandLine command_line;
  // Only recorded, and the rest is still checked: --help together with a faulty option gives that
  // option's error, not the help text.
  command_line.help = parser.isSet(options.help);
  command_line.simulation = parser.isSet(options.simulation);
  if (parser.isSet(options.rbn_host)) {
    const std::string value = parser.value(options.rbn_host).toStdString();
    command_line.rbn_address = parse_rbn_address(value);
    // An address that was given but cannot be read is an error. Falling back silently to the
    // default would connect the user to another feed than the one asked for.
    if (!command_line.rbn_address) {
      return CommandLineError{"--rbn-host needs HOST:PORT with a port from 1 to 65535, not '" + value + "'"};
    }
  }
  if (parser.isSet(options.screenshot)) {
    command_line.screenshot_file = parser.value(options.screenshot).toStdString();
    // A parsed option can still carry an empty value, as in --screenshot= with nothing after it.
    // The same check follows for each option that takes a file name.
    if (command_line.screenshot_file->empty()) {
      return CommandLineError{"--screenshot needs a file name"};
    }
  }
  if (parser.isSet(options.screenshot_map)) {
    command_line.screenshot_map_file = parser.value(options.screenshot_map).toStdString();
    if (command_line.screenshot_map_file->empty()) {
      return CommandLineError{"--screenshot-map needs a file name"};
    }
    // Tested here and not in the block above, where the map's file name is not known yet. Each
    // pair needs testing only once, in the later of its two blocks.
    if (command_line.screenshot_file) {
      return CommandLineError{"--screenshot and --screenshot-map cannot be combined"};
    }
  }
  if (parser.isSet(options.screenshot_selector)) {
    command_line.screenshot_selector_file = parser.value(options.screenshot_selector).toStdString();
    if (command_line.screenshot_selector_file->empty()) {
      return CommandLineError{"--screenshot-selector needs a file name"};
    }
  }
  if (parser.isSet(options.screen_size)) {
    // 1366x768 gives the parts 1366 and 768. Any other number of parts, as in 1366 or 1x2x3, skips
    // the conversions, leaves both flags false and ends in the error below.
    const QStringList parts = parser.value(options.screen_size).split(QLatin1Char('x'));
    bool width_ok = false;
    bool height_ok = false;
    const int width = parts.size() == 2 ? parts[0].toInt(&width_ok) : 0;
    const int height = parts.size() == 2 ? parts[1].toInt(&height_ok) : 0;
    // The width must lie from 320 to 16384 and the height from 240 to 16384. The flags are tested
    // as well, because a failed conversion yields 0 and should be reported as bad input.
    if (!width_ok || !height_ok || width < 320 || height < 240 || width > 16384 || height > 16384) {
      return CommandLineError{"--screen-size needs WIDTHxHEIGHT in pixels, such as 1366x768, not '" +
                              parser.value(options.screen_size).toStdString() + "'"};
    }
    // Must come after the blocks for --screenshot and --screenshot-map, which set the names tested
    // here. Their order on the command line does not matter.
    if (!command_line.screenshot_file && !command_line.screenshot_map_file) {
      return CommandLineError{"--screen-size is only used with --screenshot or --screenshot-map"};
    }
    command_line.screenshot_screen_size = QSize(width, height);
  }
  if (parser.isSet(options.rotator_heading)) {
    if (!command_line.screenshot_map_file) {
      return CommandLineError{"--rotator-heading is only used with --screenshot-map"};
    }
    bool number = false;
    const double heading = parser.value(options.rotator_heading).toDouble(&number);
    if (!number || !(heading >= 0.0 && heading <= 360.0)) {
      return CommandLineError{"--rotator-heading needs degrees from 0 to 360"};
    }
    command_line.screenshot_rotator_heading = heading;
  }
  if (parser.isSet(options.screenshot_station_control)) {
    command_line.screenshot_station_control_file = parser.value(options.screenshot_station_control).toStdString();
    if (command_line.screenshot_station_control_file->empty()) {
      return CommandLineError{"--screenshot-station-control needs a file name"};
    }
    if (command_line.screenshot_file || command_line.screenshot_map_file) {
      return CommandLineError{"--screenshot-station-control cannot be combined with another screenshot"};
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
  if (parser.isSet(options.screenshot_local_service)) {
    command_line.screenshot_local_service_file = parser.value(options.screenshot_local_service).toStdString();
    if (command_line.screenshot_local_service_file->empty()) {
      return CommandLineError{"--screenshot-local-service needs a file name"};
    }
    if (command_line.screenshot_file || command_line.screenshot_map_file ||
        command_line.screenshot_station_control_file || command_line.screenshot_my_signal_file) {
      return CommandLineError{"--screenshot-local-service cannot be combined with another screenshot"};
    }
  }
  if (parser.isSet(options.screenshot_mqtt)) {
    command_line.screenshot_mqtt_file = parser.value(options.screenshot_mqtt).toStdString();
    if (command_line.screenshot_mqtt_file->empty()) {
      return CommandLineError{"--screenshot-mqtt needs a file name"};
    }
    if (command_line.screenshot_file || command_line.screenshot_map_file ||
        command_line.screenshot_station_control_file || command_line.screenshot_my_signal_file ||
        command_line.screenshot_local_service_file) {
      return CommandLineError{"--screenshot-mqtt cannot be combined with another screenshot"};
    }
  }
  if (parser.isSet(options.screenshot_glance)) {
    command_line.screenshot_glance_file = parser.value(options.screenshot_glance).toStdString();
    if (command_line.screenshot_glance_file->empty()) {
      return CommandLineError{"--screenshot-glance needs a file name"};
    }
    if (command_line.screenshot_file || command_line.screenshot_map_file ||
        command_line.screenshot_station_control_file || command_line.screenshot_my_signal_file ||
        command_line.screenshot_local_service_file || command_line.screenshot_mqtt_file) {
      return CommandLineError{"--screenshot-glance cannot be combined with another screenshot"};
    }
  }
  if (parser.isSet(options.screenshot_detail)) {
    command_line.screenshot_detail_file = parser.value(options.screenshot_detail).toStdString();
    if (command_line.screenshot_detail_file->empty()) {
      return CommandLineError{"--screenshot-detail needs a file name"};
    }
    if (command_line.screenshot_file || command_line.screenshot_map_file || command_line.screenshot_my_signal_file ||
        command_line.screenshot_station_control_file || command_line.screenshot_local_service_file ||
        command_line.screenshot_mqtt_file || command_line.screenshot_glance_file) {
      return CommandLineError{"--screenshot-detail cannot be combined with another screenshot"};
    }
  }
  if (parser.isSet(options.station)) {
    // Refuses a station that would have no effect, instead of ignoring it. A new screenshot that
    // uses the station must be added to this condition and to the message below.
    if (!command_line.screenshot_file && !command_line.screenshot_map_file &&
        !command_line.screenshot_station_control_file && !command_line.screenshot_my_signal_file &&
        !command_line.screenshot_mqtt_file && !command_line.screenshot_glance_file &&
        !command_line.screenshot_detail_file) {
      return CommandLineError{
          "--station is only used with --screenshot, --screenshot-map, --screenshot-station-control, "
          "--screenshot-my-signal, --screenshot-mqtt, --screenshot-glance or --screenshot-detail"};
    }
    command_line.screenshot_station_id = parser.value(options.station).toStdString();
    // Looked up only to learn whether the id exists; the result is dropped. run_velmaro repeats
    // the lookup outside any try block and relies on this check for an id given by the user.
    try {
      (void)station_location_by_id(command_line.screenshot_station_id);
    } catch (const UnknownKeyError&) {
      return CommandLineError{"Unknown station '" + command_line.screenshot_station_id +
                              "' (berlin, london, stockholm, rome or madrid)"};
    }
  }
  return command_line;
}

// Written by hand, not generated from the option descriptions, because it also shows which options
// belong together. The default address is put in from the same constants the option uses; the rest
// must be kept in step with parse_command_line.
std::string command_line_help() {
  return "Usage: velmaro [--simulation] [--rbn-host HOST:PORT] [--screenshot FILE | --screenshot-map FILE "
         "[--rotator-heading DEGREES] [--station ID] [--screen-size WIDTHxHEIGHT] | --screenshot-selector FILE | "
         "--screenshot-station-control FILE [--station ID] | --screenshot-my-signal FILE [--station ID] | "
         "--screenshot-local-service FILE | --screenshot-mqtt FILE | --screenshot-glance FILE [--station ID] | "
         "--screenshot-detail FILE [--station ID]]\n"
         "Velmaro: real-time DX propagation guidance from Reverse Beacon Network spots.\n\n"
         "  --simulation          use the seeded simulation whatever the build's data source mode\n"
         "  --rbn-host HOST:PORT  the live RBN feed's address (default " +
         std::string(RBN_HOST) + ":" + std::to_string(RBN_PORT) +
         ")\n"
         "  --screenshot FILE     render the main window over the simulation into FILE (PNG) and exit\n"
         "  --screenshot-map FILE render the propagation map over the simulation into FILE (PNG) and exit\n"
         "  --screenshot-selector FILE\n"
         "                        render the station selector with \u201cMy locator\u2026\u201d into FILE (PNG) and "
         "exit\n"
         "  --rotator-heading DEGREES  with --screenshot-map: draw this rotator heading as the beam line\n"
         "  --screenshot-station-control FILE  render the Station control dialog into FILE (PNG) and exit\n"
         "  --screenshot-my-signal FILE\n"
         "                        render the My signal window over the simulation into FILE (PNG) and exit\n"
         "  --screenshot-local-service FILE\n"
         "                        render the Local JSON service dialog into FILE (PNG) and exit\n"
         "  --screenshot-mqtt FILE  render the MQTT dialog into FILE (PNG) and exit\n"
         "  --screenshot-glance FILE\n"
         "                        render the glance window over the simulation into FILE (PNG) and exit\n"
         "  --screenshot-detail FILE\n"
         "                        render the detail window of 10 m to Tokyo with its opening statistics into FILE "
         "(PNG) and exit\n"
         "  --station ID          the station for the screenshots: berlin (default), london, stockholm, rome, madrid\n"
         "  --screen-size WIDTHxHEIGHT\n"
         "                        lay the screenshots' windows out for a screen of this size\n"
         "  -h, --help            show this help and exit\n";
}

// Runs the program from start to end and returns its exit code: 0 for help, a written picture or a
// cancelled selector, 2 for bad options, 1 for a failure, and otherwise what the event loop
// returns.
int run_velmaro(int argc, char** argv) {
  // Options are checked before any window or display connection exists.
  // UTF-8 on every system: Windows' argv is in the ANSI code page, which cannot spell every file name.
  QStringList arguments;
  for (const std::string& argument : platform::command_line_arguments(argc, argv)) {
    arguments << QString::fromStdString(argument);
  }
  const auto parsed = parse_command_line(arguments);
  // Plain stderr, since neither the log nor a QApplication exists at this point.
  if (const auto* error = std::get_if<CommandLineError>(&parsed)) {
    std::fprintf(stderr, "velmaro: error: %s\n", error->message.c_str());
    return EXIT_BAD_OPTIONS;
  }
  const auto& command_line = std::get<CommandLine>(parsed);
  if (command_line.help) {
    std::fputs(command_line_help().c_str(), stdout);
    return 0;
  }

  // The platform plugin is chosen when the QApplication is built, so the variable must be set
  // before that. A value already set by the user is left alone. A new screenshot option has to be
  // added to this condition, or it will need a display.
  if ((command_line.screenshot_file || command_line.screenshot_map_file || command_line.screenshot_selector_file ||
       command_line.screenshot_station_control_file || command_line.screenshot_my_signal_file ||
       command_line.screenshot_local_service_file || command_line.screenshot_mqtt_file ||
       command_line.screenshot_glance_file || command_line.screenshot_detail_file) &&
      !qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    // A screenshot needs no screen.
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Must exist before the first widget and outlive the last one. As a local of this function it is
  // destroyed after the windows created further down.
  const QApplication application(argc, argv);
  // Lets the desktop match the windows to the installed desktop entry and its icon.
  QGuiApplication::setDesktopFileName(
      QString::fromUtf8(version::APPLICATION_ID.data(), static_cast<qsizetype>(version::APPLICATION_ID.size())));
  // A screenshot neither reads nor changes what the program remembers.
  const QString screenshot_settings =
      QDir::temp().filePath(QStringLiteral("velmaro-screenshot-%1.ini").arg(QCoreApplication::applicationPid()));
  // Handled first and without cleaning up, as this picture never receives the temporary settings
  // path.
  if (command_line.screenshot_selector_file) {
    return take_selector_screenshot(*command_line.screenshot_selector_file);
  }
  if (command_line.screenshot_file) {
    const int status =
        take_screenshot(*command_line.screenshot_file, station_location_by_id(command_line.screenshot_station_id),
                        command_line.screenshot_screen_size, screenshot_settings);
    // Removed only after the take function has returned, when its main window is gone and can no
    // longer write to the file. The process id in the name keeps two runs at the same time from
    // sharing or deleting each other's file.
    QFile::remove(screenshot_settings);
    return status;
  }
  if (command_line.screenshot_map_file) {
    const int status = take_map_screenshot(
        *command_line.screenshot_map_file, station_location_by_id(command_line.screenshot_station_id),
        command_line.screenshot_rotator_heading, command_line.screenshot_screen_size, screenshot_settings);
    QFile::remove(screenshot_settings);
    return status;
  }
  if (command_line.screenshot_station_control_file) {
    const int status = take_station_control_screenshot(*command_line.screenshot_station_control_file,
                                                       station_location_by_id(command_line.screenshot_station_id),
                                                       screenshot_settings);
    QFile::remove(screenshot_settings);
    return status;
  }
  if (command_line.screenshot_local_service_file) {
    // No station is passed, unlike in the neighbouring branches: the function takes the default
    // one itself.
    const int status = take_local_service_screenshot(*command_line.screenshot_local_service_file, screenshot_settings);
    QFile::remove(screenshot_settings);
    return status;
  }
  if (command_line.screenshot_mqtt_file) {
    const int status =
        take_mqtt_screenshot(*command_line.screenshot_mqtt_file,
                             station_location_by_id(command_line.screenshot_station_id), screenshot_settings);
    QFile::remove(screenshot_settings);
    return status;
  }
  if (command_line.screenshot_detail_file) {
    const int status =
        take_detail_screenshot(*command_line.screenshot_detail_file,
                               station_location_by_id(command_line.screenshot_station_id), screenshot_settings);
    QFile::remove(screenshot_settings);
    return status;
  }
  if (command_line.screenshot_my_signal_file) {
    const int status =
        take_my_signal_screenshot(*command_line.screenshot_my_signal_file,
                                  station_location_by_id(command_line.screenshot_station_id), screenshot_settings);
    QFile::remove(screenshot_settings);
    return status;
  }

  if (command_line.screenshot_glance_file) {
    const int status =
        take_glance_screenshot(*command_line.screenshot_glance_file,
                               station_location_by_id(command_line.screenshot_station_id), screenshot_settings);
    QFile::remove(screenshot_settings);
    return status;
  }

  // Until a station is chosen there is no log file: warnings reach a console if there is one,
  // everything else waits for the log the station's choice configures.
  if (platform::started_from_console()) {
    log::use_standard_error(spdlog::level::warn);
  } else {
    log::discard_output();
  }
  // Closing the selector must not end an event loop that has not started yet.
  QApplication::setQuitOnLastWindowClosed(false);
  // The last station is preselected; the callsign is never stored.
  QSettings settings(default_settings_file(), QSettings::IniFormat);
  // The selector gets the remembered station only as a starting point; the user still confirms or
  // changes it before anything is built.
  SelectorStart start;
  start.remembered = load_last_station(settings);
  const std::optional<StartupSelection> selection =
      select_station_location(command_line.simulation, nullptr, std::move(start));
  // Leaving the selector without a choice is a normal end, not an error. It comes before the save
  // below, so the remembered station stays as it was.
  if (!selection) {
    return 0;
  }
  // Saved once the choice is confirmed and before the service is built, so the station is
  // remembered even if the start fails afterwards.
  save_last_station(settings, selection->station);
  // From here on the log is set up for the chosen station, and it has to be ready before the
  // service and windows are created so that their messages reach it.
  configure_application_logging(selection->station);
  // Switched back on now that the selector is done. Without it, closing the main window would
  // leave exec() running with no window.
  QApplication::setQuitOnLastWindowClosed(true);
  // Covers the building of the service and windows, so a failure there ends in a message and
  // status 1 rather than in an abort.
  try {
    auto service = make_propagation_service(command_line, *selection);
    // The optional itself is tested, not the flag inside it: a stored off is applied like a stored
    // on, while a missing setting leaves the logger's own default. A service without a snapshot
    // logger is skipped.
    if (const auto logging = load_snapshot_logging(settings); logging && service->snapshot_logger()) {
      service->snapshot_logger()->set_enabled(*logging);
    }
    // Here no settings file is named, unlike for the screenshots. The service pointer is moved
    // into the window, so the local variable must not be used after this line.
    VelmaroApp window(std::move(service), selection->station, selection->login_callsign);
    window.show();
    // Once shown, when the window frame is known.
    window.fit_onto_screens();
    // Comes after the main window has been shown and fitted, so the further windows open beside a
    // main window that already has its final place.
    window.open_remembered_windows();
    // Blocks until the program is quit. The window is a local of this block, so it is destroyed on
    // return, before the QApplication declared above.
    return QApplication::exec();
  } catch (const std::exception& error) {
    // Reported twice on purpose: the log keeps the reason when there is no console, and stderr
    // shows it at once when there is one.
    log::get("app")->error("Velmaro could not start: {}", error.what());
    std::fprintf(stderr, "velmaro: error: %s\n", error.what());
    return 1;
  }
}

}  // namespace velmaro::ui
