/*
 * Rounds doubles to integers by testing the fraction above std::floor, and leaves the rounding of
 * decimal text to fmt.
 */
#include "core/numeric.hpp"

#include <fmt/format.h>

namespace velmaro {

long long round_half_even(double value) noexcept {
  const double floor_value = std::floor(value);
  const double difference = value - floor_value;
  double result = floor_value;
  if (difference > 0.5) {
    result = floor_value + 1.0;
  } else if (difference == 0.5) {
    // Only an exact tie gets here, and it works below zero too: -2.5 has floor -3, whose fmod is
    // -1, so the result is -2.
    result = std::fmod(floor_value, 2.0) == 0.0 ? floor_value : floor_value + 1.0;
  }
  return static_cast<long long>(result);
}

int round_half_even_int(double value) noexcept {
  return static_cast<int>(round_half_even(value));
}

std::string format_fixed(double value, int decimals) {
  return fmt::format("{:.{}f}", value, decimals);
}

std::string format_percent(double value) {
  return format_fixed(value * 100.0, 0) + "%";
}

std::string format_shortest(double value) {
  return fmt::format("{}", value);
}

}  // namespace velmaro
