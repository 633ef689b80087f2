/*
 * Decides whether a heard callsign belongs to the operator and keeps the recent spots that are
 * passed in. The band functions all rest on one table or on two switches that translate between
 * the feed's wider set of bands and the scored ones. Own callsigns and heard ones go through the
 * same reduction to a base callsign, so portable prefixes and suffixes don't prevent a match. The
 * store guards its queue with a mutex and drops expired spots on each add and snapshot, using the
 * time the caller passes in.
 */
#include "feed/own_call.hpp"

#include <algorithm>
#include <cctype>

#include "core/text.hpp"

namespace velmaro {
namespace {

// Both limits are inclusive and in kHz. The label functions use a band's enumerator value as its
// row number, so the rows must stay in the order of FeedBand.
struct BandRange {
  FeedBand band;
  double lower_khz;
  double upper_khz;
  std::string_view label;
  std::string_view compact;
};

// The widest allocation of any IARU region, so a skimmer abroad that hears the operator on a
// frequency legal there still counts.
constexpr std::array<BandRange, 11> BAND_RANGES{{
    {FeedBand::M160, 1800.0, 2000.0, "160 m", "160m"},
    {FeedBand::M80, 3500.0, 4000.0, "80 m", "80m"},
    {FeedBand::M60, 5250.0, 5450.0, "60 m", "60m"},
    {FeedBand::M40, 7000.0, 7300.0, "40 m", "40m"},
    {FeedBand::M30, 10100.0, 10150.0, "30 m", "30m"},
    {FeedBand::M20, 14000.0, 14350.0, "20 m", "20m"},
    {FeedBand::M17, 18068.0, 18168.0, "17 m", "17m"},
    {FeedBand::M15, 21000.0, 21450.0, "15 m", "15m"},
    {FeedBand::M12, 24890.0, 24990.0, "12 m", "12m"},
    {FeedBand::M10, 28000.0, 29700.0, "10 m", "10m"},
    {FeedBand::M6, 50000.0, 54000.0, "6 m", "6m"},
}};

bool has_letter_and_digit(std::string_view part) {
  const bool letter = std::any_of(part.begin(), part.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  const bool digit = std::any_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  return letter && digit;
}

}  // namespace

std::string_view label(FeedBand band) noexcept {
  return BAND_RANGES[static_cast<std::size_t>(band)].label;
}

std::string_view compact_label(FeedBand band) noexcept {
  return BAND_RANGES[static_cast<std::size_t>(band)].compact;
}

// Frequencies between bands give no value: 7300.0 is still 40 m, 7300.1 is nothing. The ranges
// don't overlap, so the first hit is the only one.
std::optional<FeedBand> feed_band_from_frequency(double frequency_khz) noexcept {
  for (const auto& range : BAND_RANGES) {
    if (frequency_khz >= range.lower_khz && frequency_khz <= range.upper_khz) {
      return range.band;
    }
  }
  return std::nullopt;
}

FeedBand feed_band(AmateurBand band) noexcept {
  switch (band) {
    case AmateurBand::M80:
      return FeedBand::M80;
    case AmateurBand::M40:
      return FeedBand::M40;
    case AmateurBand::M20:
      return FeedBand::M20;
    case AmateurBand::M15:
      return FeedBand::M15;
    case AmateurBand::M10:
      return FeedBand::M10;
  }
  return FeedBand::M20;
}

// The inverse of feed_band for the five scored bands; the others, such as 30 m, have no
// counterpart.
std::optional<AmateurBand> scored_band(FeedBand band) noexcept {
  switch (band) {
    case FeedBand::M80:
      return AmateurBand::M80;
    case FeedBand::M40:
      return AmateurBand::M40;
    case FeedBand::M20:
      return AmateurBand::M20;
    case FeedBand::M15:
      return AmateurBand::M15;
    case FeedBand::M10:
      return AmateurBand::M10;
    default:
      return std::nullopt;
  }
}

// Picks the longest part between slashes that has both a letter and a digit: "dl/k1abc/p" becomes
// "DL/K1ABC/P", where DL and P have no digit, so the result is "K1ABC". On a tie the earlier part
// wins. If no part qualifies, the whole trimmed upper-case text is returned.
std::string base_callsign(std::string_view callsign) {
  const std::string upper = to_upper_ascii(trim(callsign));
  const std::string_view text(upper);
  std::string_view best;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('/', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.size() > best.size() && has_letter_and_digit(part)) {
      best = part;
    }
    // After the last part this is one past the text's size, which ends the loop; after a trailing
    // slash it equals the size and yields one harmless empty part.
    start = end + 1;
  }
  return best.empty() ? upper : std::string(best);
}

OwnCallMatcher::OwnCallMatcher(const std::vector<std::string>& callsigns) {
  for (const auto& callsign : callsigns) {
    // An empty base would be found inside every text and defeat the quick check in matches().
    if (trim(callsign).empty()) {
      continue;
    }
    std::string base = base_callsign(callsign);
    // "K1ABC" and "K1ABC/P" share a base and are stored once.
    if (std::find(bases_.begin(), bases_.end(), base) == bases_.end()) {
      bases_.push_back(std::move(base));
    }
  }
}

bool OwnCallMatcher::matches(std::string_view dx_callsign) const {
  if (bases_.empty()) {
    return false;
  }
  // Nearly every line of the feed is someone else's: look for an own call inside the text, ignoring
  // case, before building the base callsign.
  const bool contains_one = std::any_of(bases_.begin(), bases_.end(), [dx_callsign](const std::string& base) {
    if (base.size() > dx_callsign.size()) {
      return false;
    }
    for (std::size_t at = 0; at + base.size() <= dx_callsign.size(); ++at) {
      bool equal = true;
      for (std::size_t i = 0; i < base.size() && equal; ++i) {
        equal = std::toupper(static_cast<unsigned char>(dx_callsign[at + i])) == static_cast<unsigned char>(base[i]);
      }
      if (equal) {
        return true;
      }
    }
    return false;
  });
  if (!contains_one) {
    return false;
  }
  // The text found may be just a piece of a longer callsign, as K1AB is of K1ABC, so only equal
  // bases count.
  const std::string base = base_callsign(dx_callsign);
  return std::find(bases_.begin(), bases_.end(), base) != bases_.end();
}

bool operator==(const HeardSpot& a, const HeardSpot& b) {
  // Equal pointers, including two nulls, suffice; otherwise both must be set and their contents
  // equal.
  const bool same_skimmer = a.skimmer == b.skimmer || (a.skimmer && b.skimmer && *a.skimmer == *b.skimmer);
  return a.timestamp == b.timestamp && same_skimmer && a.dx_callsign == b.dx_callsign && a.band == b.band &&
         a.frequency_khz == b.frequency_khz && a.snr_db == b.snr_db && a.speed_wpm == b.speed_wpm && a.is_cq == b.is_cq;
}

HeardSpot heard_spot_from(const RbnSpot& spot) {
  return HeardSpot{.timestamp = spot.timestamp,
                   .skimmer = spot.skimmer,
                   .dx_callsign = spot.dx_callsign,
                   .band = feed_band(spot.band),
                   .frequency_khz = spot.frequency_khz.optional(),
                   .snr_db = spot.snr_db.optional(),
                   .speed_wpm = spot.speed_wpm.optional(),
                   .is_cq = spot.is_cq};
}

OwnCallStore::OwnCallStore(int window_minutes, std::size_t capacity) : window_(window_minutes), capacity_(capacity) {}

// The spot must not be null. With a 10 minute window at 12:00:00, one from 11:50:00 is kept and
// one from 11:49:59 is ignored.
void OwnCallStore::add(HeardSpotPtr spot, const Instant& now) {
  const std::lock_guard lock(mutex_);
  if (spot->timestamp.utc >= now.utc - window_) {
    spots_.push_back(std::move(spot));
  }
  prune_locked(now);
  // Over capacity, the spot added first goes, even if its timestamp isn't the oldest.
  while (spots_.size() > capacity_) {
    spots_.pop_front();
  }
}

HeardSpotList OwnCallStore::snapshot(const Instant& now) {
  const std::lock_guard lock(mutex_);
  prune_locked(now);
  return {spots_.begin(), spots_.end()};
}

// Doesn't prune, so it can include spots that expired since the last add or snapshot.
std::size_t OwnCallStore::size() const {
  const std::lock_guard lock(mutex_);
  return spots_.size();
}

// The caller must hold mutex_. Spots lie in order of arrival, not of time, so expired ones can sit
// anywhere in the queue.
void OwnCallStore::prune_locked(const Instant& now) {
  // Small by its capacity: a full pass costs little.
  const UtcTime cutoff = now.utc - window_;
  std::erase_if(spots_, [cutoff](const HeardSpotPtr& spot) { return spot->timestamp.utc < cutoff; });
}

}  // namespace velmaro
