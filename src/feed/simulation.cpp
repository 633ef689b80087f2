/*
 * Builds made-up spots for runs without a radio feed. For each scenario in a table, append_window
 * fills the current and then the previous score window, and all these calls take their random
 * values from one generator, so their order decides every value. The sample of skimmers hearing
 * the own callsign comes from a fixed table and uses no random values. In both samples the
 * timestamps count back from the given instant.
 */
#include "feed/simulation.hpp"

#include <limits>

#include "core/config.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"

namespace velmaro {
namespace {

constexpr double MICROSECONDS_PER_MINUTE = 60'000'000.0;

// Each spot advances the caller's generator, so a changed count also shifts the random values of
// all spots drawn afterwards.
void append_window(SpotList& spots, SimulationDraws& draws, const Scenario& scenario, int count, int start_minutes_back,
                   const Instant& now) {
  const auto& skimmers = simulation_skimmers();
  // The scenario's stations all share one entity and region.
  const DxDetailsPtr dx = make_dx_details(
      DxDetails{.location = scenario.dx_location, .country = scenario.dx_country, .region_key = scenario.region_key});
  for (int index = 0; index < count; ++index) {
    // The three draws, in this order: skimmer, age, SNR.
    const int skimmer_offset = draws.integer(0, 2);
    // With a window of 10 minutes, the ages run from 0.3 to 9.7 minutes for the current window and
    // from 10.3 to 19.7 for the previous one. The margin keeps spots away from the border between
    // the two.
    const double age_minutes =
        draws.real(0.3, static_cast<double>(SCORE_WINDOW_MINUTES) - 0.3) + static_cast<double>(start_minutes_back);
    const int snr = scenario.snr_base + draws.integer(-5, 6);

    // Steps through the nine skimmers with a random lead of up to two: index 8 with offset 2 gives
    // 10 % 9 = 1.
    const auto skimmer_position = static_cast<std::size_t>((index + skimmer_offset) % 9);
    const Microseconds age{round_half_even(age_minutes * MICROSECONDS_PER_MINUTE)};
    std::string dx_callsign = scenario.dx_prefix.str();
    // Digit and letter repeat after 9 and 20 spots, so a callsign returns only after 180: with
    // prefix K, index 0 gives K1AAA and index 9 gives K1JAA. Both windows start at index 0, so
    // they contain the same stations.
    dx_callsign.push_back(static_cast<char>('1' + index % 9));
    dx_callsign.push_back(static_cast<char>('A' + index % 20));
    dx_callsign.append("AA");

    // Every third spot, from index 0 on, is not a CQ call.
    RbnSpot spot{.timestamp = now - age,
                 .skimmer = skimmers[skimmer_position],
                 .dx_callsign = dx_callsign,
                 .dx = dx,
                 .snr_db = static_cast<double>(snr),
                 .band = scenario.band,
                 .is_cq = index % 3 != 0};
    spots.push_back(make_spot(std::move(spot)));
  }
}

}  // namespace

// Built once, on the first call, so all simulated spots of one skimmer share its record.
// append_window picks by position, so reordering the rows changes the sample.
const std::array<SkimmerPtr, 9>& simulation_skimmers() {
  static const std::array<SkimmerPtr, 9> skimmers{
      make_skimmer({"DL0BER", GeoPoint{52.5, 13.35}, Text("Deutschland")}),
      make_skimmer({"DL1XYZ", GeoPoint{51.34, 12.37}, Text("Deutschland")}),
      make_skimmer({"SP3RBN", GeoPoint{52.41, 16.93}, Text("Polen")}),
      make_skimmer({"OK1RBN", GeoPoint{50.08, 14.44}, Text("Tschechien")}),
      make_skimmer({"OZ7RBN", GeoPoint{55.68, 12.57}, Text("Dänemark")}),
      make_skimmer({"PA3RBN", GeoPoint{52.09, 5.12}, Text("Niederlande")}),
      make_skimmer({"OE3RBN", GeoPoint{48.21, 16.37}, Text("Österreich")}),
      make_skimmer({"I2RBN", GeoPoint{45.46, 9.19}, Text("Italien")}),
      make_skimmer({"EA4RBN", GeoPoint{40.42, -3.7}, Text("Spanien")}),
  };
  return skimmers;
}

const std::array<Scenario, 9>& simulation_scenarios() {
  // The two counts in a row, current before previous, make the trend: the first scenario rises
  // from 7 spots to 16, the second stays at 12, the third falls from 14 to 9.
  static const std::array<Scenario, 9> scenarios{{
      {AmateurBand::M15, "new_york", 16, 7, 20, "K", "USA", {41.0, -87.0}},
      {AmateurBand::M20, "tokyo", 12, 12, 16, "JA", "Japan", {35.7, 139.7}},
      {AmateurBand::M20, "new_york", 9, 14, 13, "W", "USA", {40.0, -75.0}},
      {AmateurBand::M15, "rio_de_janeiro", 8, 4, 12, "PY", "Brazil", {-15.0, -47.0}},
      {AmateurBand::M10, "lima", 7, 3, 10, "LU", "Argentina", {-34.6, -58.4}},
      {AmateurBand::M20, "cape_town", 6, 5, 10, "ZS", "South Africa", {-26.2, 28.0}},
      {AmateurBand::M40, "new_york", 8, 6, 14, "KP", "Caribbean", {18.2, -66.5}},
      {AmateurBand::M80, "new_york", 5, 8, 8, "VE", "Canada", {45.4, -75.7}},
      {AmateurBand::M10, "new_delhi", 4, 2, 8, "4X", "Israel", {32.1, 34.8}},
  }};
  return scenarios;
}

// Needs upper >= lower, because the range serves as a divisor.
int SimulationDraws::integer(int lower, int upper) {
  // Widened before the subtraction, so that even the full int range, 2^32 values, does not
  // overflow.
  const auto range = static_cast<std::uint64_t>(static_cast<std::int64_t>(upper) - lower + 1);
  constexpr std::uint64_t outcomes = std::uint64_t{1} << 32;
  // For a range of 3 the limit is 4294967295, which rejects a single draw value; a power of two
  // rejects none.
  const std::uint64_t limit = outcomes - outcomes % range;  // draws at or above it would favour low values
  for (;;) {
    const std::uint64_t draw = generator_();
    if (draw < limit) {
      return static_cast<int>(static_cast<std::int64_t>(lower) + static_cast<std::int64_t>(draw % range));
    }
  }
}

double SimulationDraws::real(double lower, double upper) {
  const auto high = static_cast<std::uint32_t>(generator_() >> 5U);  // 27 bits
  const auto low = static_cast<std::uint32_t>(generator_() >> 6U);   // 26 bits
  // The high bits times 2^26 plus the low bits give an integer below 2^53, which a double holds
  // exactly; the division maps it to 0 up to just below 1.
  const double unit = (static_cast<double>(high) * 67108864.0 + static_cast<double>(low)) / 9007199254740992.0;
  return lower + (upper - lower) * unit;
}

SpotList simulated_spots(const Instant& now, std::uint32_t seed) {
  const Instant& reference = now;
  SimulationDraws draws(seed);
  SpotList spots;
  // The sum of all counts in the scenario table: 75 current and 61 previous.
  spots.reserve(136);
  for (const auto& scenario : simulation_scenarios()) {
    append_window(spots, draws, scenario, scenario.current_intensity, 0, reference);
    append_window(spots, draws, scenario, scenario.previous_intensity, SCORE_WINDOW_MINUTES, reference);
  }
  return spots;
}

HeardSpotList simulated_heard_spots(const Instant& now, std::string_view own_callsign) {
  if (own_callsign.empty()) {
    return {};
  }
  struct Report {
    const char* skimmer = "";
    GeoPoint location;
    const char* locator = "";
    const char* region = "";  // empty: none of the target regions (Europe)
    double frequency_khz = 0.0;
    FeedBand band = FeedBand::M20;
    int minutes_back = 0;
    double snr_db = 0.0;
  };
  // Rows run from oldest to newest, which alone gives the result its order. Band and frequency are
  // both written out, so a change to one must be matched in the other.
  static const std::array<Report, 9> reports{{
      {"G4RBN", {51.4, -1.3}, "IO91", "", 1822.5, FeedBand::M160, 24, 9.0},
      {"OH6RBN", {63.8, 23.0}, "KP23", "", 7012.1, FeedBand::M40, 19, 15.0},
      {"DK9RBN", {49.5, 11.0}, "JN59", "", 10112.0, FeedBand::M30, 16, 27.0},
      {"W1RBN", {42.5, -71.5}, "FN42", "new_york", 10112.0, FeedBand::M30, 14, 11.0},
      {"PY2RBN", {-23.5, -46.5}, "GG66", "rio_de_janeiro", 14025.3, FeedBand::M20, 11, 8.0},
      {"ZS6RBN", {-26.5, 28.0}, "KG33", "cape_town", 14025.3, FeedBand::M20, 9, 5.0},
      {"JA1RBN", {35.5, 139.5}, "PM95", "tokyo", 14025.3, FeedBand::M20, 6, 3.0},
      {"W6RBN", {37.5, -122.5}, "CM87", "san_francisco", 18081.0, FeedBand::M17, 4, 6.0},
      {"VK2RBN", {-33.5, 151.5}, "QF56", "sydney", 14025.3, FeedBand::M20, 2, 12.0},
  }};
  HeardSpotList spots;
  for (const Report& report : reports) {
    RbnSkimmer skimmer{Text(report.skimmer), report.location, std::nullopt};
    skimmer.normalized_callsign = Text(report.skimmer);
    skimmer.maidenhead_locator = Text(report.locator);
    // A skimmer gets either a region key or the continent EU, not both.
    if (*report.region != '\0') {
      skimmer.region_key = Text(report.region);
    } else {
      skimmer.continent = Text("EU");
    }
    spots.push_back(
        std::make_shared<const HeardSpot>(HeardSpot{.timestamp = now - std::chrono::minutes{report.minutes_back},
                                                    .skimmer = make_skimmer(std::move(skimmer)),
                                                    .dx_callsign = Text(to_upper_ascii(trim(own_callsign))),
                                                    .band = report.band,
                                                    .frequency_khz = report.frequency_khz,
                                                    .snr_db = report.snr_db,
                                                    .speed_wpm = 24,
                                                    .is_cq = true}));
  }
  return spots;
}

}  // namespace velmaro
