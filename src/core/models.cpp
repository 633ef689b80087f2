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

namespace {
// Every field of a spot but the skimmer, in a tuple. The structured binding must name every field,
// so a field added to RbnSpot stops this file from compiling instead of being left out of equality.
auto fields_besides_skimmer(const RbnSpot& spot) {
  const auto& [timestamp, band, skimmer, dx_callsign, dx_location, dx_country, region_key, snr_db, frequency_khz,
               speed_wpm, raw_text, dx_primary_prefix, dx_continent, dx_cq_zone, dx_itu_zone, is_zarn_dx_relevant,
               dx_match_rule, is_cq] = spot;
  static_cast<void>(skimmer);  // compared by value below
  return std::tie(timestamp, band, dx_callsign, dx_location, dx_country, region_key, snr_db, frequency_khz, speed_wpm,
                  raw_text, dx_primary_prefix, dx_continent, dx_cq_zone, dx_itu_zone, is_zarn_dx_relevant,
                  dx_match_rule, is_cq);
}
}  // namespace

bool operator==(const RbnSpot& a, const RbnSpot& b) {
  const bool same_skimmer = a.skimmer == b.skimmer || (a.skimmer && b.skimmer && *a.skimmer == *b.skimmer);
  return same_skimmer && fields_besides_skimmer(a) == fields_besides_skimmer(b);
}

}  // namespace velmaro
