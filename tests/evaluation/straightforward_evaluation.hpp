/*
 * Computes the reference result for tests in a single pass without caches: spots are split by time
 * into a current and a previous ten-minute list, and one record is derived from them for each pair
 * of band and region. The current list supplies score, counts and confidence, while the previous
 * one feeds only the trend and the outbound evidence. No pair depends on another, so the loop
 * order matters only for ties in the final ranking.
 */
#pragma once
// The evaluation as plainly defined: cut the two windows, then score every band and region on its
// own with score_window and evaluate_outbound, build each record, rank with a stable sort. Slow
// (every spot is read for every band and region) but obviously right; the fast evaluate() must
// give bit-identical records.

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "evaluation/evidence.hpp"
#include "evaluation/outbound.hpp"
#include "evaluation/scoring.hpp"
#include "geo/geo.hpp"

namespace velmaro::test {

inline std::vector<PropagationEvaluation> straightforward_evaluate(const SpotList& spots,
                                                                   std::span<const DxRegion> regions,
                                                                   const Instant& now,
                                                                   const std::optional<StationLocation>& station) {
  const Instant current_start = now - std::chrono::minutes(10);
  const Instant previous_start = current_start - std::chrono::minutes(10);
  SpotList current;
  SpotList previous;
  for (const SpotPtr& spot : spots) {
    // Both ends count here: with now at 14:00, spots at 13:50 and 14:00 are current. The previous
    // window runs from 13:40 up to but excluding 13:50, so no spot lands in both, and one later
    // than now lands in neither.
    if (current_start <= spot->timestamp && spot->timestamp <= now) {
      current.push_back(spot);
    } else if (previous_start <= spot->timestamp && spot->timestamp < current_start) {
      previous.push_back(spot);
    }
  }
  // Without a station the scoring gets no position at all, whereas bearing and home entity fall
  // back to fixed defaults.
  const std::optional<GeoPoint> score_location = station ? std::optional<GeoPoint>(station->point()) : std::nullopt;
  const GeoPoint azimuth_location = station ? station->point() : BERLIN;
  const std::string home_entity = station ? station->home_entity : "Fed. Rep. of Germany";

  std::vector<PropagationEvaluation> result;
  for (const AmateurBand band : ALL_BANDS) {
    for (const DxRegion& region : regions) {
      const ScoreBreakdown now_score = score_window(current, band, region.key, score_location);
      const ScoreBreakdown before = score_window(previous, band, region.key, score_location);
      const OutboundEvidence outbound = evaluate_outbound(current, previous, band, region.key, home_entity);
      const int score = static_cast<int>(round_half_even(now_score.propagation_score));
      // The remainder is taken after rounding, because a bearing of 359.6 rounds to 360 and must
      // become 0.
      const int azimuth = static_cast<int>(round_half_even(initial_bearing_deg(azimuth_location, region.target))) % 360;
      // Values are matched by position; azimuth and score are neighbouring ints, so swapping them
      // would still compile.
      PropagationEvaluation evaluation{
          band,
          region,
          azimuth,
          score,
          trend_from_scores(now_score.propagation_score, before.propagation_score, now_score.confidence,
                            before.confidence),
          internal::recommendation(band, region.name, azimuth, score),
          now_score.region_skimmers,
          now_score.unique_dx,
          now_score.median_snr_db,
          now_score.confidence,
          std::string(confidence_label(now_score.confidence)),
          now_score.ranking_score,
          now_score.coverage,
          now_score.active_skimmers,
          now_score.active_weight_basis,
          now_score.unique_cq_dx,
          now_score,
          outbound,
          std::string(classify_reciprocity(score, now_score.confidence, outbound.score, outbound.confidence,
                                           now_score.active_skimmers, outbound.breakdown.active_remote_skimmers))};
      result.push_back(std::move(evaluation));
    }
  }
  // Ties keep their insertion order, by band and then by region; the strict comparison is required
  // for a valid sort.
  std::stable_sort(result.begin(), result.end(),
                   [](const auto& a, const auto& b) { return a.ranking_score > b.ranking_score; });
  return result;
}

}  // namespace velmaro::test
