#pragma once
// Evaluations as JSON and as a readable table, shared by the evaluate, replay and watch commands.

#include <span>
#include <string>

#include "cli/spot_json.hpp"
#include "core/models.hpp"
#include "service/service.hpp"
#include "verdict/verdict.hpp"

namespace velmaro::cli {

// The JSON objects of one evaluation and the compact JSON text live with the verdict document,
// which builds on them.
using verdict::dump_json;
using verdict::evaluation_display_to_json;
using verdict::evaluation_to_json;
using verdict::outbound_breakdown_to_json;
using verdict::score_breakdown_to_json;

// One JSON array of the evaluations in the given order, one evaluation per line, ending in a
// line feed.
[[nodiscard]] std::string evaluations_json_text(std::span<const PropagationEvaluation> evaluations);

// One JSON array of the display objects in the given order, one per line, ending in a line feed.
[[nodiscard]] std::string evaluations_display_json_text(std::span<const PropagationEvaluation> evaluations,
                                                        const DataState& state);

// A table with the window's columns and English texts: rank (position in the given sequence),
// band, target region, azimuth ("–" on 40 and 80 m), score, quality, status, evidence and return
// evidence; a header line, then one line per evaluation, each ending in a line feed. The caller
// chooses which evaluations to show.
[[nodiscard]] std::string format_evaluation_table(std::span<const PropagationEvaluation> evaluations);

}  // namespace velmaro::cli
