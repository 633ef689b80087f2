#include "support/test_support.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

namespace velmaro::test {
namespace {
// Every test process writes its per-user files into the build tree, never the real home, and
// draws Qt windows offscreen. Set before main, while no thread exists.
const bool environment_ready = [] {
  ::setenv("LOCALAPPDATA", VELMARO_TEST_LOCALAPPDATA, 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return true;
}();
}  // namespace

std::filesystem::path source_directory() {
  return VELMARO_TEST_SOURCE_DIR;
}

std::filesystem::path rbn_fixture_directory() {
  return source_directory() / "tests" / "fixtures" / "rbn";
}

std::filesystem::path bundled_cty_file() {
  return source_directory() / "data" / "cty.dat";
}

std::filesystem::path fixture_directory() {
  return source_directory() / "tests" / "fixtures";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  if (!input) {
    throw std::runtime_error("cannot read " + path.string());
  }
  std::ostringstream content;
  content << input.rdbuf();
  return content.str();
}

TemporaryDirectory::TemporaryDirectory() {
  static std::atomic<unsigned> counter{0};
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  path_ = std::filesystem::temp_directory_path() /
          ("velmaro-test-" + std::to_string(stamp) + "-" + std::to_string(counter.fetch_add(1)));
  std::filesystem::create_directories(path_);
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool wait_until_no_thread_named(std::string_view name, std::chrono::milliseconds timeout) {
  const std::string wanted(name.substr(0, 15));
  const auto named_thread_exists = [&wanted] {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
      std::string thread_name;
      std::getline(std::ifstream(task.path() / "comm"), thread_name);
      if (thread_name == wanted) {
        return true;
      }
    }
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (named_thread_exists()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

#ifndef _WIN32
StandardErrorRedirect::StandardErrorRedirect(int descriptor) : saved_(dup(STDERR_FILENO)) {
  if (saved_ < 0 || dup2(descriptor, STDERR_FILENO) < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot redirect standard error");
  }
}

StandardErrorRedirect::~StandardErrorRedirect() {
  dup2(saved_, STDERR_FILENO);
  close(saved_);
}
#endif

}  // namespace velmaro::test
