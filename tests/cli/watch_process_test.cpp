// velmaro-cli watch as its own process against a busy loopback RBN node that drops it now and
// then, ended by SIGTERM as a service manager would: exit status 0 within 5 s. VELMARO_SOAK_SECONDS
// sets how long it watches (a few seconds by default; 60 for the long local run).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

std::chrono::seconds soak_duration() {
  const char* value = std::getenv("VELMARO_SOAK_SECONDS");  // NOLINT(concurrency-mt-unsafe): read before any thread
  const long seconds = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 4);
}

// Starts the program with its output going to `output`; the child only redirects and executes.
pid_t start_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::filesystem::path& output) {
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const std::string output_name = output.string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file >= 0) {
      ::dup2(file, STDOUT_FILENO);
      ::dup2(file, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return child;
}

// The child's wait status once it has ended, or absent after `timeout`.
std::optional<int> wait_for_exit(pid_t child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      return status;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
}

TEST(WatchProcess, SigtermUnderABusyFeedEndsWithStatusZeroWithinFiveSeconds) {
  const auto program = std::filesystem::path(VELMARO_TEST_RUNTIME_DIR) / "velmaro-cli";
  ASSERT_TRUE(std::filesystem::exists(program)) << program;
  const test::TemporaryDirectory folder;
  test::RbnTestServer server;
  const pid_t child = start_program(program,
                                    {"watch", "--callsign", "DL1ABC", "--host", "127.0.0.1", "--port",
                                     std::to_string(server.port()), "--interval", "1", "--no-download"},
                                    folder.path() / "output.txt");
  ASSERT_GT(child, 0);

  // A stream of spots for the whole run, with a dropped connection every 10 s (at least once).
  std::vector<std::string> lines;
  lines.reserve(5000);
  for (int i = 0; i < 5000; ++i) {
    lines.push_back("DX de DL0ABC-#:  14025.0  K" + std::to_string(i) + "XY  CW  12 dB  25 WPM  CQ  " +
                    test::current_utc_time_token());
  }
  const auto duration = soak_duration();
  const auto deadline = std::chrono::steady_clock::now() + duration;
  int logins = 1;
  std::size_t sent = 0;
  ASSERT_TRUE(server.wait_for_logins(1, 60s));
  while (std::chrono::steady_clock::now() < deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto slice = std::min<std::chrono::milliseconds>(std::max(left / 2, 500ms), 10s);
    sent += server.stream_lines(lines, 5000.0, lines.size() * 100, slice);
    server.drop_client();
    ++logins;
    ASSERT_TRUE(server.wait_for_logins(logins, 60s));
  }

  ASSERT_EQ(::kill(child, SIGTERM), 0);
  const auto signalled = std::chrono::steady_clock::now();
  const auto status = wait_for_exit(child, 5s);
  const auto took = std::chrono::steady_clock::now() - signalled;
  if (!status) {
    ::kill(child, SIGKILL);
    (void)wait_for_exit(child, 10s);
  }
  const std::string output = test::read_file(folder.path() / "output.txt");
  ASSERT_TRUE(status.has_value()) << "still running 5 s after SIGTERM\n" << output.substr(0, 2000);
  ASSERT_TRUE(WIFEXITED(*status)) << output.substr(0, 2000);
  EXPECT_EQ(WEXITSTATUS(*status), 0) << output.substr(0, 2000);
  EXPECT_NE(output.find("RBN connected"), std::string::npos) << output.substr(0, 2000);
  std::cout << "watch process " << duration.count() << " s: " << sent << " lines sent over " << logins
            << " connections; exit status " << WEXITSTATUS(*status) << " "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms after SIGTERM\n";
}

}  // namespace
}  // namespace velmaro
