#pragma once
// Evaluations as JSON and as a readable table, shared by the evaluate, replay and watch commands.

#include <span>
#include <string>

#include "cli/spot_json.hpp"
#include "core/models.hpp"
#include "service/service.hpp"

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

// What the desktop window shows for one evaluation, in English: {"band": "20m", "region_key",
// "row": [the eight table cells], "tag": the row tag, "best_option_details": the best-option
// panel's details were it the best option (null for a row that never can be: 40 and 80 m, or a
// score of 0), "details": the detail text for the given data state}.
[[nodiscard]] OrderedJson evaluation_display_to_json(const PropagationEvaluation& evaluation, const DataState& state);
// One JSON array of the display objects in the given order, one per line, ending in a line feed.
[[nodiscard]] std::string evaluations_display_json_text(std::span<const PropagationEvaluation> evaluations,
                                                        const DataState& state);

// A table with the window's columns and English texts: rank (position in the given sequence),
// band, target region, azimuth ("–" on 40 and 80 m), score, quality, status, evidence and return
// evidence; a header line, then one line per evaluation, each ending in a line feed. The caller
// chooses which evaluations to show.
[[nodiscard]] std::string format_evaluation_table(std::span<const PropagationEvaluation> evaluations);

}  // namespace velmaro::cli
