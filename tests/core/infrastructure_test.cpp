#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/background_thread.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "support/test_support.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#endif

namespace velmaro {
namespace {

using namespace std::chrono_literals;

TEST(PathsTest, PerUserDirectoryAndStationLogDirectory) {
  EXPECT_EQ(local_application_data_directory(std::filesystem::path("/base")), std::filesystem::path("/base/Velmaro"));
  // The tests run with LOCALAPPDATA set to a folder of the build tree.
  const auto local = platform::environment_variable("LOCALAPPDATA");
  ASSERT_TRUE(local.has_value());
  const auto per_user = platform::path_from_utf8(*local) / "Velmaro";
  EXPECT_EQ(local_application_data_directory(), per_user);
  EXPECT_EQ(station_log_directory("madrid"), per_user / "logs" / "madrid");
  EXPECT_EQ(cty_data_path(), per_user / "data" / "cty.dat");
  EXPECT_EQ(bundled_rbn_node_cache_path(), program_resource_directory() / "data" / "rbn_nodes.json");
  EXPECT_FALSE(std::filesystem::exists(station_log_directory("madrid")));  // nothing is created
}

TEST(PathsTest, NarrowFileNameOpensWithTheNarrowFopen) {
  // What libmosquitto does with a CA file: on Windows the narrow name reads the ANSI code page, so a
  // folder named with Polish and Greek letters needs its short form there.
  const test::TemporaryDirectory folder;
  const auto directory = folder.path() / platform::path_from_utf8("J\u00fcrgen \u00d8 \u0141\u0105ka \u03A9");
  std::filesystem::create_directories(directory);
  std::ofstream(directory / "ca.pem", std::ios::binary) << "certificate\n";
  const std::optional<std::string> narrow = platform::narrow_file_name(directory / "ca.pem");
  ASSERT_TRUE(narrow.has_value());
  std::FILE* file = std::fopen(narrow->c_str(), "rb");  // NOLINT(cppcoreguidelines-owning-memory)
  ASSERT_NE(file, nullptr) << *narrow;
  std::array<char, 32> buffer{};
  const std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file);
  std::fclose(file);  // NOLINT(cppcoreguidelines-owning-memory)
  EXPECT_EQ(std::string(buffer.data(), read), "certificate\n");
}

TEST(PathsTest, HomeFallbackWhenLocalAppDataIsUnset) {
  const auto saved = platform::environment_variable("LOCALAPPDATA");
  test::set_environment_variable("LOCALAPPDATA", std::nullopt);
  const auto fallback = local_application_data_directory();
  test::set_environment_variable("LOCALAPPDATA", saved);
  EXPECT_EQ(fallback, platform::home_directory() / "AppData" / "Local" / "Velmaro");
}

TEST(PathsTest, PerUserDirectoryKeepsLettersOutsideAscii) {
  // Windows' LOCALAPPDATA of a user named with letters outside the ANSI code page's reach.
  const std::u8string local = u8"C:\\Users\\J\u00fcrgen \u00d8 \u0141\u0105ka\\AppData\\Local";
  const auto saved = platform::environment_variable("LOCALAPPDATA");
  test::set_environment_variable("LOCALAPPDATA", std::string(local.begin(), local.end()));
  const auto directory = local_application_data_directory();
  test::set_environment_variable("LOCALAPPDATA", saved);
  EXPECT_EQ(directory, std::filesystem::path(local) / "Velmaro");
}

// Installed (bin/ beside share/velmaro/), build tree (data/ and assets/ beside the executables)
// and the environment variable that overrides both.
TEST(PathsTest, ResourceDirectoryFromVariableInstalledLayoutOrExecutableDirectory) {
  const test::TemporaryDirectory root;
  const auto installed_bin = root.path() / "usr" / "bin";
  const auto installed_share = root.path() / "usr" / "share" / "velmaro";
  const auto build_bin = root.path() / "build" / "bin";
  const auto elsewhere = root.path() / "elsewhere";
  for (const auto& folder : {installed_bin, installed_share / "data", build_bin / "data", elsewhere}) {
    std::filesystem::create_directories(folder);
  }
  struct Case {
    const char* what;
    std::optional<std::string> variable;
    std::filesystem::path executable_directory;
    std::filesystem::path expected;
  };
  const Case cases[] = {
      {"installed", std::nullopt, installed_bin, installed_share},
      {"build tree", std::nullopt, build_bin, build_bin},
      {"variable over the installed layout", elsewhere.string(), installed_bin, elsewhere},
      {"variable over the build tree", elsewhere.string(), build_bin, elsewhere},
      {"empty variable counts as unset", std::string(), installed_bin, installed_share},
      // A folder named by the variable is used even when missing: the files are then reported
      // missing rather than silently taken from somewhere else.
      {"missing folder named by the variable", (root.path() / "absent").string(), installed_bin,
       root.path() / "absent"},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(find_resource_directory(each.variable, each.executable_directory), each.expected) << each.what;
  }
  // A relative variable is taken from the working directory at start-up.
  EXPECT_EQ(find_resource_directory(std::string("res"), installed_bin),
            (std::filesystem::current_path() / "res").lexically_normal());
  // The test executables run from the build tree without the variable (one folder, under wine also
  // named from its drive: "Z:\\work\\..." for "/work/...").
  EXPECT_TRUE(std::filesystem::equivalent(program_resource_directory(), VELMARO_TEST_RUNTIME_DIR))
      << program_resource_directory();
}

#ifndef _WIN32
// A descriptor this test opened, closed again when it goes.
struct Descriptor {
  int value;
  explicit Descriptor(int opened) : value(opened) {}
  ~Descriptor() {
    if (value >= 0) {
      close(value);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

TEST(PlatformTest, OnlyATerminalOnStandardErrorIsAConsole) {
  // A start from the desktop menu leaves standard error open on the journal (a socket or pipe) or
  // on /dev/null: open, but nobody reads it.
  const test::TemporaryDirectory folder;
  std::array<int, 2> pipe_ends{-1, -1};
  ASSERT_EQ(pipe(pipe_ends.data()), 0);
  const Descriptor pipe_read(pipe_ends[0]);
  const Descriptor pipe_write(pipe_ends[1]);
  const Descriptor null_device(open("/dev/null", O_WRONLY | O_CLOEXEC));
  const Descriptor file(
      open((folder.path() / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, S_IRUSR | S_IWUSR));
  // The terminal a console gives: the secondary side of a pseudo-terminal.
  const Descriptor primary(posix_openpt(O_RDWR | O_NOCTTY));
  ASSERT_GE(primary.value, 0);
  ASSERT_EQ(grantpt(primary.value), 0);
  ASSERT_EQ(unlockpt(primary.value), 0);
  const Descriptor terminal(
      open(ptsname(primary.value), O_RDWR | O_NOCTTY | O_CLOEXEC));  // NOLINT(concurrency-mt-unsafe)

  const struct {
    const char* name;
    int descriptor;
    bool console;
  } cases[] = {{"pipe", pipe_write.value, false},
               {"/dev/null", null_device.value, false},
               {"file", file.value, false},
               {"terminal", terminal.value, true}};
  for (const auto& item : cases) {
    ASSERT_GE(item.descriptor, 0) << item.name;
    const test::StandardErrorRedirect redirect(item.descriptor);
    EXPECT_EQ(platform::started_from_console(), item.console) << item.name;
  }
}
#else
TEST(PlatformTest, AStandardErrorHandleIsAConsole) {
  // A desktop program started from Explorer or the Start menu has no standard error handle; one
  // started from a console (or with its output redirected there) has one.
  const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
  EXPECT_TRUE(platform::started_from_console());
  ASSERT_NE(SetStdHandle(STD_ERROR_HANDLE, nullptr), 0);
  const bool without_handle = platform::started_from_console();
  SetStdHandle(STD_ERROR_HANDLE, saved);
  EXPECT_FALSE(without_handle);
}
#endif

TEST(PlatformTest, AtomicReplaceTakesThePlaceOfAnExistingFile) {
  const test::TemporaryDirectory folder;
  // Letters outside ASCII, as in a Windows user folder.
  const auto directory = folder.path() / std::filesystem::path(u8"J\u00fcrgen \u00d8");
  std::filesystem::create_directories(directory);
  const auto target = directory / "cty.dat";
  const auto fresh = directory / "cty.dat.tmp";
  std::ofstream(target, std::ios::binary) << "old content";
  std::ofstream(fresh, std::ios::binary) << "new content";
  platform::atomic_replace(fresh, target);
  EXPECT_EQ(test::read_file(target), "new content");
  EXPECT_FALSE(std::filesystem::exists(fresh));
  // Into a place that is free.
  std::ofstream(fresh, std::ios::binary) << "third";
  platform::atomic_replace(fresh, directory / "rbn_nodes.json");
  EXPECT_EQ(test::read_file(directory / "rbn_nodes.json"), "third");
}

TEST(LoggingTest, LoggersShareOutputsAndTestsCaptureRecords) {
  const log::Capture capture;
  auto logger = log::get("providers");
  EXPECT_EQ(logger->name(), "velmaro.providers");
  EXPECT_EQ(log::get("providers"), logger);
  logger->info("Verbindung zu {} hergestellt", "telnet.example");
  logger->debug("nicht geschrieben");
  logger->warn("Warnung");
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].logger, "velmaro.providers");
  EXPECT_EQ(records[0].message, "Verbindung zu telnet.example hergestellt");
  EXPECT_EQ(records[1].level, spdlog::level::warn);
  EXPECT_EQ(log::record_pattern(), "%Y-%m-%d %H:%M:%S,%e %* %n: %v");
}

TEST(LoggingTest, StandardErrorCanHoldBackRecordsBelowWarning) {
  // Before the desktop program knows its station it shows only warnings on the console.
  const log::Capture capture;
  testing::internal::CaptureStderr();
  log::use_standard_error(spdlog::level::warn);
  log::get("test")->info("noch nicht konfiguriert");
  log::get("test")->warn("Symbol fehlt");
  log::use_standard_error();
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written.find("noch nicht konfiguriert"), std::string::npos);
  EXPECT_NE(written.find("WARNING velmaro.test: Symbol fehlt"), std::string::npos);
  EXPECT_EQ(capture.messages("velmaro.test").size(), 2U);
}

TEST(LoggingTest, RecordsReadLocalTimeMillisecondsLevelLoggerAndMessage) {
  const test::TemporaryDirectory folder;
  // A folder name outside every Windows code page but UTF-8 (Polish and Greek letters).
  const auto file = folder.path() / platform::path_from_utf8("\u0141\u0105ka \u03A9") / "velmaro.log";
  ASSERT_TRUE(log::use_file(file));
  log::get("test")->warn("Download fehlgeschlagen");
  log::get("test")->info("zweite Zeile");
  log::use_standard_error();
  std::istringstream lines(test::read_file(file));
  std::string first;
  std::string second;
  std::getline(lines, first);
  std::getline(lines, second);
  // Windows' log lines end in CR LF.
  for (std::string* line : {&first, &second}) {
    if (!line->empty() && line->back() == '\r') {
      line->pop_back();
    }
  }
  // 2025-03-01 14:05:12,345 WARNING velmaro.test: message
  const auto matches = [](const std::string& line, const std::string& rest) {
    if (line.size() != 24 + rest.size()) {
      return false;
    }
    const std::string shape = "dddd-dd-dd dd:dd:dd,ddd ";
    for (std::size_t i = 0; i < shape.size(); ++i) {
      const bool digit = line[i] >= '0' && line[i] <= '9';
      if ((shape[i] == 'd') != digit || (shape[i] != 'd' && line[i] != shape[i])) {
        return false;
      }
    }
    return line.substr(24) == rest;
  };
  EXPECT_TRUE(matches(first, "WARNING velmaro.test: Download fehlgeschlagen")) << first;
  EXPECT_TRUE(matches(second, "INFO velmaro.test: zweite Zeile")) << second;
}

TEST(BackgroundThreadTest, StopsPromptlyWhenTheBodyWaitsOnTheSignal) {
  std::atomic<int> rounds{0};
  BackgroundThread thread("test-worker", [&rounds](const StopSignal& stop) {
    while (!stop.wait_for(5ms)) {
      ++rounds;
    }
  });
  std::this_thread::sleep_for(20ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(thread.stop_and_join(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  EXPECT_FALSE(thread.running());
}

TEST(BackgroundThreadTest, DetachesABodyThatOverrunsTheJoinBound) {
  auto release = std::make_shared<StopSignal>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  BackgroundThread thread("test-stuck", [release, finished](const StopSignal&) {
    release->wait_for(10s);  // ignores its own stop signal, like a blocked connect
    finished->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(thread.stop_and_join(100ms));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  release->request();  // the detached body owns what it touches and ends on its own
  for (int i = 0; i < 200 && !finished->load(); ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(finished->load());
}

}  // namespace
}  // namespace velmaro
