/*
 * Turns a set of spots into a ranked list of band and region results, and renders one result as
 * German diagnostic text. The overloads of evaluate() all end in evaluate_in_place(), which counts
 * the spots once for all bands and distinct region keys, scores the current and previous windows
 * from those counts, and sorts at the end. Nothing is kept between calls, so the caller's spots,
 * regions and station need to stay alive only during the call.
 */
#include "evaluation/evaluation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "core/station_locations.hpp"
#include "evaluation/evidence.hpp"
#include "evaluation/outbound.hpp"
#include "evaluation/scoring.hpp"
#include "evaluation/window_counts.hpp"
#include "geo/geo.hpp"

namespace velmaro {

int beam_heading_deg(const GeoPoint& from, const GeoPoint& to) noexcept {
  // The modulo has to follow the rounding: 359.6 rounds to 360 and becomes 0, so a heading of 360
  // is never returned.
  return round_half_even_int(initial_bearing_deg(from, to)) % 360;
}

namespace internal {

std::string recommendation(AmateurBand band, std::string_view region_name, int azimuth_deg, int score) {
  if (directional(band)) {
    // Thresholds are tested from the top down, so each branch covers the scores below the one
    // before it. On a directional band, score 60 at 45 degrees gives "Beam 045°" with "gute
    // Öffnung". Score 0 claims no opening here, whereas the other bands have no such case and
    // answer "beobachten" for everything below 45.
    if (score >= 75) {
      return fmt::format("BEAM {:03d}\u00b0 / {} \u2022 sehr gute \u00d6ffnung", azimuth_deg, region_name);
    }
    if (score >= 50) {
      return fmt::format("Beam {:03d}\u00b0 / {} \u2022 gute \u00d6ffnung", azimuth_deg, region_name);
    }
    if (score > 0) {
      return fmt::format("Beam {:03d}\u00b0 / {} \u2022 beobachten", azimuth_deg, region_name);
    }
    return "keine \u00d6ffnung belegt";
  }
  if (score >= 70) {
    return "DX sehr gut";
  }
  if (score >= 45) {
    return "DX aktiv";
  }
  return "beobachten";
}

}  // namespace internal

std::vector<PropagationEvaluation> evaluate(const SpotList& spots, std::span<const DxRegion> regions,
                                            const Instant& now, const std::optional<StationLocation>& station) {
  return evaluate_in_place(spots, regions, now, station);
}

std::vector<PropagationEvaluation> evaluate_in_place(std::span<const SpotPtr> spots, std::span<const DxRegion> regions,
                                                     const Instant& now,
                                                     const std::optional<StationLocation>& station) {
  const Instant& reference = now;
  // Stays absent without a station, so that the counting can tell this case from a real location.
  // The headings always need a point and therefore use BERLIN instead, which is why the two are
  // separate variables.
  const std::optional<GeoPoint> score_location =
      station ? std::optional<GeoPoint>(station->point()) : std::optional<GeoPoint>();
  const GeoPoint azimuth_location = station ? station->point() : BERLIN;
  const std::string_view home_entity = station ? std::string_view(station->home_entity) : DEFAULT_HOME_ENTITY;

  // Regions sharing a key share one set of counts.
  std::vector<std::string_view> keys;
  std::vector<std::size_t> key_of_region;
  key_of_region.reserve(regions.size());
  for (const DxRegion& region : regions) {
    const auto found = std::find(keys.begin(), keys.end(), std::string_view(region.key));
    // For a new key, found is the end of the list, so the difference is the very index the key
    // receives when it is appended below. Keys A, B, A give the indices 0, 1, 0. The index must be
    // taken before the append, which can invalidate the iterator.
    key_of_region.push_back(static_cast<std::size_t>(found - keys.begin()));
    if (found == keys.end()) {
      // The views borrow the text of the caller's regions rather than copying it.
      keys.emplace_back(region.key);
    }
  }
  const internal::WindowCounts counts = internal::count_windows(spots, keys, reference, score_location, home_entity);

  std::vector<int> azimuths;
  azimuths.reserve(regions.size());
  for (const DxRegion& region : regions) {
    // A heading depends on the station and the region but not on the band, so it is computed once
    // per region and reused for every band.
    azimuths.push_back(beam_heading_deg(azimuth_location, region.target));
  }

  std::vector<PropagationEvaluation> evaluations;
  evaluations.reserve(ALL_BANDS.size() * regions.size());
  // Bands outside, regions inside: this is the order that equal ranking scores keep after the
  // stable sort.
  for (const AmateurBand band : ALL_BANDS) {
    for (std::size_t index = 0; index < regions.size(); ++index) {
      const DxRegion& region = regions[index];
      const std::size_t key = key_of_region[index];
      using internal::Window;
      ScoreBreakdown current = inbound_breakdown(counts.inbound(Window::CURRENT, band, key));
      const ScoreBreakdown previous = inbound_breakdown(counts.inbound(Window::PREVIOUS, band, key));
      OutboundEvidence outbound = outbound_evidence(outbound_breakdown(counts.outbound(Window::CURRENT, band, key)),
                                                    outbound_breakdown(counts.outbound(Window::PREVIOUS, band, key)));
      // The rounded score feeds the displayed score, the recommendation and the reciprocity
      // status. A propagation score of 49.6 becomes 50 and so reaches "gute Öffnung" on a
      // directional band.
      const int score = round_half_even_int(current.propagation_score);
      const int azimuth = azimuths[index];

      PropagationEvaluation evaluation;
      evaluation.band = band;
      evaluation.region = region;
      evaluation.azimuth_deg = azimuth;
      evaluation.score = score;
      // The trend compares the unrounded scores of both windows, so rounding can neither hide a
      // change nor create one.
      evaluation.trend = trend_from_scores(current.propagation_score, previous.propagation_score, current.confidence,
                                           previous.confidence);
      evaluation.recommendation = internal::recommendation(band, region.name, azimuth, score);
      evaluation.relevant_skimmers = current.region_skimmers;
      evaluation.unique_stations = current.unique_dx;
      evaluation.median_snr_db = current.median_snr_db;
      evaluation.confidence = current.confidence;
      evaluation.confidence_label = std::string(confidence_label(current.confidence));
      evaluation.ranking_score = current.ranking_score;
      evaluation.coverage = current.coverage;
      evaluation.active_relevant_skimmers = current.active_skimmers;
      evaluation.weighted_active_skimmer_basis = current.active_weight_basis;
      evaluation.unique_cq_stations = current.unique_cq_dx;
      // Sets the inbound side against the outbound side, each with its score, confidence and
      // number of active skimmers. It reads outbound, so it has to run before outbound is moved
      // into the evaluation below.
      evaluation.reciprocity_status =
          std::string(classify_reciprocity(score, current.confidence, outbound.score, outbound.confidence,
                                           current.active_skimmers, outbound.breakdown.active_remote_skimmers));
      evaluation.breakdown = current;
      evaluation.outbound = std::move(outbound);
      evaluations.push_back(std::move(evaluation));
    }
  }
  // The sort must be stable to keep band and region order among ties: ranking scores 0.0, 12.5,
  // 0.0 put the 12.5 first and leave the two zeros in their earlier order.
  std::stable_sort(
      evaluations.begin(), evaluations.end(),
      [](const PropagationEvaluation& a, const PropagationEvaluation& b) { return a.ranking_score > b.ranking_score; });
  return evaluations;
}

std::vector<PropagationEvaluation> evaluate(const SpotList& spots, const Instant& now,
                                            const std::optional<StationLocation>& station) {
  return evaluate(spots, dx_regions(), now, station);
}

std::string format_score_diagnostic(const PropagationEvaluation& evaluation) {
  const ScoreBreakdown& b = evaluation.breakdown;
  std::string text;
  text += fmt::format("{} / {}\n", label(evaluation.band), evaluation.region.name);
  text += fmt::format("  Aktive relevante Skimmer: {}\n", b.active_skimmers);
  text += fmt::format("  Gewichtete aktive Basis: {}\n", format_fixed(b.active_weight_basis, 2));
  text += fmt::format("  Regions-Skimmer: {}\n", b.region_skimmers);
  // The percentage is the stored coverage, not a quotient of the two rounded weights printed
  // beside it, so it can differ slightly from what a reader works out from them.
  text += fmt::format("  Coverage: {} / {} = {}\n", format_fixed(b.region_skimmer_weight, 2),
                      format_fixed(b.active_weight_basis, 2), format_percent(b.coverage));
  text += fmt::format("  Unique DX / CQ-DX: {} / {}\n", b.unique_dx, b.unique_cq_dx);
  text += fmt::format("  Unabh\u00e4ngige Beobachtungen: {}\n", b.independent_observations);
  text += fmt::format("  Median SNR (paarweise begrenzt): {}\n", format_snr_text(b.median_snr_db));
  text += fmt::format("  Komponenten: Coverage {}, DX {}, Skimmer {}, CQ {}, SNR {}\n",
                      format_fixed(b.coverage_points, 1), format_fixed(b.unique_dx_points, 1),
                      format_fixed(b.skimmer_points, 1), format_fixed(b.cq_points, 1), format_fixed(b.snr_points, 1));
  text += fmt::format("  Propagation Score: {}\n", format_fixed(b.propagation_score, 1));
  // The number comes from the breakdown and the label from the evaluation. They agree because
  // evaluate_in_place() derives both from the current window.
  text += fmt::format("  Confidence: {} / {}\n", format_fixed(b.confidence, 2), evaluation.confidence_label);
  text += fmt::format("  Ranking Score: {}\n", format_fixed(b.ranking_score, 1));
  text += fmt::format("  Trend: {}\n", text_value(evaluation.trend));
  text += format_outbound_diagnostic(evaluation.band, evaluation.region.name, evaluation.outbound);
  // The line feed stands in front because the outbound diagnostic is appended as it comes, and it
  // leaves the whole text without a final one.
  text += fmt::format("\n  Richtungsstatus: {}", evaluation.reciprocity_status);
  return text;
}

}  // namespace velmaro
