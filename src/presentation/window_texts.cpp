/*
 * Turns evaluations, the data state and status strings into the texts and rows that a front end
 * displays. window_content is the path for a whole refresh: it walks the ranked list once, splits
 * it into the two tables, picks the recommendation and words it through best_option_details.
 * evaluation_details words a single evaluation from the same label helpers and closes with
 * data_state_text. The functions keep no state between calls, so they can be called in any order.
 */
#include "presentation/window_texts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "core/platform.hpp"
#include "presentation/labels.hpp"

namespace velmaro::presentation {
namespace {

constexpr std::string_view EN_DASH = "\u2013";
// Compared with confidence_label as the evaluation carries it, before display_reverse_path words
// it for display. It has to stay in the language of that raw label, or best_option_details would
// no longer add its caution.
constexpr std::string_view LOW_CONFIDENCE_LABEL = "niedrig";
constexpr std::string_view LAST_USABLE_PATTERN = "%Y-%m-%d %H:%M:%S %Z";
constexpr std::string_view SIMULATION_PREFIX = "Simulation \u2022 ";

// "005°": at least three digits, zero-padded.
std::string azimuth_text(int azimuth_deg) {
  return fmt::format("{:03d}\u00b0", azimuth_deg);
}

// Either direction is enough: score 0 with outbound score 12 is listed, and only a pair with
// neither above 0 is left out.
bool shows_in_a_table(const PropagationEvaluation& evaluation) {
  return evaluation.score > 0 || evaluation.outbound.score > 0;
}

}  // namespace

std::string_view data_state_label(std::string_view state) {
  struct StateText {
    std::string_view state;
    std::string_view text;
  };
  static constexpr std::array<StateText, 6> STATE_TEXTS{{
      {DATA_STATE_CONNECTING, "Connecting; results may be outdated"},
      {DATA_STATE_DISCONNECTED, "Connection interrupted; results may be outdated"},
      {DATA_STATE_COLLECTING, "Collecting data; no current spots yet"},
      {DATA_STATE_INSUFFICIENT, "Not enough geographically usable observations"},
      {DATA_STATE_STALE, "No current usable observations; previous data is outdated"},
      {DATA_STATE_CURRENT, "Current observations available"},
  }};
  for (const StateText& entry : STATE_TEXTS) {
    if (entry.state == state) {
      return entry.text;
    }
  }
  // An unknown state comes back as the caller's own view, so the result is valid only as long as
  // the characters behind `state`; the table's texts are literals and live for the whole program.
  return state;
}

// The thresholds are tested from the top down, so 75 is excellent, 74 good and 49 quiet. The
// reference is to a namespace constant and may be kept.
const RowTag& row_tag(int score) {
  if (score >= 75) {
    return ROW_TAG_EXCELLENT;
  }
  if (score >= 50) {
    return ROW_TAG_GOOD;
  }
  return ROW_TAG_QUIET;
}

std::string source_line_text(std::string_view station_name, std::string_view source_name) {
  // fmt::runtime defers the check of the template to the call: a placeholder in
  // SOURCE_LINE_TEMPLATE without a matching named argument compiles and then throws
  // fmt::format_error.
  return fmt::format(fmt::runtime(SOURCE_LINE_TEMPLATE), fmt::arg("station", station_name),
                     fmt::arg("source", source_name));
}

std::string outbound_quality_label(const PropagationEvaluation& evaluation) {
  return evaluation.outbound.breakdown.independent_pairs == 0 ? "none observed" : "observed";
}

// All cells are strings, so the compiler does not notice a swapped pair, and a missing last entry
// would just be an empty cell. Change this list together with TABLE_COLUMNS.
std::array<std::string, 8> table_row_values(const PropagationEvaluation& evaluation) {
  return {
      std::string(label(evaluation.band)),
      display_region_name(evaluation.region.name),
      directional(evaluation.band) ? azimuth_text(evaluation.azimuth_deg) : std::string(EN_DASH),
      std::to_string(evaluation.score),
      display_quality(evaluation.score),
      display_opening_status(evaluation.score, evaluation.trend),
      display_reverse_path(evaluation.confidence_label),
      outbound_quality_label(evaluation),
  };
}

// Prints the azimuth without asking directional(); window_content passes only directional bands
// here.
std::string best_option_details(const PropagationEvaluation& evaluation) {
  std::string text = fmt::format("{} \u2022 Score {} \u2022 Evidence: {}\n", azimuth_text(evaluation.azimuth_deg),
                                 evaluation.score, display_reverse_path(evaluation.confidence_label));
  text += fmt::format("Quality: {} \u2022 Status: {}\n", display_quality(evaluation.score),
                      display_opening_status(evaluation.score, evaluation.trend));
  text += "Return: " + outbound_quality_label(evaluation);
  if (evaluation.confidence_label == LOW_CONFIDENCE_LABEL) {
    // The line feed leads instead of trailing, so the text never ends in one and window_content
    // can append its own line the same way.
    text += "\nLimited evidence: interpret with care";
  }
  return text;
}

bool data_may_be_outdated(const DataState& state) {
  return state.state == DATA_STATE_STALE || state.state == DATA_STATE_CONNECTING ||
         state.state == DATA_STATE_DISCONNECTED;
}

std::string data_state_text(const DataState& state, bool simulation) {
  const std::string last_usable =
      state.last_usable ? platform::local_time_text(state.last_usable->utc, LAST_USABLE_PATTERN) : "none yet";
  return fmt::format("{}{} \u2022 Last usable: {} \u2022 Window: {} min", simulation ? SIMULATION_PREFIX : "",
                     data_state_label(state.state), last_usable, SCORE_WINDOW_MINUTES);
}

std::string evaluation_details(const PropagationEvaluation& evaluation, const DataState& state) {
  const std::string evidence = display_reverse_path(evaluation.confidence_label);
  const ScoreBreakdown& inbound = evaluation.breakdown;
  const OutboundBreakdown& outbound = evaluation.outbound.breakdown;
  std::string text = fmt::format("{} \u2022 {}\n", label(evaluation.band), display_region_name(evaluation.region.name));
  text += directional(evaluation.band)
              ? fmt::format("Direction: {} to the target reference point; individual stations may differ.\n",
                            azimuth_text(evaluation.azimuth_deg))
              : std::string("Direction: Not shown for this band.\n");
  text += "\n";
  text += fmt::format("Score {}/100 \u2022 {} \u2022 {}\n", evaluation.score, display_quality(evaluation.score),
                      display_opening_status(evaluation.score, evaluation.trend));
  text += fmt::format("Evidence: {} ({})\n", evidence, format_percent(evaluation.confidence));
  // Tests the displayed word, unlike best_option_details, which tests the raw label; rewording
  // display_reverse_path's "low" would silently drop this sentence.
  if (evidence == "low") {
    text += "Limited evidence: interpret this recommendation with care.\n";
  }
  text += fmt::format("{} distinct DX stations; {} relevant skimmers; {} independent skimmer/station pairs.\n",
                      inbound.unique_dx, inbound.region_skimmers, inbound.independent_observations);
  // The explicit index lets one argument fill both places; fmt does not allow mixing it with plain
  // {} in the same string.
  text += fmt::format("Trend compares the current {0} minutes with the preceding {0} minutes; it is not a forecast.\n",
                      SCORE_WINDOW_MINUTES);
  text += "\n";
  text += fmt::format("Return evidence: {}; confidence {}.\n", outbound_quality_label(evaluation),
                      display_reverse_path(evaluation.outbound.confidence_label));
  text += fmt::format("{} home-entity stations heard by {} remote skimmers ({} active remote skimmers).\n",
                      outbound.unique_dl_calls, outbound.remote_skimmers_hearing_dl, outbound.active_remote_skimmers);
  text += "No observation does not mean a closed path. Other stations' results do not guarantee your own.\n";
  text += "\n";
  text += "Score reflects observed activity; evidence describes the breadth of the data, not the chance of a QSO.\n";
  text += data_state_text(state, false);
  return text;
}

std::string source_and_logging_text(std::string_view logging_status, std::string_view source_name,
                                    std::string_view source_status) {
  return "Logging: " + display_logging_status(logging_status) + "  \u2022  " +
         display_source_status(source_name, source_status);
}

// `ranked` must be ordered best first: the recommendation is the first directional entry with a
// score above 0, and the row limits keep the front of the list.
WindowContent window_content(const std::vector<PropagationEvaluation>& ranked, const DataState& state) {
  WindowContent content;
  const PropagationEvaluation* best = nullptr;
  for (const PropagationEvaluation& evaluation : ranked) {
    if (!shows_in_a_table(evaluation)) {
      continue;
    }
    if (directional(evaluation.band)) {
      // A row held up by return evidence alone is listed but never recommended.
      if (best == nullptr && evaluation.score > 0) {
        // Chosen before the row limit is looked at, so it need not be in the table: after ten
        // directional entries with only an outbound score, an eleventh with score 30 is still
        // recommended. The pointer refers into `ranked`, which outlives its use here.
        best = &evaluation;
      }
      if (content.main_rows.size() < MAIN_TABLE_ROW_LIMIT) {
        // A full table does not end the loop, because rows for the other table or the first
        // recommendable entry may still follow.
        content.main_rows.push_back(evaluation);
      }
    } else if (content.low_rows.size() < LOW_TABLE_ROW_LIMIT) {
      content.low_rows.push_back(evaluation);
    }
  }
  if (best == nullptr) {
    content.best =
        BestOptionTexts{std::string(EN_DASH), "No current recommendation", "Waiting for usable observations"};
    // Returns before the outdated note, which qualifies only an actual recommendation. The rows
    // gathered so far are kept.
    return content;
  }
  content.best.band = std::string(label(best->band));
  content.best.region = display_region_name(best->region.name);
  content.best.details = best_option_details(*best);
  if (data_may_be_outdated(state)) {
    content.best.details += "\nData may be outdated";
  }
  return content;
}

std::string support_text() {
  return "Like Velmaro?\nSupport the project via " + std::string(WEBSITE_TEXT);
}

std::array<std::string, 7> about_lines() {
  return {
      std::string(APPLICATION_TITLE),
      "Version " + std::string(PROGRAM_VERSION),
      std::string(COPYRIGHT_TEXT),
      std::string(FREEWARE_TEXT),
      std::string(WEBSITE_TEXT),
      std::string(ABOUT_DESCRIPTION),
      support_text(),
  };
}

// A 1000 x 500 map in a 200 x 140 box gives 5 and 4, so the factor is 5 and the result 200 x 100.
// One pixel more in width gives 6, since rounding down would overflow the box.
int station_badge_subsample_factor(int width, int height, int maximum_width, int maximum_height) {
  // Ceiling division of positive sizes; a box below one pixel counts as one pixel.
  const auto ceiling_ratio = [](int size, int maximum) {
    const int box = std::max(1, maximum);
    // Adding the remainder's 1 after the division avoids the usual size + box - 1, which could
    // overflow int for large sizes.
    return size > 0 ? size / box + (size % box != 0 ? 1 : 0) : 0;
  };
  // The leading 1 keeps the divisor usable when a size is zero or negative, where the ratio is 0.
  return std::max({1, ceiling_ratio(width, maximum_width), ceiling_ratio(height, maximum_height)});
}

}  // namespace velmaro::presentation
