/*
 * Checks how the program starts, at three depths. The parser is called in-process with argument
 * lists; the built executable is run as a child process and judged by its exit status, its output
 * streams and the PNG it writes; and a station picked in the selector is followed through the log,
 * the service, the window and the live provider. The child-process tests go through one helper
 * that gathers a run into a single result. The station test works in order, since the selection
 * made at its start feeds each later step, and it hands the log back to standard error before
 * reading the log file.
 */
#include "ui/program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include <QComboBox>
#include <QImage>
#include <QProcess>
#include <QPushButton>

#include "core/config.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "feed/providers.hpp"
#include "feed/simulation.hpp"
#include "presentation/window_texts.hpp"
#include "support/test_support.hpp"
#include "ui/application_logging.hpp"
#include "ui/velmaro_app.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Puts the program name first, where argv has it, so one option gives a list of two entries.
// run_velmaro_executable takes its options without the name, because QProcess adds the program
// itself.
QStringList arguments(std::initializer_list<const char*> values) {
  QStringList list{QStringLiteral("velmaro")};
  for (const char* value : values) {
    list << QString::fromUtf8(value);
  }
  return list;
}

TEST(CommandLineTest, AcceptsTheProgramsOptions) {
  // std::get throws if the parser returned a CommandLineError, so a rejected line ends the test
  // here instead of being read as defaults.
  const auto plain = std::get<CommandLine>(parse_command_line(arguments({})));
  EXPECT_FALSE(plain.simulation);
  EXPECT_FALSE(plain.rbn_address.has_value());
  EXPECT_FALSE(plain.screenshot_file.has_value());

  const auto live =
      std::get<CommandLine>(parse_command_line(arguments({"--simulation", "--rbn-host", "127.0.0.1:7300"})));
  EXPECT_TRUE(live.simulation);
  // The extra parentheses keep the preprocessor from splitting the braced value at its comma into
  // two macro arguments.
  EXPECT_EQ(live.rbn_address, (RbnAddress{"127.0.0.1", 7300}));

  const auto shot =
      std::get<CommandLine>(parse_command_line(arguments({"--screenshot", "out.png", "--station", "london"})));
  EXPECT_EQ(shot.screenshot_file, "out.png");
  EXPECT_EQ(shot.screenshot_station_id, "london");
  // The "=" spelling has to work as well as two separate arguments, and a screenshot without a
  // station is taken for Berlin.
  EXPECT_EQ(std::get<CommandLine>(parse_command_line(arguments({"--screenshot=a.png"}))).screenshot_station_id,
            "berlin");
}

TEST(CommandLineTest, RejectsBadOptionsWithAMessage) {
  // Ports 0 and 65536 lie just outside the accepted 1 to 65535. A station is refused without a
  // screenshot to use it, and also when its id is unknown, as with "paris".
  const std::vector<QStringList> bad{
      arguments({"--bogus"}),
      arguments({"extra"}),
      arguments({"--rbn-host"}),
      arguments({"--rbn-host", "telnet.example.org"}),
      arguments({"--rbn-host", "host:0"}),
      arguments({"--rbn-host", "host:65536"}),
      arguments({"--rbn-host", "host:70x"}),
      arguments({"--rbn-host", ":7000"}),
      arguments({"--rbn-host", "a:b:7000"}),
      arguments({"--screenshot", ""}),
      arguments({"--station", "london"}),
      arguments({"--screenshot", "a.png", "--station", "paris"}),
  };
  for (const auto& command : bad) {
    SCOPED_TRACE(command.join(' ').toStdString());
    const auto parsed = parse_command_line(command);
    // The assertion has to come before std::get, which would throw on a command line that was
    // wrongly accepted.
    ASSERT_TRUE(std::holds_alternative<CommandLineError>(parsed));
    EXPECT_FALSE(std::get<CommandLineError>(parsed).message.empty());
  }
}

TEST(CommandLineTest, ParsesRbnAddresses) {
  EXPECT_EQ(parse_rbn_address("telnet.reversebeacon.net:7000"), (RbnAddress{"telnet.reversebeacon.net", 7000}));
  // The brackets only mark where the host ends; the stored host is the text between them.
  EXPECT_EQ(parse_rbn_address("[::1]:7001"), (RbnAddress{"::1", 7001}));
  EXPECT_EQ(parse_rbn_address("localhost:65535"), (RbnAddress{"localhost", 65535}));
  // The port must be digits alone: a sign that a lenient number parser would accept makes the
  // whole address invalid.
  EXPECT_EQ(parse_rbn_address("localhost:+80"), std::nullopt);
  // Without brackets a host with colons of its own is ambiguous, so it is refused like "a:b:7000"
  // above.
  EXPECT_EQ(parse_rbn_address("::1:7000"), std::nullopt);
  EXPECT_EQ(parse_rbn_address("host :7000"), std::nullopt);
}

struct ProgramRun {
  // Stays apart from the 0 and 2 that the tests compare with; a crashed run reports it.
  int exit_code = -1;
  std::string standard_output;
  std::string standard_error;
};

// Runs the program to its end and captures both streams. No shell is involved, so each list entry
// arrives as one argument, spaces included. The default path is joined from two string literals,
// which requires the macro to expand to a literal too.
ProgramRun run_velmaro_executable(const QStringList& options,
                                  const std::filesystem::path& executable = VELMARO_TEST_RUNTIME_DIR "/velmaro") {
  QProcess process;
  process.start(QString::fromStdString(executable.string()), options);
  // An EXPECT, because ASSERT macros return without a value and cannot be used in a function that
  // returns one. After a timeout the caller still gets whatever was captured.
  EXPECT_TRUE(process.waitForFinished(60'000));
  // exitCode() means something only after a normal exit, so a crash is mapped to -1 first.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput().toStdString(), process.readAllStandardError().toStdString()};
}

TEST(VelmaroExecutableTest, BadOptionsGiveOneErrorLineAndExitStatusTwo) {
  (void)test::application();
  // One sample each of an unknown option, an address without a port and an unknown station; all
  // three must end in the same way.
  for (const QStringList& options : {QStringList{"--no-such-option"}, QStringList{"--rbn-host", "nowhere"},
                                     QStringList{"--screenshot", "x.png", "--station", "atlantis"}}) {
    SCOPED_TRACE(options.join(' ').toStdString());
    const ProgramRun run = run_velmaro_executable(options);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_THAT(run.standard_error, StartsWith("velmaro: error: "));
    // Exactly one line break: the message is a single line, with no usage text after it.
    EXPECT_EQ(std::count(run.standard_error.begin(), run.standard_error.end(), '\n'), 1);
    EXPECT_EQ(run.standard_output, "");
  }
}

TEST(VelmaroExecutableTest, ScreenshotWritesTheFilledWindowAsPng) {
  (void)test::application();
  const test::TemporaryDirectory folder;
  // A file name no ANSI code page spells whole: the option reaches the program as typed on Windows too.
  const std::filesystem::path file = folder.path() / platform::path_from_utf8("\u0141\u0105ka \u03A9 window.png");
  const QString file_name = QString::fromStdString(platform::utf8_text(file));
  const ProgramRun run = run_velmaro_executable({"--screenshot", file_name, "--station", "london"});
  // Stops here when the run failed, and shows the program's own error text as the reason.
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  const QImage image(file_name);
  ASSERT_FALSE(image.isNull());
  // With this size the two samples below are taken at (4, 420) and (870, 95).
  EXPECT_EQ(image.size(), QSize(900, 840));
  // The window's padding and the best-option panel's background.
  EXPECT_EQ(QColor(image.pixel(4, image.height() / 2)).name().toStdString(), "#111820");
  EXPECT_EQ(QColor(image.pixel(image.width() - 30, 95)).name().toStdString(), "#163d52");
}

TEST(VelmaroExecutableTest, WithoutBundledImagesTheWindowOpensWithoutIconAndBadge) {
  (void)test::application();
  // A copy of the program with no assets directory beside it.
  const test::TemporaryDirectory folder;
#ifdef _WIN32
  // With the DLLs and Qt's plugin folders it loads from beside itself.
  const std::filesystem::path executable = folder.path() / "velmaro.exe";
  for (const auto& entry : std::filesystem::directory_iterator(VELMARO_TEST_RUNTIME_DIR)) {
    const std::filesystem::path name = entry.path().filename();
    // The plugin folders have no .dll extension and are matched by name; the recursive option
    // brings their contents along.
    if (entry.path().extension() == ".dll" || name == "platforms" || name == "styles" || name == "imageformats") {
      std::filesystem::copy(entry.path(), folder.path() / name, std::filesystem::copy_options::recursive);
    }
  }
#else
  const std::filesystem::path executable = folder.path() / "velmaro";
#endif
  // The file name comes from the destination path, so the same statement copies velmaro.exe on
  // Windows and velmaro elsewhere. A failed copy throws and ends the test.
  std::filesystem::copy_file(std::filesystem::path(VELMARO_TEST_RUNTIME_DIR) / executable.filename(), executable);
  const std::filesystem::path file = folder.path() / "window.png";
  const ProgramRun run = run_velmaro_executable({"--screenshot", QString::fromStdString(file.string())}, executable);
  ASSERT_EQ(run.exit_code, 0) << run.standard_error;
  EXPECT_FALSE(QImage(QString::fromStdString(file.string())).isNull());
  // The icon is reported once, for the main window; the map is optional, an INFO record.
  const std::string missing =
      "Bundled application PNG icon is missing: " + (folder.path() / "assets" / "velmaro_icon_compass.png").string();
  const auto first = run.standard_error.find(missing);
  ASSERT_NE(first, std::string::npos) << run.standard_error;
  // Searching from one past the first match finds only a second occurrence, which there must not
  // be.
  EXPECT_EQ(run.standard_error.find(missing, first + 1), std::string::npos);
  EXPECT_THAT(run.standard_error, HasSubstr("INFO velmaro.app: Optional world map is not bundled: " +
                                            (folder.path() / "assets" / "world_map_mapswire.png").string()));
  EXPECT_THAT(run.standard_error, Not(HasSubstr("Could not")));
}

// The station chosen in the selector reaches the weights, the bearings, the CSV directory and the
// log directory: nothing falls back to Berlin on the way.
TEST(StationReachTest, LondonFromTheSelectorReachesWeightsBearingsCsvAndLogDirectories) {
  (void)test::application();
  StationLocationSelector selector(false);
  selector.station_list()->setCurrentText("London, United Kingdom");
  // click() runs the connected slots before it returns, so the selection can be read on the next
  // line.
  selector.start_button()->click();
  ASSERT_TRUE(selector.selected_location().has_value());
  const StartupSelection selection{*selector.selected_location(), selector.selected_login_callsign()};
  const StationLocation& london = station_location_by_id("london");
  // Compares the whole location, which proves that the text set in the list led to the entry with
  // the id "london".
  ASSERT_EQ(selection.station, london);

  // Log directory: without a console the log is the station's velmaro.log.
  const std::filesystem::path log_file = station_log_directory("london") / "velmaro.log";
  // Clears an earlier run's file, so the marker found below was written by this one. A file that
  // does not exist is no error.
  std::filesystem::remove(log_file);
  configure_application_logging(selection.station, false);
  log::get("app")->info("London reach marker");
  // Moves the log off the file before the file is read.
  log::use_standard_error();
  EXPECT_THAT(test::read_file(log_file), HasSubstr("INFO velmaro.app: London reach marker"));

  // CSV directory.
  CommandLine command_line;
  command_line.simulation = true;
  const auto service = make_propagation_service(command_line, selection);
  EXPECT_EQ(service->station(), london);
  EXPECT_EQ(service->snapshot_logger()->directory(), station_log_directory("london"));

  // Weights and bearings: the window shows London's evaluation of the spots, which is not Berlin's.
  VelmaroApp window(service, selection.station, selection.login_callsign, [] { return test::WINDOW_NOW; });
  const SpotList spots = simulated_spots(test::WINDOW_NOW);
  const auto from_london = evaluate(spots, test::WINDOW_NOW, london);
  const auto from_berlin = evaluate(spots, test::WINDOW_NOW, default_station_location());
  const auto shown = presentation::window_content(from_london, service->data_state()).main_rows;
  // With no rows the loop below would pass without checking anything.
  ASSERT_FALSE(shown.empty());
  // Equal counts keep both topLevelItem(index) and shown[index] in range in the loop.
  ASSERT_EQ(window.main_table()->topLevelItemCount(), static_cast<int>(shown.size()));
  // If Berlin gave the same rows, matching London's would prove nothing.
  EXPECT_NE(presentation::window_content(from_berlin, service->data_state()).main_rows, shown);
  for (int index = 0; index < window.main_table()->topLevelItemCount(); ++index) {
    const auto& evaluation = shown[static_cast<std::size_t>(index)];
    EXPECT_EQ(window.main_table()->topLevelItem(index)->text(3).toStdString(), std::to_string(evaluation.score));
    EXPECT_EQ(evaluation.azimuth_deg, beam_heading_deg(london.point(), evaluation.region.target));
    // Column 2 holds the bearing padded to three digits: 45 is shown as 045°.
    EXPECT_EQ(window.main_table()->topLevelItem(index)->text(2).toStdString(),
              fmt::format("{:03d}°", evaluation.azimuth_deg));
  }
  EXPECT_THAT(window.header_source()->text().toStdString(), StartsWith("Station: London, United Kingdom"));
  window.close();

  // The live feed's provider (skimmer weights while parsing) is built for London too.
  if (is_live_mode(DATA_SOURCE_MODE)) {
    CommandLine live_line;
    live_line.rbn_address = RbnAddress{"127.0.0.1", 7300};
    // The first line names no address and must fall back to RBN_HOST and RBN_PORT; the second must
    // carry its own host and port through.
    for (const CommandLine& line : {CommandLine{}, live_line}) {
      const auto live_service = make_propagation_service(line, StartupSelection{london, "G4ABC"});
      // The cast gives null for any other kind of provider, and the assertion after it stops the
      // test before the pointer is used.
      const auto* live = dynamic_cast<const RbnLiveProvider*>(live_service->provider().get());
      ASSERT_NE(live, nullptr);
      EXPECT_EQ(live->station(), london);
      EXPECT_EQ(live->login_callsign(), "G4ABC");
      EXPECT_EQ(live->host(), line.rbn_address ? "127.0.0.1" : std::string(RBN_HOST));
      EXPECT_EQ(live->port(), line.rbn_address ? 7300 : RBN_PORT);
      EXPECT_EQ(live_service->snapshot_logger()->directory(), station_log_directory("london"));
    }
  }
}

}  // namespace
}  // namespace velmaro::ui
