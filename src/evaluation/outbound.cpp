/*
 * Measures how well home stations are heard in a remote region and puts the result into words.
 * score_outbound_window filters one window's spots, removes repeats and reduces them to
 * OutboundCounts, which outbound_breakdown turns into points, score and confidence.
 * evaluate_outbound does this for two windows, and outbound_evidence joins them, taking only the
 * trend from the earlier one. classify_reciprocity then works on plain scores and confidences from
 * both directions, so it does not depend on how they were counted.
 */
#include "evaluation/outbound.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "evaluation/case_folding.hpp"
#include "evaluation/evidence.hpp"

namespace velmaro {

bool is_home_entity_dx_spot(const RbnSpot& spot, std::string_view home_entity) {
  // Membership comes only from the country-file resolution: an unresolved DX callsign never
  // belongs to the home entity, whatever its prefix (and even for an empty home entity text).
  return spot.dx_country().has_value() && caseless_equal(spot.dx_country()->view(), home_entity);
}

// Separate from the spot handling, so that counts gathered in another way, such as by
// count_windows, get the same formulas.
OutboundBreakdown outbound_breakdown(const OutboundCounts& counts) {
  OutboundBreakdown result;
  result.active_remote_skimmers = counts.active_remote_skimmers;
  // Besides leaving the score fields at their defaults, this return protects the CQ share below,
  // which divides by the number of unique calls. Counts with at least one deduplicated spot must
  // therefore name at least one call.
  if (counts.deduplicated_spots == 0) {
    return result;
  }
  const double hearing = counts.remote_skimmers_hearing_dl;
  const double calls = counts.unique_dl_calls;
  result.remote_skimmers_hearing_dl = counts.remote_skimmers_hearing_dl;
  result.coverage =
      counts.active_remote_skimmers > 0 ? hearing / static_cast<double>(counts.active_remote_skimmers) : 0.0;
  result.unique_dl_calls = counts.unique_dl_calls;
  result.unique_cq_dl_calls = counts.unique_cq_dl_calls;
  result.independent_pairs = counts.independent_pairs;
  result.deduplicated_spots = counts.deduplicated_spots;
  result.median_snr_db = counts.median_snr_db;
  // Each component is its share of 100 points times a fraction. Coverage and the CQ fraction stay
  // within 0 to 1 only if the counts are consistent: hearing skimmers must be among the active
  // ones, and CQ calls among the unique calls.
  result.coverage_points = 100.0 * OUTBOUND_COVERAGE_SHARE * result.coverage;
  result.unique_dl_points = 100.0 * OUTBOUND_UNIQUE_DL_SHARE * saturation(calls, OUTBOUND_DL_SATURATION_SCALE);
  result.skimmer_points = 100.0 * OUTBOUND_SKIMMER_SHARE * saturation(hearing, OUTBOUND_SKIMMER_SATURATION_SCALE);
  result.cq_points = 100.0 * OUTBOUND_CQ_SHARE * (static_cast<double>(counts.unique_cq_dl_calls) / calls);
  result.snr_points = 100.0 * OUTBOUND_SNR_SHARE * snr_fraction(counts.median_snr_db);
  result.score = std::min(100.0, result.coverage_points + result.unique_dl_points + result.skimmer_points +
                                     result.cq_points + result.snr_points);
  // Confidence has two factors: how many skimmers were active in the region at all, and how much
  // they reported from home stations.
  const double base =
      saturation(static_cast<double>(counts.active_remote_skimmers), OUTBOUND_ACTIVE_SKIMMER_CONFIDENCE_SCALE);
  const double evidence =
      0.6 * saturation(hearing, OUTBOUND_SKIMMER_SATURATION_SCALE) +
      0.4 * saturation(static_cast<double>(counts.independent_pairs), OUTBOUND_PAIR_CONFIDENCE_SCALE);
  // The geometric mean lets a weak factor pull the result down, and a zero in either makes it
  // zero. A base of 0.81 with evidence of 0.25 gives sqrt(0.2025) = 0.45, below the plain average
  // of 0.53.
  result.confidence = std::sqrt(base * evidence);
  return result;
}

OutboundBreakdown score_outbound_window(const SpotList& spots, AmateurBand band, std::string_view region_key,
                                        std::string_view home_entity) {
  std::set<std::string> active_remote;
  SpotList home_spots;
  for (const SpotPtr& spot : spots) {
    // The null tests must come first, since the later conditions read through both pointers. They
    // also meet the needs of skimmer_id and deduplicate_spots, which dereference without a test.
    // The region compared is the one where the skimmer stands, not that of the DX station.
    if (!spot || !spot->skimmer || spot->band != band || !spot->skimmer->region_key ||
        spot->skimmer->region_key->view() != region_key) {
      continue;
    }
    // Recorded before the home test, so a skimmer that heard only other entities still counts as
    // active. This is the denominator of coverage, and it keeps the hearing skimmers a subset of
    // the active ones.
    active_remote.insert(skimmer_id(*spot));
    if (is_home_entity_dx_spot(*spot, home_entity)) {
      home_spots.push_back(spot);
    }
  }
  const SpotList accepted = deduplicate_spots(home_spots);

  std::set<std::string> hearing;
  std::set<std::string> calls;
  std::set<std::string> cq_calls;
  std::map<std::pair<std::string, std::string>, std::vector<double>> pair_snrs;
  for (const SpotPtr& spot : accepted) {
    std::string skimmer = skimmer_id(*spot);
    std::string dx = to_upper_ascii(spot->dx_callsign);
    hearing.insert(skimmer);
    calls.insert(dx);
    if (spot->is_cq) {
      cq_calls.insert(dx);
    }
    // Indexing creates the entry even when the spot has no SNR, so the map's size counts every
    // skimmer and call pair. The strings are moved here and must not be used afterwards; the sets
    // above have already taken their copies.
    auto& snrs = pair_snrs[{std::move(skimmer), std::move(dx)}];
    if (spot->snr_db) {
      snrs.push_back(*spot->snr_db);
    }
  }
  std::vector<double> pair_medians;
  // Taking a median per pair first gives a busy pair no more influence than a quiet one. With 10,
  // 12 and 14 dB from one pair and 30 dB from another, the pair medians 12 and 30 give 21 dB,
  // while pooling all four reports would give 13 dB. Pairs without an SNR add nothing.
  for (const auto& entry : pair_snrs) {
    if (const auto pair_median = median(entry.second)) {
      pair_medians.push_back(*pair_median);
    }
  }
  OutboundCounts counts;
  counts.active_remote_skimmers = static_cast<int>(active_remote.size());
  counts.remote_skimmers_hearing_dl = static_cast<int>(hearing.size());
  counts.unique_dl_calls = static_cast<int>(calls.size());
  counts.unique_cq_dl_calls = static_cast<int>(cq_calls.size());
  counts.independent_pairs = static_cast<int>(pair_snrs.size());
  counts.deduplicated_spots = static_cast<int>(accepted.size());
  counts.median_snr_db = median(std::move(pair_medians));
  return outbound_breakdown(counts);
}

OutboundEvidence outbound_evidence(const OutboundBreakdown& current, const OutboundBreakdown& previous) {
  return OutboundEvidence{
      round_half_even_int(current.score), current.confidence, std::string(confidence_label(current.confidence)),
      trend_from_scores(current.score, previous.score, current.confidence, previous.confidence), current};
}

// The windows are scored independently, each with its own deduplication. Two reports of one pair
// 60 s apart, one on each side of the boundary, are therefore both accepted, one per window.
OutboundEvidence evaluate_outbound(const SpotList& current_spots, const SpotList& previous_spots, AmateurBand band,
                                   std::string_view region_key, std::string_view home_entity) {
  return outbound_evidence(score_outbound_window(current_spots, band, region_key, home_entity),
                           score_outbound_window(previous_spots, band, region_key, home_entity));
}

std::string_view classify_reciprocity(int inbound_score, double inbound_confidence, int outbound_score,
                                      double outbound_confidence, int inbound_active_skimmers,
                                      int outbound_active_skimmers) noexcept {
  // A high score alone is not convincing; the same direction must also reach the medium confidence
  // limit.
  const bool inbound_strong =
      inbound_score >= RECIPROCITY_CONVINCING_SCORE && inbound_confidence >= RECIPROCITY_MIN_MEDIUM_CONFIDENCE;
  const bool outbound_strong =
      outbound_score >= RECIPROCITY_CONVINCING_SCORE && outbound_confidence >= RECIPROCITY_MIN_MEDIUM_CONFIDENCE;
  if (inbound_strong && outbound_strong) {
    return "beidseitige Evidenz";
  }
  if (inbound_strong) {
    return "DX wird hier gut gehört";
  }
  if (outbound_strong) {
    return "home stations heard there";
  }
  // Reached only when neither direction is convincing. Low confidence must affect both directions
  // to give "unklar"; if just one lacks data, the answer is "geringe Evidenz", unless both skimmer
  // counts are zero. Those counts default to 0, so a caller that omits both cannot get "geringe
  // Evidenz".
  if ((inbound_confidence < RECIPROCITY_MIN_DATA_CONFIDENCE && outbound_confidence < RECIPROCITY_MIN_DATA_CONFIDENCE) ||
      (inbound_active_skimmers == 0 && outbound_active_skimmers == 0)) {
    return "unklar";
  }
  return "geringe Evidenz";
}

std::string format_snr_text(const std::optional<double>& median_snr_db) {
  return median_snr_db ? format_fixed(*median_snr_db, 1) + " dB" : std::string("keine");
}

std::string format_outbound_diagnostic(AmateurBand band, std::string_view region_name,
                                       const OutboundEvidence& evidence) {
  const OutboundBreakdown& b = evidence.breakdown;
  std::string text;
  text += fmt::format("{} / {}\n", label(band), region_name);
  text += "OUTBOUND (CTY-resolved home entity)\n";
  text += fmt::format("  Aktive Remote-Skimmer: {}\n", b.active_remote_skimmers);
  text += fmt::format("  Home stations heard there: {}\n", b.remote_skimmers_hearing_dl);
  text += fmt::format("  Coverage: {} / {} = {}\n", b.remote_skimmers_hearing_dl, b.active_remote_skimmers,
                      format_percent(b.coverage));
  text += fmt::format("  Unique home stations / CQ-home stations: {} / {}\n", b.unique_dl_calls, b.unique_cq_dl_calls);
  text += fmt::format("  Remote/home-station pairs: {}\n", b.independent_pairs);
  text += fmt::format("  Median SNR (paarweise begrenzt): {}\n", format_snr_text(b.median_snr_db));
  text += fmt::format("  Komponenten: Coverage {}, Home stations {}, Skimmer {}, CQ {}, SNR {}\n",
                      format_fixed(b.coverage_points, 1), format_fixed(b.unique_dl_points, 1),
                      format_fixed(b.skimmer_points, 1), format_fixed(b.cq_points, 1), format_fixed(b.snr_points, 1));
  // Prints the unrounded score of the breakdown to one decimal, not the integer stored in the
  // evidence, so it can be compared with the component line above.
  text += fmt::format("  Outbound Score: {}\n", format_fixed(b.score, 1));
  text +=
      fmt::format("  Outbound Confidence: {} / {}\n", format_fixed(evidence.confidence, 2), evidence.confidence_label);
  text += fmt::format("  Outbound Trend: {}", text_value(evidence.trend));
  return text;
}

}  // namespace velmaro
