#include "support/test_support.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <stdlib.h>
#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>
#else
#include <unistd.h>
#endif

namespace velmaro::test {

void set_environment_variable(const char* name, const std::optional<std::string>& value) {
#ifdef _WIN32
  // The wide environment (the program reads that one), from UTF-8; _wputenv_s changes the C
  // runtime's copy and the process environment that children inherit.
  const auto wide = [](const std::string& text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, result.data(), size);
    result.resize(result.size() - 1);
    return result;
  };
  _wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
#else
  if (value) {
    ::setenv(name, value->c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
  } else {
    ::unsetenv(name);  // NOLINT(concurrency-mt-unsafe)
  }
#endif
}

namespace {
// Every test process writes its per-user files into the build tree, never the real home, and
// draws Qt windows offscreen (unless the environment names them). Set before main, while no
// thread exists.
const bool environment_ready = [] {
#ifdef _WIN32
  // Windows always names the user's own LOCALAPPDATA. The tests' one lies in a folder named as a
  // user's can be ("C:\Users\Jürgen Ø"), so every file the program keeps there (settings, logs,
  // snapshots, caches) goes through a path with letters outside ASCII. UTF-8, as the environment.
  set_environment_variable("LOCALAPPDATA", std::string(VELMARO_TEST_LOCALAPPDATA) + "/J\xC3\xBCrgen \xC3\x98");
#else
  if (std::getenv("LOCALAPPDATA") == nullptr) {  // NOLINT(concurrency-mt-unsafe)
    set_environment_variable("LOCALAPPDATA", std::string(VELMARO_TEST_LOCALAPPDATA));
  }
#endif
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {  // NOLINT(concurrency-mt-unsafe)
    set_environment_variable("QT_QPA_PLATFORM", std::string("offscreen"));
  }
  return true;
}();
}  // namespace

bool running_under_wine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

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

namespace {

#ifdef _WIN32
// How many threads of this process bear `wanted` as their description (Windows keeps the whole name).
int threads_named(const std::string& wanted) {
  using GetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  static const auto get_description = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): GetProcAddress returns a generic pointer
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<GetThreadDescriptionFunction>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "GetThreadDescription")));
  }();
  if (get_description == nullptr) {
    return 0;  // a system without thread names
  }
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return 0;
  }
  const std::wstring wide_wanted(wanted.begin(), wanted.end());
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more != FALSE; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
      continue;
    }
    const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (thread == nullptr) {
      continue;
    }
    PWSTR description = nullptr;
    if (SUCCEEDED(get_description(thread, &description)) && description != nullptr) {
      count += wide_wanted == description ? 1 : 0;
      LocalFree(description);
    }
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return count;
}
#else
// How many threads of this process bear `wanted` as their name (Linux keeps the first 15 characters).
int threads_named(const std::string& wanted) {
  const std::string shortened = wanted.substr(0, 15);
  int count = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::string thread_name;
    std::getline(std::ifstream(task.path() / "comm"), thread_name);
    count += thread_name == shortened ? 1 : 0;
  }
  return count;
}
#endif

}  // namespace

int count_threads_named(std::string_view name) {
  return threads_named(std::string(name));
}

bool wait_until_no_thread_named(std::string_view name, std::chrono::milliseconds timeout) {
  const std::string wanted(name);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (threads_named(wanted) > 0) {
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
