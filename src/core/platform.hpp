#pragma once
// The platform layer: every POSIX or Win32 call of the engine lives behind these functions.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmaro::platform {

// Directory of the running executable (falls back to the current directory).
[[nodiscard]] std::filesystem::path executable_directory();
// The machine's UTC offset in force at the given UTC time.
[[nodiscard]] std::chrono::minutes local_utc_offset(std::chrono::sys_time<std::chrono::microseconds> utc);
// The UTC time in the machine's local zone, written with strftime's `pattern` ("%Y-%m-%d %H:%M:%S
// %Z"); %Z is the zone's name as the operating system reports it ("CEST", "W. Europe Summer Time").
[[nodiscard]] std::string local_time_text(std::chrono::sys_time<std::chrono::microseconds> utc,
                                          std::string_view pattern);
// Value of an environment variable (UTF-8 on every system); absent when unset.
[[nodiscard]] std::optional<std::string> environment_variable(const char* name);
// The program's command-line arguments in UTF-8, its name first: argv itself on POSIX; on Windows
// the wide command line, since argv there is in the ANSI code page.
[[nodiscard]] std::vector<std::string> command_line_arguments(int argc, const char* const* argv);
// A path from UTF-8 text (the environment, the command line, settings files). A path built from a
// narrow string reads its bytes in another encoding on Windows, which would misname every folder
// whose name has letters outside ASCII.
[[nodiscard]] std::filesystem::path path_from_utf8(std::string_view text);
// The path's name as UTF-8 text (path::string() is in another encoding on Windows).
[[nodiscard]] std::string utf8_text(const std::filesystem::path& path);
// The name to hand a C library that opens files with the narrow fopen (libmosquitto): on Windows
// the name in the ANSI code page, or its short 8.3 form when a letter lies outside that code page;
// nullopt when neither exists. Elsewhere the name's own bytes.
[[nodiscard]] std::optional<std::string> narrow_file_name(const std::filesystem::path& path);
// The user's home directory.
[[nodiscard]] std::filesystem::path home_directory();
// Names the calling thread for debuggers and process listings (truncated where the OS limits it).
void set_current_thread_name(std::string_view name);
// Whether the process was started from a console, so that its standard error reaches the user: on
// POSIX, standard error is a terminal (a start from the desktop menu leaves it open on the journal
// or /dev/null, where nobody reads it); on Windows, the process has a standard error handle.
[[nodiscard]] bool started_from_console();
// Renames `from` over `to` in one atomic step (replacing an existing file).
void atomic_replace(const std::filesystem::path& from, const std::filesystem::path& to);
// The most memory this process has held resident so far, in bytes; absent where the system does not
// tell.
[[nodiscard]] std::optional<std::uint64_t> peak_resident_bytes();

}  // namespace velmaro::platform
