#pragma once
// Opening alerts: the operator names (band, region) pairs to watch, and after every refresh the
// watcher reports the pairs that have just opened. Qt-free, so the window and `velmaro-cli watch`
// share one rule and it tests without a display.
//
// A watched pair fires when its score reaches the minimum or more with the opening status "öffnet"
// or "offen" after a refresh that saw it below the minimum (it was armed). It then stays quiet
// until a refresh sees the score ALERT_REARM_MARGIN points below the minimum, at 0 for a minimum
// of ALERT_REARM_MARGIN or less, so a score hovering at the edge does not repeat it.
//
// Only a refresh that shows the band as it is arms or re-arms a pair: its data state is "current"
// and the feed has delivered without a break over both windows the score and its trend read (the
// last 2 x SCORE_WINDOW_MINUTES). After a start or an outage the windows are still filling, so a
// pair open all along would look closed. Refreshes whose data state is "stale", "connecting" or
// "disconnected" show old or no data and never fire.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "service/service.hpp"

namespace velmaro::presentation {

// The "open" threshold of the opening status.
inline constexpr int DEFAULT_ALERT_MINIMUM_SCORE = OPEN_STATUS_OPEN_MIN_SCORE;
inline constexpr int ALERT_REARM_MARGIN = 10;
// The score at or below which a fired pair re-arms: max(minimum - ALERT_REARM_MARGIN, 0).
[[nodiscard]] constexpr int alert_rearm_score(int minimum_score) noexcept {
  return minimum_score > ALERT_REARM_MARGIN ? minimum_score - ALERT_REARM_MARGIN : 0;
}
inline constexpr int LOWEST_ALERT_MINIMUM_SCORE = 1;
inline constexpr int HIGHEST_ALERT_MINIMUM_SCORE = 100;

struct WatchedPair {
  AmateurBand band = AmateurBand::M20;
  std::string region_key;
  int minimum_score = DEFAULT_ALERT_MINIMUM_SCORE;

  friend bool operator==(const WatchedPair&, const WatchedPair&) = default;
};

// "BAND:REGION[:MINIMUM]", such as "10m:tokyo" or "20 m:new_york:60": a band label with or
// without the blank, a reference-centre key and a whole minimum score from 1 to 100 (default 45).
// Anything else fails with InvalidValueError naming what is wrong.
[[nodiscard]] WatchedPair parse_watched_pair(std::string_view text);
// The form parse_watched_pair reads, always with the minimum: "10m:tokyo:45".
[[nodiscard]] std::string watched_pair_text(const WatchedPair& pair);
// "10 m • Tokyo (JA)", the region by its display name (its key when it is no reference centre).
[[nodiscard]] std::string watched_pair_label(AmateurBand band, std::string_view region_key);

// One fired alert: the watched pair and the evaluation that opened it.
struct Alert {
  WatchedPair pair;
  Instant time;
  std::string region_name;  // display name, such as "Tokyo (JA)"
  int score = 0;
  Trend trend = Trend::UNCLEAR;
  int azimuth_deg = 0;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// "opening" or "open".
[[nodiscard]] std::string alert_status_text(const Alert& alert);
// "10 m • Tokyo (JA) is opening: score 52 (alert from 45)"; the one line the terminal prints, the
// log records and the notification shows.
[[nodiscard]] std::string alert_text(const Alert& alert);
// The values handed to the --on-alert command as environment variables (names VELMARO_ALERT_...),
// in a fixed order. Every value is plain data; none is ever part of a command line.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> alert_environment(const Alert& alert,
                                                                                 std::string_view station_id);

class AlertWatcher {
 public:
  explicit AlertWatcher(std::vector<WatchedPair> watch_list = {});

  // Replaces the watch list. A pair kept with the same minimum keeps what it has seen; a new pair,
  // or one whose minimum changed, starts afresh and fires only after a refresh that arms it.
  void set_watch_list(std::vector<WatchedPair> watch_list);
  [[nodiscard]] std::vector<WatchedPair> watch_list() const;
  // The watched pairs whose alert has fired and not yet re-armed, in watch-list order.
  [[nodiscard]] std::vector<WatchedPair> active_alerts() const;

  // Looks at one refresh (the ranked evaluations and the data state it left) and returns the alerts
  // it fires, in watch-list order.
  std::vector<Alert> update(const std::vector<PropagationEvaluation>& evaluations, const DataState& state,
                            const Instant& now);

 private:
  enum class Phase : unsigned char {
    AWAITING_BELOW,  // not yet seen below the minimum on a refresh that can arm
    ARMED,           // seen below the minimum; fires at the next opening at or above it
    FIRED,           // quiet until a refresh that can arm sees the re-arm score
  };
  struct Entry {
    WatchedPair pair;
    Phase phase = Phase::AWAITING_BELOW;
  };
  std::vector<Entry> entries_;
};

// Data states whose refreshes never fire an alert: "stale", "connecting", "disconnected".
[[nodiscard]] bool data_state_can_fire_alerts(std::string_view state);
// Whether a refresh at `now` with this data state may arm or re-arm a pair: "current", and the
// feed start (when there is one) at least 2 x SCORE_WINDOW_MINUTES before now.
[[nodiscard]] bool data_state_can_arm_alerts(const DataState& state, const Instant& now);

// "ALERT <time with offset> <alert text>", the line `velmaro-cli watch` and `replay --alert` print.
[[nodiscard]] std::string alert_line(const Alert& alert);
// The status-line note of one refresh's alerts: "Alert: <text>", one line per alert.
[[nodiscard]] std::string alerts_note(const std::vector<Alert>& alerts);

}  // namespace velmaro::presentation
