// Application log and program icon: what the program sets up around its windows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <QIcon>
#include <QWidget>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/station_locations.hpp"
#include "support/pattern_match.hpp"
#include "support/test_support.hpp"
#include "ui/application_logging.hpp"
#include "ui/program_icon.hpp"
#include "ui_test_support.hpp"

namespace velmaro::ui {
namespace {

using test::MatchesPattern;
using ::testing::HasSubstr;

// Puts the log back on standard error whatever a test did to it.
struct RestoreStandardError {
  RestoreStandardError() = default;
  // Runs on an early return from a failed ASSERT too, so one test's log file does not stay in use
  // for the next.
  ~RestoreStandardError() { log::use_standard_error(); }
  // A copy would put the log back when it was destroyed, possibly in the middle of a test.
  RestoreStandardError(const RestoreStandardError&) = delete;
  RestoreStandardError& operator=(const RestoreStandardError&) = delete;
  RestoreStandardError(RestoreStandardError&&) = delete;
  RestoreStandardError& operator=(RestoreStandardError&&) = delete;
};

// The log directory follows from the id, so an id of its own gives each test a directory apart
// from those of the real stations. The rest stays as in the default station.
StationLocation station_with_id(const std::string& id) {
  StationLocation station = default_station_location();
  station.id = id;
  return station;
}

TEST(ApplicationLoggingTest, WithoutAConsoleTheLogIsAppendedToTheStationsVelmaroLog) {
  const RestoreStandardError restore;
  const StationLocation station = station_with_id("ui-test-append");
  const std::filesystem::path directory = station_log_directory(station.id);
  // The log is appended to, so a file left by an aborted run would spoil the comparison of the
  // content.
  std::filesystem::remove_all(directory);

  configure_application_logging(station, false);
  log::get("app")->info("first run");
  log::get("app")->debug("dropped below INFO");
  // Configuring again for the same station stands for a second start and must keep the first run's
  // line.
  configure_application_logging(station, false);
  log::get("app")->warn("second run");
  log::use_standard_error();

  const std::string content = test::read_file(directory / "velmaro.log");
#ifdef _WIN32
  const std::string line_end = "\r\n";  // the log ends its lines the Windows way there
#else
  const std::string line_end = "\n";
#endif
  // The second record has to follow directly on the first, so a debug record written between them
  // would break the match.
  EXPECT_THAT(content,
              MatchesPattern("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2},[0-9]{3} INFO "
                             "velmaro.app: first run" +
                             line_end + "[0-9-]+ [0-9:]+,[0-9]{3} WARNING velmaro.app: second run" + line_end));
  std::filesystem::remove_all(directory);
}

#ifndef _WIN32
TEST(ApplicationLoggingTest, StartedFromTheDesktopMenuWithStandardErrorOnDevNullTheLogIsTheFile) {
  const RestoreStandardError restore;
  const StationLocation station = station_with_id("ui-test-desktop-menu");
  const std::filesystem::path directory = station_log_directory(station.id);
  std::filesystem::remove_all(directory);
  // O_CLOEXEC keeps the descriptor from being inherited by programs the process may start.
  const int null_device = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null_device, 0);
  {
    // Held in a block of its own, so standard error is restored before the descriptor is closed.
    const test::StandardErrorRedirect redirect(null_device);
    // No console flag is passed here, so the function has to decide by itself from the state of
    // standard error.
    configure_application_logging(station);
    log::get("app")->info("started without a terminal");
    log::use_standard_error();
  }
  close(null_device);
  EXPECT_THAT(test::read_file(directory / "velmaro.log"), HasSubstr("INFO velmaro.app: started without a terminal\n"));
  std::filesystem::remove_all(directory);
}
#endif

TEST(ApplicationLoggingTest, AConsoleKeepsTheLogOnStandardErrorAndAnUnusableDirectoryDiscards) {
  const RestoreStandardError restore;
  const StationLocation console_station = station_with_id("ui-test-console");
  // Starts without the directory, so finding it absent below shows that the console case created
  // none.
  std::filesystem::remove_all(station_log_directory(console_station.id));
  configure_application_logging(console_station, true);
  log::get("app")->info("to standard error");
  EXPECT_FALSE(std::filesystem::exists(station_log_directory(console_station.id)));

  // A file where the station's directory should be: nothing can be created, records are dropped.
  const StationLocation blocked = station_with_id("ui-test-blocked");
  const std::filesystem::path blocked_path = station_log_directory(blocked.id);
  // The parent must exist for the stream below to create its file.
  std::filesystem::create_directories(blocked_path.parent_path());
  std::filesystem::remove_all(blocked_path);
  // The unnamed stream closes at the end of the statement, so the text is on disk before logging
  // is configured.
  std::ofstream(blocked_path) << "not a directory";
  const log::Capture capture;
  configure_application_logging(blocked, false);
  log::get("app")->info("goes nowhere");
  EXPECT_TRUE(std::filesystem::is_regular_file(blocked_path));
  // Neither configuring nor logging may replace or append to the file in the way.
  EXPECT_EQ(test::read_file(blocked_path), "not a directory");
  std::filesystem::remove(blocked_path);
}

TEST(ProgramIconTest, TheBundledIconLoadsAndBecomesTheWindowsAndTheDefaultIcon) {
  (void)test::application();
  QWidget window;
  // Set up before the icon is loaded, so a complaint made while loading is caught as well.
  const log::Capture capture;
  const std::optional<QPixmap> icon = load_program_icon(&window);
  ASSERT_TRUE(icon.has_value()) << "assets/velmaro_icon_compass.png beside the tests";
  EXPECT_FALSE(icon->isNull());
  apply_program_icon(window, icon);
  EXPECT_FALSE(window.windowIcon().isNull());
  EXPECT_FALSE(QApplication::windowIcon().isNull());
  EXPECT_TRUE(capture.messages("velmaro.app").empty());

  // Without an image the window simply keeps what it has.
  QWidget plain;
  // An empty optional is a valid argument: no icon is applied and no message is logged.
  apply_program_icon(plain, std::nullopt);
  EXPECT_TRUE(capture.messages("velmaro.app").empty());
}

}  // namespace
}  // namespace velmaro::ui
