// The operator's own spots: callsign matching on the base call, every band of the feed, the
// parser's own-call spots and the bounded own-call store.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "feed/own_call.hpp"
#include "feed/rbn_parser.hpp"

namespace velmaro {
namespace {

// Follows an own-call spot from text to storage. The matcher reduces the configured calls to base
// calls, the parser builds a heard spot only from a line whose DX matches one of them, and the
// store keeps such spots as shared pointers within a time window and a capacity. Band handling
// sits between these: the feed's bands include some that are not scored, and these must still give
// own-call spots. The current time is passed in at each step, so the cases run on fixed instants
// and wait for nothing.
TEST(OwnCallMatcher, ComparesBaseCallsigns) {
  struct Case {
    std::string spotted;
    bool matches;
  };
  const OwnCallMatcher own({"dl1abc", " DA0XYZ/P "});
  // The near misses add or drop a character at either end, so a prefix or substring comparison
  // would fail here. Portable prefixes and suffixes may differ between the two sides: DA0XYZ/M
  // matches the configured DA0XYZ/P because both reduce to DA0XYZ.
  const std::vector<Case> cases{
      {"DL1ABC", true},       {"dl1abc", true},    {"DL1ABC/P", true}, {"DL1ABC/QRP", true}, {"EA8/DL1ABC", true},
      {"EA8/DL1ABC/P", true}, {"DL1ABC/MM", true}, {"DA0XYZ", true},   {"DA0XYZ/M", true},   {"DL1ABCD", false},
      {"DL1AB", false},       {"XDL1ABC", false},  {"DL1ABC0", false}, {"DL1ABCD/P", false}, {"DL/DL1ABCX", false},
      {"K1ABC", false},       {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(own.matches(c.spotted), c.matches) << c.spotted;
  }
  EXPECT_EQ(own.base_callsigns(), (std::vector<std::string>{"DL1ABC", "DA0XYZ"}));
  // Blank entries are dropped rather than stored as an empty base call, so a list of blanks
  // behaves like no list.
  EXPECT_FALSE(OwnCallMatcher({" ", ""}).matches("DL1ABC"));
  EXPECT_TRUE(OwnCallMatcher({" ", ""}).empty());
}

TEST(OwnCallMatcher, BaseCallsignIsTheLongestPartWithLetterAndDigit) {
  EXPECT_EQ(base_callsign(" dl1abc/p "), "DL1ABC");
  // VP2E also has a letter and a digit, so length decides: five characters beat four.
  EXPECT_EQ(base_callsign("VP2E/K1ABC"), "K1ABC");
  EXPECT_EQ(base_callsign("PA/DL1ABC/P"), "DL1ABC");
  EXPECT_EQ(base_callsign("K1ABC/4"), "K1ABC");
  EXPECT_EQ(base_callsign("ABC/DEF"), "ABC/DEF");  // no part looks like a callsign: kept whole
}

TEST(FeedBand, CoversEveryBandOfTheFeedWithInclusiveLimits) {
  struct Case {
    double khz;
    std::optional<FeedBand> band;
  };
  // Both edges belong to a band: 10100.0 and 10150.0 give 30 m, while 10150.1 gives none.
  const std::vector<Case> cases{
      {1800.0, FeedBand::M160}, {1999.9, FeedBand::M160}, {1799.9, std::nullopt},   {3500.0, FeedBand::M80},
      {5354.0, FeedBand::M60},  {7300.0, FeedBand::M40},  {10100.0, FeedBand::M30}, {10150.0, FeedBand::M30},
      {10150.1, std::nullopt},  {14350.0, FeedBand::M20}, {18068.0, FeedBand::M17}, {21450.0, FeedBand::M15},
      {24990.0, FeedBand::M12}, {29700.0, FeedBand::M10}, {50090.0, FeedBand::M6},  {144050.0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(feed_band_from_frequency(c.khz), c.band) << c.khz;
  }
  // Each scored band must survive the trip to its feed band and back, and carry the same label in
  // both types. 30 m has no scored counterpart, so its way back is empty.
  for (const AmateurBand band : ALL_BANDS) {
    EXPECT_EQ(scored_band(feed_band(band)), band);
    EXPECT_EQ(label(feed_band(band)), label(band));
  }
  EXPECT_EQ(scored_band(FeedBand::M30), std::nullopt);
  EXPECT_EQ(label(FeedBand::M160), "160 m");
}

// Answers every skimmer with a fixed position, and remembers the band it was asked for.
class FixedSkimmers final : public SkimmerResolver {
 public:
  [[nodiscard]] std::optional<ResolvedSkimmer> resolve(std::string_view callsign,
                                                       std::optional<AmateurBand> band) const override {
    // Overwritten on every call, so a test has to read it before the next parse.
    asked_band = band;
    return ResolvedSkimmer{Text(callsign),        Text("W3LPL"), Text("FM19"),
                           GeoPoint{39.5, -77.0}, 6600.0,        band ? std::optional<double>(0.0) : std::nullopt};
  }
  // Mutable because resolve() is const in the interface.
  mutable std::optional<AmateurBand> asked_band;
};

TEST(RbnSpotParser, MakesOwnCallSpotsOnEveryBandAndNothingElse) {
  // The test keeps its own pointer to the resolver, to read the band the parser passed on after
  // each parse.
  const auto skimmers = std::make_shared<FixedSkimmers>();
  const RbnSpotParser parser(nullptr, skimmers);
  const OwnCallMatcher own({"DL1ABC"});
  const Instant now = make_utc_instant(2026, 9, 15, 12, 30);

  // The line carries only 1229Z; the date comes from the given time, so 12:30 on the 15th yields
  // 12:29 of the same day.
  const auto thirty = parser.parse_heard("DX de W3LPL-#:   10112.0  dl1abc/p  CW  17 dB  25 WPM  CQ  1229Z", now, own);
  ASSERT_TRUE(thirty);
  EXPECT_EQ(thirty->band, FeedBand::M30);
  EXPECT_EQ(thirty->dx_callsign, "DL1ABC/P");  // the form the skimmer decoded
  EXPECT_EQ(thirty->frequency_khz, 10112.0);
  EXPECT_EQ(thirty->snr_db, 17.0);
  EXPECT_EQ(thirty->speed_wpm, 25);
  EXPECT_TRUE(thirty->is_cq);
  EXPECT_EQ(thirty->timestamp, make_utc_instant(2026, 9, 15, 12, 29));
  EXPECT_EQ(thirty->skimmer->callsign, "W3LPL-#");
  EXPECT_EQ(thirty->skimmer->location, (GeoPoint{39.5, -77.0}));
  EXPECT_EQ(skimmers->asked_band, std::nullopt);  // no weight off the five bands

  // Speed and CQ are absent here, and the line is still a spot. 20 m is a scored band, so the
  // resolver is now asked with it.
  const auto twenty = parser.parse_heard("DX de W3LPL-#: 14025.0 DL1ABC CW 9 dB 1229Z", now, own);
  ASSERT_TRUE(twenty);
  EXPECT_EQ(twenty->band, FeedBand::M20);
  EXPECT_EQ(skimmers->asked_band, AmateurBand::M20);
  EXPECT_FALSE(twenty->is_cq);

  // The five-band parse is unchanged: the 30 m line is still no spot for the evaluation.
  EXPECT_FALSE(parser.parse("DX de W3LPL-#: 10112.0 DL1ABC CW 17 dB 1229Z", now));

  for (const char* line : {
           "DX de W3LPL-#: 10112.0 DL1ABCD CW 17 dB 1229Z",  // only begins with the own call
           "DX de W3LPL-#: 10112.0 K1ABC CW 17 dB 1229Z",    // someone else
           "DX de W3LPL-#: 144050.0 DL1ABC CW 17 dB 1229Z",  // no band of the feed
           "DX de W3LPL-#: 10112.0 DL1ABC CW 17 dB 2460Z",   // no time
           "Local users: 586",
       }) {
    EXPECT_FALSE(parser.parse_heard(line, now, own)) << line;
  }
  // With no own calls configured, even a line that is otherwise accepted gives nothing.
  EXPECT_FALSE(parser.parse_heard("DX de W3LPL-#: 10112.0 DL1ABC CW 17 dB 1229Z", now, OwnCallMatcher()));
}

// The index goes into the skimmer's callsign, which lets the store tests identify each spot and
// check the order.
HeardSpotPtr heard_at(const Instant& time, int index = 0) {
  return std::make_shared<const HeardSpot>(
      HeardSpot{.timestamp = time,
                .skimmer = make_skimmer({Text("SK" + std::to_string(index)), std::nullopt, std::nullopt}),
                .dx_callsign = Text("DL1ABC"),
                .band = FeedBand::M30});
}

TEST(OwnCallStore, KeepsTheWindowInArrivalOrder) {
  // Four spots stay far below the capacity of 100, so only the 60-minute window decides here.
  OwnCallStore store(60, 100);
  const Instant now = make_utc_instant(2026, 9, 15, 12, 0);
  store.add(heard_at(now - std::chrono::minutes{5}, 1), now);
  store.add(heard_at(now - std::chrono::minutes{61}, 2), now);  // expired on arrival
  store.add(heard_at(now - std::chrono::minutes{60}, 3), now);  // exactly the window: stays
  store.add(heard_at(now - std::chrono::minutes{10}, 4), now);
  auto spots = store.snapshot(now);
  ASSERT_EQ(spots.size(), 3U);
  EXPECT_EQ(spots[0]->skimmer->callsign, "SK1");
  EXPECT_EQ(spots[1]->skimmer->callsign, "SK3");
  EXPECT_EQ(spots[2]->skimmer->callsign, "SK4");
  // One second later SK3 is 60 minutes and 1 second old and drops out. It arrived between SK1 and
  // SK4, so expiry cannot stop at the first spot that is still fresh: arrival order is not time
  // order.
  spots = store.snapshot(now + std::chrono::seconds{1});
  ASSERT_EQ(spots.size(), 2U);
  EXPECT_EQ(spots[0]->skimmer->callsign, "SK1");
}

TEST(OwnCallStore, StaysBoundedUnderAFloodOfOwnCallSpots) {
  OwnCallStore store;  // the program's window and capacity
  const Instant now = make_utc_instant(2026, 9, 15, 12, 0);
  constexpr int FLOOD = 20'000;
  // All spots carry the current time, so none expires and the capacity alone limits the store. The
  // bound is checked after each add, not just at the end.
  for (int index = 0; index < FLOOD; ++index) {
    store.add(heard_at(now, index), now);
    ASSERT_LE(store.size(), store.capacity());
  }
  const auto spots = store.snapshot(now);
  ASSERT_EQ(spots.size(), OwnCallStore::DEFAULT_CAPACITY);
  // The newest are kept.
  EXPECT_EQ(spots.back()->skimmer->callsign, "SK" + std::to_string(FLOOD - 1));
  // The kept spots run without a gap up to FLOOD - 1, so the first has the index FLOOD minus the
  // capacity. The cast keeps the subtraction in int.
  EXPECT_EQ(spots.front()->skimmer->callsign,
            "SK" + std::to_string(FLOOD - static_cast<int>(OwnCallStore::DEFAULT_CAPACITY)));
}

}  // namespace
}  // namespace velmaro
