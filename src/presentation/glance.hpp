#pragma once
// The verdict at a glance, for the tray icon's tooltip and the small always-on-top glance window:
// the best option and the next ranked rows as short texts, and the data state in a few words.
// Qt-free, so the texts test without a display.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/models.hpp"
#include "service/service.hpp"

namespace velmaro::presentation {

// The best option and the two rows ranked after it.
inline constexpr std::size_t GLANCE_ROW_LIMIT = 3;
// The longest tooltip a Windows tray icon shows; longer ones are cut.
inline constexpr std::size_t TRAY_TOOLTIP_MAX_CHARACTERS = 127;

struct GlanceRow {
  AmateurBand band = AmateurBand::M20;
  std::string region_key;
  std::string band_text;     // "15 m"
  std::string region_text;   // "Tokyo (JA)"
  std::string heading_text;  // "032°"
  int score = 0;
  std::string status_text;  // "open"

  friend bool operator==(const GlanceRow&, const GlanceRow&) = default;
};

// The directional rows with a score above 0 in ranking order, at most `limit`: the first is the
// best-option panel's, the others follow it in the main table.
[[nodiscard]] std::vector<GlanceRow> glance_rows(const std::vector<PropagationEvaluation>& ranked,
                                                 std::size_t limit = GLANCE_ROW_LIMIT);

// "15 m → Tokyo (JA) 032° · Score 74 · open".
[[nodiscard]] std::string glance_line(const GlanceRow& row);

// The tray icon's tooltip, three lines: "Velmaro", the best option's line (or "No current
// recommendation") and the data state in words ("Current observations available"). At most
// TRAY_TOOLTIP_MAX_CHARACTERS characters for every region and data state.
[[nodiscard]] std::string tray_tooltip_text(const std::vector<PropagationEvaluation>& ranked, const DataState& state);

}  // namespace velmaro::presentation
