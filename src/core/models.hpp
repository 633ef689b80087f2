#pragma once
// The immutable value records every module exchanges.

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "core/instant.hpp"
#include "core/text.hpp"

namespace velmaro {

// The five supported bands, always iterated in this order.
enum class AmateurBand : std::uint8_t { M80, M40, M20, M15, M10 };

inline constexpr std::array<AmateurBand, 5> ALL_BANDS{AmateurBand::M80, AmateurBand::M40, AmateurBand::M20,
                                                      AmateurBand::M15, AmateurBand::M10};

// Display label with one blank between number and unit, such as "20 m".
[[nodiscard]] constexpr std::string_view label(AmateurBand band) noexcept {
  constexpr std::array<std::string_view, 5> labels{"80 m", "40 m", "20 m", "15 m", "10 m"};
  return labels[static_cast<std::size_t>(band)];
}
// The label without the blank, such as "20m": the form of the CSV snapshot and the CLI.
[[nodiscard]] constexpr std::string_view compact_label(AmateurBand band) noexcept {
  constexpr std::array<std::string_view, 5> labels{"80m", "40m", "20m", "15m", "10m"};
  return labels[static_cast<std::size_t>(band)];
}
// Nominal lower band edge.
[[nodiscard]] constexpr double frequency_mhz(AmateurBand band) noexcept {
  constexpr std::array<double, 5> frequencies{3.5, 7.0, 14.0, 21.0, 28.0};
  return frequencies[static_cast<std::size_t>(band)];
}
// Bands on which a beam heading is given: 20, 15 and 10 m.
[[nodiscard]] constexpr bool directional(AmateurBand band) noexcept {
  return band == AmateurBand::M20 || band == AmateurBand::M15 || band == AmateurBand::M10;
}
[[nodiscard]] constexpr std::size_t band_index(AmateurBand band) noexcept {
  return static_cast<std::size_t>(band);
}
// "80m" ... "10m" (or the labels with a blank) back to the band.
[[nodiscard]] std::optional<AmateurBand> band_from_text(std::string_view text) noexcept;

enum class Trend : std::uint8_t { STRONGLY_RISING, RISING, STABLE, FALLING, STRONGLY_FALLING, UNCLEAR };

inline constexpr std::array<Trend, 6> ALL_TRENDS{Trend::STRONGLY_RISING, Trend::RISING,           Trend::STABLE,
                                                 Trend::FALLING,         Trend::STRONGLY_FALLING, Trend::UNCLEAR};

// The German text value ("stark steigend", ..., "unklar").
[[nodiscard]] constexpr std::string_view text_value(Trend trend) noexcept {
  constexpr std::array<std::string_view, 6> texts{"stark steigend", "steigend",      "stabil",
                                                  "fallend",        "stark fallend", "unklar"};
  return texts[static_cast<std::size_t>(trend)];
}
[[nodiscard]] std::optional<Trend> trend_from_text(std::string_view text) noexcept;

struct GeoPoint {
  double latitude = 0.0;
  double longitude = 0.0;
  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct StationLocation {
  std::string id;
  std::string display_name;
  double latitude = 0.0;
  double longitude = 0.0;
  std::string home_entity;

  [[nodiscard]] GeoPoint point() const { return GeoPoint{latitude, longitude}; }
  friend bool operator==(const StationLocation&, const StationLocation&) = default;
};

struct TargetReferenceCenter {
  std::string id;
  std::string display_label;
  std::string hint_label;
  double latitude = 0.0;
  double longitude = 0.0;

  [[nodiscard]] const std::string& key() const { return id; }
  [[nodiscard]] const std::string& name() const { return display_label; }
  [[nodiscard]] GeoPoint target() const { return GeoPoint{latitude, longitude}; }
  friend bool operator==(const TargetReferenceCenter&, const TargetReferenceCenter&) = default;
};

// The view of a target region that the evaluation works with.
struct DxRegion {
  std::string key;
  std::string name;
  GeoPoint target;

  [[nodiscard]] static DxRegion from_center(const TargetReferenceCenter& center) {
    return DxRegion{center.key(), center.name(), center.target()};
  }
  friend bool operator==(const DxRegion&, const DxRegion&) = default;
};

struct RbnSkimmer {
  Text callsign;
  std::optional<GeoPoint> location;
  std::optional<Text> country;
  std::optional<Text> normalized_callsign{};
  std::optional<Text> maidenhead_locator{};
  bool location_is_approximate = false;
  std::optional<double> distance_to_station_km{};
  std::optional<double> geographic_weight{};
  std::optional<Text> entity_name{};
  std::optional<Text> primary_prefix{};
  std::optional<Text> continent{};
  std::optional<Text> region_key{};

  friend bool operator==(const RbnSkimmer&, const RbnSkimmer&) = default;
};

using SkimmerPtr = std::shared_ptr<const RbnSkimmer>;

[[nodiscard]] inline SkimmerPtr make_skimmer(RbnSkimmer skimmer) {
  return std::make_shared<const RbnSkimmer>(std::move(skimmer));
}

// An optional number in the width of the number alone: absence is a value the field never takes
// (NaN for reals, the lowest value for integers). A buffer holds hundreds of thousands of spots, and
// std::optional would pad each number with a flag to twice its size. Reads like std::optional.
template <typename T>
class PackedOptional {
  static_assert(std::is_arithmetic_v<T>);

 public:
  constexpr PackedOptional() noexcept = default;
  constexpr PackedOptional(std::nullopt_t /*none*/) noexcept {}     // NOLINT(google-explicit-constructor)
  constexpr PackedOptional(T value) noexcept : value_(value) {}     // NOLINT(google-explicit-constructor)
  constexpr PackedOptional(const std::optional<T>& value) noexcept  // NOLINT(google-explicit-constructor)
      : value_(value.value_or(ABSENT)) {}

  [[nodiscard]] constexpr bool has_value() const noexcept {
    if constexpr (std::is_floating_point_v<T>) {
      return value_ == value_;  // NaN is the only value unequal to itself
    } else {
      return value_ != ABSENT;
    }
  }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  [[nodiscard]] constexpr T operator*() const noexcept { return value_; }
  [[nodiscard]] constexpr T value() const {
    if (!has_value()) {
      throw std::bad_optional_access();
    }
    return value_;
  }
  [[nodiscard]] constexpr T value_or(T fallback) const noexcept { return has_value() ? value_ : fallback; }
  [[nodiscard]] constexpr std::optional<T> optional() const noexcept {
    return has_value() ? std::optional<T>(value_) : std::nullopt;
  }
  constexpr operator std::optional<T>() const noexcept { return optional(); }  // NOLINT(google-explicit-constructor)

  friend constexpr bool operator==(PackedOptional a, PackedOptional b) noexcept {
    return a.has_value() == b.has_value() && (!a.has_value() || a.value_ == b.value_);
  }
  friend constexpr bool operator==(PackedOptional a, std::nullopt_t /*none*/) noexcept { return !a.has_value(); }
  friend std::ostream& operator<<(std::ostream& out, PackedOptional value) {
    return value ? out << *value : out << "(absent)";
  }

  // The one value the field cannot hold: it reads as absent.
  static constexpr T ABSENT = [] {
    if constexpr (std::is_floating_point_v<T>) {
      return std::numeric_limits<T>::quiet_NaN();
    } else {
      return std::numeric_limits<T>::lowest();
    }
  }();

 private:
  T value_ = ABSENT;
};

// What the country file says about a spot's DX station. Shared: the parser hands every spot with
// the same answer (all spots of one callsign, and most calls of one entity) the same record, so a
// spot carries one pointer where it used to carry nine optional fields.
struct DxDetails {
  std::optional<GeoPoint> location{};
  std::optional<Text> country{};
  std::optional<Text> region_key{};
  std::optional<Text> primary_prefix{};
  std::optional<Text> continent{};
  std::optional<int> cq_zone{};
  std::optional<int> itu_zone{};
  std::optional<bool> is_zarn_dx_relevant{};
  std::optional<Text> match_rule{};

  friend bool operator==(const DxDetails&, const DxDetails&) = default;
};

using DxDetailsPtr = std::shared_ptr<const DxDetails>;

[[nodiscard]] inline DxDetailsPtr make_dx_details(DxDetails details) {
  return std::make_shared<const DxDetails>(std::move(details));
}

// Hands out one shared record per distinct details value, so that equal answers share memory.
// Not thread-safe. Bounded: once `capacity` records are held it starts afresh (records handed out
// before stay valid in the spots that hold them).
class DxDetailsInterner {
 public:
  explicit DxDetailsInterner(std::size_t capacity = 50000) : capacity_(capacity) {}
  // The shared record equal to `details`; none when every field is absent.
  [[nodiscard]] DxDetailsPtr intern(DxDetails details);
  void clear() noexcept { records_.clear(); }

 private:
  // Both take a record or a value, so that a value already held is found without allocating.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const DxDetails& details) const noexcept;
    std::size_t operator()(const DxDetailsPtr& details) const noexcept { return (*this)(*details); }
  };
  struct Equal {
    using is_transparent = void;
    static const DxDetails& value(const DxDetails& details) noexcept { return details; }
    static const DxDetails& value(const DxDetailsPtr& details) noexcept { return *details; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const noexcept {
      return value(a) == value(b);
    }
  };
  std::size_t capacity_;
  std::unordered_set<DxDetailsPtr, Hash, Equal> records_;
};

// One skimmer's report of one DX station, laid out small: the rolling buffer holds hundreds of
// thousands. The skimmer, the DX callsign text and the DX details are shared records (all spots of
// one skimmer on one band point to the same skimmer); the numbers are packed optionals; the raw
// line is kept only by parsers asked to keep it. Equality compares the shared parts by value.
struct RbnSpot {
  Instant timestamp;
  SkimmerPtr skimmer;
  Text dx_callsign;
  DxDetailsPtr dx{};  // nothing known about the DX station when empty
  Text raw_text{};
  PackedOptional<double> snr_db{};
  PackedOptional<double> frequency_khz{};
  PackedOptional<std::int32_t> speed_wpm{};
  AmateurBand band = AmateurBand::M20;
  bool is_cq = false;

  // The DX station's details; each absent when nothing is known.
  [[nodiscard]] const DxDetails& dx_details() const noexcept { return dx ? *dx : NO_DX_DETAILS; }
  [[nodiscard]] const std::optional<GeoPoint>& dx_location() const noexcept { return dx_details().location; }
  [[nodiscard]] const std::optional<Text>& dx_country() const noexcept { return dx_details().country; }
  [[nodiscard]] const std::optional<Text>& region_key() const noexcept { return dx_details().region_key; }
  [[nodiscard]] const std::optional<Text>& dx_primary_prefix() const noexcept { return dx_details().primary_prefix; }
  [[nodiscard]] const std::optional<Text>& dx_continent() const noexcept { return dx_details().continent; }
  [[nodiscard]] const std::optional<int>& dx_cq_zone() const noexcept { return dx_details().cq_zone; }
  [[nodiscard]] const std::optional<int>& dx_itu_zone() const noexcept { return dx_details().itu_zone; }
  [[nodiscard]] const std::optional<bool>& is_zarn_dx_relevant() const noexcept {
    return dx_details().is_zarn_dx_relevant;
  }
  [[nodiscard]] const std::optional<Text>& dx_match_rule() const noexcept { return dx_details().match_rule; }

  static const DxDetails NO_DX_DETAILS;

  friend bool operator==(const RbnSpot& a, const RbnSpot& b);
};

using SpotPtr = std::shared_ptr<const RbnSpot>;
using SpotList = std::vector<SpotPtr>;

[[nodiscard]] inline SpotPtr make_spot(RbnSpot spot) {
  return std::make_shared<const RbnSpot>(std::move(spot));
}

struct ScoreBreakdown {
  int active_skimmers = 0;
  double active_weight_basis = 0.0;
  int region_skimmers = 0;
  double region_skimmer_weight = 0.0;
  double coverage = 0.0;
  int unique_dx = 0;
  int unique_cq_dx = 0;
  int independent_observations = 0;
  int deduplicated_spots = 0;
  std::optional<double> median_snr_db;
  double coverage_points = 0.0;
  double unique_dx_points = 0.0;
  double skimmer_points = 0.0;
  double cq_points = 0.0;
  double snr_points = 0.0;
  double propagation_score = 0.0;
  double confidence = 0.0;
  double ranking_score = 0.0;

  friend bool operator==(const ScoreBreakdown&, const ScoreBreakdown&) = default;
};

struct OutboundBreakdown {
  int active_remote_skimmers = 0;
  int remote_skimmers_hearing_dl = 0;
  double coverage = 0.0;
  int unique_dl_calls = 0;
  int unique_cq_dl_calls = 0;
  int independent_pairs = 0;
  int deduplicated_spots = 0;
  std::optional<double> median_snr_db;
  double coverage_points = 0.0;
  double unique_dl_points = 0.0;
  double skimmer_points = 0.0;
  double cq_points = 0.0;
  double snr_points = 0.0;
  double score = 0.0;
  double confidence = 0.0;

  friend bool operator==(const OutboundBreakdown&, const OutboundBreakdown&) = default;
};

struct OutboundEvidence {
  int score = 0;
  double confidence = 0.0;
  std::string confidence_label;
  Trend trend = Trend::UNCLEAR;
  OutboundBreakdown breakdown;

  friend bool operator==(const OutboundEvidence&, const OutboundEvidence&) = default;
};

struct PropagationEvaluation {
  AmateurBand band = AmateurBand::M20;
  DxRegion region;
  int azimuth_deg = 0;
  int score = 0;
  Trend trend = Trend::UNCLEAR;
  std::string recommendation;
  int relevant_skimmers = 0;
  int unique_stations = 0;
  std::optional<double> median_snr_db;
  double confidence = 0.0;
  std::string confidence_label;
  double ranking_score = 0.0;
  double coverage = 0.0;
  int active_relevant_skimmers = 0;
  double weighted_active_skimmer_basis = 0.0;
  int unique_cq_stations = 0;
  ScoreBreakdown breakdown;
  OutboundEvidence outbound;
  std::string reciprocity_status;

  friend bool operator==(const PropagationEvaluation&, const PropagationEvaluation&) = default;
};

struct ResolvedCallsign {
  Text callsign;
  Text entity_name;
  Text primary_prefix;
  std::optional<Text> continent{};
  std::optional<int> cq_zone{};
  std::optional<int> itu_zone{};
  std::optional<GeoPoint> location{};
  std::optional<Text> region_key{};
  bool is_zarn_dx_relevant = false;
  std::optional<Text> matched_rule{};
  std::optional<Text> match_type{};

  friend bool operator==(const ResolvedCallsign&, const ResolvedCallsign&) = default;
};

struct ResolvedSkimmer {
  Text original_callsign;
  Text normalized_callsign;
  Text maidenhead_locator;
  GeoPoint location;
  double distance_to_station_km = 0.0;
  std::optional<double> band_weight;
  bool location_is_approximate = true;
  std::optional<Text> country{};
  std::optional<Text> dxcc{};

  friend bool operator==(const ResolvedSkimmer&, const ResolvedSkimmer&) = default;
};

// Weight distances of one band: full weight up to the first, none from the second on.
struct SkimmerRange {
  double full_weight_km = 0.0;
  double maximum_km = 0.0;
  friend bool operator==(const SkimmerRange&, const SkimmerRange&) = default;
};

}  // namespace velmaro
