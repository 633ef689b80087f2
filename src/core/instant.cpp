/*
 * Turns instants into ISO 8601 text and back. Both formatters shape a wall-clock count through one
 * shared helper and differ only in whether the offset is added first and which suffix follows.
 * Parsing walks the text once from left to right, gives up at the first part that does not fit,
 * and then subtracts the offset from the written time to reach UTC. Whatever the parser accepts
 * has a UTC year of four digits, so it can be written out again.
 */
#include "core/instant.hpp"

#include <cctype>

#include <date/date.h>
#include <fmt/format.h>

#include "core/platform.hpp"

namespace velmaro {
namespace {

using std::chrono::floor;

std::string format_fields(std::chrono::local_time<Microseconds> local) {
  // Calendar arithmetic on the wall-clock count since the epoch.
  const auto since_epoch = local.time_since_epoch();
  // Rounds down, not toward zero, so that times before 1970 keep a non-negative time of day: -1
  // microsecond gives day -1 and 23:59:59.999999, hence 1969-12-31.
  const auto day = floor<date::days>(since_epoch);
  const date::year_month_day ymd{date::sys_days{day}};
  const date::hh_mm_ss<Microseconds> tod{since_epoch - day};
  std::string result = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", static_cast<int>(ymd.year()),
                                   static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                   tod.hours().count(), tod.minutes().count(), tod.seconds().count());
  if (tod.subseconds().count() != 0) {
    result += fmt::format(".{:06d}", tod.subseconds().count());
  }
  return result;
}

// Cursor over the text being parsed. A failed take() or digits() leaves the position where it was,
// so the caller can try another form at the same place.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  bool done() const { return pos_ >= text_.size(); }
  // The end reads as '\0', which lets callers test for a character without checking done() first.
  char peek() const { return done() ? '\0' : text_[pos_]; }
  bool take(char c) {
    if (peek() == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Exactly `count` digits.
  std::optional<int> digits(std::size_t count) {
    if (pos_ + count > text_.size()) {
      return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }
  std::size_t position() const { return pos_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

Instant now_utc() {
  return Instant::from_utc(floor<Microseconds>(std::chrono::system_clock::now()));
}

Instant now_local() {
  // The clock is read once, and the offset is looked up for that same moment, so the two belong
  // together even around a daylight saving change.
  const Instant utc = now_utc();
  return utc.with_offset(platform::local_utc_offset(utc.utc));
}

Instant make_utc_instant(int year, unsigned month, unsigned day, int hour, int minute, int second, long microsecond) {
  const date::sys_days days{date::year{year} / date::month{month} / date::day{day}};
  // Time fields are added as durations and carry over: hour 24 becomes midnight of the following
  // day.
  const UtcTime time = UtcTime{days.time_since_epoch()} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
                       std::chrono::seconds{second} + Microseconds{microsecond};
  return Instant::from_utc(time);
}

std::string format_iso_utc(const Instant& instant) {
  // The UTC count is only relabelled as local time to fit the helper; no offset is added.
  return format_fields(std::chrono::local_time<Microseconds>{instant.utc.time_since_epoch()}) + "Z";
}

std::string format_iso_with_offset(const Instant& instant) {
  const auto offset = instant.utc_offset.count();
  // The sign is taken from the whole offset and the digits from its magnitude: -330 gives
  // "-05:30", and -30 keeps its minus although its hour part is 0.
  const auto magnitude = offset < 0 ? -offset : offset;
  return format_fields(instant.local()) +
         fmt::format("{}{:02d}:{:02d}", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

double seconds_between(const Instant& from, const Instant& to) {
  // Negative when `to` is the earlier one; converting before the division keeps the fraction, so
  // 1,500,000 microseconds give 1.5.
  return static_cast<double>((to.utc - from.utc).count()) / 1'000'000.0;
}

std::optional<Instant> parse_iso8601(std::string_view text) {
  Scanner in(text);
  const auto year = in.digits(4);
  if (!year || !in.take('-')) {
    return std::nullopt;
  }
  const auto month = in.digits(2);
  if (!month || !in.take('-')) {
    return std::nullopt;
  }
  const auto day = in.digits(2);
  if (!day) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year{*year}, date::month{static_cast<unsigned>(*month)},
                                 date::day{static_cast<unsigned>(*day)}};
  // Catches dates such as February 30 before make_utc_instant, which does not check its fields.
  if (!ymd.ok()) {
    return std::nullopt;
  }
  int hour = 0;
  int minute = 0;
  int second = 0;
  long microsecond = 0;
  std::chrono::minutes offset{0};
  if (!in.done()) {
    if (!in.take('T') && !in.take('t') && !in.take(' ')) {
      return std::nullopt;
    }
    const auto h = in.digits(2);
    if (!h || !in.take(':')) {
      return std::nullopt;
    }
    const auto m = in.digits(2);
    if (!m) {
      return std::nullopt;
    }
    hour = *h;
    minute = *m;
    if (in.take(':')) {
      const auto s = in.digits(2);
      if (!s) {
        return std::nullopt;
      }
      second = *s;
      if (in.take('.') || in.take(',')) {
        // Value of the next fraction digit in microseconds: ".5" adds 5 * 100000. After six digits
        // it reaches 0, so ".1234567" yields 123456 while the seventh digit is still consumed.
        long scale = 100000;
        std::size_t fraction_digits = 0;
        while (std::isdigit(static_cast<unsigned char>(in.peek())) != 0) {
          if (scale > 0) {
            microsecond += (in.peek() - '0') * scale;
            scale /= 10;
          }
          in.take(in.peek());
          ++fraction_digits;
        }
        if (fraction_digits == 0) {
          return std::nullopt;
        }
      }
    }
    // Two digits can read up to 99, so the ranges are checked here; a leap second written as 60 is
    // refused.
    if (hour > 23 || minute > 59 || second > 59) {
      return std::nullopt;
    }
    if (in.take('Z') || in.take('z')) {
      // UTC
    } else if (in.peek() == '+' || in.peek() == '-') {
      const int sign = in.peek() == '-' ? -1 : 1;
      in.take(in.peek());
      const auto oh = in.digits(2);
      if (!oh) {
        return std::nullopt;
      }
      int om = 0;
      if (in.take(':')) {
        const auto value = in.digits(2);
        if (!value) {
          return std::nullopt;
        }
        om = *value;
      } else if (!in.done()) {
        const auto value = in.digits(2);
        if (!value) {
          return std::nullopt;
        }
        om = *value;
      }
      if (*oh > 23 || om > 59) {
        return std::nullopt;
      }
      // The sign covers hours and minutes together: "-05:30" is -(5 * 60 + 30) = -330.
      offset = std::chrono::minutes{sign * (*oh * 60 + om)};
    }
  }
  if (!in.done()) {
    return std::nullopt;
  }
  const Instant local_as_utc = make_utc_instant(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day), hour,
                                                minute, second, microsecond);
  // Local time is UTC plus offset, so the offset comes off: 16:54+02:00 is stored as 14:54 UTC
  // with 120 minutes.
  const Instant result{local_as_utc.utc - offset, offset};
  // An offset can carry 9999-12-31T23:00-05:00 into year 10000 (or 0000-01-01T00:00+01:00 into
  // year -1); such an instant has no four-digit UTC text, so it could not be written back.
  const date::year utc_year = date::year_month_day{floor<date::days>(result.utc)}.year();
  if (utc_year < date::year{0} || utc_year > date::year{9999}) {
    return std::nullopt;
  }
  return result;
}

}  // namespace velmaro
