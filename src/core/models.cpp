#include "core/models.hpp"

#include <tuple>

namespace velmaro {

std::optional<AmateurBand> band_from_text(std::string_view text) noexcept {
  for (const AmateurBand band : ALL_BANDS) {
    if (text == compact_label(band) || text == label(band)) {
      return band;
    }
  }
  return std::nullopt;
}

std::optional<Trend> trend_from_text(std::string_view text) noexcept {
  for (const Trend trend : ALL_TRENDS) {
    if (text == text_value(trend)) {
      return trend;
    }
  }
  return std::nullopt;
}

const DxDetails RbnSpot::NO_DX_DETAILS{};

std::size_t DxDetailsInterner::Hash::operator()(const DxDetails& details) const noexcept {
  // The matched rule alone tells most answers apart; the entity separates the rest.
  const std::hash<std::string_view> hash;
  const auto view = [](const std::optional<Text>& text) { return text ? text->view() : std::string_view(); };
  return hash(view(details.match_rule)) * 31U + hash(view(details.country)) * 7U + hash(view(details.region_key));
}

DxDetailsPtr DxDetailsInterner::intern(DxDetails details) {
  if (details == DxDetails{}) {
    return nullptr;
  }
  if (const auto found = records_.find(details); found != records_.end()) {
    return *found;
  }
  if (records_.size() >= capacity_) {
    records_.clear();
  }
  return *records_.insert(make_dx_details(std::move(details))).first;
}

namespace {
// Every field of a spot but the shared records, in a tuple. The structured binding must name every
// field, so a field added to RbnSpot stops this file from compiling instead of being left out of
// equality.
auto plain_fields(const RbnSpot& spot) {
  const auto& [timestamp, skimmer, dx_callsign, dx, raw_text, snr_db, frequency_khz, speed_wpm, band, is_cq] = spot;
  static_cast<void>(skimmer);  // compared by value below
  static_cast<void>(dx);
  return std::tie(timestamp, dx_callsign, raw_text, snr_db, frequency_khz, speed_wpm, band, is_cq);
}
}  // namespace

bool operator==(const RbnSpot& a, const RbnSpot& b) {
  const bool same_skimmer = a.skimmer == b.skimmer || (a.skimmer && b.skimmer && *a.skimmer == *b.skimmer);
  // No details and details that all are absent say the same.
  const bool same_dx = a.dx == b.dx || a.dx_details() == b.dx_details();
  return same_skimmer && same_dx && plain_fields(a) == plain_fields(b);
}

}  // namespace velmaro
