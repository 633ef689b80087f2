/*
 * Turns spot lists and raw numbers into the bounded values that the inbound and outbound window
 * scores are built from. skimmer_id gives the identity that deduplicate_spots puts in its key, and
 * the window scores build their skimmer sets with the same function, so both agree on who
 * reported. median works on its own copy and passes it to median_in_place, which reorders the
 * caller's values.
 */
#include "evaluation/evidence.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <map>
#include <tuple>

#include "core/portable_math.hpp"
#include "core/text.hpp"

namespace velmaro {

double saturation(double value, double scale) noexcept {
  if (value <= 0.0) {
    return 0.0;
  }
  // A value equal to the scale gives 1 - 1/e, about 0.63, and twice the scale about 0.86. The
  // scale must be positive.
  return 1.0 - portable::exp(-value / scale);
}

std::string skimmer_id(const RbnSpot& spot) {
  // The spot must have a skimmer; both window scores drop spots without one before they call this.
  const RbnSkimmer& skimmer = *spot.skimmer;
  if (skimmer.normalized_callsign && !skimmer.normalized_callsign->empty()) {
    return to_upper_ascii(skimmer.normalized_callsign->view());
  }
  return to_upper_ascii(skimmer.callsign.view());
}

SpotList deduplicate_spots(const SpotList& spots, int dedup_seconds) {
  SpotList ordered = spots;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const SpotPtr& a, const SpotPtr& b) { return a->timestamp < b->timestamp; });
  const Microseconds interval = std::chrono::seconds(dedup_seconds);
  std::map<std::tuple<AmateurBand, std::string, std::string>, Instant> last_accepted;
  SpotList accepted;
  accepted.reserve(ordered.size());
  for (const SpotPtr& spot : ordered) {
    auto key = std::make_tuple(spot->band, skimmer_id(*spot), to_upper_ascii(spot->dx_callsign));
    const auto found = last_accepted.find(key);
    // The comparison is strict: with an interval of 120 s after a report accepted at 0 s, one at
    // 119 s is dropped and one at 120 s is kept.
    if (found != last_accepted.end() && spot->timestamp - found->second < interval) {
      continue;
    }
    last_accepted.insert_or_assign(std::move(key), spot->timestamp);
    accepted.push_back(spot);
  }
  return accepted;
}

std::string_view confidence_label(double confidence) noexcept {
  if (confidence < CONFIDENCE_LOW_MAX) {
    return "niedrig";
  }
  if (confidence >= CONFIDENCE_HIGH_MIN) {
    return "hoch";
  }
  return "mittel";
}

Trend trend_from_scores(double current, double previous, double current_confidence,
                        double previous_confidence) noexcept {
  if (current_confidence < TREND_MIN_CONFIDENCE || previous_confidence < TREND_MIN_CONFIDENCE) {
    return Trend::UNCLEAR;
  }
  const double delta = current - previous;
  // The strong limits are tested first, because a delta that reaches them also passes the weaker
  // test.
  if (delta >= TREND_STRONG_DELTA) {
    return Trend::STRONGLY_RISING;
  }
  if (delta >= TREND_DELTA) {
    return Trend::RISING;
  }
  if (delta <= -TREND_STRONG_DELTA) {
    return Trend::STRONGLY_FALLING;
  }
  if (delta <= -TREND_DELTA) {
    return Trend::FALLING;
  }
  return Trend::STABLE;
}

std::optional<double> median(std::vector<double> values) {
  return median_in_place(values);
}

std::optional<double> median_in_place(std::span<double> values) {
  if (values.empty()) {
    return std::nullopt;
  }
  if (values.size() == 1) {
    return values.front();
  }
  // A total order: the values picked are those a full sort would put in the middle.
  const auto before = [](double a, double b) { return std::strong_order(a, b) < 0; };
  const std::size_t middle = values.size() / 2;
  // Afterwards nothing before the middle position orders above it, so the lower middle value is
  // the maximum of the front part. For {7, 1, 5, 3} the middle index is 2 and holds 5, the front
  // holds 1 and 3, and the result is (3 + 5) / 2 = 4.
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end(), before);
  if (values.size() % 2 == 1) {
    return values[middle];
  }
  const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), before);
  return (lower + values[middle]) / 2.0;
}

double snr_fraction(const std::optional<double>& median_snr_db) noexcept {
  if (!median_snr_db) {
    return 0.0;
  }
  const double clipped = std::max(SCORE_SNR_MIN_DB, std::min(SCORE_SNR_MAX_DB, *median_snr_db));
  return (clipped - SCORE_SNR_MIN_DB) / (SCORE_SNR_MAX_DB - SCORE_SNR_MIN_DB);
}

}  // namespace velmaro
