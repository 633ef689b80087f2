/*
 * Turns one refresh into ordered JSON and works out which watched pairs opened or closed in it.
 * verdict_to_json and event_to_json both build their band-and-region entries through pair_to_json,
 * so a pair has the same shape in a full verdict and in a single event. Ranks are positions in the
 * ranked list as the caller passes it, since nothing here sorts. watch_refresh is the one function
 * that changes something outside itself: it advances the AlertWatcher, which holds the alerts
 * between calls. dump_json writes the finished objects as text with its own rule for real numbers.
 */
#include "verdict/verdict.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/numeric.hpp"
#include "presentation/labels.hpp"
#include "presentation/window_texts.hpp"
#include "velmaro/version.hpp"

namespace velmaro::verdict {
namespace {

// An empty optional becomes JSON null, so the key is still written and a missing median stays
// distinct from a median of 0.
OrderedJson optional_real(const std::optional<double>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

std::string real_text(double value) {
  // JSON has no notation for NaN or infinity, so both become null before any number formatting
  // takes place.
  if (!std::isfinite(value)) {
    return "null";
  }
  std::string text = format_shortest(value);
  // An exponent already marks the text as a real; adding ".0" to something like 1e+20 would give
  // 1e+20.0, which is not valid JSON.
  if (text.find_first_of(".eE") == std::string::npos) {
    text += ".0";  // keep reals recognisable as reals: 62.0, not 62
  }
  return text;
}

// Walks the value recursively and appends to one shared string, without white space and in the
// order the object iterates its keys. Containers are handled here only so that every float nested
// in them reaches real_text; an array of the real 62 and the integer 1 comes out as [62.0,1].
void append_json(std::string& out, const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) {
          out += ',';
        }
        first = false;
        // Wrapping the key in a JSON value makes dump() add the quotes and escapes. This call uses
        // the library's default strict handling, which throws on invalid UTF-8; the objects built
        // in this file have only literal ASCII keys.
        out += OrderedJson(key).dump();
        out += ':';
        append_json(out, member);
      }
      out += '}';
      break;
    }
    case OrderedJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) {
          out += ',';
        }
        first = false;
        append_json(out, element);
      }
      out += ']';
      break;
    }
    case OrderedJson::value_t::number_float:
      out += real_text(value.get<double>());
      break;
    default:
      // Strings, integers, booleans and null end up here. The indent of -1 means compact output,
      // non-ASCII characters are written as they are, and invalid UTF-8 is replaced by U+FFFD
      // instead of throwing, so one bad byte in a name does not lose the whole document.
      out += value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
      break;
  }
}

OrderedJson optional_instant(const std::optional<Instant>& instant) {
  return instant ? OrderedJson(format_iso_with_offset(*instant)) : OrderedJson(nullptr);
}

OrderedJson watched_pair_to_json(const presentation::WatchedPair& pair) {
  OrderedJson result = OrderedJson::object();
  result["band"] = std::string(compact_label(pair.band));
  result["region_key"] = pair.region_key;
  result["minimum_score"] = pair.minimum_score;
  return result;
}

// A pair is identified by band and region key alone. minimum_score is left out because an
// evaluation is not tied to any threshold.
bool same_pair(const presentation::WatchedPair& pair, const PropagationEvaluation& evaluation) {
  return pair.band == evaluation.band && pair.region_key == evaluation.region.key;
}

bool contains_pair(const std::vector<presentation::WatchedPair>& pairs, const PropagationEvaluation& evaluation) {
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const presentation::WatchedPair& pair) { return same_pair(pair, evaluation); });
}

}  // namespace

// median_snr_db is the only member passed through optional_real, so its key is present with null
// when there is no median.
OrderedJson score_breakdown_to_json(const ScoreBreakdown& b) {
  OrderedJson result = OrderedJson::object();
  result["active_skimmers"] = b.active_skimmers;
  result["active_weight_basis"] = b.active_weight_basis;
  result["region_skimmers"] = b.region_skimmers;
  result["region_skimmer_weight"] = b.region_skimmer_weight;
  result["coverage"] = b.coverage;
  result["unique_dx"] = b.unique_dx;
  result["unique_cq_dx"] = b.unique_cq_dx;
  result["independent_observations"] = b.independent_observations;
  result["deduplicated_spots"] = b.deduplicated_spots;
  result["median_snr_db"] = optional_real(b.median_snr_db);
  result["coverage_points"] = b.coverage_points;
  result["unique_dx_points"] = b.unique_dx_points;
  result["skimmer_points"] = b.skimmer_points;
  result["cq_points"] = b.cq_points;
  result["snr_points"] = b.snr_points;
  result["propagation_score"] = b.propagation_score;
  result["confidence"] = b.confidence;
  result["ranking_score"] = b.ranking_score;
  return result;
}

// Many keys match score_breakdown_to_json, but the total is called "score" here instead of
// "propagation_score" and there is no ranking_score, so the two objects cannot be read as one
// type.
OrderedJson outbound_breakdown_to_json(const OutboundBreakdown& b) {
  OrderedJson result = OrderedJson::object();
  result["active_remote_skimmers"] = b.active_remote_skimmers;
  result["remote_skimmers_hearing_dl"] = b.remote_skimmers_hearing_dl;
  result["coverage"] = b.coverage;
  result["unique_dl_calls"] = b.unique_dl_calls;
  result["unique_cq_dl_calls"] = b.unique_cq_dl_calls;
  result["independent_pairs"] = b.independent_pairs;
  result["deduplicated_spots"] = b.deduplicated_spots;
  result["median_snr_db"] = optional_real(b.median_snr_db);
  result["coverage_points"] = b.coverage_points;
  result["unique_dl_points"] = b.unique_dl_points;
  result["skimmer_points"] = b.skimmer_points;
  result["cq_points"] = b.cq_points;
  result["snr_points"] = b.snr_points;
  result["score"] = b.score;
  result["confidence"] = b.confidence;
  return result;
}

// Writes the evaluation's own values, with the outbound direction as a nested object of similar
// shape. The trend strings come from text_value here, while pair_to_json uses the identifiers from
// trend_key, so the two outputs need not spell a trend alike.
OrderedJson evaluation_to_json(const PropagationEvaluation& evaluation) {
  OrderedJson result = OrderedJson::object();
  result["band"] = std::string(compact_label(evaluation.band));
  result["region_key"] = evaluation.region.key;
  result["region_name"] = evaluation.region.name;
  result["azimuth_deg"] = evaluation.azimuth_deg;
  result["score"] = evaluation.score;
  result["trend"] = std::string(text_value(evaluation.trend));
  result["recommendation"] = evaluation.recommendation;
  result["confidence"] = evaluation.confidence;
  result["confidence_label"] = evaluation.confidence_label;
  result["ranking_score"] = evaluation.ranking_score;
  result["reciprocity_status"] = evaluation.reciprocity_status;
  result["breakdown"] = score_breakdown_to_json(evaluation.breakdown);
  OrderedJson outbound = OrderedJson::object();
  outbound["score"] = evaluation.outbound.score;
  outbound["confidence"] = evaluation.outbound.confidence;
  outbound["confidence_label"] = evaluation.outbound.confidence_label;
  outbound["trend"] = std::string(text_value(evaluation.outbound.trend));
  outbound["breakdown"] = outbound_breakdown_to_json(evaluation.outbound.breakdown);
  result["outbound"] = std::move(outbound);
  return result;
}

// Gathers the texts the window shows for one evaluation. pair_to_json takes "row", "tag",
// "best_option_details" and "details" out of this object by name, so the keys must stay in step on
// both sides.
OrderedJson evaluation_display_to_json(const PropagationEvaluation& evaluation, const DataState& state) {
  OrderedJson result = OrderedJson::object();
  result["band"] = std::string(compact_label(evaluation.band));
  result["region_key"] = evaluation.region.key;
  OrderedJson row = OrderedJson::array();
  for (std::string& cell : presentation::table_row_values(evaluation)) {
    row.push_back(std::move(cell));
  }
  result["row"] = std::move(row);
  result["tag"] = std::string(presentation::row_tag(evaluation.score).name);
  // The panel only ever shows a directional row with a score above 0; for any other row there is
  // no panel text to compare.
  result["best_option_details"] = directional(evaluation.band) && evaluation.score > 0
                                      ? OrderedJson(presentation::best_option_details(evaluation))
                                      : OrderedJson(nullptr);
  // The details text depends on the data state as well as the evaluation, which is why the state
  // is handed down through pair_to_json to this point.
  result["details"] = presentation::evaluation_details(evaluation, state);
  return result;
}

// Use this instead of calling dump() on the value: dump() would bypass real_text and its
// formatting of reals.
std::string dump_json(const OrderedJson& value) {
  std::string out;
  append_json(out, value);
  return out;
}

// The switch has no default, so a compiler can warn when a new enumerator is not handled. UNCLEAR
// leaves the switch and shares the final return with any value outside the enumerators.
std::string_view trend_key(Trend trend) noexcept {
  switch (trend) {
    case Trend::STRONGLY_RISING:
      return "strongly_rising";
    case Trend::RISING:
      return "rising";
    case Trend::STABLE:
      return "stable";
    case Trend::FALLING:
      return "falling";
    case Trend::STRONGLY_FALLING:
      return "strongly_falling";
    case Trend::UNCLEAR:
      break;
  }
  return "unclear";
}

// rank counts from 1. The caller decides active_alert: verdict_to_json looks the pair up among the
// active alerts, event_to_json derives it from the kind of event.
OrderedJson pair_to_json(const PropagationEvaluation& evaluation, const DataState& state, int rank, bool active_alert) {
  OrderedJson display = evaluation_display_to_json(evaluation, state);
  OrderedJson result = OrderedJson::object();
  result["band"] = std::string(compact_label(evaluation.band));
  result["band_label"] = std::string(label(evaluation.band));
  result["region_key"] = evaluation.region.key;
  result["region_name"] = presentation::display_region_name(evaluation.region.name);
  result["rank"] = rank;
  // Written for every pair, including those whose band is not directional; the "directional" key
  // below tells the two apart.
  result["heading_deg"] = evaluation.azimuth_deg;
  result["directional"] = directional(evaluation.band);
  result["score"] = evaluation.score;
  result["outbound_score"] = evaluation.outbound.score;
  result["quality"] = presentation::display_quality(evaluation.score);
  result["status"] = presentation::display_opening_status(evaluation.score, evaluation.trend);
  result["trend"] = std::string(trend_key(evaluation.trend));
  result["evidence"] = presentation::display_reverse_path(evaluation.confidence_label);
  result["return_evidence"] = presentation::outbound_quality_label(evaluation);
  result["active_alert"] = active_alert;
  OrderedJson texts = OrderedJson::object();
  // Each text is moved out of the temporary display object, which is not used afterwards. A
  // misspelt key would not fail here: operator[] on a non-const object inserts null, and that null
  // would be written.
  texts["row"] = std::move(display["row"]);
  texts["tag"] = std::move(display["tag"]);
  texts["best_option_details"] = std::move(display["best_option_details"]);
  texts["details"] = std::move(display["details"]);
  result["texts"] = std::move(texts);
  return result;
}

// refresh.ranked must already be in rank order, because both the ranks and the best option follow
// from it.
OrderedJson verdict_to_json(const Refresh& refresh) {
  OrderedJson result = OrderedJson::object();
  result["format"] = std::string(FORMAT_NAME);
  result["format_version"] = FORMAT_VERSION;
  OrderedJson program = OrderedJson::object();
  program["name"] = std::string(presentation::APPLICATION_TITLE);
  program["version"] = std::string(version::TEXT);
  result["program"] = std::move(program);
  OrderedJson station = OrderedJson::object();
  station["id"] = refresh.station.id;
  station["name"] = refresh.station.display_name;
  station["latitude"] = refresh.station.latitude;
  station["longitude"] = refresh.station.longitude;
  station["home_entity"] = refresh.station.home_entity;
  result["station"] = std::move(station);
  OrderedJson source = OrderedJson::object();
  source["name"] = refresh.source_name;
  source["simulation"] = refresh.simulation;
  result["source"] = std::move(source);
  OrderedJson data = OrderedJson::object();
  data["state"] = refresh.state.state;
  data["text"] = presentation::data_state_text(refresh.state, refresh.simulation);
  data["last_usable"] = optional_instant(refresh.state.last_usable);
  data["current_spots"] = refresh.state.current_spots;
  result["data"] = std::move(data);
  result["refreshed_at"] = format_iso_with_offset(refresh.time);

  // The best option's texts come from this content, while its band and region key come from the
  // search below. Both must apply the same rule, or the keys and the texts could name different
  // rows.
  const presentation::WindowContent content = presentation::window_content(refresh.ranked, refresh.state);
  // The window's rule for the best option: the first directional row with a score above 0.
  const auto best = std::find_if(refresh.ranked.begin(), refresh.ranked.end(),
                                 [](const PropagationEvaluation& e) { return directional(e.band) && e.score > 0; });
  OrderedJson best_option = OrderedJson::object();
  // With rows scoring 80 (not directional), 0 (directional) and 45 (directional), the third is
  // chosen. If no row qualifies, the search yields end(), which must not be dereferenced; band and
  // region_key are then null, and the texts are still written.
  best_option["band"] =
      best != refresh.ranked.end() ? OrderedJson(std::string(compact_label(best->band))) : OrderedJson(nullptr);
  best_option["region_key"] = best != refresh.ranked.end() ? OrderedJson(best->region.key) : OrderedJson(nullptr);
  OrderedJson best_texts = OrderedJson::object();
  best_texts["band"] = content.best.band;
  best_texts["region"] = content.best.region;
  best_texts["details"] = content.best.details;
  best_option["texts"] = std::move(best_texts);
  result["best_option"] = std::move(best_option);

  OrderedJson watched = OrderedJson::array();
  for (const presentation::WatchedPair& pair : refresh.watched) {
    watched.push_back(watched_pair_to_json(pair));
  }
  result["watched"] = std::move(watched);
  OrderedJson pairs = OrderedJson::array();
  int rank = 0;
  for (const PropagationEvaluation& evaluation : refresh.ranked) {
    // The increment comes before use, so the first row gets rank 1.
    pairs.push_back(pair_to_json(evaluation, refresh.state, ++rank, contains_pair(refresh.active_alerts, evaluation)));
  }
  result["pairs"] = std::move(pairs);
  return result;
}

std::string_view event_kind_text(EventKind kind) noexcept {
  return kind == EventKind::OPENING ? "opening" : "closing";
}

// state should belong to the same refresh as the event, since it feeds the details text of the
// pair.
OrderedJson event_to_json(const Event& event, const StationLocation& station, const DataState& state) {
  OrderedJson result = OrderedJson::object();
  result["format"] = std::string(FORMAT_NAME);
  result["format_version"] = FORMAT_VERSION;
  result["event"] = std::string(event_kind_text(event.kind));
  result["time"] = format_iso_with_offset(event.time);
  result["station"] = station.id;
  result["minimum_score"] = event.pair.minimum_score;
  result["text"] = event.text;
  // A pair that has just opened has an active alert and one that has just closed does not, so the
  // kind alone settles the flag.
  result["pair"] = pair_to_json(event.evaluation, state, event.rank, event.kind == EventKind::OPENING);
  return result;
}

// Advances the watcher once and reports the difference as events, openings first and closings
// after them. Call it once per refresh, with ranked in rank order, because an event's rank is
// taken from the row's position.
WatchedRefresh watch_refresh(presentation::AlertWatcher& watcher, const std::vector<PropagationEvaluation>& ranked,
                             const DataState& state, const Instant& now) {
  WatchedRefresh result;
  // This copy must be made before update() changes the watcher; taken later, it would equal the
  // new list and no closing would ever be found.
  const std::vector<presentation::WatchedPair> before = watcher.active_alerts();
  result.alerts = watcher.update(ranked, state, now);
  result.active_alerts = watcher.active_alerts();
  const auto find = [&ranked](const presentation::WatchedPair& pair) {
    return std::find_if(ranked.begin(), ranked.end(),
                        [&pair](const PropagationEvaluation& evaluation) { return same_pair(pair, evaluation); });
  };
  // An alert whose pair has no row in ranked yields no event, as there is no evaluation to attach,
  // but it stays in result.alerts.
  for (const presentation::Alert& alert : result.alerts) {
    const auto found = find(alert.pair);
    if (found != ranked.end()) {
      // The distance from the start counts from 0, so the row at index 2 gets rank 3, matching the
      // rank verdict_to_json gives for the same list.
      result.events.push_back(Event{EventKind::OPENING, alert.pair, now, *found,
                                    static_cast<int>(found - ranked.begin()) + 1, presentation::alert_text(alert)});
    }
  }
  // A closing is a pair that was active before the update and is not active after it. With A and B
  // before and B and C after, only A closes; C can open only through the alerts handled above.
  for (const presentation::WatchedPair& pair : before) {
    const bool still_active =
        std::find(result.active_alerts.begin(), result.active_alerts.end(), pair) != result.active_alerts.end();
    const auto found = find(pair);
    // A pair that is no longer ranked is skipped too: the event needs an evaluation, and found
    // must not be dereferenced at end().
    if (still_active || found == ranked.end()) {
      continue;
    }
    // The score is the current one, while the threshold comes from the earlier copy of the pair. A
    // pair watched from 50 that now scores 35 reads "has closed: score 35 (alert from 50)".
    result.events.push_back(Event{
        EventKind::CLOSING, pair, now, *found, static_cast<int>(found - ranked.begin()) + 1,
        fmt::format("{} has closed: score {} (alert from {})",
                    presentation::watched_pair_label(pair.band, pair.region_key), found->score, pair.minimum_score)});
  }
  return result;
}

}  // namespace velmaro::verdict
