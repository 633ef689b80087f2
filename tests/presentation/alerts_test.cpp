/*
 * Drives AlertWatcher through scripted refreshes and checks after each whether an alert comes out,
 * then checks the parsing of watch list entries and the texts built from an alert. The watcher
 * keeps state between calls to update(), so the steps of a case depend on their order: a low score
 * has to arm a pair before a later open refresh can fire it. region() and evaluation() build
 * single rows, refresh_of() packs them into one refresh, and the DataState passed beside them
 * decides whether the scores count. Times are fixed instants handed to update(), so nothing here
 * waits for a clock.
 */
#include "presentation/alerts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "core/station_locations.hpp"

namespace velmaro::presentation {
namespace {

using ::testing::HasSubstr;
using ::testing::Pair;
using namespace std::chrono_literals;

// Searches the real region table in order and matches the key exactly. A mistyped key throws, so a
// bad fixture stops the test instead of passing with an empty region.
const DxRegion& region(std::string_view key) {
  for (const DxRegion& candidate : dx_regions()) {
    if (candidate.key == key) {
      return candidate;
    }
  }
  throw std::out_of_range(std::string(key));
}

// Fills in what the alert tests vary and copies the region out of the table. Everything not set
// here keeps its default.
PropagationEvaluation evaluation(AmateurBand band, std::string_view region_key, int score, Trend trend) {
  PropagationEvaluation result;
  result.band = band;
  result.region = region(region_key);
  result.score = score;
  result.trend = trend;
  // The same for every row, because no test of the watcher looks at the azimuth.
  result.azimuth_deg = 42;
  return result;
}

// One refresh as the watcher sees it: the watched pair's score and trend under a data state. The
// other bands of the same region, and another region of the same band, always look wide open, so a
// watcher that mixes pairs up fires where it must not.
struct Step {
  // Goes into the DataState, not into the evaluations; refresh_of() does not read it.
  std::string_view state;
  int score;
  Trend trend;
  // The expected result: exactly one alert when true, none when false.
  bool fires;
};

// Builds six rows, two regions on three bands. Just the last one, 10 m to Tokyo, follows the step;
// the other five keep a score of 90 with a rising trend.
std::vector<PropagationEvaluation> refresh_of(const Step& step) {
  std::vector<PropagationEvaluation> evaluations;
  for (const AmateurBand band : {AmateurBand::M20, AmateurBand::M15, AmateurBand::M10}) {
    evaluations.push_back(evaluation(band, "new_york", 90, Trend::STRONGLY_RISING));
    evaluations.push_back(band == AmateurBand::M10 ? evaluation(band, "tokyo", step.score, step.trend)
                                                   : evaluation(band, "tokyo", 90, Trend::RISING));
  }
  return evaluations;
}

// The state under which scores may arm or fire a pair; the cases spell out the other states.
constexpr std::string_view CURRENT = "current";
constexpr Trend UP = Trend::RISING;
constexpr Trend FLAT = Trend::STABLE;
constexpr Trend DOWN = Trend::FALLING;

// One script for one fresh watcher. The name appears in failure messages through SCOPED_TRACE, so
// it should say which rule the steps exercise.
struct SequenceCase {
  const char* name;
  int minimum;
  std::vector<Step> steps;
};

// Two thresholds are at work. A pair that has not fired is armed by a current score anywhere below
// its minimum, even 44 for a minimum of 45. Once it has fired, it needs a score of minimum minus
// ten or less. The gap keeps a score that wavers around the minimum from firing again and again.
TEST(AlertWatcherTest, FiresOnceWhenAWatchedPairOpensAndReArmsTenPointsBelowTheMinimum) {
  // The hovering case with minimum 45, traced: 40 arms, 46 fires, 44 and 36 are above 35 and leave
  // the pair unarmed, so 46 and 47 stay quiet; 35 re-arms and 45 fires. With minimum 5 the
  // subtraction would give -5, a score that cannot occur, so the threshold stops at 0: a score of
  // 1 does not re-arm, 0 does.
  const std::vector<SequenceCase> cases{
      {"rise from nothing",
       45,
       {{CURRENT, 0, Trend::UNCLEAR, false},
        {CURRENT, 30, UP, false},
        {CURRENT, 52, UP, true},
        {CURRENT, 70, Trend::STRONGLY_RISING, false},
        {CURRENT, 75, FLAT, false}}},
      {"exactly the minimum with a stable trend is open; one below is not",
       45,
       {{CURRENT, 44, FLAT, false}, {CURRENT, 45, FLAT, true}}},
      {"already open at the first refresh: waits for a refresh below the minimum",
       45,
       {{CURRENT, 60, FLAT, false}, {CURRENT, 62, UP, false}, {CURRENT, 40, DOWN, false}, {CURRENT, 50, UP, true}}},
      {"hovering at the edge fires once; 35 (ten below) re-arms, 36 does not",
       45,
       {{CURRENT, 40, UP, false},
        {CURRENT, 46, UP, true},
        {CURRENT, 44, DOWN, false},
        {CURRENT, 46, UP, false},
        {CURRENT, 36, DOWN, false},
        {CURRENT, 47, UP, false},
        {CURRENT, 35, DOWN, false},
        {CURRENT, 45, FLAT, true}}},
      {"fall and rise again",
       45,
       {{CURRENT, 20, UP, false},
        {CURRENT, 55, UP, true},
        {CURRENT, 10, Trend::STRONGLY_FALLING, false},
        {CURRENT, 0, Trend::UNCLEAR, false},
        {CURRENT, 48, Trend::STRONGLY_RISING, true}}},
      {"closing or unclear at the minimum does not fire; the first open refresh after it does",
       45,
       {{CURRENT, 40, FLAT, false},
        {CURRENT, 50, Trend::UNCLEAR, false},
        {CURRENT, 55, DOWN, false},
        {CURRENT, 52, FLAT, true}}},
      {"stale data never fires; the next current refresh does",
       45,
       {{CURRENT, 30, UP, false}, {"stale", 60, UP, false}, {"stale", 61, FLAT, false}, {CURRENT, 60, UP, true}}},
      // Scores of 0 before any usable spot say nothing about the band: they do not arm.
      {"connecting, collecting and disconnected neither fire nor arm",
       45,
       {{"connecting", 0, Trend::UNCLEAR, false},
        {"collecting", 0, Trend::UNCLEAR, false},
        {"connecting", 80, UP, false},
        {"disconnected", 80, UP, false},
        {CURRENT, 80, UP, false},
        {CURRENT, 30, DOWN, false},
        {CURRENT, 80, UP, true}}},
      {"scores from old data do not re-arm a pair",
       45,
       {{CURRENT, 30, UP, false},
        {CURRENT, 50, UP, true},
        {"disconnected", 0, DOWN, false},
        {"stale", 0, DOWN, false},
        {CURRENT, 50, UP, false}}},
      {"a refresh without usable data does not arm",
       45,
       {{"insufficient", 0, Trend::UNCLEAR, false},
        {CURRENT, 58, UP, false},
        {"insufficient", 0, Trend::UNCLEAR, false},
        {CURRENT, 58, UP, false},
        {CURRENT, 44, FLAT, false},
        {CURRENT, 58, UP, true}}},
      // Below a minimum of 10 the re-arm score is 0, the lowest score there is.
      {"minimum 5, re-armed at 0",
       5,
       {{CURRENT, 2, UP, false},
        {CURRENT, 5, UP, true},
        {CURRENT, 1, DOWN, false},
        {CURRENT, 6, UP, false},
        {CURRENT, 0, Trend::UNCLEAR, false},
        {CURRENT, 7, UP, true}}},
      {"minimum 1, re-armed at 0",
       1,
       {{CURRENT, 0, Trend::UNCLEAR, false},
        {CURRENT, 1, UP, true},
        {CURRENT, 3, UP, false},
        {CURRENT, 0, DOWN, false},
        {CURRENT, 2, Trend::STRONGLY_RISING, true}}},
      {"minimum 10, re-armed at 0; minimum 11 at 1",
       11,
       {{CURRENT, 4, UP, false},
        {CURRENT, 12, UP, true},
        {CURRENT, 2, DOWN, false},
        {CURRENT, 12, UP, false},
        {CURRENT, 1, DOWN, false},
        {CURRENT, 11, UP, true}}},
      {"minimum 100, re-armed at 90",
       100,
       {{CURRENT, 95, UP, false},
        {CURRENT, 100, UP, true},
        {CURRENT, 91, DOWN, false},
        {CURRENT, 100, UP, false},
        {CURRENT, 90, DOWN, false},
        {CURRENT, 100, FLAT, true}}},
      {"a higher minimum, re-armed at 50",
       60,
       {{CURRENT, 55, UP, false},
        {CURRENT, 59, UP, false},
        {CURRENT, 60, UP, true},
        {CURRENT, 51, DOWN, false},
        {CURRENT, 65, UP, false},
        {CURRENT, 50, DOWN, false},
        {CURRENT, 61, FLAT, true}}},
  };
  const Instant start = make_utc_instant(2026, 10, 11, 14, 0);
  for (const SequenceCase& sequence : cases) {
    SCOPED_TRACE(sequence.name);
    // A new watcher for each sequence, since arming left over from one case would change the first
    // steps of the next.
    AlertWatcher watcher({WatchedPair{AmateurBand::M10, "tokyo", sequence.minimum}});
    for (std::size_t index = 0; index < sequence.steps.size(); ++index) {
      SCOPED_TRACE(index);
      const Step& step = sequence.steps[index];
      // Refreshes lie 30 seconds apart, so the eighth step comes 210 seconds after the start.
      const Instant now = start + std::chrono::seconds{30 * static_cast<int>(index)};
      // The last DataState field, the feed start, is empty. With a feed start set, these sequences
      // would be too short to arm anything, as they end well within twenty minutes.
      const auto alerts =
          watcher.update(refresh_of(step), DataState{std::string(step.state), std::nullopt, 0, std::nullopt}, now);
      if (!step.fires) {
        EXPECT_TRUE(alerts.empty());
        continue;
      }
      // An assertion that ends the test, because the lines below index the first element. A size
      // of exactly one also shows that the wide open neighbouring pairs did not fire.
      ASSERT_EQ(alerts.size(), 1U);
      EXPECT_EQ(alerts[0].pair, (WatchedPair{AmateurBand::M10, "tokyo", sequence.minimum}));
      EXPECT_EQ(alerts[0].score, step.score);
      EXPECT_EQ(alerts[0].trend, step.trend);
      // The alert carries the instant passed to update(), not a time read from the system clock.
      EXPECT_EQ(alerts[0].time, now);
      // The name comes from the evaluation's region, while the pair holds just the key.
      EXPECT_EQ(alerts[0].region_name, "Tokyo (JA)");
    }
  }
}

// A feed that starts (or restarts after an outage) fills its two ten-minute windows over twenty
// minutes: until then a low score may only mean missing spots, so it neither arms nor re-arms.
TEST(AlertWatcherTest, OnlyARefreshWhoseFeedCoversBothWindowsArmsOrReArms) {
  struct FeedStep {
    int minute;                       // of the refresh, from the first feed start
    std::string_view state;           //
    // Moves to a later minute when a case restarts the feed after an outage, which makes the age
    // of the data count from there.
    std::optional<int> feed_started;  // minute of the feed start, absent for a complete provider
    int score;
    Trend trend;
    bool fires;
  };
  struct FeedCase {
    const char* name;
    std::vector<FeedStep> steps;
  };
  // The outage case, traced: the pair fires at minute 25 and the feed restarts at 31, so both
  // windows are full at 51. The score of 30 at minute 50 is low enough to re-arm, but the feed is
  // 19 minutes old and it does not count; the same score at 51 does, and 52 fires. The case after
  // it shows that feed age limits arming and not firing: a pair armed at 20 fires at 24, one
  // minute after the restart.
  const std::vector<FeedCase> cases{
      {"open all along: quiet at the start, one alert at the reopening",
       {{0, CURRENT, 0, 10, Trend::UNCLEAR, false},
        {5, CURRENT, 0, 30, Trend::UNCLEAR, false},
        {10, CURRENT, 0, 55, Trend::STRONGLY_RISING, false},
        {19, CURRENT, 0, 40, FLAT, false},
        {20, CURRENT, 0, 60, FLAT, false},
        {30, CURRENT, 0, 58, FLAT, false},
        {40, CURRENT, 0, 20, DOWN, false},
        {50, CURRENT, 0, 60, UP, true},
        {51, CURRENT, 0, 62, FLAT, false}}},
      {"twenty minutes to the minute arm; one microsecond less does not",
       {{20, CURRENT, 0, 30, UP, false}, {21, CURRENT, 0, 60, UP, true}}},
      {"an outage: the refilling windows do not re-arm a fired pair",
       {{20, CURRENT, 0, 30, FLAT, false},
        {25, CURRENT, 0, 60, UP, true},
        {30, "disconnected", std::nullopt, 0, DOWN, false},
        {32, "collecting", 31, 0, Trend::UNCLEAR, false},
        {33, CURRENT, 31, 12, Trend::UNCLEAR, false},
        {45, CURRENT, 31, 55, Trend::STRONGLY_RISING, false},
        {50, CURRENT, 31, 30, DOWN, false},
        {51, CURRENT, 31, 30, DOWN, false},
        {52, CURRENT, 31, 52, UP, true}}},
      {"an outage while armed: the pair stays armed and fires when it opens",
       {{20, CURRENT, 0, 30, FLAT, false},
        {22, "connecting", std::nullopt, 0, Trend::UNCLEAR, false},
        {24, CURRENT, 23, 50, UP, true}}},
      {"a provider without a feed start (a simulation) arms at once",
       {{0, CURRENT, std::nullopt, 30, FLAT, false}, {1, CURRENT, std::nullopt, 50, UP, true}}},
  };
  const Instant start = make_utc_instant(2026, 10, 11, 14, 0);
  for (const FeedCase& sequence : cases) {
    SCOPED_TRACE(sequence.name);
    // With a minimum of 45 a fired pair re-arms at 35 or less, which the scores of 30 and 20 in
    // the cases reach.
    AlertWatcher watcher({WatchedPair{AmateurBand::M10, "tokyo", 45}});
    for (const FeedStep& step : sequence.steps) {
      SCOPED_TRACE(step.minute);
      Instant now = start + std::chrono::minutes{step.minute};
      std::optional<Instant> feed_start;
      // Tests whether a minute is present, not whether it is nonzero, so a feed start at minute 0
      // still counts as one.
      if (step.feed_started) {
        feed_start = start + std::chrono::minutes{*step.feed_started};
      }
      // Picks its case by the start of the name, so renaming that case would silently drop the
      // check below.
      if (std::string_view(sequence.name).starts_with("twenty") && step.minute == 20) {
        // One microsecond short of both windows: no arming, so the next opening does not fire.
        AlertWatcher short_of(watcher.watch_list());
        // A second watcher with the same pairs but no arming state of its own, so this side check
        // leaves the main sequence undisturbed.
        EXPECT_TRUE(short_of
                        .update(refresh_of({CURRENT, step.score, step.trend, false}),
                                DataState{std::string(CURRENT), std::nullopt, 1, feed_start},
                                now - std::chrono::microseconds{1})
                        .empty());
        // The feed is 21 minutes old by now and 60 is above the minimum, so the missing arming
        // alone keeps this quiet. The main watcher, armed at minute 20, fires on the same scores.
        EXPECT_TRUE(short_of
                        .update(refresh_of({CURRENT, 60, UP, false}),
                                DataState{std::string(CURRENT), std::nullopt, 1, feed_start}, now + 1min)
                        .empty());
      }
      // The expected result is passed along just to complete the Step; refresh_of() does not use
      // it.
      const auto alerts = watcher.update(refresh_of({step.state, step.score, step.trend, step.fires}),
                                         DataState{std::string(step.state), std::nullopt, 1, feed_start}, now);
      EXPECT_EQ(alerts.size(), step.fires ? 1U : 0U);
    }
  }
}

// Arming is kept per pair, and replacing the watch list must carry it over for pairs that stay the
// same. Otherwise every edit of the list would either repeat old alerts or lose armed ones.
TEST(AlertWatcherTest, SeveralPairsFireInWatchListOrderAndAChangedListKeepsWhatStays) {
  const DataState current{"current", std::nullopt, 0, std::nullopt};
  const Instant now = make_utc_instant(2026, 10, 11, 14, 0);
  // Puts New York before Tokyo, the reverse of the watch list, so the order of the alerts cannot
  // come from the order of the evaluations.
  const auto refresh = [](int tokyo, int new_york) {
    return std::vector<PropagationEvaluation>{evaluation(AmateurBand::M20, "new_york", new_york, UP),
                                              evaluation(AmateurBand::M10, "tokyo", tokyo, UP)};
  };
  AlertWatcher watcher({{AmateurBand::M10, "tokyo", 45}, {AmateurBand::M20, "new_york", 45}});
  // A score of 10 is below both minimums and arms both pairs, so the next refresh can fire them
  // together.
  EXPECT_TRUE(watcher.update(refresh(10, 10), current, now).empty());
  const auto both = watcher.update(refresh(50, 60), current, now);
  ASSERT_EQ(both.size(), 2U);
  EXPECT_EQ(both[0].pair.region_key, "tokyo");
  EXPECT_EQ(both[1].pair.region_key, "new_york");

  // Tokyo stays as it was (fired, so quiet); New York's new minimum starts it afresh; a duplicate of
  // a band and region counts once, the first one given.
  watcher.set_watch_list({{AmateurBand::M20, "new_york", 70},
                          {AmateurBand::M10, "tokyo", 45},
                          {AmateurBand::M20, "new_york", 50},
                          {AmateurBand::M10, "hawaii", 45}});
  // The list takes the order of the new entries, and the second New York entry with minimum 50 is
  // gone.
  EXPECT_EQ(watcher.watch_list(), (std::vector<WatchedPair>{{AmateurBand::M20, "new_york", 70},
                                                            {AmateurBand::M10, "tokyo", 45},
                                                            {AmateurBand::M10, "hawaii", 45}}));
  // Hawaii has no evaluation in these refreshes: nothing happens to it.
  EXPECT_TRUE(watcher.update(refresh(50, 60), current, now).empty());
  // New York was armed by the 60 just before, which is below its new minimum of 70, and fires at
  // 75. Tokyo fired at 50 and has not dropped to 35 since, so 55 brings no second alert.
  const auto new_york = watcher.update(refresh(55, 75), current, now);
  ASSERT_EQ(new_york.size(), 1U);
  EXPECT_EQ(new_york[0].pair, (WatchedPair{AmateurBand::M20, "new_york", 70}));
}

// The minimum is optional and defaults to 45; the band may be written with or without a space.
TEST(WatchedPairTest, ParsesBandRegionAndMinimumAndRejectsTheRest) {
  EXPECT_EQ(parse_watched_pair("10m:tokyo"), (WatchedPair{AmateurBand::M10, "tokyo", 45}));
  EXPECT_EQ(parse_watched_pair("20 m:new_york:60"), (WatchedPair{AmateurBand::M20, "new_york", 60}));
  EXPECT_EQ(parse_watched_pair("80m:cape_town:1"), (WatchedPair{AmateurBand::M80, "cape_town", 1}));
  EXPECT_EQ(parse_watched_pair("15m:hawaii:100"), (WatchedPair{AmateurBand::M15, "hawaii", 100}));
  // Writing a pair back spells out the minimum even when the input left it to the default.
  EXPECT_EQ(watched_pair_text(parse_watched_pair("15m:lima")), "15m:lima:45");

  // Each message names the part that failed: the overall shape, the band, the region or the
  // minimum. Region keys are case-sensitive, a trailing colon counts as an empty minimum rather
  // than as none, and a number too large for an integer gets the same range message instead of
  // wrapping around.
  const std::vector<std::pair<const char*, const char*>> bad{
      {"", "is not BAND:REGION"},
      {"10m", "is not BAND:REGION"},
      {"12m:tokyo", "unknown band '12m'"},
      {"10m:Tokyo", "unknown region 'Tokyo'"},
      {"10m:", "unknown region ''"},
      {"10m:tokyo:", "must be a whole number from 1 to 100"},
      {"10m:tokyo:0", "must be a whole number from 1 to 100"},
      {"10m:tokyo:101", "must be a whole number from 1 to 100"},
      {"10m:tokyo:45.5", "must be a whole number from 1 to 100"},
      {"10m:tokyo:-5", "must be a whole number from 1 to 100"},
      {"10m:tokyo:45:1", "must be a whole number from 1 to 100"},
      {"10m:tokyo:99999999999999999999", "must be a whole number from 1 to 100"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    try {
      (void)parse_watched_pair(text);
      // Reached when the parser returns normally. An exception of another type is not caught here
      // and fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const InvalidValueError& error) {
      EXPECT_THAT(error.what(), HasSubstr(message));
    }
  }
}

// The wording follows the trend: a rising one reads "is opening", a stable one at or above the
// minimum "is open".
TEST(AlertTextTest, OneLineAndTheCommandEnvironment) {
  const Alert alert{WatchedPair{AmateurBand::M10, "tokyo", 45},
                    make_utc_instant(2026, 10, 11, 14, 0),
                    "Tokyo (JA)",
                    52,
                    Trend::RISING,
                    42};
  EXPECT_EQ(alert_text(alert), "10 m \u2022 Tokyo (JA) is opening: score 52 (alert from 45)");
  EXPECT_EQ(watched_pair_label(AmateurBand::M10, "tokyo"), "10 m \u2022 Tokyo (JA)");
  const auto environment = alert_environment(alert, "berlin");
  // ElementsAre fixes the number and the order of the variables as well as their values. The band
  // is written "10m" here, the form a watch list entry uses, and "10 m" in text for people.
  EXPECT_THAT(environment,
              ::testing::ElementsAre(
                  Pair("VELMARO_ALERT_BAND", "10m"), Pair("VELMARO_ALERT_REGION", "tokyo"),
                  Pair("VELMARO_ALERT_REGION_NAME", "Tokyo (JA)"), Pair("VELMARO_ALERT_SCORE", "52"),
                  Pair("VELMARO_ALERT_MINIMUM", "45"), Pair("VELMARO_ALERT_STATUS", "opening"),
                  Pair("VELMARO_ALERT_AZIMUTH", "42"), Pair("VELMARO_ALERT_TIME", "2026-10-11T14:00:00+00:00"),
                  Pair("VELMARO_ALERT_STATION", "berlin"), Pair("VELMARO_ALERT_TEXT", alert_text(alert))));
  // Differs from the first alert in its trend alone, so the changed word in the text must come
  // from that.
  Alert open = alert;
  open.trend = Trend::STABLE;
  EXPECT_EQ(alert_text(open), "10 m \u2022 Tokyo (JA) is open: score 52 (alert from 45)");
  EXPECT_EQ(alert_line(alert),
            "ALERT 2026-10-11T14:00:00+00:00 10 m \u2022 Tokyo (JA) is opening: score 52 (alert from 45)");
  // The note of one refresh names every alert it fired.
  EXPECT_EQ(alerts_note({alert, open}),
            "Alert: 10 m \u2022 Tokyo (JA) is opening: score 52 (alert from 45)\n"
            "Alert: 10 m \u2022 Tokyo (JA) is open: score 52 (alert from 45)");
  // Without alerts the note is empty, with no heading or leftover line break.
  EXPECT_EQ(alerts_note({}), "");
}

}  // namespace
}  // namespace velmaro::presentation
