#pragma once
// Exact-number helpers: compensated sums, ties-to-even rounding, correctly rounded fixed texts.

#include <cmath>
#include <string>

namespace velmaro {

// Neumaier's compensated summation: the sum of the added values as if computed exactly, then
// rounded once (for the magnitudes the program meets).
class NeumaierSum {
 public:
  void add(double value) noexcept {
    const double total = sum_ + value;
    if (std::fabs(sum_) >= std::fabs(value)) {
      compensation_ += (sum_ - total) + value;
    } else {
      compensation_ += (value - total) + sum_;
    }
    sum_ = total;
  }
  [[nodiscard]] double value() const noexcept { return sum_ + compensation_; }

 private:
  double sum_ = 0.0;
  double compensation_ = 0.0;
};

// Nearest integer, an exact half going to the even neighbour (62.5 -> 62, 63.5 -> 64).
[[nodiscard]] long long round_half_even(double value) noexcept;
// Same, as an int (for scores and azimuths).
[[nodiscard]] int round_half_even_int(double value) noexcept;
// Fixed-decimal text correctly rounded from the exact double ("0.125" with 2 decimals -> "0.12").
[[nodiscard]] std::string format_fixed(double value, int decimals);
// Value times 100 in double precision, no decimals, then "%".
[[nodiscard]] std::string format_percent(double value);
// Shortest text that reads back as the same double ("52.52", "1e-07").
[[nodiscard]] std::string format_shortest(double value);

}  // namespace velmaro
