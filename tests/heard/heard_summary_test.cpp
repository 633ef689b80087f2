// Where the operator is heard: rows newest first with distance and bearing from the station, the
// chosen span, the per-band lines and the texts of the window and the terminal.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/station_locations.hpp"
#include "geo/geo.hpp"
#include "geo/maidenhead.hpp"
#include "heard/heard_summary.hpp"

namespace velmaro::heard {
namespace {

using std::chrono::minutes;

// Shorthand for a skimmer record. An empty region or continent stands for "not known", which
// spot() turns into an unset field.
struct Skimmer {
  const char* callsign;
  std::optional<GeoPoint> location;
  const char* region = "";
  const char* continent = "";
};

// Builds one spot with a fixed callsign and speed. The band is passed separately and not derived
// from khz, so a 20 m spot may carry the default 10112.0, as the cells test expects.
HeardSpotPtr spot(const Instant& time, const Skimmer& skimmer, FeedBand band, std::optional<double> snr,
                  double khz = 10112.0) {
  RbnSkimmer record{Text(skimmer.callsign), skimmer.location, std::nullopt};
  // An empty string leaves the field unset instead of storing an empty text, so the summary sees
  // an unknown region as unknown.
  if (*skimmer.region != '\0') {
    record.region_key = Text(skimmer.region);
  }
  if (*skimmer.continent != '\0') {
    record.continent = Text(skimmer.continent);
  }
  return std::make_shared<const HeardSpot>(HeardSpot{.timestamp = time,
                                                     .skimmer = make_skimmer(std::move(record)),
                                                     .dx_callsign = Text("DL1ABC/P"),
                                                     .band = band,
                                                     .frequency_khz = khz,
                                                     .snr_db = snr,
                                                     .speed_wpm = 25});
}

// The three skimmers cover the three contents of the region column: a region name, the continent
// when there is no region, and a dash when there is neither.
const Skimmer W3LPL{"W3LPL-#", GeoPoint{39.1, -77.2}, "new_york", "NA"};
const Skimmer G4ZFE{"G4ZFE-#", GeoPoint{51.4, -1.3}, "", "EU"};
const Skimmer NOWHERE{"XX9XX-#", std::nullopt};

TEST(HeardSummary, RowsNewestFirstWithinTheSpanAndMeasuredFromTheStation) {
  const Instant now = make_utc_instant(2026, 9, 15, 12, 30);
  const GeoPoint station = maidenhead_to_center("JO62");
  // The list is not in time order, so the newest-first rows must come from sorting. The two spots
  // at 20 minutes also fix the tie rule: the one later in the list comes first.
  const HeardSpotList spots{
      spot(now - minutes{31}, W3LPL, FeedBand::M30, 9.0),   // before the span
      spot(now - minutes{20}, W3LPL, FeedBand::M30, 11.0),  //
      spot(now - minutes{2}, G4ZFE, FeedBand::M160, 8.0),   //
      spot(now - minutes{20}, G4ZFE, FeedBand::M30, 27.0),  // same minute, later arrival
      spot(now - minutes{30}, NOWHERE, FeedBand::M20, std::nullopt),
      spot(now + minutes{1}, G4ZFE, FeedBand::M17, 4.0),  // the feed's minute may run a little ahead
      spot(now + minutes{2}, G4ZFE, FeedBand::M17, 4.0),
  };
  // Both ends of the span are inclusive: the spot exactly 30 minutes old and the one a minute
  // ahead stay, those at 31 minutes and two minutes ahead go, which leaves five of seven.
  const HeardSummary summary = summarize_heard(spots, station, now, 30);
  ASSERT_EQ(summary.rows.size(), 5U);
  EXPECT_EQ(summary.rows[0].band, FeedBand::M17);
  EXPECT_EQ(summary.rows[1].band, FeedBand::M160);
  EXPECT_EQ(summary.rows[2].skimmer, "G4ZFE-#");
  EXPECT_EQ(summary.rows[3].skimmer, "W3LPL-#");
  EXPECT_EQ(summary.rows[4].skimmer, "XX9XX-#");
  EXPECT_EQ(summary.rows[3].dx_callsign, "DL1ABC/P");
  // Exact equality is meant here: the row has to hold the unrounded result of the same geo
  // functions. Rounding belongs to the cell texts.
  EXPECT_EQ(summary.rows[3].distance_km, distance_km(station, *W3LPL.location));
  EXPECT_EQ(summary.rows[3].bearing_deg, initial_bearing_deg(station, *W3LPL.location));
  EXPECT_FALSE(summary.rows[4].distance_km);
  EXPECT_FALSE(summary.rows[4].bearing_deg);

  // Ten minutes keep the spots at +1 and -2. Sixty minutes keep all but the one at +2, since a
  // longer span does not widen the allowance for the future.
  EXPECT_EQ(summarize_heard(spots, station, now, 10).rows.size(), 2U);
  EXPECT_EQ(summarize_heard(spots, station, now, 60).rows.size(), 6U);
  EXPECT_TRUE(summarize_heard({}, station, now, 30).rows.empty());
}

TEST(HeardSummary, OneLinePerBandWithDistinctSkimmersBestSnrAndFarthestDistance) {
  const Instant now = make_utc_instant(2026, 9, 15, 12, 30);
  const GeoPoint station = BERLIN;
  // The same skimmer in lower case. It must not count twice, so 30 m ends with two skimmers from
  // three spots.
  const Skimmer w3lpl_again{"w3lpl-#", GeoPoint{39.1, -77.2}};
  const HeardSpotList spots{
      spot(now - minutes{3}, W3LPL, FeedBand::M30, 11.0), spot(now - minutes{2}, w3lpl_again, FeedBand::M30, 14.0),
      spot(now - minutes{1}, G4ZFE, FeedBand::M30, 27.0), spot(now - minutes{1}, NOWHERE, FeedBand::M160, std::nullopt),
      spot(now - minutes{4}, G4ZFE, FeedBand::M20, -3.0),
  };
  const HeardSummary summary = summarize_heard(spots, station, now, 30);
  ASSERT_EQ(summary.bands.size(), 3U);
  // Bands run from the longest wavelength down, although the first spot in the list is on 30 m.
  // The best SNR and the farthest distance are found independently: on 30 m the 27 dB come from
  // G4ZFE and the distance from W3LPL.
  EXPECT_EQ(summary.bands[0], (BandSummary{FeedBand::M160, 1, std::nullopt, std::nullopt}));
  EXPECT_EQ(summary.bands[1], (BandSummary{FeedBand::M30, 2, 27.0, distance_km(station, *W3LPL.location)}));
  EXPECT_EQ(summary.bands[2].band, FeedBand::M20);
  EXPECT_EQ(summary.bands[2].best_snr_db, -3.0);

  EXPECT_EQ(band_summary_text(summary.bands[1]), "30 m: 2 skimmers, best SNR 27 dB, farthest 6705 km");
  EXPECT_EQ(band_summary_text(summary.bands[0]), "160 m: 1 skimmer");
  // The headline counts distinct skimmers over all bands. Adding up the band lines would give 1 +
  // 2 + 1 = 4, because G4ZFE appears on both 30 m and 20 m.
  EXPECT_EQ(headline_text(summary, 30), "Heard in the last 30 minutes: 5 spots by 3 skimmers on 3 bands.");
}

TEST(HeardSummary, CellsAndTerminalTable) {
  const Instant now = make_utc_instant(2026, 9, 15, 12, 30);
  const HeardSpotList spots{spot(make_utc_instant(2026, 9, 15, 12, 5), W3LPL, FeedBand::M30, 11.0),
                            spot(make_utc_instant(2026, 9, 15, 12, 7), G4ZFE, FeedBand::M160, 8.0, 1822.5),
                            spot(make_utc_instant(2026, 9, 15, 12, 9), NOWHERE, FeedBand::M20, std::nullopt)};
  const HeardSummary summary = summarize_heard(spots, BERLIN, now, 30);
  using Cells = std::array<std::string, COLUMN_COUNT>;
  // The spots were listed oldest first, so rows[2] is the 12:05 spot and rows[0] the one from
  // 12:09.
  EXPECT_EQ(row_cells(summary.rows[2]), (Cells{"12:05", "W3LPL-#", "DL1ABC/P", "30 m", "10112.0", "11", "25 WPM",
                                               "6705", "297\u00b0", "New York (W2)"}));
  EXPECT_EQ(row_cells(summary.rows[1]),
            (Cells{"12:07", "G4ZFE-#", "DL1ABC/P", "160 m", "1822.5", "8", "25 WPM", "1013", "269\u00b0", "Europe"}));
  // Each unknown value becomes an en dash of its own: SNR, distance, bearing and region.
  EXPECT_EQ(row_cells(summary.rows[0]), (Cells{"12:09", "XX9XX-#", "DL1ABC/P", "20 m", "10112.0", "\u2013", "25 WPM",
                                               "\u2013", "\u2013", "\u2013"}));

  const std::string table = format_text(summary, 30);
  EXPECT_NE(table.find("Heard in the last 30 minutes: 3 spots by 3 skimmers on 3 bands.\n"), std::string::npos);
  EXPECT_NE(table.find("  160 m: 1 skimmer, best SNR 8 dB, farthest 1013 km\n"), std::string::npos);
  // Columns line up by characters, the degree sign and the dash counting one each.
  const auto header = table.find("Time UTC");
  const auto first_row = table.find("12:09");
  ASSERT_NE(header, std::string::npos);
  ASSERT_NE(first_row, std::string::npos);
  // Returns the whole line around a position. On the first line rfind finds no newline and returns
  // npos, and adding 1 wraps that to 0, the start of the text.
  const auto line_of = [&table](std::size_t at) {
    const auto start = table.rfind('\n', at) + 1;
    return table.substr(start, table.find('\n', at) - start);
  };
  const std::string header_line = line_of(header);
  // The 12:05 row has every cell filled, so the degree sign is its one multi-byte character before
  // the region. The 12:09 row has en dashes of three bytes each and would need a different
  // correction.
  const std::string row_line = line_of(table.find("12:05"));
  EXPECT_EQ(header_line.find("Skimmer region"), row_line.find("New York") - 1 /* the degree sign's extra byte */);

  // With no rows the text still names the span it was given and adds advice on why nothing may
  // have been heard.
  const std::string empty = format_text(HeardSummary{}, 10);
  EXPECT_NE(empty.find("last 10 minutes"), std::string::npos);
  EXPECT_NE(empty.find("CQ or TEST"), std::string::npos);
  EXPECT_NE(empty.find("No spot is no proof"), std::string::npos);
}

TEST(HeardSummary, FurtherCallsignsAsTheUserTypesThem) {
  struct Case {
    std::string text;
    std::vector<std::string> callsigns;
    std::optional<std::string> error;
  };
  // Commas, semicolons, spaces and tabs all separate, and runs of them yield no empty entries.
  // Callsigns are put in upper case and repeats dropped, keeping the first position: the second
  // DR1A in the long row vanishes. One bad entry empties the whole list, even when a good one came
  // before it.
  const std::vector<Case> cases{
      {"", {}, std::nullopt},
      {" , ;  ", {}, std::nullopt},
      {"dr1a", {"DR1A"}, std::nullopt},
      {"DR1A, dl0xyz;DA0HQ  df0abc/p\tDR1A", {"DR1A", "DL0XYZ", "DA0HQ", "DF0ABC/P"}, std::nullopt},
      {"DR1A, DL/", {}, "Not a callsign: DL/"},
      {"DR1A, D\u00d61ABC", {}, "Not a callsign: D\u00d61ABC"},
      {"-DR1A", {}, "Not a callsign: -DR1A"},
      {std::string(33, 'A'), {}, "Not a callsign: " + std::string(33, 'A')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const CallsignList list = parse_callsign_list(c.text);
    EXPECT_EQ(list.callsigns, c.callsigns);
    EXPECT_EQ(list.error, c.error);
  }
  const std::vector<std::string> calls{"DR1A", "DL0XYZ"};
  EXPECT_EQ(callsign_list_text(calls), "DR1A, DL0XYZ");
  // The displayed text must parse back to the same list, so it can be put into an input field and
  // read again.
  EXPECT_EQ(parse_callsign_list(callsign_list_text(calls)).callsigns, calls);
}

}  // namespace
}  // namespace velmaro::heard
