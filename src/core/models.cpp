#include "core/models.hpp"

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

bool operator==(const RbnSpot& a, const RbnSpot& b) {
  const bool same_skimmer = a.skimmer == b.skimmer || (a.skimmer && b.skimmer && *a.skimmer == *b.skimmer);
  return same_skimmer && a.timestamp == b.timestamp && a.band == b.band && a.dx_callsign == b.dx_callsign &&
         a.dx_location == b.dx_location && a.dx_country == b.dx_country && a.region_key == b.region_key &&
         a.snr_db == b.snr_db && a.frequency_khz == b.frequency_khz && a.speed_wpm == b.speed_wpm &&
         a.raw_text == b.raw_text && a.dx_primary_prefix == b.dx_primary_prefix && a.dx_continent == b.dx_continent &&
         a.dx_cq_zone == b.dx_cq_zone && a.dx_itu_zone == b.dx_itu_zone &&
         a.is_zarn_dx_relevant == b.is_zarn_dx_relevant && a.dx_match_rule == b.dx_match_rule && a.is_cq == b.is_cq;
}

}  // namespace velmaro
