#pragma once
// Instants: a UTC time point with microsecond resolution plus the UTC offset it was made with.
// Comparisons and differences look at the UTC point only, so instants made in different zones
// compare correctly.

#include <chrono>
#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace velmaro {

using Microseconds = std::chrono::microseconds;
using UtcTime = std::chrono::sys_time<Microseconds>;

struct Instant {
  UtcTime utc{};
  std::chrono::minutes utc_offset{0};

  [[nodiscard]] static Instant from_utc(UtcTime time) { return Instant{time, std::chrono::minutes{0}}; }
  // The same instant seen in another zone.
  [[nodiscard]] Instant with_offset(std::chrono::minutes offset) const { return Instant{utc, offset}; }
  [[nodiscard]] Instant in_utc() const { return Instant{utc, std::chrono::minutes{0}}; }
  // Wall-clock fields in the instant's own zone.
  [[nodiscard]] std::chrono::local_time<Microseconds> local() const {
    return std::chrono::local_time<Microseconds>{utc.time_since_epoch() + utc_offset};
  }

  friend bool operator==(const Instant& a, const Instant& b) noexcept { return a.utc == b.utc; }
  friend std::strong_ordering operator<=>(const Instant& a, const Instant& b) noexcept { return a.utc <=> b.utc; }
  friend Instant operator+(const Instant& a, Microseconds d) { return Instant{a.utc + d, a.utc_offset}; }
  friend Instant operator-(const Instant& a, Microseconds d) { return Instant{a.utc - d, a.utc_offset}; }
  friend Microseconds operator-(const Instant& a, const Instant& b) { return a.utc - b.utc; }
};

// The clock seam's outermost readers: only top-level callers use these.
[[nodiscard]] Instant now_utc();
// Now, carrying the machine's current local UTC offset.
[[nodiscard]] Instant now_local();

// Builds a UTC instant from calendar fields (validity is the caller's business).
[[nodiscard]] Instant make_utc_instant(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                                       int second = 0, long microsecond = 0);

// "2026-10-11T14:54:00Z", with ".ffffff" only when the microseconds are not zero; always in UTC.
[[nodiscard]] std::string format_iso_utc(const Instant& instant);
// "2026-10-11T16:54:00+02:00" in the instant's own offset, ".ffffff" only when non-zero.
[[nodiscard]] std::string format_iso_with_offset(const Instant& instant);
// Seconds between two instants as a double (b - a).
[[nodiscard]] double seconds_between(const Instant& from, const Instant& to);

// Parses ISO 8601: YYYY-MM-DD, then "T" or a blank, HH:MM[:SS[.fraction]], then "Z", "z", ±HH:MM,
// ±HHMM or ±HH. A time without a zone counts as UTC. Fractions beyond microseconds are truncated.
// Returns absent for anything else, including out-of-range fields and times whose UTC
// instant falls outside the years 0000 to 9999.
[[nodiscard]] std::optional<Instant> parse_iso8601(std::string_view text);

}  // namespace velmaro
