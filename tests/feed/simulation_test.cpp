/*
 * Checks the generator of simulated spots and the provider that serves them. The generator walks
 * through a list of scenarios, and for each one makes a recent and an older group of spots. Times,
 * SNR values and skimmers are drawn from a seeded sequence, so the same seed and request time must
 * reproduce the same list. The tests compare the list with the scenarios rule by rule, then with
 * fixed samples, and finally through the provider.
 */
#include "feed/simulation.hpp"

#include <set>

#include <gtest/gtest.h>

#include "core/config.hpp"

namespace velmaro {
namespace {

// Given a two-hour offset, so the test can tell whether spots take over the offset of the request
// or fall back to UTC.
const Instant NOW = make_utc_instant(2026, 10, 11, 14, 0).with_offset(std::chrono::minutes(120));

// Positive for a spot that lies before now.
double age_minutes(const RbnSpot& spot, const Instant& now) {
  return seconds_between(spot.timestamp, now) / 60.0;
}

TEST(SimulatedSpots, FollowTheScenariosInOrderWithTwoWindowsEach) {
  const SpotList spots = simulated_spots(NOW);
  ASSERT_EQ(spots.size(), 136U);
  // Runs on through all scenarios and windows, while index restarts at 0 in each window. This ties
  // the order of the list to the order of the scenarios.
  std::size_t at = 0;
  for (const auto& scenario : simulation_scenarios()) {
    // The recent group starts 0 minutes back and the older one 10 minutes back, each with its own
    // number of spots.
    for (const auto& [count, window_start] :
         {std::pair{scenario.current_intensity, 0.0}, std::pair{scenario.previous_intensity, 10.0}}) {
      std::set<std::string> callsigns;
      for (int index = 0; index < count; ++index, ++at) {
        const RbnSpot& spot = *spots[at];
        EXPECT_EQ(spot.band, scenario.band);
        EXPECT_EQ(spot.region_key(), scenario.region_key);
        EXPECT_EQ(spot.dx_country(), scenario.dx_country);
        EXPECT_EQ(spot.dx_location(), scenario.dx_location);
        // Digit and letter both follow from the index. For 15, 15 % 9 = 6 gives '7' and 15 % 20 =
        // 15 gives 'P', so prefix K becomes K7PAA, as checked at the end for spots[15].
        const std::string expected_dx =
            scenario.dx_prefix.str() + static_cast<char>('1' + index % 9) + static_cast<char>('A' + index % 20) + "AA";
        EXPECT_EQ(spot.dx_callsign, expected_dx);
        callsigns.insert(spot.dx_callsign.str());
        EXPECT_EQ(spot.is_cq, index % 3 != 0);
        const double age = age_minutes(spot, NOW);
        // Ages stay 0.3 minutes away from both edges of the ten-minute window, so no spot sits on
        // the border between the two groups.
        EXPECT_GE(age, window_start + 0.3);
        EXPECT_LE(age, window_start + 9.7);
        EXPECT_EQ(spot.timestamp.utc_offset, NOW.utc_offset);  // the offset of the request
        ASSERT_TRUE(spot.snr_db);
        EXPECT_GE(*spot.snr_db, scenario.snr_base - 5);
        EXPECT_LE(*spot.snr_db, scenario.snr_base + 6);
        // Spot i is heard by skimmer i, i + 1 or i + 2, cyclically.
        const auto& skimmers = simulation_skimmers();
        // A skimmer missing from the list gives the position after the last entry, which matches
        // none of the allowed ones.
        const auto position =
            static_cast<int>(std::find(skimmers.begin(), skimmers.end(), spot.skimmer) - skimmers.begin());
        EXPECT_TRUE(position == index % 9 || position == (index + 1) % 9 || position == (index + 2) % 9);
        EXPECT_FALSE(spot.frequency_khz || spot.speed_wpm || spot.dx_primary_prefix() || spot.is_zarn_dx_relevant());
        EXPECT_TRUE(spot.raw_text.empty());
      }
      // No callsign repeats within a window. Digit and letter have periods 9 and 20, so a pair
      // returns only after 180 spots.
      EXPECT_EQ(callsigns.size(), static_cast<std::size_t>(count));
    }
  }
  EXPECT_EQ(spots[0]->dx_callsign, "K1AAA");
  EXPECT_EQ(spots[15]->dx_callsign, "K7PAA");
}

TEST(SimulatedSpots, AreTheSameForTheSameSeedAndMoveWithTheRequestTime) {
  const SpotList first = simulated_spots(NOW);
  const SpotList again = simulated_spots(NOW);
  const SpotList later = simulated_spots(NOW + std::chrono::minutes(1));
  const SpotList other_seed = simulated_spots(NOW, 74);
  ASSERT_EQ(later.size(), first.size());
  bool seed_matters = false;
  // One minute later the same draws apply: skimmer and SNR stay, and each timestamp moves by
  // exactly that minute.
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(*first[i], *again[i]);
    EXPECT_EQ(later[i]->timestamp - first[i]->timestamp, std::chrono::minutes(1));
    EXPECT_EQ(later[i]->skimmer, first[i]->skimmer);
    EXPECT_EQ(later[i]->snr_db, first[i]->snr_db);
    // One differing spot is enough, since single draws may agree by chance under two seeds.
    seed_matters = seed_matters || !(*other_seed[i] == *first[i]);
  }
  EXPECT_TRUE(seed_matters);
}

TEST(SimulatedSpots, DrawTheSameSampleOnEveryCompiler) {
  // std::mt19937 is fixed by the standard and the draws are the program's own, so seed 73 gives
  // these spots with any standard library.
  const Instant now = make_utc_instant(2026, 10, 11, 14, 0);
  const SpotList spots = simulated_spots(now);
  struct Expected {
    std::size_t position;
    const char* skimmer;
    const char* dx;
    double snr_db;
    long long age_microseconds;
  };
  // Position 16 is K1AAA again because the first scenario has 16 recent spots and the index then
  // restarts. Its age of about 769 s, or 12.8 minutes, lies in the older window.
  for (const auto& expected :
       {Expected{0, "DL1XYZ", "K1AAA", 17.0, 190199841}, Expected{1, "SP3RBN", "K2BAA", 24.0, 115786988},
        Expected{16, "SP3RBN", "K1AAA", 20.0, 768569251}, Expected{135, "SP3RBN", "4X2BAA", 3.0, 657067152}}) {
    const RbnSpot& spot = *spots[expected.position];
    EXPECT_EQ(spot.skimmer->callsign, expected.skimmer) << expected.position;
    EXPECT_EQ(spot.dx_callsign, expected.dx) << expected.position;
    EXPECT_EQ(spot.snr_db, expected.snr_db) << expected.position;
    // Compared in whole microseconds, so even a small change in how a draw becomes an age is
    // noticed.
    EXPECT_EQ((now - spot.timestamp).count(), expected.age_microseconds) << expected.position;
  }

  // Uses the limits of the spots themselves; both ends of the integer range are allowed.
  SimulationDraws draws(73);
  for (int i = 0; i < 2000; ++i) {
    const int value = draws.integer(-5, 6);
    EXPECT_TRUE(value >= -5 && value <= 6) << value;
    const double age = draws.real(0.3, 9.7);
    EXPECT_TRUE(age >= 0.3 && age <= 9.7) << age;
  }
}

TEST(SimulationProvider, HasNoStateAndNoConnection) {
  SimulationProvider provider;
  EXPECT_EQ(provider.name(), "Simulation");
  // The state is checked before start, after start and after the first stop. The last pass calls
  // stop a second time, which has to be harmless.
  for (int step = 0; step < 3; ++step) {
    EXPECT_EQ(provider.status(), "bereit");
    EXPECT_EQ(provider.received_count(), 0);
    EXPECT_FALSE(provider.connection_state());
    step == 0 ? provider.start() : provider.stop();
  }
  // Spots are available although the provider was stopped above, since they are made on request.
  const SpotList spots = provider.get_spots(NOW);
  ASSERT_EQ(spots.size(), 136U);
  EXPECT_EQ(spots[0]->dx_callsign, "K1AAA");
  EXPECT_EQ(spots[0]->band, AmateurBand::M15);
  // Index 0 is divisible by 3, and such spots are not CQ calls.
  EXPECT_FALSE(spots[0]->is_cq);
  for (const auto& skimmer : simulation_skimmers()) {
    EXPECT_FALSE(skimmer->region_key);
    EXPECT_FALSE(skimmer->normalized_callsign);
  }
  EXPECT_EQ(simulation_skimmers()[0]->callsign, "DL0BER");
  EXPECT_EQ(simulation_skimmers()[8]->country, Text("Spanien"));
}

}  // namespace
}  // namespace velmaro
