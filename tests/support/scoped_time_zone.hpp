#pragma once
// Sets the process's local time zone (TZ) for one test and restores the previous one afterwards.
// Tests that use it must not run other threads that read the local time meanwhile.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "support/test_support.hpp"

namespace velmaro::test {

// Central European time by its POSIX rule, so a test needs no zone database.
inline constexpr const char* CENTRAL_EUROPEAN_TIME = "CET-1CEST,M3.5.0,M10.5.0/3";

// On Windows the C runtime reads only the names and the offset of such a rule ("CET-1CEST"), moves
// to summer time on the US dates and shortens each name (to three letters; wine to two). Cases on
// Europe's changeover days therefore run only where TZ takes the whole rule.
#ifdef _WIN32
inline constexpr bool TZ_TAKES_CHANGEOVER_DATES = false;
#else
inline constexpr bool TZ_TAKES_CHANGEOVER_DATES = true;
#endif

// The zone's name in the local time texts while TZ is set: `name` as the rule spells it ("CEST"),
// on Windows the runtime's shortened one.
inline std::string zone_name(const char* name, bool daylight) {
#ifdef _WIN32
  (void)name;
  const char* shortened = _tzname[daylight ? 1 : 0];
  return shortened != nullptr ? shortened : "";
#else
  (void)daylight;
  return name;
#endif
}

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* current = std::getenv("TZ")) {  // NOLINT(concurrency-mt-unsafe)
      previous_ = current;
    }
    set(zone);
  }
  ~ScopedTimeZone() { set(previous_ ? previous_->c_str() : nullptr); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ScopedTimeZone(ScopedTimeZone&&) = delete;
  ScopedTimeZone& operator=(ScopedTimeZone&&) = delete;

 private:
  static void set(const char* zone) {
    set_environment_variable("TZ", zone != nullptr ? std::optional<std::string>(zone) : std::nullopt);
#ifdef _WIN32
    _tzset();
#else
    tzset();  // NOLINT(concurrency-mt-unsafe)
#endif
  }
  std::optional<std::string> previous_;
};

}  // namespace velmaro::test
