// The verdict document and the events of watched pairs: a replayed day conforms to the written
// schema at every refresh, the pair object carries the window's texts, and a watched pair's opening
// and closing come out as events with the same pair object.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "cli/evaluation_json.hpp"
#include "cli/reference_files.hpp"
#include "cli/replay_input.hpp"
#include "core/station_locations.hpp"
#include "presentation/labels.hpp"
#include "presentation/window_texts.hpp"
#include "service/replay_provider.hpp"
#include "support/json_schema.hpp"
#include "support/test_support.hpp"
#include "verdict/verdict.hpp"

namespace velmaro::verdict {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using namespace std::chrono_literals;

// Loads the country file and the node list, builds a parser from both at the station's position,
// and reads the archive sample through the command line's own replay reader. The loaders and the
// reader write their messages to the same `errors` stream.
SpotList replayed_archive_day(const StationLocation& station) {
  std::ostringstream errors;
  const auto database = cli::load_country_file(test::bundled_cty_file(), errors);
  const auto nodes = cli::load_node_list(test::rbn_fixture_directory() / "rbn_nodes_table.json", errors);
  // A loader that fails yields an empty result, so this check comes before the parser is built.
  // The exception carries the loaders' messages and fails the calling test with them.
  if (!database || !nodes) {
    throw std::runtime_error(errors.str());
  }
  const auto parser = cli::make_replay_parser(database, nodes, station.point());
  cli::ReplayReadOptions options;
  options.kind = cli::ReplayInputKind::RBN_ARCHIVE;
  // The options hold a plain pointer while `parser` keeps ownership, so `parser` has to stay alive
  // until the read below has returned.
  options.parser = parser.get();
  options.progress_every = 0s;
  cli::ReplayReadReport report;
  std::istringstream no_input;
  return cli::read_replay_input({test::fixture_directory() / "archive" / "rbn_archive_sample.csv"}, no_input, options,
                                report, errors);
}

TEST(VerdictDocumentTest, EveryRefreshOfAReplayedDayConformsToTheSchema) {
  const StationLocation station = station_location_by_id("berlin");
  auto provider = std::make_shared<ReplaySpotProvider>(replayed_archive_day(station));
  // Stops the test before the loop dereferences the first and last timestamps, which need a
  // provider with spots in it.
  ASSERT_GT(provider->size(), 50U);
  PropagationService service(provider, nullptr, station, "", ServiceOptions{false});
  // The text is band, region key and minimum score, so this pair is watched from score 20.
  presentation::AlertWatcher watcher({presentation::parse_watched_pair("10m:tokyo:20")});
  int refreshes = 0;
  int with_best_option = 0;
  // The clock moves in steps of two minutes and runs ten minutes past the last spot, so the
  // document is also checked once no new spots arrive. The tail alone gives refreshes at 0, 2, 4,
  // 6, 8 and 10 minutes, six in all.
  for (Instant now = *provider->first_timestamp(); now <= *provider->last_timestamp() + 10min; now = now + 2min) {
    const auto ranked = service.refresh(now);
    // The order matters: the service refreshes first, so that `data_state()` is read after it, and
    // the watcher then sees that ranking once. Its active alerts go into the document built below
    // for the same `now`.
    const WatchedRefresh watched = watch_refresh(watcher, ranked, service.data_state(), now);
    const Refresh refresh{station,
                          service.source_name(),
                          false,
                          service.data_state(),
                          now,
                          ranked,
                          watcher.watch_list(),
                          watched.active_alerts};
    const OrderedJson document = verdict_to_json(refresh);
    ASSERT_THAT(test::verdict_schema().errors(document), IsEmpty()) << document.dump(2);
    // The text the service sends is the same document.
    ASSERT_EQ(OrderedJson::parse(dump_json(document)), document);
    ASSERT_EQ(document["pairs"].size(), ranked.size());
    // Pairs keep the order of `ranked`, and ranks count from one: index 0 must carry rank 1.
    for (std::size_t index = 0; index < ranked.size(); ++index) {
      const OrderedJson& pair = document["pairs"][index];
      ASSERT_EQ(pair["rank"], index + 1);
      // The display texts are the ones `evaluate --format display` prints for the same refresh.
      const OrderedJson display = evaluation_display_to_json(ranked[index], service.data_state());
      ASSERT_EQ(pair["texts"]["row"], display["row"]);
      ASSERT_EQ(pair["texts"]["details"], display["details"]);
    }
    for (const Event& event : watched.events) {
      ASSERT_THAT(test::verdict_schema().errors(event_to_json(event, station, service.data_state())), IsEmpty());
    }
    // A refresh without a recommendation has a null band here, so the sum counts the refreshes
    // that do recommend something.
    with_best_option += document["best_option"]["band"].is_null() ? 0 : 1;
    ++refreshes;
  }
  EXPECT_GT(refreshes, 5);
  EXPECT_GT(with_best_option, 0);  // the day has scores, not only empty refreshes
}

// Starts from one valid document and breaks a single thing at a time. The valid one must pass
// first, or a rejection further down could come from something other than the change under test.
TEST(VerdictDocumentTest, TheSchemaRejectsDocumentsThatBreakIt) {
  const StationLocation station = station_location_by_id("berlin");
  PropagationEvaluation evaluation;
  evaluation.band = AmateurBand::M15;
  evaluation.region = dx_regions().front();
  evaluation.score = 74;
  evaluation.trend = Trend::RISING;
  evaluation.confidence_label = "hoch";
  const DataState state{"current", make_utc_instant(2026, 10, 11, 14, 0), 120};
  const OrderedJson valid =
      verdict_to_json(Refresh{station, "RBN Live", false, state, make_utc_instant(2026, 10, 11, 14, 1), {evaluation}});
  ASSERT_THAT(test::verdict_schema().errors(valid), IsEmpty()) << valid.dump(2);
  // Each change works on a fresh copy, so no breakage carries over into the next check. The result
  // is the schema's error list, which is empty when the copy still conforms.
  const auto broken = [&](const auto& change) {
    OrderedJson copy = valid;
    change(copy);
    return test::verdict_schema().errors(copy);
  };
  EXPECT_THAT(broken([](OrderedJson& d) { d["pairs"][0].erase("score"); }), Not(IsEmpty()));
  EXPECT_THAT(broken([](OrderedJson& d) { d["pairs"][0]["score"] = 101; }), Not(IsEmpty()));
  EXPECT_THAT(broken([](OrderedJson& d) { d["pairs"][0]["band"] = "17m"; }), Not(IsEmpty()));
  EXPECT_THAT(broken([](OrderedJson& d) { d["data"]["last_usable"] = "yesterday"; }), Not(IsEmpty()));
  // Removes the first element of the row array, so a row that is one text short must be rejected.
  EXPECT_THAT(broken([](OrderedJson& d) { d["pairs"][0]["texts"]["row"].erase(0); }), Not(IsEmpty()));
  EXPECT_THAT(broken([](OrderedJson& d) { d["unknown"] = 1; }), Not(IsEmpty()));
}

// Looks a region up by its key. An unknown key throws, so a misspelled one fails the test instead
// of quietly picking another region.
const DxRegion& region(std::string_view key) {
  for (const DxRegion& candidate : dx_regions()) {
    if (candidate.key == key) {
      return candidate;
    }
  }
  throw std::out_of_range(std::string(key));
}

// Builds a ranking of two pairs on 10 m: Tokyo with the given score and trend, and New York fixed
// at 80. New York starts as a copy of Tokyo, so it shares the band, trend and confidence label.
std::vector<PropagationEvaluation> refresh_with(int tokyo_score, Trend trend) {
  PropagationEvaluation tokyo;
  tokyo.band = AmateurBand::M10;
  tokyo.region = region("tokyo");
  tokyo.score = tokyo_score;
  tokyo.trend = trend;
  tokyo.azimuth_deg = 32;
  tokyo.confidence_label = "mittel";
  PropagationEvaluation new_york = tokyo;
  new_york.region = region("new_york");
  new_york.score = 80;
  new_york.azimuth_deg = 293;
  // The ranking is ordered by hand, highest score first. Tokyo leads only above 80: at 74 the
  // order is New York, Tokyo, and a tie at 80 also leaves New York in front.
  return tokyo_score > 80 ? std::vector{tokyo, new_york} : std::vector{new_york, tokyo};
}

// Drives one watcher through a rise and a fall of the Tokyo score. The watcher keeps its state
// between steps, so each expectation depends on the steps before it.
TEST(VerdictEventTest, AWatchedPairOpensAndClosesWithTheDocumentsPairObject) {
  const StationLocation station = station_location_by_id("berlin");
  const Instant start = make_utc_instant(2026, 10, 11, 14, 0);
  DataState state{"current", start, 300, start - 2h};
  presentation::AlertWatcher watcher({presentation::parse_watched_pair("10m:tokyo:45")});
  struct Step {
    int score;
    Trend trend;
    std::vector<EventKind> events;
    bool active_after;
  };
  // The minimum score is 45, but the pair closes at 35, ten lower. The last step, at 30, shows
  // that a closing is reported once: the pair is already inactive, so no further event follows.
  const std::vector<Step> steps{
      {20, Trend::STABLE, {}, false},                     // arms
      {74, Trend::RISING, {EventKind::OPENING}, true},    // opens
      {50, Trend::FALLING, {}, true},                     // still above the re-arm score
      {35, Trend::FALLING, {EventKind::CLOSING}, false},  // at the re-arm score: closed
      {30, Trend::FALLING, {}, false},
  };
  Instant now = start;
  for (const Step& step : steps) {
    now = now + 1min;
    SCOPED_TRACE(step.score);
    const auto ranked = refresh_with(step.score, step.trend);
    const WatchedRefresh watched = watch_refresh(watcher, ranked, state, now);
    // Comparing the whole list of kinds checks the number and order of events too, and an empty
    // list means the step must stay silent.
    std::vector<EventKind> kinds;
    for (const Event& event : watched.events) {
      kinds.push_back(event.kind);
    }
    EXPECT_EQ(kinds, step.events);
    const OrderedJson document = verdict_to_json(
        Refresh{station, "RBN Live", false, state, now, ranked, watcher.watch_list(), watched.active_alerts});
    // Tokyo is found by key because its index depends on the ranking. The iterator points into
    // `document` and is dereferenced again in the event loop, so the document must stay alive and
    // unchanged.
    const auto tokyo = std::find_if(document["pairs"].begin(), document["pairs"].end(),
                                    [](const OrderedJson& pair) { return pair["region_key"] == "tokyo"; });
    ASSERT_NE(tokyo, document["pairs"].end());
    EXPECT_EQ((*tokyo)["active_alert"], step.active_after);
    // New York scores 80 on the same band, well above 45, yet must stay inactive: the watch
    // applies to its own region only.
    for (const OrderedJson& pair : document["pairs"]) {
      if (pair["region_key"] != "tokyo") {
        EXPECT_EQ(pair["active_alert"], false);
      }
    }
    for (const Event& event : watched.events) {
      const OrderedJson json = event_to_json(event, station, state);
      EXPECT_THAT(test::verdict_schema().errors(json), IsEmpty()) << json.dump(2);
      // The event's pair object is the document's, for the same refresh.
      EXPECT_EQ(json["pair"], *tokyo);
      EXPECT_EQ(json["station"], "berlin");
      EXPECT_EQ(json["minimum_score"], 45);
      // The expected values below belong to the step with score 74 and to the heading of 32 set in
      // `refresh_with`; change them together.
      if (event.kind == EventKind::OPENING) {
        EXPECT_EQ(json["event"], "opening");
        EXPECT_EQ(json["text"], "10 m \u2022 Tokyo (JA) is opening: score 74 (alert from 45)");
        EXPECT_EQ(json["pair"]["heading_deg"], 32);
        EXPECT_EQ(json["pair"]["status"], "opening");
        EXPECT_EQ(json["pair"]["trend"], "rising");
        EXPECT_EQ(json["pair"]["quality"], presentation::display_quality(74));
      } else {
        EXPECT_EQ(json["event"], "closing");
        // The closing text gives the score that closed the pair, 35, next to the watched minimum
        // of 45, not the lower closing score.
        EXPECT_EQ(json["text"], "10 m \u2022 Tokyo (JA) has closed: score 35 (alert from 45)");
      }
    }
  }
}

TEST(VerdictDocumentTest, TheBestOptionIsTheWindowsAndLowBandsNeverAreIt) {
  const StationLocation station = station_location_by_id("berlin");
  const Instant now = make_utc_instant(2026, 10, 11, 14, 0);
  const DataState state{"current", now, 300};
  PropagationEvaluation forty;
  forty.band = AmateurBand::M40;
  forty.region = region("new_york");
  forty.score = 90;
  forty.confidence_label = "hoch";
  auto ranked = refresh_with(60, Trend::STABLE);
  // Putting the 40 m pair in front keeps the scores descending: 90, 80, 60. The best option must
  // pass over the 90 and take New York on 10 m with 80. Both pairs share that region, so the band
  // is what tells them apart.
  ranked.insert(ranked.begin(), forty);
  const OrderedJson document = verdict_to_json(Refresh{station, "RBN Live", false, state, now, ranked});
  EXPECT_EQ(document["best_option"]["band"], "10m");
  EXPECT_EQ(document["best_option"]["region_key"], "new_york");
  EXPECT_EQ(document["best_option"]["texts"]["band"], presentation::window_content(ranked, state).best.band);
  EXPECT_EQ(document["pairs"][0]["band"], "40m");
  EXPECT_EQ(document["pairs"][0]["directional"], false);
  EXPECT_TRUE(document["pairs"][0]["texts"]["best_option_details"].is_null());

  // With no ranking and no usable data the document must still conform. The band is null, while
  // the region text still has a sentence to show.
  const OrderedJson nothing =
      verdict_to_json(Refresh{station, "RBN Live", false, DataState{"connecting", std::nullopt, 0}, now});
  EXPECT_THAT(test::verdict_schema().errors(nothing), IsEmpty());
  EXPECT_TRUE(nothing["best_option"]["band"].is_null());
  EXPECT_EQ(nothing["best_option"]["texts"]["region"], "No current recommendation");
  EXPECT_TRUE(nothing["data"]["last_usable"].is_null());
}

}  // namespace
}  // namespace velmaro::verdict
