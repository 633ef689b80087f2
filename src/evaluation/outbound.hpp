#pragma once
// Return-path evidence: are stations of the operator's home entity heard by skimmers standing in a
// target region? Scores one window, compares two windows, classifies inbound and outbound
// together into a reciprocity status, and formats the outbound half of the score diagnostic.
// Pure functions: no state, any thread.

#include <optional>
#include <string>
#include <string_view>

#include "core/models.hpp"

namespace velmaro {

// The home entity of the Berlin preset, used when no station is given.
inline constexpr std::string_view DEFAULT_HOME_ENTITY = "Fed. Rep. of Germany";

// True when the spot's resolved DX entity equals the home entity under full Unicode case folding.
// A DX callsign without a resolved entity never belongs to the home entity.
[[nodiscard]] bool is_home_entity_dx_spot(const RbnSpot& spot, std::string_view home_entity);

// The counts an outbound breakdown is computed from.
struct OutboundCounts {
  int active_remote_skimmers = 0;
  int remote_skimmers_hearing_dl = 0;
  int unique_dl_calls = 0;
  int unique_cq_dl_calls = 0;
  int independent_pairs = 0;
  int deduplicated_spots = 0;
  std::optional<double> median_snr_db;
};

// Components, score and confidence from the counts; with no home-entity spot only the active
// remote skimmers are reported.
[[nodiscard]] OutboundBreakdown outbound_breakdown(const OutboundCounts& counts);

// Outbound score of one window: spots of `band` whose skimmer stands in `region_key`.
[[nodiscard]] OutboundBreakdown score_outbound_window(const SpotList& spots, AmateurBand band,
                                                      std::string_view region_key,
                                                      std::string_view home_entity = DEFAULT_HOME_ENTITY);

// Rounded score, confidence, label and trend of the current against the previous window.
[[nodiscard]] OutboundEvidence outbound_evidence(const OutboundBreakdown& current, const OutboundBreakdown& previous);

[[nodiscard]] OutboundEvidence evaluate_outbound(const SpotList& current_spots, const SpotList& previous_spots,
                                                 AmateurBand band, std::string_view region_key,
                                                 std::string_view home_entity = DEFAULT_HOME_ENTITY);

// "beidseitige Evidenz", "DX wird hier gut gehört", "home stations heard there", "unklar" or
// "geringe Evidenz". Scores are the rounded integers, confidences unrounded.
[[nodiscard]] std::string_view classify_reciprocity(int inbound_score, double inbound_confidence, int outbound_score,
                                                    double outbound_confidence, int inbound_active_skimmers = 0,
                                                    int outbound_active_skimmers = 0) noexcept;

// The twelve-line outbound diagnostic, without a final line feed.
[[nodiscard]] std::string format_outbound_diagnostic(AmateurBand band, std::string_view region_name,
                                                     const OutboundEvidence& evidence);

// "keine" for an absent median, else the median with one decimal and " dB".
[[nodiscard]] std::string format_snr_text(const std::optional<double>& median_snr_db);

}  // namespace velmaro
