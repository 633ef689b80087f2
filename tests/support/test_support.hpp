#pragma once
// Shared helpers for the tests: fixture locations and temporary folders.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro::test {

// The repository's top folder.
[[nodiscard]] std::filesystem::path source_directory();
// Real RBN feed lines and node table (tests/fixtures/rbn, sources in its README.md).
[[nodiscard]] std::filesystem::path rbn_fixture_directory();
// The real CTY.DAT the program ships as its start-up copy (data/cty.dat).
[[nodiscard]] std::filesystem::path bundled_cty_file();
// tests/fixtures in the repository.
[[nodiscard]] std::filesystem::path fixture_directory();
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// Waits up to `timeout` until no thread of this process bears the name `name` (as the system keeps
// it: on Linux its first 15 characters); true as soon as none does. A detached background thread is gone
// from that list only once it has ended completely, its thread-local clean-up included.
bool wait_until_no_thread_named(std::string_view name, std::chrono::milliseconds timeout);
// How many threads of this process bear `name` (on Linux: its first 15 characters).
[[nodiscard]] int count_threads_named(std::string_view name);

// True in a Windows test run under wine, whose Schannel does not check a server's certificate
// against the system store (a real Windows refuses an unknown authority there); the cases that
// need that check are skipped with WINE_SYSTEM_STORE_REASON.
[[nodiscard]] bool running_under_wine();
inline constexpr const char* WINE_SYSTEM_STORE_REASON =
    "under wine, Schannel does not check a server certificate against the system store";

// Sets an environment variable of this process, or removes it when `value` is absent (an empty value
// removes it too on Windows, whose C runtime cannot hold one). Only while no other thread reads the
// environment.
void set_environment_variable(const char* name, const std::optional<std::string>& value);

// A fresh folder under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

#ifndef _WIN32
// Puts `descriptor` in the place of standard error until destroyed, then restores the original.
// `descriptor` stays the caller's to close.
class StandardErrorRedirect {
 public:
  explicit StandardErrorRedirect(int descriptor);
  ~StandardErrorRedirect();
  StandardErrorRedirect(const StandardErrorRedirect&) = delete;
  StandardErrorRedirect& operator=(const StandardErrorRedirect&) = delete;

 private:
  int saved_;
};
#endif

}  // namespace velmaro::test
