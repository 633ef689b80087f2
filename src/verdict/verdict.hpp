#pragma once
// The current verdict as one JSON document, and the opening and closing events of watched pairs,
// both built from the same pair object. The terminal's JSON output, the local service and the MQTT
// bridge all publish these, so a consumer reads one format wherever it looks (docs/verdict-json.md
// describes it, docs/verdict.schema.json checks it).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "presentation/alerts.hpp"
#include "service/service.hpp"

namespace velmaro::verdict {

using OrderedJson = nlohmann::ordered_json;

// Raised whenever a field changes meaning or goes away; new fields keep the number.
inline constexpr int FORMAT_VERSION = 1;
inline constexpr std::string_view FORMAT_NAME = "velmaro-verdict";

// {"band": "20m", "region_key", "region_name", "azimuth_deg", "score", "trend" (German text),
//  "recommendation", "confidence", "confidence_label", "ranking_score", "reciprocity_status",
//  "breakdown": {the 18 ScoreBreakdown fields}, "outbound": {"score", "confidence",
//  "confidence_label", "trend", "breakdown": {the 15 OutboundBreakdown fields}}}; absent is null.
[[nodiscard]] OrderedJson evaluation_to_json(const PropagationEvaluation& evaluation);
[[nodiscard]] OrderedJson score_breakdown_to_json(const ScoreBreakdown& breakdown);
[[nodiscard]] OrderedJson outbound_breakdown_to_json(const OutboundBreakdown& breakdown);

// What the desktop window shows for one evaluation, in English: {"band": "20m", "region_key",
// "row": [the eight table cells], "tag": the row tag, "best_option_details": the best-option
// panel's details were it the best option (null for a row that never can be: 40 and 80 m, or a
// score of 0), "details": the detail text for the given data state}.
[[nodiscard]] OrderedJson evaluation_display_to_json(const PropagationEvaluation& evaluation, const DataState& state);

// Compact JSON text in which every real is written in its shortest round-trip form and stays a
// real ("62.0", "0.7907949790794979", "1e-07"); a non-finite real becomes null.
[[nodiscard]] std::string dump_json(const OrderedJson& value);

// "strongly_rising", "rising", "stable", "falling", "strongly_falling", "unclear".
[[nodiscard]] std::string_view trend_key(Trend trend) noexcept;

// One band and region: band and region, heading, score and return score, quality, status, trend,
// evidence, return evidence, the window's texts for it and whether a watched pair's alert for it
// is active. `rank` is its place in the ranked list, from 1.
[[nodiscard]] OrderedJson pair_to_json(const PropagationEvaluation& evaluation, const DataState& state, int rank,
                                       bool active_alert);

// What one refresh left, as the verdict document shows it.
struct Refresh {
  StationLocation station;
  std::string source_name;
  bool simulation = false;
  DataState state;
  Instant time;
  std::vector<PropagationEvaluation> ranked{};  // every band and region, best first
  std::vector<presentation::WatchedPair> watched{};
  std::vector<presentation::WatchedPair> active_alerts{};  // watched pairs whose alert has fired and not closed
};

// The verdict document of one refresh (see docs/verdict-json.md).
[[nodiscard]] OrderedJson verdict_to_json(const Refresh& refresh);

// A watched pair opened (its alert fired) or closed (after an alert its score fell to the re-arm
// score, so the pair is armed again).
enum class EventKind : unsigned char { OPENING, CLOSING };
[[nodiscard]] std::string_view event_kind_text(EventKind kind) noexcept;  // "opening", "closing"

struct Event {
  EventKind kind = EventKind::OPENING;
  presentation::WatchedPair pair;
  Instant time;
  PropagationEvaluation evaluation;  // the pair's evaluation at that refresh
  int rank = 0;                      // its place in that refresh's ranking, from 1
  std::string text;                  // the alert text for an opening, a closing's own line

  friend bool operator==(const Event&, const Event&) = default;
};

// {"format", "format_version", "event": "opening"|"closing", "time", "station": id, "minimum_score",
//  "text", "pair": the pair object}.
[[nodiscard]] OrderedJson event_to_json(const Event& event, const StationLocation& station, const DataState& state);

// One refresh seen by an alert watcher: the alerts it fired, the events they and the closings make
// (openings first, each in watch-list order) and the pairs active afterwards.
struct WatchedRefresh {
  std::vector<presentation::Alert> alerts;
  std::vector<Event> events;
  std::vector<presentation::WatchedPair> active_alerts;
};
[[nodiscard]] WatchedRefresh watch_refresh(presentation::AlertWatcher& watcher,
                                           const std::vector<PropagationEvaluation>& ranked, const DataState& state,
                                           const Instant& now);

}  // namespace velmaro::verdict
