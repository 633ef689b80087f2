/*
 * Pins the exact results of the time and number helpers, where a small deviation would change
 * written text. An instant is a UTC time plus an offset that affects only its local form, so the
 * tests compare the two parts separately. The numeric tests use ties, values stored just beside a
 * tie and sums that lose digits when added plainly.
 */
#include <gtest/gtest.h>

#include "core/instant.hpp"
#include "core/numeric.hpp"

namespace velmaro {
namespace {

TEST(InstantTest, FormatsUtcWithFractionOnlyWhenPresent) {
  EXPECT_EQ(format_iso_utc(make_utc_instant(2026, 10, 11, 14, 54, 0)), "2026-10-11T14:54:00Z");
  EXPECT_EQ(format_iso_utc(make_utc_instant(2026, 10, 11, 14, 54, 0, 1500)), "2026-10-11T14:54:00.001500Z");
  const Instant berlin_summer = make_utc_instant(2026, 7, 1, 10, 0, 5).with_offset(std::chrono::minutes(120));
  EXPECT_EQ(format_iso_with_offset(berlin_summer), "2026-07-01T12:00:05+02:00");
  EXPECT_EQ(format_iso_utc(berlin_summer), "2026-07-01T10:00:05Z");
  // 330 minutes before 02:00 is 20:30 on the previous day, so the date and even the year change.
  const Instant west = make_utc_instant(2026, 1, 1, 2, 0).with_offset(std::chrono::minutes(-330));
  EXPECT_EQ(format_iso_with_offset(west), "2025-12-31T20:30:00-05:30");
}

TEST(InstantTest, ParsesIso8601Forms) {
  struct Case {
    const char* text;
    Instant expected;
    int offset_minutes;
  };
  // Offsets are subtracted to reach UTC: 16:54 at +02:00 is 14:54. A text without a zone counts as
  // UTC, and digits beyond microseconds are cut off, not rounded: .1234567 gives 123456.
  const Case cases[] = {
      {"2026-10-11T14:54:00Z", make_utc_instant(2026, 10, 11, 14, 54), 0},
      {"2026-10-11T14:54Z", make_utc_instant(2026, 10, 11, 14, 54), 0},
      {"2026-10-11T16:54:00.25+02:00", make_utc_instant(2026, 10, 11, 14, 54, 0, 250000), 120},
      {"2026-10-11 16:54:00+0200", make_utc_instant(2026, 10, 11, 14, 54), 120},
      {"2026-10-11T14:54:00", make_utc_instant(2026, 10, 11, 14, 54), 0},
      {"2026-10-11T09:54:00.1234567-05:00", make_utc_instant(2026, 10, 11, 14, 54, 0, 123456), -300},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_iso8601(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->utc, c.expected.utc) << c.text;
    EXPECT_EQ(parsed->utc_offset.count(), c.offset_minutes) << c.text;
  }
  // The last two are valid local times, but their UTC values fall in year 10000 and before year 0.
  for (const char* bad :
       {"", "2026-13-01T00:00Z", "2026-02-30T00:00Z", "2026-10-11T25:00Z", "2026-10-11T14:54:00+", "yesterday",
        "2026-10-11T14:54:00Zjunk", "2026-10-11T14:54:00.", "9999-12-31T23:56-12", "0000-01-01T00:30+01:00"}) {
    EXPECT_FALSE(parse_iso8601(bad).has_value()) << bad;
  }
}

TEST(InstantTest, RoundTripsThroughOffsetForm) {
  const Instant value = make_utc_instant(2026, 3, 29, 0, 59, 59, 999999).with_offset(std::chrono::minutes(60));
  const auto parsed = parse_iso8601(format_iso_with_offset(value));
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->utc, value.utc);
  EXPECT_EQ(parsed->utc_offset, value.utc_offset);
}

TEST(NumericTest, RoundsHalfToEven) {
  // Ties go to the even neighbour on both sides of zero: 62.5 gives 62, 63.5 gives 64 and -2.5
  // gives -2.
  const std::pair<double, long long> cases[] = {{62.5, 62}, {63.5, 64},  {0.5, 0},    {1.5, 2},     {-0.5, 0},
                                                {-1.5, -2}, {2.4999, 2}, {2.5001, 3}, {359.5, 360}, {-2.5, -2}};
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(round_half_even(value), expected) << value;
  }
}

TEST(NumericTest, FixedTextsAreCorrectlyRoundedFromTheExactDouble) {
  EXPECT_EQ(format_fixed(0.125, 2), "0.12");  // exact tie goes to the even digit
  EXPECT_EQ(format_fixed(0.375, 2), "0.38");  // exact tie, even digit up
  EXPECT_EQ(format_fixed(2.675, 2), "2.67");  // 2.675 is stored just below the tie
  EXPECT_EQ(format_fixed(1.005, 2), "1.00");
  EXPECT_EQ(format_percent(0.555), "56%");
  EXPECT_EQ(format_percent(0.125), "12%");  // 12.5 -> 12
  EXPECT_EQ(format_shortest(52.52), "52.52");
}

TEST(NumericTest, NeumaierSumCompensatesCancellation) {
  NeumaierSum sum;
  // Plain addition loses both ones beside 1e100 and ends at 0.
  for (const double value : {1.0, 1e100, 1.0, -1e100}) {
    sum.add(value);
  }
  EXPECT_EQ(sum.value(), 2.0);
  NeumaierSum tenths;
  for (int i = 0; i < 10; ++i) {
    tenths.add(0.1);
  }
  // Exact equality is intended: adding 0.1 ten times without compensation gives
  // 0.9999999999999999.
  EXPECT_EQ(tenths.value(), 1.0);
}

}  // namespace
}  // namespace velmaro
