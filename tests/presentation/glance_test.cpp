// The verdict at a glance: the rows of the glance window and the tray icon's tooltip, for a filled
// verdict, no data and data that may be outdated.

#include "presentation/glance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/station_locations.hpp"
#include "presentation/window_texts.hpp"

namespace velmaro::presentation {
namespace {

// Builds one ranked row from the real region table. The defaults describe a steady row without
// return evidence, so a caller names just what its row is about.
PropagationEvaluation evaluation(AmateurBand band, std::string_view region_key, int azimuth_deg, int score,
                                 Trend trend = Trend::STABLE, int outbound_score = 0) {
  const auto& regions = dx_regions();
  const auto found = std::find_if(regions.begin(), regions.end(),
                                  [region_key](const DxRegion& region) { return region.key == region_key; });
  // Has to come before the iterator is dereferenced below; an unknown key would otherwise read
  // past the end of the table.
  if (found == regions.end()) {
    throw std::out_of_range(std::string(region_key));
  }
  PropagationEvaluation result;
  result.band = band;
  result.region = *found;
  result.azimuth_deg = azimuth_deg;
  result.score = score;
  result.trend = trend;
  result.confidence_label = "mittel";
  result.outbound.score = outbound_score;
  return result;
}

// In ranking order, as the service gives them: a low band and a row with return evidence only
// come before the directional rows that carry a score.
std::vector<PropagationEvaluation> ranked_verdict() {
  // The first two rows must be skipped although they rank highest: 40 m is a low band, and 20 m to
  // Tokyo has a score of 0 with an outbound score of 30. Four rows qualify, one more than the
  // default limit of three, so Rio de Janeiro shows that the list is cut.
  return {
      evaluation(AmateurBand::M40, "new_york", 296, 80),
      evaluation(AmateurBand::M20, "tokyo", 32, 0, Trend::STABLE, 30),
      evaluation(AmateurBand::M15, "tokyo", 32, 74, Trend::STABLE),
      evaluation(AmateurBand::M20, "new_york", 296, 61, Trend::RISING),
      evaluation(AmateurBand::M10, "sydney", 5, 48, Trend::STRONGLY_FALLING),
      evaluation(AmateurBand::M20, "rio_de_janeiro", 233, 40),
  };
}

// Sets the name and leaves the other details empty, since the texts checked here follow from the
// name.
DataState state(std::string_view name) {
  return DataState{std::string(name), std::nullopt, 0};
}

TEST(GlanceTest, RowsAreTheBestOptionAndTheNextRankedDirectionalRows) {
  const auto ranked = ranked_verdict();
  const std::vector<GlanceRow> rows = glance_rows(ranked);
  ASSERT_EQ(rows.size(), 3U);
  // The heading is padded to three digits, so 32 becomes 032 and 5 becomes 005.
  EXPECT_EQ(rows[0], (GlanceRow{.band = AmateurBand::M15,
                                .region_key = "tokyo",
                                .band_text = "15 m",
                                .region_text = "Tokyo (JA)",
                                .heading_text = "032\u00b0",
                                .score = 74,
                                .status_text = "open"}));
  EXPECT_EQ(glance_line(rows[0]), "15 m \u2192 Tokyo (JA) 032\u00b0 \u00b7 Score 74 \u00b7 open");
  EXPECT_EQ(glance_line(rows[1]), "20 m \u2192 New York (W2) 296\u00b0 \u00b7 Score 61 \u00b7 opening");
  EXPECT_EQ(glance_line(rows[2]), "10 m \u2192 Sydney (VK2) 005\u00b0 \u00b7 Score 48 \u00b7 closing");
  // The first row is the main window's best option.
  const WindowContent content = window_content(ranked, state(DATA_STATE_CURRENT));
  // Both views pick their best option from the same ranking and must agree, or the glance window
  // would contradict the main window.
  EXPECT_EQ(content.best.band, rows[0].band_text);
  EXPECT_EQ(content.best.region, rows[0].region_text);

  // The second argument lowers the row limit, here from three to one.
  EXPECT_EQ(glance_rows(ranked, 1).size(), 1U);
  EXPECT_TRUE(glance_rows({}).empty());
  // Nothing directional with a score: no row, not a row of return evidence or a low band.
  EXPECT_TRUE(glance_rows({ranked[0], ranked[1]}).empty());
}

// The tooltip has three lines: the program name, the best option or a notice that there is none,
// and the data state. Stale or interrupted data keeps the recommendation and warns in the last
// line.
TEST(GlanceTest, TrayTooltipSaysTheBestOptionAndTheDataState) {
  struct Case {
    const char* name;
    std::vector<PropagationEvaluation> ranked;
    std::string_view state;
    std::string tooltip;
  };
  const std::vector<Case> cases{
      {"filled", ranked_verdict(), DATA_STATE_CURRENT,
       "Velmaro\n15 m \u2192 Tokyo (JA) 032\u00b0 \u00b7 Score 74 \u00b7 open\nCurrent observations available"},
      {"no data yet",
       {},
       DATA_STATE_COLLECTING,
       "Velmaro\nNo current recommendation\nCollecting data; no current spots yet"},
      {"connecting",
       {},
       DATA_STATE_CONNECTING,
       "Velmaro\nNo current recommendation\nConnecting; results may be outdated"},
      {"stale", ranked_verdict(), DATA_STATE_STALE,
       "Velmaro\n15 m \u2192 Tokyo (JA) 032\u00b0 \u00b7 Score 74 \u00b7 open\nNo current usable observations; "
       "previous "
       "data is outdated"},
      {"interrupted", ranked_verdict(), DATA_STATE_DISCONNECTED,
       "Velmaro\n15 m \u2192 Tokyo (JA) 032\u00b0 \u00b7 Score 74 \u00b7 open\nConnection interrupted; results may be "
       "outdated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tray_tooltip_text(c.ranked, state(c.state)), c.tooltip);
  }
}

TEST(GlanceTest, EveryTooltipFitsATrayIconThatShowsAtMost127Characters) {
  // Counts UTF-8 characters by skipping continuation bytes, those whose top two bits are 10. The
  // degree sign is stored as C2 B0: C2 masks to C0 and counts, B0 masks to 80 and does not, which
  // makes one character. Counting bytes would overstate any text with an arrow or a degree sign.
  const auto characters = [](std::string_view text) {
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
  };
  std::size_t longest = 0;
  for (const DxRegion& region : dx_regions()) {
    for (const Trend trend : ALL_TRENDS) {
      // Lists the data states by hand, so a new state has to be added here for its text to be
      // measured.
      for (const std::string_view name : {DATA_STATE_CONNECTING, DATA_STATE_DISCONNECTED, DATA_STATE_COLLECTING,
                                          DATA_STATE_INSUFFICIENT, DATA_STATE_STALE, DATA_STATE_CURRENT}) {
        // A score of 100 takes three digits, the widest a score gets; region, trend and state vary
        // in the loops.
        const auto ranked = std::vector{evaluation(AmateurBand::M10, region.key, 359, 100, trend)};
        longest = std::max(longest, characters(tray_tooltip_text(ranked, state(name))));
      }
    }
  }
  // Compares the longest text once at the end, so a failure reports the worst length over all
  // combinations.
  EXPECT_LE(longest, TRAY_TOOLTIP_MAX_CHARACTERS);
}

}  // namespace
}  // namespace velmaro::presentation
