#pragma once
// Evaluations as JSON and as a readable table, shared by the evaluate, replay and watch commands.

#include <span>
#include <string>

#include "cli/spot_json.hpp"
#include "core/models.hpp"

namespace velmaro::cli {

// {"band": "20m", "region_key", "region_name", "azimuth_deg", "score", "trend" (German text),
//  "recommendation", "confidence", "confidence_label", "ranking_score", "reciprocity_status",
//  "breakdown": {the 18 ScoreBreakdown fields}, "outbound": {"score", "confidence",
//  "confidence_label", "trend", "breakdown": {the 15 OutboundBreakdown fields}}}; absent is null.
[[nodiscard]] OrderedJson evaluation_to_json(const PropagationEvaluation& evaluation);
[[nodiscard]] OrderedJson score_breakdown_to_json(const ScoreBreakdown& breakdown);
[[nodiscard]] OrderedJson outbound_breakdown_to_json(const OutboundBreakdown& breakdown);

// Compact JSON text in which every real is written in its shortest round-trip form and stays a
// real ("62.0", "0.7907949790794979", "1e-07"); a non-finite real becomes null.
[[nodiscard]] std::string dump_json(const OrderedJson& value);

// One JSON array of the evaluations in the given order, one evaluation per line, ending in a
// line feed.
[[nodiscard]] std::string evaluations_json_text(std::span<const PropagationEvaluation> evaluations);

// A ranked table: rank, band, region, beam heading, score, trend, confidence, return evidence
// (outbound score and confidence label) and reciprocity, one line per evaluation after a header
// line, each ending in a line feed. The caller chooses which evaluations to show.
[[nodiscard]] std::string format_evaluation_table(std::span<const PropagationEvaluation> evaluations);

}  // namespace velmaro::cli
