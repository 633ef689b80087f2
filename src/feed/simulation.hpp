#pragma once
// The simulation source: a fixed, seeded sample of spots around the requested instant, two windows
// per scenario, so that the whole evaluation (trend included) runs without the RBN.

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/own_call.hpp"
#include "feed/spot_provider.hpp"

namespace velmaro {

// One stream of simulated DX activity.
struct Scenario {
  AmateurBand band = AmateurBand::M20;
  Text region_key;
  int current_intensity = 0;
  int previous_intensity = 0;
  int snr_base = 0;
  Text dx_prefix;
  Text dx_country;
  GeoPoint dx_location;

  friend bool operator==(const Scenario&, const Scenario&) = default;
};

// The nine European skimmers, built from callsign, location and country only.
[[nodiscard]] const std::array<SkimmerPtr, 9>& simulation_skimmers();
// The nine scenarios in their fixed order.
[[nodiscard]] const std::array<Scenario, 9>& simulation_scenarios();

inline constexpr std::uint32_t SIMULATION_SEED = 73;

// Draws that are the same on every compiler: std::mt19937's sequence is fixed by the standard, the
// standard distributions are not.
class SimulationDraws {
 public:
  explicit SimulationDraws(std::uint32_t seed) : generator_(seed) {}
  // Uniform over lower..upper, both included (rejection sampling, no modulo bias).
  [[nodiscard]] int integer(int lower, int upper);
  // Uniform real from lower to upper, from 53 random bits.
  [[nodiscard]] double real(double lower, double upper);

 private:
  std::mt19937 generator_;
};

// One request's spots: for each scenario its current window (0 to 10 minutes back) and then its
// previous window (10 to 20 minutes back).
[[nodiscard]] SpotList simulated_spots(const Instant& now, std::uint32_t seed = SIMULATION_SEED);

// A fixed sample of skimmers around the world hearing `own_callsign` on 160, 40, 30, 20 and 17 m
// during the last 25 minutes before `now`, newest last; none for an empty callsign.
[[nodiscard]] HeardSpotList simulated_heard_spots(const Instant& now, std::string_view own_callsign);

// A provider without state: every request recomputes the sample.
class SimulationProvider final : public SpotProvider {
 public:
  // With an own callsign, the sample includes skimmers that heard it.
  explicit SimulationProvider(std::string own_callsign = {}) : own_callsign_(std::move(own_callsign)) {}
  [[nodiscard]] std::string name() const override { return "Simulation"; }
  void start() override {}
  void stop() override {}
  [[nodiscard]] SpotList get_spots(const Instant& now) override { return simulated_spots(now); }
  [[nodiscard]] std::string status() const override { return "bereit"; }
  [[nodiscard]] std::optional<long long> received_count() const override { return 0; }
  [[nodiscard]] HeardSpotList heard_spots(const Instant& now) override {
    return simulated_heard_spots(now, own_callsign_);
  }

 private:
  std::string own_callsign_;
};

}  // namespace velmaro
