/*
 * Reads and writes watch list entries, decides when a watched pair raises an alert, and words that
 * alert for people and for programs. AlertWatcher keeps a phase for each band and region, and
 * update() moves it on with each set of evaluations: a pair must first be seen below its minimum,
 * then fires once on reaching it, and has to fall again before it can fire anew. The state of the
 * data limits these steps, with stricter conditions for arming than for firing.
 */
#include "presentation/alerts.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "presentation/labels.hpp"

namespace velmaro::presentation {
namespace {

// Compared with the text opening_status returns, so the spelling must match it exactly; what users
// read comes from display_opening_status.
constexpr std::string_view STATUS_OPENING = "öffnet";
constexpr std::string_view STATUS_OPEN = "offen";

bool is_reference_center_key(std::string_view key) {
  const auto& centers = target_reference_centers();
  return std::any_of(centers.begin(), centers.end(), [&](const auto& center) { return center.id == key; });
}

std::string reference_center_keys() {
  std::string keys;
  for (const auto& center : target_reference_centers()) {
    keys += keys.empty() ? center.id : ", " + center.id;
  }
  return keys;
}

// The minimum score is left out, so 10m:tokyo:45 and 10m:tokyo:60 are the same pair.
bool same_pair(const WatchedPair& left, const WatchedPair& right) {
  return left.band == right.band && left.region_key == right.region_key;
}

}  // namespace

// Splits at the first two colons. In "10m:tokyo:45" they are at 3 and 9, so the region is the 5
// characters from position 4. Whatever follows the second colon is the minimum, so a third colon
// makes the number invalid.
WatchedPair parse_watched_pair(std::string_view text) {
  const auto first = text.find(':');
  if (first == std::string_view::npos) {
    throw InvalidValueError(fmt::format("'{}' is not BAND:REGION[:MINIMUM], such as 10m:tokyo:45", text));
  }
  const auto second = text.find(':', first + 1);
  const std::string_view band_text = text.substr(0, first);
  const std::string_view region_text =
      text.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1);

  WatchedPair pair;
  const auto band = band_from_text(band_text);
  if (!band) {
    throw InvalidValueError(fmt::format("unknown band '{}' in '{}' (80m, 40m, 20m, 15m or 10m)", band_text, text));
  }
  pair.band = *band;
  if (!is_reference_center_key(region_text)) {
    throw InvalidValueError(
        fmt::format("unknown region '{}' in '{}' (one of {})", region_text, text, reference_center_keys()));
  }
  pair.region_key = std::string(region_text);
  // Without a second colon the pair keeps WatchedPair's default minimum; "10m:tokyo:" has one, and
  // its empty minimum is refused.
  if (second != std::string_view::npos) {
    const std::string_view minimum_text = text.substr(second + 1);
    int minimum = 0;
    const auto* const end = minimum_text.data() + minimum_text.size();
    const auto [stop, error] = std::from_chars(minimum_text.data(), end, minimum);
    // from_chars stops at the first character that doesn't fit, so "45x" is caught only by
    // comparing stop with end. A number too large for int arrives as an error.
    if (minimum_text.empty() || error != std::errc{} || stop != end || minimum < LOWEST_ALERT_MINIMUM_SCORE ||
        minimum > HIGHEST_ALERT_MINIMUM_SCORE) {
      throw InvalidValueError(fmt::format("the minimum score in '{}' must be a whole number from {} to {}", text,
                                          LOWEST_ALERT_MINIMUM_SCORE, HIGHEST_ALERT_MINIMUM_SCORE));
    }
    pair.minimum_score = minimum;
  }
  return pair;
}

// The form parse_watched_pair reads, with the minimum written out even where the default applies.
std::string watched_pair_text(const WatchedPair& pair) {
  return fmt::format("{}:{}:{}", compact_label(pair.band), pair.region_key, pair.minimum_score);
}

std::string watched_pair_label(AmateurBand band, std::string_view region_key) {
  for (const auto& center : target_reference_centers()) {
    if (center.id == region_key) {
      return fmt::format("{} \u2022 {}", label(band), display_region_name(center.display_label));
    }
  }
  // A key that is not among the reference centers is shown as it is.
  return fmt::format("{} \u2022 {}", label(band), region_key);
}

std::string alert_status_text(const Alert& alert) {
  return display_opening_status(alert.score, alert.trend);
}

std::string alert_text(const Alert& alert) {
  return fmt::format("{} \u2022 {} is {}: score {} (alert from {})", label(alert.pair.band), alert.region_name,
                     alert_status_text(alert), alert.score, alert.pair.minimum_score);
}

// Each value is text: numbers in plain decimal, the region both as its key and as its display
// name. VELMARO_ALERT_TEXT holds the complete sentence for commands that only pass it on.
std::vector<std::pair<std::string, std::string>> alert_environment(const Alert& alert, std::string_view station_id) {
  return {
      {"VELMARO_ALERT_BAND", std::string(compact_label(alert.pair.band))},
      {"VELMARO_ALERT_REGION", alert.pair.region_key},
      {"VELMARO_ALERT_REGION_NAME", alert.region_name},
      {"VELMARO_ALERT_SCORE", std::to_string(alert.score)},
      {"VELMARO_ALERT_MINIMUM", std::to_string(alert.pair.minimum_score)},
      {"VELMARO_ALERT_STATUS", alert_status_text(alert)},
      {"VELMARO_ALERT_AZIMUTH", std::to_string(alert.azimuth_deg)},
      {"VELMARO_ALERT_TIME", format_iso_with_offset(alert.time)},
      {"VELMARO_ALERT_STATION", std::string(station_id)},
      {"VELMARO_ALERT_TEXT", alert_text(alert)},
  };
}

// Lists the states that block alerts, so a newly added state would allow firing until it is named
// here.
bool data_state_can_fire_alerts(std::string_view state) {
  return state != DATA_STATE_STALE && state != DATA_STATE_CONNECTING && state != DATA_STATE_DISCONNECTED;
}

// Arming needs current data and, where the feed's start is known, a feed at least two score
// windows old; exactly two is enough. If the window were 15 minutes, a feed started at 12:00 could
// arm from 12:30. Until then, a low score may only mean that few reports have come in.
bool data_state_can_arm_alerts(const DataState& state, const Instant& now) {
  const auto both_windows = std::chrono::minutes{2 * SCORE_WINDOW_MINUTES};
  return state.state == DATA_STATE_CURRENT && (!state.feed_start || *state.feed_start <= now - both_windows);
}

std::string alert_line(const Alert& alert) {
  return fmt::format("ALERT {} {}", format_iso_with_offset(alert.time), alert_text(alert));
}

std::string alerts_note(const std::vector<Alert>& alerts) {
  std::string note;
  for (const Alert& alert : alerts) {
    note += (note.empty() ? "Alert: " : "\nAlert: ") + alert_text(alert);
  }
  return note;
}

AlertWatcher::AlertWatcher(std::vector<WatchedPair> watch_list) {
  set_watch_list(std::move(watch_list));
}

// Builds the new list beside the old one, because each pair looks up its earlier phase in entries_
// before that is replaced.
void AlertWatcher::set_watch_list(std::vector<WatchedPair> watch_list) {
  std::vector<Entry> entries;
  entries.reserve(watch_list.size());
  for (WatchedPair& pair : watch_list) {
    // One entry per band and region: the first one given.
    if (std::any_of(entries.begin(), entries.end(), [&](const Entry& entry) { return same_pair(entry.pair, pair); })) {
      continue;
    }
    const auto kept =
        std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.pair == pair; });
    // An unchanged pair keeps its phase, so setting the same list again neither repeats an alert
    // nor loses an armed pair. A new or changed pair starts over and must be seen below its
    // minimum first.
    entries.push_back(kept != entries_.end() ? *kept : Entry{std::move(pair), Phase::AWAITING_BELOW});
  }
  entries_ = std::move(entries);
}

std::vector<WatchedPair> AlertWatcher::watch_list() const {
  std::vector<WatchedPair> pairs;
  pairs.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    pairs.push_back(entry.pair);
  }
  return pairs;
}

// A pair stays in this list after its alert until update() arms it again, even if its score has
// meanwhile dropped slightly.
std::vector<WatchedPair> AlertWatcher::active_alerts() const {
  std::vector<WatchedPair> pairs;
  for (const Entry& entry : entries_) {
    if (entry.phase == Phase::FIRED) {
      pairs.push_back(entry.pair);
    }
  }
  return pairs;
}

// Returns only the alerts fired by this call. Each pair takes at most one step per call, so arming
// and firing need two updates. With a minimum of 45, scores of 60, 40 and 47 wait, arm and fire,
// provided the data may arm and the status at 47 is opening or open.
std::vector<Alert> AlertWatcher::update(const std::vector<PropagationEvaluation>& evaluations, const DataState& state,
                                        const Instant& now) {
  std::vector<Alert> alerts;
  // Old or missing data: what the scores say now is no news about the band.
  if (!data_state_can_fire_alerts(state.state)) {
    // The phases stay as they are, so an armed pair can still fire once usable data returns.
    return alerts;
  }
  const bool can_arm = data_state_can_arm_alerts(state, now);
  for (Entry& entry : entries_) {
    const auto found =
        std::find_if(evaluations.begin(), evaluations.end(), [&](const PropagationEvaluation& evaluation) {
          return evaluation.band == entry.pair.band && evaluation.region.key == entry.pair.region_key;
        });
    if (found == evaluations.end()) {
      // A pair without an evaluation keeps its phase; its absence doesn't count as a low score.
      continue;
    }
    const int score = found->score;
    const int minimum = entry.pair.minimum_score;
    switch (entry.phase) {
      case Phase::AWAITING_BELOW:
        // A band that is already open when the watch begins raises no alert, as it hasn't been
        // seen to open.
        if (can_arm && score < minimum) {
          entry.phase = Phase::ARMED;
        }
        break;
      case Phase::ARMED: {
        const std::string_view status = opening_status(score, found->trend);
        // The score alone is not enough. With another status the pair stays armed and is tried
        // again at the next update.
        if (score >= minimum && (status == STATUS_OPENING || status == STATUS_OPEN)) {
          entry.phase = Phase::FIRED;
          alerts.push_back(
              Alert{entry.pair, now, display_region_name(found->region.name), score, found->trend, found->azimuth_deg});
        }
        break;
      }
      case Phase::FIRED:
        // The threshold comes from alert_rearm_score, not from the minimum itself. If it gave 35
        // for a minimum of 45, a score of 44 would leave the pair fired and 35 would arm it, so a
        // score wavering around the minimum would not alert each time.
        if (can_arm && score <= alert_rearm_score(minimum)) {
          entry.phase = Phase::ARMED;
        }
        break;
    }
  }
  return alerts;
}

}  // namespace velmaro::presentation
