/*
 * Turns received spots into table rows, band totals and finished text. summarize_heard filters
 * spots by time, converts each with heard_row, sorts them and derives the band lines from the same
 * rows, so table and totals agree. The text functions only read that summary, and format_text
 * joins them into one terminal page. The callsign list functions at the end stand apart and
 * convert between typed text and a list.
 */
#include "heard/heard_summary.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <ranges>
#include <set>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "feed/providers.hpp"
#include "geo/dx_regions.hpp"
#include "geo/geo.hpp"

namespace velmaro::heard {
namespace {

// Takes three bytes in UTF-8 but one column, which is why widths go through display_width.
constexpr std::string_view ABSENT = "\u2013";

std::optional<std::string> optional_string(const std::optional<Text>& text) {
  return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

// Key for counting distinct skimmers: spellings that differ only in case or outer blanks count as
// one.
std::string skimmer_identity(const HeardRow& row) {
  return to_upper_ascii(trim(row.skimmer));
}

// Columns of a terminal count characters, not bytes.
std::size_t display_width(std::string_view text) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are left out, so the two bytes of "°"
  // count as one.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0U) != 0x80U; }));
}

std::string padded(std::string_view text, std::size_t width) {
  std::string result(text);
  // The min keeps the unsigned subtraction from wrapping when the text is wider than the column;
  // such text is kept whole.
  result.append(width - std::min(width, display_width(text)), ' ');
  return result;
}

std::string continent_name(std::string_view code) {
  static const std::map<std::string, std::string, std::less<>> names{
      {"AF", "Africa"},        {"AN", "Antarctica"}, {"AS", "Asia"},         {"EU", "Europe"},
      {"NA", "North America"}, {"OC", "Oceania"},    {"SA", "South America"}};
  const auto found = names.find(code);
  // An unknown code is shown as it came.
  return found != names.end() ? found->second : std::string(code);
}

}  // namespace

HeardRow heard_row(const HeardSpot& spot, const GeoPoint& station) {
  HeardRow row{.time = spot.timestamp,
               .skimmer = spot.skimmer ? spot.skimmer->callsign.str() : std::string(),
               .dx_callsign = spot.dx_callsign.str(),
               .band = spot.band,
               .frequency_khz = spot.frequency_khz,
               .snr_db = spot.snr_db,
               .speed_wpm = spot.speed_wpm,
               .is_cq = spot.is_cq};
  if (spot.skimmer) {
    const RbnSkimmer& skimmer = *spot.skimmer;
    row.skimmer_location = skimmer.location;
    row.skimmer_locator = optional_string(skimmer.maidenhead_locator);
    row.region_key = optional_string(skimmer.region_key);
    row.continent = optional_string(skimmer.continent);
    // Distance and bearing are set together or not at all, so a row without a skimmer position
    // shows both as absent.
    if (skimmer.location) {
      row.distance_km = distance_km(station, *skimmer.location);
      row.bearing_deg = initial_bearing_deg(station, *skimmer.location);
    }
  }
  return row;
}

std::vector<BandSummary> band_summaries(std::span<const HeardRow> rows) {
  std::vector<BandSummary> result;
  // The rows are scanned once per band, so the result follows the order of ALL_FEED_BANDS whatever
  // the order of the rows.
  for (const FeedBand band : ALL_FEED_BANDS) {
    BandSummary summary{.band = band};
    std::set<std::string> skimmers;
    for (const HeardRow& row : rows) {
      if (row.band != band) {
        continue;
      }
      skimmers.insert(skimmer_identity(row));
      // An absent value never replaces a known one, and the first value present always becomes the
      // best so far, even a negative SNR.
      if (row.snr_db && (!summary.best_snr_db || *row.snr_db > *summary.best_snr_db)) {
        summary.best_snr_db = row.snr_db;
      }
      if (row.distance_km && (!summary.farthest_km || *row.distance_km > *summary.farthest_km)) {
        summary.farthest_km = row.distance_km;
      }
    }
    summary.skimmers = static_cast<int>(skimmers.size());
    // Every matching row adds an identity to the set, so zero means the band had no row and gets
    // no line.
    if (summary.skimmers > 0) {
      result.push_back(summary);
    }
  }
  return result;
}

HeardSummary summarize_heard(std::span<const HeardSpotPtr> spots, const GeoPoint& station, const Instant& now,
                             int minutes) {
  // Both ends are inclusive: at 14:30 with 30 minutes, spots stamped 14:00 to 14:31 pass.
  const UtcTime earliest = now.utc - std::chrono::minutes{minutes};
  const UtcTime latest = now.utc + std::chrono::minutes{1};
  HeardSummary summary;
  // Newest arrival first, so that the stable sort keeps the later of two equal times in front.
  for (const HeardSpotPtr& spot : std::views::reverse(spots)) {
    if (spot && spot->timestamp.utc >= earliest && spot->timestamp.utc <= latest) {
      summary.rows.push_back(heard_row(*spot, station));
    }
  }
  std::stable_sort(summary.rows.begin(), summary.rows.end(),
                   [](const HeardRow& a, const HeardRow& b) { return a.time.utc > b.time.utc; });
  summary.bands = band_summaries(summary.rows);
  return summary;
}

std::string region_text(const HeardRow& row) {
  if (row.region_key) {
    const auto& names = region_names();
    const auto found = names.find(*row.region_key);
    // A key without a label is shown raw and does not fall through to the continent.
    return found != names.end() ? found->second : *row.region_key;
  }
  if (row.continent) {
    return continent_name(*row.continent);
  }
  return std::string(ABSENT);
}

std::array<std::string, COLUMN_COUNT> row_cells(const HeardRow& row) {
  const auto utc = row.time.in_utc().local();
  const auto day = std::chrono::floor<std::chrono::days>(utc);
  // Seconds are cut off, not rounded: 14:05:59 shows as 14:05.
  const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::minutes>(utc - day));
  // The cells must stay in the order of COLUMN_TITLES, as format_text pairs them by index. The
  // modulo on the bearing is needed because 359.6 rounds to 360, which has to read 000.
  return {fmt::format("{:02d}:{:02d}", clock.hours().count(), clock.minutes().count()),
          row.skimmer,
          row.dx_callsign,
          std::string(label(row.band)),
          row.frequency_khz ? format_fixed(*row.frequency_khz, 1) : std::string(ABSENT),
          row.snr_db ? format_shortest(*row.snr_db) : std::string(ABSENT),
          row.speed_wpm ? fmt::format("{} WPM", *row.speed_wpm) : std::string(ABSENT),
          row.distance_km ? fmt::format("{}", round_half_even(*row.distance_km)) : std::string(ABSENT),
          row.bearing_deg ? fmt::format("{:03d}\u00b0", round_half_even(*row.bearing_deg) % 360) : std::string(ABSENT),
          region_text(row)};
}

std::string band_summary_text(const BandSummary& band) {
  std::string text = fmt::format("{}: {} skimmer{}", label(band.band), band.skimmers, band.skimmers == 1 ? "" : "s");
  if (band.best_snr_db) {
    text += fmt::format(", best SNR {} dB", format_shortest(*band.best_snr_db));
  }
  if (band.farthest_km) {
    text += fmt::format(", farthest {} km", round_half_even(*band.farthest_km));
  }
  return text;
}

std::string empty_text(int minutes) {
  return fmt::format(
      "No skimmer has reported your call in the last {} minutes.\n"
      "The RBN spots a station only when a skimmer decodes a CQ or TEST call (\"CQ CQ DE DL1ABC DL1ABC K\" or "
      "\"TEST DL1ABC\") with the callsign sent clearly, at a steady speed. Call CQ for a minute and look again.\n"
      "No spot is no proof that the band is closed: the skimmers may be elsewhere or listening on other "
      "frequencies.",
      minutes);
}

std::string headline_text(const HeardSummary& summary, int minutes) {
  // Counted afresh from the rows: a skimmer that heard the call on two bands is in both band
  // totals, so adding those up would count it twice.
  std::set<std::string> skimmers;
  for (const HeardRow& row : summary.rows) {
    skimmers.insert(skimmer_identity(row));
  }
  return fmt::format("Heard in the last {} minutes: {} spot{} by {} skimmer{} on {} band{}.", minutes,
                     summary.rows.size(), summary.rows.size() == 1 ? "" : "s", skimmers.size(),
                     skimmers.size() == 1 ? "" : "s", summary.bands.size(), summary.bands.size() == 1 ? "" : "s");
}

std::string format_text(const HeardSummary& summary, int minutes) {
  if (summary.rows.empty()) {
    return empty_text(minutes) + "\n";
  }
  std::string text = headline_text(summary, minutes) + "\n";
  for (const BandSummary& band : summary.bands) {
    text += "  " + band_summary_text(band) + "\n";
  }
  std::vector<std::array<std::string, COLUMN_COUNT>> cells;
  cells.reserve(summary.rows.size());
  std::array<std::size_t, COLUMN_COUNT> widths{};
  // The titles set the minimum widths and the cells can only widen them, so all cells must be
  // built before the first line is laid out.
  for (std::size_t column = 0; column < widths.size(); ++column) {
    widths[column] = display_width(COLUMN_TITLES[column]);
  }
  for (const HeardRow& row : summary.rows) {
    cells.push_back(row_cells(row));
    for (std::size_t column = 0; column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], display_width(cells.back()[column]));
    }
  }
  // Generic because the titles are string views while the cells are strings.
  const auto line = [&widths](const auto& values) {
    std::string result;
    for (std::size_t column = 0; column < widths.size(); ++column) {
      // Two extra blanks separate the columns; the last one is not padded, so lines do not end in
      // filler.
      result += column + 1 < widths.size() ? padded(values[column], widths[column] + 2) : std::string(values[column]);
    }
    return result + "\n";
  };
  text += line(COLUMN_TITLES);
  for (const auto& row : cells) {
    text += line(row);
  }
  return text;
}

CallsignList parse_callsign_list(std::string_view text) {
  CallsignList list;
  std::size_t start = 0;
  while (start < text.size()) {
    // Without a further separator the search gives npos, and min turns that into the end of the
    // text. In "DR1A, DL0XYZ" the entries end at 4, 5 (empty, between comma and blank) and 12;
    // start then becomes 13 and the loop ends.
    const std::size_t end = std::min(text.find_first_of(",; \t\r\n", start), text.size());
    const std::string_view entry = text.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) {
      continue;
    }
    std::string callsign;
    try {
      callsign = normalize_login_callsign(entry);
    } catch (const InvalidValueError&) {
      // Callsigns already collected are discarded, so a caller gets either a whole list or an
      // error.
      return CallsignList{{}, "Not a callsign: " + std::string(entry)};
    }
    // Compared after normalisation, so the same call typed in another case is a repeat. The linear
    // search keeps the order as typed.
    if (std::find(list.callsigns.begin(), list.callsigns.end(), callsign) == list.callsigns.end()) {
      list.callsigns.push_back(std::move(callsign));
    }
  }
  return list;
}

std::string callsign_list_text(std::span<const std::string> callsigns) {
  return fmt::format("{}", fmt::join(callsigns, ", "));
}

}  // namespace velmaro::heard
