#include "core/platform.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <io.h>
#include <windows.h>
// After windows.h, which it needs.
#include <psapi.h>
#include <shellapi.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace velmaro::platform {

#ifdef _WIN32
namespace {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) {
    return {};
  }
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr, nullptr);
  return result;
}

std::wstring to_wide(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
  return result;
}

}  // namespace
#endif

std::filesystem::path executable_directory() {
#ifdef _WIN32
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return std::filesystem::current_path();
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer).parent_path();
    }
    buffer.resize(buffer.size() * 2);
  }
#else
  std::error_code error;
  const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::filesystem::current_path();
  }
  return executable.parent_path();
#endif
}

std::chrono::minutes local_utc_offset(std::chrono::sys_time<std::chrono::microseconds> utc) {
  const std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(utc));
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
  std::tm universal{};
  gmtime_s(&universal, &seconds);
  universal.tm_isdst = local.tm_isdst;
  const auto difference = static_cast<long>(std::difftime(std::mktime(&local), std::mktime(&universal)));
  return std::chrono::minutes{difference / 60};
#else
  localtime_r(&seconds, &local);
  return std::chrono::minutes{local.tm_gmtoff / 60};
#endif
}

#ifdef _WIN32
namespace {

// The zone's name for %Z. With TZ set, localtime_s followed it, so its name is the runtime's (TZ
// spells it); otherwise the system's own, which Windows writes in full ("W. Europe Daylight Time")
// and in the system's language.
std::wstring zone_name(bool daylight) {
  if (const wchar_t* rule = _wgetenv(L"TZ"); rule != nullptr && *rule != L'\0') {
    const char* name = _tzname[daylight ? 1 : 0];
    return name != nullptr ? std::wstring(name, name + std::strlen(name)) : std::wstring();
  }
  TIME_ZONE_INFORMATION information{};
  if (GetTimeZoneInformation(&information) == TIME_ZONE_ID_INVALID) {
    return {};
  }
  return daylight ? information.DaylightName : information.StandardName;
}

// `pattern` with each %Z replaced by the zone's name (its own percent signs doubled).
std::wstring with_zone_name(const std::wstring& pattern, bool daylight) {
  std::wstring result;
  result.reserve(pattern.size());
  for (std::size_t index = 0; index < pattern.size(); ++index) {
    if (pattern[index] != L'%' || index + 1 == pattern.size()) {
      result += pattern[index];
      continue;
    }
    const wchar_t conversion = pattern[++index];
    if (conversion != L'Z') {
      result += L'%';
      result += conversion;
      continue;
    }
    for (const wchar_t letter : zone_name(daylight)) {
      result += letter;
      if (letter == L'%') {
        result += L'%';
      }
    }
  }
  return result;
}

}  // namespace
#endif

std::string local_time_text(std::chrono::sys_time<std::chrono::microseconds> utc, std::string_view pattern) {
  // Whole seconds, rounded down, so an instant before 1970 keeps its calendar second.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(utc));
  std::tm local{};
#ifdef _WIN32
  if (localtime_s(&local, &seconds) != 0) {
    return {};
  }
#else
  if (localtime_r(&seconds, &local) == nullptr) {
    return {};
  }
#endif
  if (pattern.empty()) {
    return {};
  }
#ifdef _WIN32
  // The narrow strftime writes the zone name in the ANSI code page ("Mitteleuropäische Zeit" on a
  // German system); the wide one, turned into UTF-8, keeps the text UTF-8 like every other. %Z is
  // filled in here: the runtime's own %Z gives a shortened or empty name under some runtimes.
  const std::wstring format = with_zone_name(to_wide(pattern), local.tm_isdst > 0);
  std::wstring buffer(64, L'\0');
  const auto format_into = [&] { return std::wcsftime(buffer.data(), buffer.size(), format.c_str(), &local); };
#else
  const std::string format(pattern);
  std::string buffer(64, '\0');
  const auto format_into = [&] { return std::strftime(buffer.data(), buffer.size(), format.c_str(), &local); };
#endif
  // strftime reports a result that does not fit as 0: grow the buffer until it does.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t length = format_into();
    if (length > 0) {
      buffer.resize(length);
#ifdef _WIN32
      return to_utf8(buffer);
#else
      return buffer;
#endif
    }
    buffer.resize(buffer.size() * 4);
  }
  return {};
}

std::optional<std::string> environment_variable(const char* name) {
#ifdef _WIN32
  // The wide environment, as UTF-8: the narrow one is in the ANSI code page, which cannot hold
  // every user name (LOCALAPPDATA lies in the user's folder, named with any letters).
  const wchar_t* value = _wgetenv(to_wide(name).c_str());  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) {
    return std::nullopt;
  }
  return to_utf8(value);
#else
  // Read only at start-up, before any thread exists.
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
#endif
}

std::vector<std::string> command_line_arguments(int argc, const char* const* argv) {
#ifdef _WIN32
  // main's argv is in the ANSI code page; the wide command line, split by the C runtime's rules,
  // holds every letter.
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide != nullptr) {
    for (int index = 0; index < count; ++index) {
      arguments.push_back(to_utf8(wide[index]));
    }
    LocalFree(static_cast<void*>(wide));
  }
  return arguments;
#else
  return {argv, argv + argc};
#endif
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return {text.begin(), text.end()};
}

std::optional<std::string> narrow_file_name(const std::filesystem::path& path) {
#ifdef _WIN32
  const UINT code_page = GetACP();
  if (code_page == CP_UTF8) {  // the system-wide UTF-8 option: narrow names are UTF-8
    return utf8_text(path);
  }
  const auto in_code_page = [code_page](const std::wstring& wide) -> std::optional<std::string> {
    if (wide.empty()) {
      return std::string();
    }
    BOOL lossy = FALSE;
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, &lossy);
    if (size <= 0 || lossy) {
      return std::nullopt;
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                        size, nullptr, &lossy);
    return narrow;
  };
  const std::wstring& wide = path.native();
  if (auto narrow = in_code_page(wide)) {
    return narrow;
  }
  // Short names are ASCII where the volume keeps them (the system drive does by default).
  const DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (needed == 0) {
    return std::nullopt;
  }
  std::wstring short_name(needed, L'\0');
  const DWORD length = GetShortPathNameW(wide.c_str(), short_name.data(), needed);
  if (length == 0 || length >= needed) {
    return std::nullopt;
  }
  short_name.resize(length);
  return in_code_page(short_name);
#else
  return path.native();
#endif
}

std::filesystem::path home_directory() {
#ifdef _WIN32
  if (auto profile = environment_variable("USERPROFILE")) {
    return path_from_utf8(*profile);
  }
#else
  if (auto home = environment_variable("HOME"); home && !home->empty()) {
    return *home;
  }
  // Called once at start-up, before any other thread exists.
  if (const passwd* entry = getpwuid(getuid());  // NOLINT(concurrency-mt-unsafe)
      entry != nullptr && entry->pw_dir != nullptr) {
    return entry->pw_dir;
  }
#endif
  return std::filesystem::current_path();
}

void set_current_thread_name(std::string_view name) {
#ifdef _WIN32
  // SetThreadDescription exists from Windows 10 1607 on (and older MinGW headers do not declare it):
  // looked up at run time, so older systems start and simply keep their threads unnamed.
  using SetThreadDescriptionFunction = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = [] {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): GetProcAddress returns a generic pointer
    return kernel == nullptr ? nullptr
                             : reinterpret_cast<SetThreadDescriptionFunction>(
                                   reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  }();
  if (set_description != nullptr) {
    const std::wstring wide(name.begin(), name.end());
    set_description(GetCurrentThread(), wide.c_str());
  }
#else
  // Linux limits thread names to 15 characters plus the terminator.
  const std::string truncated(name.substr(0, 15));
  pthread_setname_np(pthread_self(), truncated.c_str());
#endif
}

bool started_from_console() {
#ifdef _WIN32
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
#else
  return isatty(STDERR_FILENO) == 1;
#endif
}

void atomic_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // std::filesystem::rename replaces an existing target atomically on POSIX and uses
  // MoveFileExW(MOVEFILE_REPLACE_EXISTING) on Windows.
  std::filesystem::rename(from, to);
}

std::optional<std::uint64_t> peak_resident_bytes() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  if (GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)) == 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(counters.PeakWorkingSetSize);
#else
#ifdef __linux__
  // The high-water mark of this program's own memory: getrusage's keeps the one from before an
  // exec, so a child started by fork and exec would report its parent's size.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      std::istringstream fields(line.substr(6));
      std::uint64_t kilobytes = 0;
      if (fields >> kilobytes) {
        return kilobytes * 1024U;
      }
    }
  }
#endif
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024U;  // kilobytes on Linux
#endif
}

}  // namespace velmaro::platform
