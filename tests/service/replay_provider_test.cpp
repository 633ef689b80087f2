#include "service/replay_provider.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmaro {
namespace {

using namespace std::chrono_literals;

const Instant START = make_utc_instant(2025, 3, 4, 18, 0, 0);

SpotPtr spot_at(Microseconds offset, std::string dx_callsign) {
  return make_spot(RbnSpot{.timestamp = START + offset,
                           .skimmer = make_skimmer(RbnSkimmer{"DL0ABC", std::nullopt, std::nullopt}),
                           .dx_callsign = dx_callsign});
}

std::vector<std::string> callsigns(const SpotList& spots) {
  std::vector<std::string> result;
  for (const auto& spot : spots) {
    result.push_back(spot->dx_callsign.str());
  }
  return result;
}

TEST(ReplaySpotProviderTest, ServesTheLastThirtyMinutesInTimeOrderFromUnsortedRecordings) {
  // Recorded out of order, with two spots at the same instant.
  ReplaySpotProvider provider({spot_at(45min, "LATE"), spot_at(0min, "FIRST"), spot_at(30min, "EDGE_B"),
                               spot_at(10min, "TEN"), spot_at(30min, "EDGE_A"), spot_at(31min, "AFTER")});
  EXPECT_EQ(provider.first_timestamp(), START);
  EXPECT_EQ(provider.last_timestamp(), START + 45min);
  // The recording holds nothing before its first spot.
  EXPECT_EQ(provider.feed_start(), START);

  // At +30 min the window reaches back exactly to the first spot; nothing after now is served.
  EXPECT_EQ(callsigns(provider.get_spots(START + 30min)),
            (std::vector<std::string>{"FIRST", "TEN", "EDGE_B", "EDGE_A"}));
  EXPECT_EQ(provider.received_count(), 4);
  EXPECT_EQ(provider.status(), "Wiedergabe, 4 relevante Spots");

  // A microsecond later the first spot has left the window.
  EXPECT_EQ(callsigns(provider.get_spots(START + 30min + 1us)), (std::vector<std::string>{"TEN", "EDGE_B", "EDGE_A"}));
  EXPECT_EQ(callsigns(provider.get_spots(START + 2h)), std::vector<std::string>{});
  EXPECT_EQ(provider.received_count(), 6);

  // Looking back again never makes the received count shrink.
  EXPECT_EQ(callsigns(provider.get_spots(START + 5min)), std::vector<std::string>{"FIRST"});
  EXPECT_EQ(provider.received_count(), 6);
}

TEST(ReplaySpotProviderTest, EmptyRecordingServesNothing) {
  ReplaySpotProvider provider({});
  EXPECT_FALSE(provider.first_timestamp().has_value());
  EXPECT_FALSE(provider.feed_start().has_value());
  EXPECT_TRUE(provider.get_spots(START).empty());
  EXPECT_EQ(provider.received_count(), 0);
}

// A recording handed over in batches of `batch` spots, as the input reader hands it over.
StreamingReplayProvider::Source batches_of(SpotList recording, std::size_t batch, std::size_t* handed = nullptr) {
  auto next = std::make_shared<std::size_t>(0);
  return [recording = std::move(recording), batch, next, handed](SpotList& spots) {
    if (*next == recording.size()) {
      return false;
    }
    const std::size_t end = std::min(recording.size(), *next + batch);
    spots.insert(spots.end(), recording.begin() + static_cast<std::ptrdiff_t>(*next),
                 recording.begin() + static_cast<std::ptrdiff_t>(end));
    *next = end;
    if (handed != nullptr) {
      *handed = end;
    }
    return true;
  };
}

// Three hours of spots, two a minute, a few of them recorded up to `disorder` late.
SpotList three_hours(Microseconds disorder) {
  SpotList spots;
  for (int minute = 0; minute < 180; ++minute) {
    spots.push_back(spot_at(std::chrono::minutes{minute}, fmt::format("A{}", minute)));
    spots.push_back(spot_at(std::chrono::minutes{minute}, fmt::format("B{}", minute)));
    if (minute % 17 == 5) {
      // Recorded now, dated earlier: the archive's rows come slightly out of order.
      spots.push_back(spot_at(std::chrono::minutes{minute} - disorder, fmt::format("LATE{}", minute)));
    }
  }
  return spots;
}

TEST(StreamingReplayProviderTest, ServesWhatTheWholeSortedRecordingServesWithinTheReorderBound) {
  for (const auto disorder : {Microseconds{0}, Microseconds{7min}, Microseconds{REPLAY_REORDER_MINUTES}}) {
    for (const std::size_t batch : {std::size_t{1}, std::size_t{50}, std::size_t{10'000}}) {
      SCOPED_TRACE(fmt::format("{} s out of order, batches of {}", disorder.count() / 1'000'000, batch));
      const SpotList recording = three_hours(disorder);
      ReplaySpotProvider whole(recording);
      StreamingReplayProvider streaming(batches_of(recording, batch));
      EXPECT_EQ(streaming.first_timestamp(), whole.first_timestamp());
      for (Instant now = START - 1min; now <= START + 190min; now = now + 30s) {
        ASSERT_EQ(callsigns(streaming.get_spots(now)), callsigns(whole.get_spots(now))) << format_iso_utc(now);
        ASSERT_EQ(streaming.received_count(), whole.received_count());
        ASSERT_EQ(streaming.status(), whole.status());
        ASSERT_EQ(streaming.feed_start(), whole.feed_start());
        // It holds the window, the read-ahead and one batch, never the recording.
        ASSERT_LE(streaming.held(), 3 * (RBN_ROLLING_WINDOW_MINUTES + REPLAY_REORDER_MINUTES.count() + 2) + batch);
      }
      EXPECT_FALSE(streaming.reaches(START + 180min));
      EXPECT_EQ(streaming.last_timestamp(), whole.last_timestamp());
      EXPECT_EQ(streaming.size(), whole.size());
      EXPECT_EQ(streaming.late_spots(), 0U);
    }
  }
}

TEST(StreamingReplayProviderTest, SpotsBeyondTheReorderBoundAreCountedLateAndServedFromTheirReading) {
  SpotList recording = three_hours(0min);
  // Dated 10:00 into the recording, read only after 10:45's spots: too late for the refreshes between.
  recording.insert(recording.begin() + 2 * 46, spot_at(10min, "STRAY"));
  std::size_t handed = 0;
  StreamingReplayProvider streaming(batches_of(recording, 1, &handed));
  const auto has_stray = [&](const Instant& now) {
    const auto calls = callsigns(streaming.get_spots(now));
    return std::find(calls.begin(), calls.end(), "STRAY") != calls.end();
  };
  EXPECT_FALSE(has_stray(START + 10min));
  EXPECT_LE(handed, 2U * 42 + 2);  // read ahead no more than the bound (and one spot)
  EXPECT_TRUE(has_stray(START + 16min));
  EXPECT_EQ(streaming.late_spots(), 1U);

  // A replay from a later start forgets what comes before its first window as it reads.
  ReplaySpotProvider whole(three_hours(0min));
  StreamingReplayProvider later(batches_of(three_hours(0min), 1));
  later.skip_until(START + 150min);
  EXPECT_EQ(callsigns(later.get_spots(START + 150min)), callsigns(whole.get_spots(START + 150min)));
  EXPECT_EQ(callsigns(later.get_spots(START + 150min)).front(), "A120");
  EXPECT_LE(later.held(), 3U * 62);
  EXPECT_EQ(later.received_count(), whole.received_count());
  later.read_to_end();
  EXPECT_EQ(later.size(), whole.size());
  EXPECT_EQ(later.late_spots(), 0U);

  // An empty recording.
  StreamingReplayProvider empty(batches_of({}, 10));
  EXPECT_FALSE(empty.first_timestamp().has_value());
  EXPECT_TRUE(empty.get_spots(START).empty());
  EXPECT_FALSE(empty.reaches(START));
  EXPECT_EQ(empty.received_count(), 0);
}

}  // namespace
}  // namespace velmaro
