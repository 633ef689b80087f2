/*
 * Scores how well a region is heard on one band, weighting skimmers by geography. score_window
 * goes over the spots twice: first to find the active skimmers and their weights, then to pick the
 * region's spots heard by them. After deduplication it reduces these to InboundCounts, and
 * inbound_breakdown derives points, score, confidence and ranking score. count_windows fills the
 * same struct by its own route, so a change to what counts as active, repeated or unique has to be
 * made in both places.
 */
#include "evaluation/scoring.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "evaluation/evidence.hpp"
#include "geo/weighting.hpp"

namespace velmaro {

namespace internal {

double skimmer_band_weight(const RbnSkimmer& skimmer, AmateurBand band,
                           const std::optional<GeoPoint>& station) noexcept {
  if (!station && skimmer.geographic_weight) {
    return std::clamp(*skimmer.geographic_weight, 0.0, 1.0);
  }
  return skimmer_weight(skimmer, band, station.value_or(BERLIN));
}

double geographic_weight(const RbnSpot& spot, const std::optional<GeoPoint>& station) noexcept {
  return skimmer_band_weight(*spot.skimmer, spot.band, station);
}

}  // namespace internal

ScoreBreakdown inbound_breakdown(const InboundCounts& counts) {
  ScoreBreakdown result;
  result.active_skimmers = counts.active_skimmers;
  result.active_weight_basis = counts.active_weight_basis;
  // An empty region still reports its active skimmers, which tells silence from missing receivers.
  // The return also keeps the CQ fraction below from dividing by zero unique stations.
  if (counts.deduplicated_spots == 0) {
    return result;
  }
  result.region_skimmers = counts.region_skimmers;
  result.region_skimmer_weight = counts.region_skimmer_weight;
  // This is a ratio of weights, not of skimmer counts: if skimmers weighing 1.0 and 0.5 are active
  // and only the second heard the region, coverage is 0.5 / 1.5, about 0.33.
  result.coverage = counts.active_weight_basis > 0.0 ? counts.region_skimmer_weight / counts.active_weight_basis : 0.0;
  result.unique_dx = counts.unique_dx;
  result.unique_cq_dx = counts.unique_cq_dx;
  result.independent_observations = counts.independent_observations;
  result.deduplicated_spots = counts.deduplicated_spots;
  result.median_snr_db = counts.median_snr_db;

  const double unique_dx = counts.unique_dx;
  const double region_skimmers = counts.region_skimmers;
  result.coverage_points = 100.0 * SCORE_COVERAGE_SHARE * result.coverage;
  result.unique_dx_points = 100.0 * SCORE_UNIQUE_DX_SHARE * saturation(unique_dx, SCORE_DX_SATURATION_SCALE);
  result.skimmer_points =
      100.0 * SCORE_SKIMMER_BREADTH_SHARE * saturation(region_skimmers, SCORE_SKIMMER_SATURATION_SCALE);
  result.cq_points = 100.0 * SCORE_CQ_SHARE * (static_cast<double>(counts.unique_cq_dx) / unique_dx);
  result.snr_points = 100.0 * SCORE_SNR_SHARE * snr_fraction(counts.median_snr_db);
  result.propagation_score = std::min(100.0, result.coverage_points + result.unique_dx_points + result.skimmer_points +
                                                 result.cq_points + result.snr_points);

  // Both base and evidence blend two saturations with shares that add up to 1, so neither can
  // exceed 1 while the shares lie between 0 and 1. Their geometric mean then stays in that range
  // too.
  const double base =
      CONFIDENCE_BASE_ACTIVE_SHARE *
          saturation(static_cast<double>(counts.active_skimmers), CONFIDENCE_ACTIVE_SKIMMER_SCALE) +
      (1.0 - CONFIDENCE_BASE_ACTIVE_SHARE) * saturation(counts.active_weight_basis, CONFIDENCE_WEIGHT_BASIS_SCALE);
  const double evidence =
      CONFIDENCE_EVIDENCE_SKIMMER_SHARE * saturation(region_skimmers, CONFIDENCE_REGION_SKIMMER_SCALE) +
      (1.0 - CONFIDENCE_EVIDENCE_SKIMMER_SHARE) *
          saturation(static_cast<double>(counts.independent_observations), CONFIDENCE_OBSERVATION_SCALE);
  result.confidence = std::sqrt(base * evidence);
  // The floor limits how much low confidence can cost in the ranking. As an illustration, a floor
  // of 0.4 with confidence 0.5 gives a factor of 0.4 + 0.6 * 0.5 = 0.7, so a score of 80 would
  // rank as 56. At full confidence both scores are equal.
  result.ranking_score =
      result.propagation_score * (RANKING_CONFIDENCE_FLOOR + (1.0 - RANKING_CONFIDENCE_FLOOR) * result.confidence);
  return result;
}

ScoreBreakdown score_window(const SpotList& spots, AmateurBand band, std::string_view region_key,
                            const std::optional<GeoPoint>& station) {
  // Active skimmers: the largest positive weight of each identity among the band's spots. A
  // std::map visits identities in ascending text order, the order the weight sums use.
  std::map<std::string, double> active;
  for (const SpotPtr& spot : spots) {
    if (!spot || !spot->skimmer || spot->band != band) {
      continue;
    }
    const double weight = internal::geographic_weight(*spot, station);
    if (weight > 0.0) {
      // Several skimmer records can share one identity with different weights. Keeping the largest
      // counts that receiver once and makes the result independent of spot order.
      auto [entry, inserted] = active.try_emplace(skimmer_id(*spot), weight);
      if (!inserted) {
        entry->second = std::max(entry->second, weight);
      }
    }
  }
  InboundCounts counts;
  counts.active_skimmers = static_cast<int>(active.size());
  NeumaierSum basis;
  for (const auto& entry : active) {
    basis.add(entry.second);
  }
  counts.active_weight_basis = basis.value();

  SpotList relevant;
  for (const SpotPtr& spot : spots) {
    // Needs the finished active map, hence the second loop. Activity is tested by identity, so a
    // spot whose own record weighs zero still counts if another record of that identity has a
    // positive weight. The region here belongs to the spot, whereas the outbound score compares
    // the skimmer's region.
    if (spot && spot->skimmer && spot->band == band && spot->region_key() && spot->region_key()->view() == region_key &&
        active.contains(skimmer_id(*spot))) {
      relevant.push_back(spot);
    }
  }
  const SpotList accepted = deduplicate_spots(relevant);
  counts.deduplicated_spots = static_cast<int>(accepted.size());

  std::set<std::string> region_skimmers;
  std::set<std::string> unique_dx;
  std::set<std::string> unique_cq_dx;
  std::map<std::pair<std::string, std::string>, std::vector<double>> pair_snrs;
  for (const SpotPtr& spot : accepted) {
    std::string skimmer = skimmer_id(*spot);
    std::string dx = to_upper_ascii(spot->dx_callsign);
    region_skimmers.insert(skimmer);
    unique_dx.insert(dx);
    if (spot->is_cq) {
      unique_cq_dx.insert(dx);
    }
    // The entry is made even without an SNR, so pairs lacking one still count as independent
    // observations. Both strings are moved from and are not usable after this line.
    auto& snrs = pair_snrs[{std::move(skimmer), std::move(dx)}];
    if (spot->snr_db) {
      snrs.push_back(*spot->snr_db);
    }
  }
  NeumaierSum region_weight;
  for (const std::string& skimmer : region_skimmers) {
    // The lookup cannot fail, because only spots of active identities were let into the relevant
    // list.
    region_weight.add(active.at(skimmer));
  }
  std::vector<double> pair_medians;
  // One median per pair, then the median of those, so frequent reports from one pair do not
  // dominate the SNR component.
  for (const auto& entry : pair_snrs) {
    if (const auto pair_median = median(entry.second)) {
      pair_medians.push_back(*pair_median);
    }
  }
  counts.region_skimmers = static_cast<int>(region_skimmers.size());
  counts.region_skimmer_weight = region_weight.value();
  counts.unique_dx = static_cast<int>(unique_dx.size());
  counts.unique_cq_dx = static_cast<int>(unique_cq_dx.size());
  counts.independent_observations = static_cast<int>(pair_snrs.size());
  counts.median_snr_db = median(std::move(pair_medians));
  return inbound_breakdown(counts);
}

}  // namespace velmaro
