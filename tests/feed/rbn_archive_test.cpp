/*
 * Checks that archived CSV rows turn into the same spots as the live feed's lines. The header line
 * gives a layout, a reader built from it splits and validates rows, and a converter turns a valid
 * row into a spot, with the telnet parser's result as the reference. A malformed row is refused by
 * the reader, whereas a sound row off the scored bands gets that far and is told apart by the
 * converter's outcome.
 */
#include "feed/rbn_archive.hpp"

#include <gtest/gtest.h>

namespace velmaro {
namespace {

// The mode column holds the spot type, such as CQ, and tx_mode holds CW or RTTY.
const char* const HEADER = "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode";

// A fresh reader for each case, so no row depends on the one before it.
ArchiveRowReader reader() {
  return ArchiveRowReader(*ArchiveLayout::from_header(HEADER));
}

TEST(RbnArchiveTest, ARowBecomesTheSpotOfItsTelnetLine) {
  struct Case {
    const char* row;
    const char* telnet_line;
  };
  // Seconds are cut, not rounded: 00:00:59 becomes 0000Z. The frequency keeps its digits, as in
  // 7042.26, and an empty speed leaves the speed out of the line.
  const std::vector<Case> cases{
      {"DK8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,2026-10-11 14:54:37,22,CW",
       "DX de DK8NE-#:   14025.1  W1AW           CW    12 dB  22 WPM  CQ      1454Z"},
      // An SSID skimmer keeps its SSID before the feed's "-#"; RTTY reports BPS, not WPM.
      {"KM3T-5,K,NA,7042.26,40m,YU3A,YU,EU,CQ,-3,2026-10-11 00:00:59,45,RTTY",
       "DX de KM3T-5-#:  7042.26  YU3A           RTTY  -3 dB  45 BPS  CQ      0000Z"},
      // Quoted fields and a space in the spot type.
      {"\"SM7IUN\",SM,EU,\"28019.5\",10m,VU2XO,VU,AS,\"NCDXF B\",27,2026-10-11 23:59:00,,CW",
       "DX de SM7IUN-#:  28019.5  VU2XO          CW    27 dB  NCDXF B 2359Z"},
  };
  const RbnSpotParser parser;
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.row);
    auto rows = reader();
    const auto row = rows.read(test_case.row);
    ASSERT_TRUE(row);
    std::string line;
    append_telnet_line(*row, line);
    EXPECT_EQ(line, test_case.telnet_line);

    ArchiveSpotConverter converter(parser);
    std::optional<RbnSpot> spot;
    // Must hold before the spot is dereferenced below.
    ASSERT_EQ(converter.convert(*row, spot), ArchiveSpotConverter::Outcome::SPOT);
    // The row's own date and minute, as the feed completes the line's HHMM.
    EXPECT_EQ(*spot, *parser.parse(test_case.telnet_line, Instant::from_utc(row->time)));
    EXPECT_EQ(spot->timestamp.utc, std::chrono::floor<std::chrono::minutes>(row->time));
  }
}

TEST(RbnArchiveTest, RowsThatAreNoArchiveRowsAndOtherBands) {
  // Numbers must be plain decimals, so 1.4e4 is refused although it is a valid float. The date
  // must exist, which rules out February 30 and hour 24. A speed may be empty but not a word.
  const std::vector<const char*> broken{
      "",
      "a line of prose",
      "DK8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,2026-10-11 14:54:37,22",  // a field short
      ",DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,2026-10-11 14:54:37,22,CW",    // no skimmer
      "DK8NE,DL,EU,14025.1,20m,,K,NA,CQ,12,2026-10-11 14:54:37,22,CW",   // no DX
      "DK8NE,DL,EU,14O25.1,20m,W1AW,K,NA,CQ,12,2026-10-11 14:54:37,22,CW",
      "DK8NE,DL,EU,1.4e4,20m,W1AW,K,NA,CQ,12,2026-10-11 14:54:37,22,CW",
      "DK8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,twelve,2026-10-11 14:54:37,22,CW",
      "DK8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,2026-10-11 14:54:37,fast,CW",
      "DK8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,2026-02-30 14:54:37,22,CW",
      "DK8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,2026-10-11 24:00:00,22,CW",
      "DK8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,11.10.2026 14:54,22,CW",
      "DK 8NE,DL,EU,14025.1,20m,W1AW,K,NA,CQ,12,2026-10-11 14:54:37,22,CW",
  };
  for (const char* line : broken) {
    SCOPED_TRACE(line);
    auto rows = reader();
    EXPECT_FALSE(rows.read(line));
  }

  const RbnSpotParser parser;
  ArchiveSpotConverter converter(parser);
  auto rows = reader();
  std::optional<RbnSpot> spot;
  // The row itself is sound, so it reads; only the conversion reports the band. The next row lies
  // exactly on the upper edge of 10 m, which is included.
  EXPECT_EQ(converter.convert(*rows.read("DK8NE,DL,EU,10118.5,30m,W1AW,K,NA,CQ,9,2026-10-11 14:54:37,22,CW"), spot),
            ArchiveSpotConverter::Outcome::OUTSIDE_BANDS);
  EXPECT_EQ(converter.convert(*rows.read("DK8NE,DL,EU,29700.0,10m,W1AW,K,NA,CQ,9,2026-10-11 14:54:37,22,CW"), spot),
            ArchiveSpotConverter::Outcome::SPOT);
}

TEST(RbnArchiveTest, HeaderColumnsAreFoundByName) {
  // The byte order mark and the carriage return must be stripped, or the first and last column
  // names would not match.
  const auto published = ArchiveLayout::from_header(std::string("\xEF\xBB\xBF") + HEADER + "\r");
  ASSERT_TRUE(published);
  EXPECT_TRUE(published->usable());
  EXPECT_TRUE(published->missing_columns().empty());
  EXPECT_EQ(published->index(ArchiveColumn::DX), 5U);
  EXPECT_EQ(published->index(ArchiveColumn::TX_MODE), 12U);

  // Column order is free, and these four columns are enough. Only absent columns that the reader
  // can use are reported: de_pfx or band, for example, are not listed.
  const auto shorter = ArchiveLayout::from_header("date,dx,freq,callsign");
  ASSERT_TRUE(shorter);
  EXPECT_TRUE(shorter->usable());
  EXPECT_EQ(shorter->missing_columns(), (std::vector<std::string_view>{"mode", "db", "speed", "tx_mode"}));

  // Recognised as a header but not usable without the date, while a data row gives no layout at
  // all.
  const auto without_time = ArchiveLayout::from_header("callsign,freq,dx");
  ASSERT_TRUE(without_time);
  EXPECT_FALSE(without_time->usable());
  EXPECT_FALSE(ArchiveLayout::from_header("DK8NE,DL,EU,14025.1"));
}

}  // namespace
}  // namespace velmaro
