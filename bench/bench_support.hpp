#pragma once
// Timing, load and archive-writing helpers shared by the benchmark harnesses that print figures.

#include <zip.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmaro::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double processor_seconds_since(std::clock_t start) {
  return static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

// The machine's load when a figure is taken: wall times on a busy machine are not comparable.
inline std::string load_average() {
  std::ifstream input("/proc/loadavg");
  std::string one;
  std::string five;
  std::string fifteen;
  input >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A zip with one member, as the RBN publishes a day.
inline bool write_zip(const std::filesystem::path& path, const std::string& member, const std::string& content) {
  int error = 0;
  const std::u8string name = path.u8string();  // libzip reads UTF-8 names on every system
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
  zip_t* archive = zip_open(reinterpret_cast<const char*>(name.c_str()), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    return false;
  }
  zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
  if (source == nullptr || zip_file_add(archive, member.c_str(), source, ZIP_FL_OVERWRITE) < 0) {
    zip_discard(archive);
    return false;
  }
  return zip_close(archive) == 0;
}

}  // namespace velmaro::bench
