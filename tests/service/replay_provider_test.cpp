#include "service/replay_provider.hpp"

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

}  // namespace
}  // namespace velmaro
