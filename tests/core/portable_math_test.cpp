#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/portable_math.hpp"

namespace velmaro::portable {
namespace {

// Each row is an argument where glibc's function rounds the other way (so a call that reaches the C
// library fails here on Linux too), or a path of its own: a zero of the cosine, an argument that needs
// the long reduction by pi/2, the ends of the exponential's range, the quadrants of atan2.
TEST(PortableMathTest, GivesTheseBitsOnEverySystem) {
  struct Case {
    std::string call;
    double result;
    double expected;
  };
  const std::array<Case, 14> cases{{
      {"sin(0x1.5f8c32cf272f6p+2)", sin(0x1.5f8c32cf272f6p+2), -0x1.6bcac95aff431p-1},
      {"sin(1e22)", sin(1e22), -0x1.b453ab76bf397p-1},
      {"cos(-0x1.72b18460a18ccp+2)", cos(-0x1.72b18460a18ccp+2), 0x1.c37d2cf96301dp-1},
      {"cos(pi/2)", cos(1.5707963267948966), 0x1.1a62633145c07p-54},
      {"asin(0x1.e5dcdbf4d18ccp-2)", asin(0x1.e5dcdbf4d18ccp-2), 0x1.fa3b93cf5ad2bp-2},
      {"asin(-1)", asin(-1.0), -0x1.921fb54442d18p+0},
      {"atan2(-0x1.bc4ddddb7a14ap+0, 0x1.b26bc2b2975c8p+0)", atan2(-0x1.bc4ddddb7a14ap+0, 0x1.b26bc2b2975c8p+0),
       -0x1.97e1d7e772502p-1},
      {"atan2(0, -0)", atan2(0.0, -0.0), 0x1.921fb54442d18p+1},
      {"atan2(-0, -1)", atan2(-0.0, -1.0), -0x1.921fb54442d18p+1},
      {"exp(-0x1.80f4304a16d32p+3)", exp(-0x1.80f4304a16d32p+3), 0x1.9038bde22f92p-18},
      {"exp(709.78)", exp(709.78), 0x1.fe9ce5c4c52b4p+1023},
      {"exp(-745.1)", exp(-745.1), 0x0.0000000000001p-1022},
      {"exp(710)", exp(710.0), std::numeric_limits<double>::infinity()},
      {"exp(-inf)", exp(-std::numeric_limits<double>::infinity()), 0.0},
  }};
  for (const auto& c : cases) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(c.result), std::bit_cast<std::uint64_t>(c.expected))
        << c.call << " gave " << c.result;
  }
  EXPECT_TRUE(std::isnan(asin(1.0000001)));
  EXPECT_TRUE(std::isnan(sin(std::numeric_limits<double>::infinity())));
  EXPECT_TRUE(std::isnan(atan2(std::numeric_limits<double>::quiet_NaN(), 1.0)));
}

// One digest over 100 000 arguments of each function in the ranges the engine uses. The Windows run
// checks the same digest, so a system, compiler or processor that changes a single bit fails here.
TEST(PortableMathTest, ManyArgumentsGiveTheSameDigestEverywhere) {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto next_in = [&state](double low, double high) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return low + (high - low) * (static_cast<double>(state >> 11) * 0x1p-53);
  };
  std::uint64_t digest = 0xcbf29ce484222325ULL;
  const auto add = [&digest](double value) {
    digest = (digest ^ std::bit_cast<std::uint64_t>(value)) * 0x100000001b3ULL;
  };
  for (int index = 0; index < 100'000; ++index) {
    const double angle = next_in(-7.0, 7.0);
    add(sin(angle));
    add(cos(angle));
    add(asin(next_in(-1.0, 1.0)));
    add(atan2(next_in(-3.0, 3.0), angle));
    add(exp(next_in(-30.0, 5.0)));
  }
  EXPECT_EQ(digest, 0x6f6a1b38268f287dULL) << std::hex << digest;
}

}  // namespace
}  // namespace velmaro::portable
