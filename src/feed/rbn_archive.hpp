#pragma once
// Rows of the RBN's published daily archive (a CSV file, usually zipped) turned into spots. Each row
// becomes the spot the feed parser makes of the telnet line the feed would have carried for it, so
// an archive day and a capture of the same spots give the same spots.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/rbn_parser.hpp"

namespace velmaro {

// The archive columns a spot is made of, under their published names.
enum class ArchiveColumn : std::uint8_t { CALLSIGN, FREQ, DX, MODE, DB, DATE, SPEED, TX_MODE };
inline constexpr std::size_t ARCHIVE_COLUMN_COUNT = 8;
[[nodiscard]] std::string_view archive_column_name(ArchiveColumn column) noexcept;

// Where each column stands in a row, found by the header's names (any letter case; a few older
// names are understood too). Without callsign, freq, dx or date no row can be read; without mode,
// db, speed or tx_mode the spots lack that detail.
class ArchiveLayout {
 public:
  // The layout of a header line; absent when the line names none of the columns at all.
  [[nodiscard]] static std::optional<ArchiveLayout> from_header(std::string_view header_line);

  // The published names of the columns the header lacks, in the published order.
  [[nodiscard]] std::vector<std::string_view> missing_columns() const;
  // True when the columns without which no spot can be made are all there.
  [[nodiscard]] bool usable() const noexcept;
  [[nodiscard]] std::optional<std::size_t> index(ArchiveColumn column) const noexcept {
    return positions_[static_cast<std::size_t>(column)];
  }

 private:
  std::array<std::optional<std::size_t>, ARCHIVE_COLUMN_COUNT> positions_{};
  std::size_t fields_needed_ = 0;  // a row must have at least this many fields
  friend class ArchiveRowReader;
};

// One archive row, its texts pointing into the line it came from.
struct ArchiveRow {
  std::string_view callsign;
  std::string_view frequency_khz;
  std::string_view dx;
  std::string_view mode;
  std::string_view snr_db;
  std::string_view speed;
  std::string_view tx_mode;
  UtcTime time;  // whole seconds
};

// Splits rows by a layout. A row that is not an archive row (too few fields, no callsign or DX, a
// frequency, SNR, speed or time that is not one) gives absent.
class ArchiveRowReader {
 public:
  explicit ArchiveRowReader(ArchiveLayout layout) : layout_(layout) {}
  [[nodiscard]] std::optional<ArchiveRow> read(std::string_view line);
  [[nodiscard]] const ArchiveLayout& layout() const noexcept { return layout_; }

 private:
  ArchiveLayout layout_;
  std::vector<std::string_view> fields_;
  std::string unquoted_;  // a row with quoted fields is read from this copy
};

// The telnet line the feed carries for the row, in the RBN's own column layout, such as
// "DX de KM3T-2-#:  14025.10  DL1ABC         CW    12 dB  24 WPM  CQ      1454Z". The skimmer
// gets the feed's "-#" marker; CW reports its speed in WPM, other modes in BPS.
void append_telnet_line(const ArchiveRow& row, std::string& line);

// Archive rows to spots through a feed parser: the telnet line of the row, parsed with the row's
// own time as reference, so the spot carries the row's date and minute.
class ArchiveSpotConverter {
 public:
  enum class Outcome : std::uint8_t { SPOT, OUTSIDE_BANDS, NOT_A_SPOT };

  explicit ArchiveSpotConverter(const RbnSpotParser& parser) : parser_(parser) {}
  // The spot of a row; OUTSIDE_BANDS for a row on another band (as the feed drops it), NOT_A_SPOT
  // for a row whose telnet line the parser does not take.
  [[nodiscard]] Outcome convert(const ArchiveRow& row, std::optional<RbnSpot>& spot);

 private:
  const RbnSpotParser& parser_;
  std::string line_;
};

}  // namespace velmaro
