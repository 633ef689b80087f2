/*
 * Turns ranked evaluations into the short texts of the tray tooltip and the glance window.
 * glance_rows filters and formats the evaluations, glance_line joins one row into a line, and
 * tray_tooltip_text asks for a single row and puts it between the title and the data state. The
 * ranking is the caller's: nothing here sorts.
 */
#include "presentation/glance.hpp"

#include <fmt/format.h>

#include "presentation/labels.hpp"
#include "presentation/window_texts.hpp"

namespace velmaro::presentation {

std::vector<GlanceRow> glance_rows(const std::vector<PropagationEvaluation>& ranked, std::size_t limit) {
  std::vector<GlanceRow> rows;
  for (const PropagationEvaluation& evaluation : ranked) {
    // Checked before a row is added, so a limit of 0 returns no rows.
    if (rows.size() >= limit) {
      break;
    }
    // The rule of the best-option panel: a row held up by return evidence alone is never advice.
    if (!directional(evaluation.band) || evaluation.score <= 0) {
      // A skipped row does not count towards the limit; a lower-ranked one takes its place.
      continue;
    }
    rows.push_back(GlanceRow{.band = evaluation.band,
                             .region_key = evaluation.region.key,
                             .band_text = std::string(label(evaluation.band)),
                             .region_text = display_region_name(evaluation.region.name),
                             .heading_text = fmt::format("{:03d}\u00b0", evaluation.azimuth_deg),
                             .score = evaluation.score,
                             .status_text = display_opening_status(evaluation.score, evaluation.trend)});
  }
  return rows;
}

std::string glance_line(const GlanceRow& row) {
  return fmt::format("{} \u2192 {} {} \u00b7 Score {} \u00b7 {}", row.band_text, row.region_text, row.heading_text,
                     row.score, row.status_text);
}

std::string tray_tooltip_text(const std::vector<PropagationEvaluation>& ranked, const DataState& state) {
  const std::vector<GlanceRow> best = glance_rows(ranked, 1);
  return fmt::format("{}\n{}\n{}", APPLICATION_TITLE, best.empty() ? "No current recommendation" : glance_line(best[0]),
                     data_state_label(state.state));
}

}  // namespace velmaro::presentation
