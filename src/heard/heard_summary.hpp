#pragma once
// Where the operator is heard: the own-call spots of the last minutes as table rows (newest first,
// with each skimmer's distance and bearing from the station) and one line per band. Shared by the
// desktop window and the terminal, so it holds no Qt.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/own_call.hpp"

namespace velmaro::heard {

// The spans the user chooses between, in minutes; the default is 30.
inline constexpr std::array<int, 3> WINDOW_CHOICES_MINUTES{10, 30, 60};
inline constexpr int DEFAULT_WINDOW_MINUTES = 30;

struct HeardRow {
  Instant time;
  std::string skimmer;      // as the feed reported it
  std::string dx_callsign;  // the own call in the form the skimmer decoded
  FeedBand band = FeedBand::M20;
  std::optional<double> frequency_khz;
  std::optional<double> snr_db;
  std::optional<int> speed_wpm;
  bool is_cq = false;
  std::optional<GeoPoint> skimmer_location;  // the centre of its locator cell
  std::optional<std::string> skimmer_locator;
  std::optional<double> distance_km;  // from the station, absent without a skimmer position
  std::optional<double> bearing_deg;
  std::optional<std::string> region_key;  // the target region the skimmer stands in
  std::optional<std::string> continent;   // the skimmer's continent code, when known

  friend bool operator==(const HeardRow&, const HeardRow&) = default;
};

struct BandSummary {
  FeedBand band = FeedBand::M20;
  int skimmers = 0;  // distinct skimmers
  std::optional<double> best_snr_db;
  std::optional<double> farthest_km;

  friend bool operator==(const BandSummary&, const BandSummary&) = default;
};

struct HeardSummary {
  std::vector<HeardRow> rows;      // newest first; equal times, the later arrival first
  std::vector<BandSummary> bands;  // bands with a spot, 160 m to 6 m
  friend bool operator==(const HeardSummary&, const HeardSummary&) = default;
};

// One spot as a row, distance and bearing measured from `station` to the skimmer.
[[nodiscard]] HeardRow heard_row(const HeardSpot& spot, const GeoPoint& station);

// The spots of the last `minutes` before `now` (spots stamped up to a minute after `now` count:
// the feed gives whole minutes). Spots in arrival order.
[[nodiscard]] HeardSummary summarize_heard(std::span<const HeardSpotPtr> spots, const GeoPoint& station,
                                           const Instant& now, int minutes);

// The per-band lines of a set of rows, in band order.
[[nodiscard]] std::vector<BandSummary> band_summaries(std::span<const HeardRow> rows);

// The further own callsigns as the user types them: separated by commas, semicolons or blanks, each
// a callsign as the RBN login takes it (letters and digits, groups joined by "/" or "-"), upper-cased,
// a repeated one kept once. With an entry that is no callsign, no list and the error
// "Not a callsign: <entry>" for the first such entry.
struct CallsignList {
  std::vector<std::string> callsigns;
  std::optional<std::string> error;

  friend bool operator==(const CallsignList&, const CallsignList&) = default;
};
[[nodiscard]] CallsignList parse_callsign_list(std::string_view text);
// "DR1A, DL0XYZ": the list as the field shows it.
[[nodiscard]] std::string callsign_list_text(std::span<const std::string> callsigns);

// ---- Texts, English, as the window and the terminal show them.

inline constexpr std::size_t COLUMN_COUNT = 10;
inline constexpr std::array<std::string_view, COLUMN_COUNT> COLUMN_TITLES{
    "Time UTC", "Skimmer", "Heard as",    "Band",    "Frequency kHz",
    "SNR dB",   "Speed",   "Distance km", "Bearing", "Skimmer region"};

// The cells of a row: "14:05", "W1RBN", "DL1ABC/P", "30 m", "10112.0", "11", "24 WPM", "5951", "293°",
// "New York (W2)". An absent value is "–".
[[nodiscard]] std::array<std::string, COLUMN_COUNT> row_cells(const HeardRow& row);
// "30 m: 2 skimmers, best SNR 27 dB, farthest 5951 km".
[[nodiscard]] std::string band_summary_text(const BandSummary& band);
// The skimmer's region for the table: the target region's name, else its continent, else "–".
[[nodiscard]] std::string region_text(const HeardRow& row);

// Shown when no skimmer has heard the operator in the span.
[[nodiscard]] std::string empty_text(int minutes);
// "Heard in the last 30 minutes: 9 spots by 8 skimmers on 5 bands."
[[nodiscard]] std::string headline_text(const HeardSummary& summary, int minutes);

// The whole summary as a fixed-width text table for a terminal: the headline, the band lines, the
// rows (or the empty text).
[[nodiscard]] std::string format_text(const HeardSummary& summary, int minutes);

}  // namespace velmaro::heard
