#pragma once
// The operator's own signal: which spots of the feed are of the operator's own callsigns, on every
// band the RBN reports (160 m to 6 m), kept in a small store beside the evaluation's buffer.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"

namespace velmaro {

// Every amateur band the RBN skimmers report, low to high. The five scored bands are among them.
enum class FeedBand : std::uint8_t { M160, M80, M60, M40, M30, M20, M17, M15, M12, M10, M6 };

inline constexpr std::array<FeedBand, 11> ALL_FEED_BANDS{FeedBand::M160, FeedBand::M80, FeedBand::M60, FeedBand::M40,
                                                         FeedBand::M30,  FeedBand::M20, FeedBand::M17, FeedBand::M15,
                                                         FeedBand::M12,  FeedBand::M10, FeedBand::M6};

// "160 m" ... "6 m".
[[nodiscard]] std::string_view label(FeedBand band) noexcept;
// "160m" ... "6m".
[[nodiscard]] std::string_view compact_label(FeedBand band) noexcept;
// The band whose kHz range (both limits included) holds the frequency; absent outside all of them.
[[nodiscard]] std::optional<FeedBand> feed_band_from_frequency(double frequency_khz) noexcept;
[[nodiscard]] FeedBand feed_band(AmateurBand band) noexcept;
// The scored band it is, absent for 160, 60, 30, 17, 12 and 6 m.
[[nodiscard]] std::optional<AmateurBand> scored_band(FeedBand band) noexcept;

// The base callsign of a spotted callsign, trimmed and upper-cased: of the parts between "/" the
// longest that holds a letter and a digit (the first of equally long ones), so "DL1ABC/P",
// "EA8/DL1ABC" and "dl1abc/qrp" all give "DL1ABC". Without such a part, the whole text.
[[nodiscard]] std::string base_callsign(std::string_view callsign);

// Whether a spotted callsign is one of the operator's: equal base callsigns, so portable forms and
// letter case do not matter, while a longer call that only begins with an own call does not match.
class OwnCallMatcher {
 public:
  OwnCallMatcher() = default;
  // Blank entries are skipped; duplicates count once.
  explicit OwnCallMatcher(const std::vector<std::string>& callsigns);

  [[nodiscard]] bool matches(std::string_view dx_callsign) const;
  [[nodiscard]] bool empty() const noexcept { return bases_.empty(); }
  // The base callsigns, in the order first given.
  [[nodiscard]] const std::vector<std::string>& base_callsigns() const noexcept { return bases_; }

 private:
  std::vector<std::string> bases_;
};

// One skimmer's report of one of the operator's callsigns, on any band. The skimmer record is the
// feed's shared one; the callsign is the form the skimmer decoded ("DL1ABC/P").
struct HeardSpot {
  Instant timestamp;
  SkimmerPtr skimmer;
  Text dx_callsign;
  FeedBand band = FeedBand::M20;
  std::optional<double> frequency_khz{};
  std::optional<double> snr_db{};
  std::optional<int> speed_wpm{};
  bool is_cq = false;

  friend bool operator==(const HeardSpot& a, const HeardSpot& b);
};

using HeardSpotPtr = std::shared_ptr<const HeardSpot>;
using HeardSpotList = std::vector<HeardSpotPtr>;

// The own-call record of a spot of one of the five bands.
[[nodiscard]] HeardSpot heard_spot_from(const RbnSpot& spot);

// The own-call spots of the last `window` minutes in arrival order, at most `capacity` of them: a
// flood of spots of an own call (a contest, a pile-up of skimmers, a pirate using the call) drops
// the oldest rather than growing. Thread-safe.
class OwnCallStore {
 public:
  static constexpr int DEFAULT_WINDOW_MINUTES = 60;
  static constexpr std::size_t DEFAULT_CAPACITY = 2000;

  explicit OwnCallStore(int window_minutes = DEFAULT_WINDOW_MINUTES, std::size_t capacity = DEFAULT_CAPACITY);

  // Appends the spot (unless it is already older than the window), drops expired ones and, beyond
  // the capacity, the oldest arrivals.
  void add(HeardSpotPtr spot, const Instant& now);
  [[nodiscard]] HeardSpotList snapshot(const Instant& now);
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }

 private:
  void prune_locked(const Instant& now);

  std::chrono::minutes window_;
  std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<HeardSpotPtr> spots_;
};

}  // namespace velmaro
