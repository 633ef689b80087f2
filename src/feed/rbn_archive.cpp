/*
 * Reads archive CSV lines and turns them into spots by way of the feed's own text form. A header
 * line gives an ArchiveLayout of field positions, ArchiveRowReader::read splits and checks each
 * line against it, and ArchiveSpotConverter::convert writes the row out as a telnet line and hands
 * that to the feed parser. The texts of an ArchiveRow are views, into the line or into the
 * reader's unquoted_ buffer, so a row has to be converted before the next read and while its line
 * still exists. Input that does not fit comes back as an absent value or an Outcome.
 */
#include "feed/rbn_archive.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/text.hpp"

namespace velmaro {
namespace {

// Must stay in the order of ArchiveColumn: the enumerator's value is the index here, and
// from_header casts an index back to an enumerator.
constexpr std::array<std::string_view, ARCHIVE_COLUMN_COUNT> COLUMN_NAMES{"callsign", "freq", "dx",    "mode",
                                                                          "db",       "date", "speed", "tx_mode"};

// Names some archive years and re-exports use for the same columns.
struct Alias {
  std::string_view name;
  ArchiveColumn column;
};
constexpr std::array<Alias, 10> ALIASES{{
    {"de", ArchiveColumn::CALLSIGN},
    {"skimmer", ArchiveColumn::CALLSIGN},
    {"spotter", ArchiveColumn::CALLSIGN},
    {"frequency", ArchiveColumn::FREQ},
    {"dx_call", ArchiveColumn::DX},
    {"dxcall", ArchiveColumn::DX},
    {"snr", ArchiveColumn::DB},
    {"time", ArchiveColumn::DATE},
    {"datetime", ArchiveColumn::DATE},
    {"wpm", ArchiveColumn::SPEED},
}};

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}

bool all_digits(std::string_view text) noexcept {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// digits, optionally "." and digits: the feed's own frequency form.
bool is_decimal(std::string_view text) noexcept {
  const auto point = text.find('.');
  if (point == std::string_view::npos) {
    return all_digits(text);
  }
  // Both sides of the point need digits, so "14025." and ".5" fail, and a second point fails as a
  // non-digit in the rest.
  return all_digits(text.substr(0, point)) && all_digits(text.substr(point + 1));
}

bool is_signed_decimal(std::string_view text) noexcept {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    text.remove_prefix(1);
  }
  return is_decimal(text);
}

bool has_space(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

int digits_value(std::string_view text) noexcept {
  int value = 0;
  for (const char c : text) {
    value = value * 10 + (c - '0');
  }
  return value;
}

// "YYYY-MM-DD HH:MM:SS" (or with "T"), seconds optional.
std::optional<UtcTime> archive_time(std::string_view text) noexcept {
  // The length check comes first because the fixed positions below, up to text[16], are read
  // without any further bound check.
  if (text.size() != 19 && text.size() != 16) {
    return std::nullopt;
  }
  if (text[4] != '-' || text[7] != '-' || (text[10] != ' ' && text[10] != 'T') || text[13] != ':' ||
      (text.size() == 19 && text[16] != ':')) {
    return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    const auto digits = text.substr(at, length);
    return all_digits(digits) ? std::optional<int>(digits_value(digits)) : std::nullopt;
  };
  const auto year = field(0, 4);
  const auto month = field(5, 2);
  const auto day = field(8, 2);
  const auto hour = field(11, 2);
  const auto minute = field(14, 2);
  const auto second = text.size() == 19 ? field(17, 2) : std::optional<int>(0);
  if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  // Ranges of month and day are left to ok(), which knows the calendar: 2023-02-29 fails,
  // 2024-02-29 passes.
  const std::chrono::year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) {
    return std::nullopt;
  }
  return UtcTime{std::chrono::sys_days{date}} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
         std::chrono::seconds{*second};
}

// A carriage return is removed at the end only; without that the last field of a CR LF line would
// fail checks such as all_digits.
std::string_view trim_field(std::string_view text) noexcept {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Gives one field more than there are commas, so an empty line yields one empty field and "a,"
// yields two. The fields point into the line.
void split_plain(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const auto comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(trim_field(line.substr(start)));
      return;
    }
    fields.push_back(trim_field(line.substr(start, comma - start)));
    start = comma + 1;
  }
}

// CSV with double-quoted fields (a quote inside doubled). The unquoted texts go into `storage`,
// which must not change while the fields are in use.
void split_quoted(std::string_view line, std::string& storage, std::vector<std::string_view>& fields) {
  storage.clear();
  storage.reserve(line.size());
  // Fields are noted as offsets while storage grows and become views only once it is complete,
  // since a reallocation would leave earlier views dangling.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t at = 0;
  while (true) {
    const std::size_t begin = storage.size();
    while (at < line.size() && line[at] == ' ') {
      ++at;
    }
    if (at < line.size() && line[at] == '"') {
      ++at;
      while (at < line.size()) {
        if (line[at] == '"') {
          // A doubled quote stands for one: the field "a ""b""" gives a "b". A quote that is never
          // closed runs on to the end of the line, commas included.
          if (at + 1 < line.size() && line[at + 1] == '"') {
            storage += '"';
            at += 2;
            continue;
          }
          ++at;
          break;
        }
        storage += line[at++];
      }
      while (at < line.size() && line[at] != ',') {
        ++at;  // anything after the closing quote
      }
    } else {
      while (at < line.size() && line[at] != ',') {
        storage += line[at++];
      }
    }
    spans.emplace_back(begin, storage.size() - begin);
    if (at >= line.size()) {
      break;
    }
    ++at;  // the comma
  }
  fields.clear();
  for (const auto& [begin, length] : spans) {
    fields.push_back(trim_field(std::string_view(storage).substr(begin, length)));
  }
}

void append_padded(std::string& line, std::string_view text, std::size_t width, bool right) {
  const std::size_t padding = text.size() < width ? width - text.size() : 0;
  if (right) {
    line.append(padding, ' ');
  }
  line.append(text);
  if (!right) {
    line.append(padding, ' ');
  }
}

// Needs a value from 0 to 99; beyond that the first character would not be a digit.
void append_two_digits(std::string& line, long long value) {
  line += static_cast<char>('0' + value / 10);
  line += static_cast<char>('0' + value % 10);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? static_cast<char>(x - 'A' + 'a') : x) ==
                  (y >= 'A' && y <= 'Z' ? static_cast<char>(y - 'A' + 'a') : y);
         });
}

}  // namespace

std::string_view archive_column_name(ArchiveColumn column) noexcept {
  return COLUMN_NAMES[static_cast<std::size_t>(column)];
}

std::optional<ArchiveLayout> ArchiveLayout::from_header(std::string_view header_line) {
  // A file saved by a spreadsheet may begin with a byte-order mark.
  if (header_line.starts_with("\xEF\xBB\xBF")) {
    header_line.remove_prefix(3);
  }
  std::vector<std::string_view> names;
  std::string storage;
  split_quoted(header_line, storage, names);
  ArchiveLayout layout;
  bool any = false;
  for (std::size_t position = 0; position < names.size(); ++position) {
    const std::string_view name = names[position];
    std::optional<ArchiveColumn> column;
    for (std::size_t index = 0; index < COLUMN_NAMES.size(); ++index) {
      if (equals_ignoring_case(name, COLUMN_NAMES[index])) {
        column = static_cast<ArchiveColumn>(index);
      }
    }
    for (const auto& alias : ALIASES) {
      if (!column && equals_ignoring_case(name, alias.name)) {
        column = alias.column;
      }
    }
    if (!column) {
      continue;
    }
    auto& slot = layout.positions_[static_cast<std::size_t>(*column)];
    if (!slot) {  // the first column of a name wins
      slot = position;
      // The highest used position plus one: for "callsign,x,freq" that is 3, while a row may leave
      // out unknown columns after the last used one.
      layout.fields_needed_ = std::max(layout.fields_needed_, position + 1);
      any = true;
    }
  }
  return any ? std::optional<ArchiveLayout>(layout) : std::nullopt;
}

std::vector<std::string_view> ArchiveLayout::missing_columns() const {
  std::vector<std::string_view> missing;
  for (std::size_t index = 0; index < COLUMN_NAMES.size(); ++index) {
    if (!positions_[index]) {
      missing.push_back(COLUMN_NAMES[index]);
    }
  }
  return missing;
}

bool ArchiveLayout::usable() const noexcept {
  return index(ArchiveColumn::CALLSIGN) && index(ArchiveColumn::FREQ) && index(ArchiveColumn::DX) &&
         index(ArchiveColumn::DATE);
}

std::optional<ArchiveRow> ArchiveRowReader::read(std::string_view line) {
  // Lines without a quote are cut in place, saving the copy split_quoted makes.
  if (line.find('"') == std::string_view::npos) {
    split_plain(line, fields_);
  } else {
    split_quoted(line, unquoted_, fields_);
  }
  // Checked before field() below, which indexes fields_ by layout position without a bound check
  // of its own.
  if (!layout_.usable() || fields_.size() < layout_.fields_needed_) {
    return std::nullopt;
  }
  const auto field = [&](ArchiveColumn column) -> std::string_view {
    const auto position = layout_.index(column);
    return position ? fields_[*position] : std::string_view();
  };
  ArchiveRow row{field(ArchiveColumn::CALLSIGN), field(ArchiveColumn::FREQ),
                 field(ArchiveColumn::DX),       field(ArchiveColumn::MODE),
                 field(ArchiveColumn::DB),       field(ArchiveColumn::SPEED),
                 field(ArchiveColumn::TX_MODE),  {}};
  // The parser splits the telnet line at blanks, so a callsign or DX containing one would shift
  // the tokens after it. Empty SNR and speed pass, being columns the layout may lack.
  if (row.callsign.empty() || row.dx.empty() || has_space(row.callsign) || has_space(row.dx) ||
      !is_decimal(row.frequency_khz) || (!row.snr_db.empty() && !is_signed_decimal(row.snr_db)) ||
      (!row.speed.empty() && !all_digits(row.speed)) || has_space(row.tx_mode)) {
    return std::nullopt;
  }
  const auto time = archive_time(field(ArchiveColumn::DATE));
  if (!time) {
    return std::nullopt;
  }
  row.time = *time;
  return row;
}

void append_telnet_line(const ArchiveRow& row, std::string& line) {
  line += "DX de ";
  // The line may already hold text, so columns are counted from where this row begins, six
  // characters back.
  const std::size_t start = line.size() - 6;
  line += row.callsign;
  if (!row.callsign.ends_with("-#")) {
    line += "-#";
  }
  line += ':';
  // The frequency ends in column 24, with at least one blank before it.
  const std::size_t used = line.size() - start;
  // A skimmer part of 14 characters and "7012.5" leave 24 - 14 - 6 = 4 blanks. The comparison
  // comes first because the sizes are unsigned and the subtraction would wrap for a long callsign.
  line.append(used + row.frequency_khz.size() < 24 ? 24 - used - row.frequency_khz.size() : 1, ' ');
  line += row.frequency_khz;
  line += "  ";
  append_padded(line, row.dx, 14, false);
  line += ' ';
  append_padded(line, row.tx_mode, 4, false);
  if (!row.snr_db.empty()) {
    append_padded(line, row.snr_db, 4, true);
    line += " dB";
  }
  // A speed of 0 is left out like an absent one. The parser looks for WPM only, so a BPS figure
  // does not become speed_wpm.
  if (!row.speed.empty() && row.speed != "0") {
    line += ' ';
    append_padded(line, row.speed, 3, true);
    line += equals_ignoring_case(row.tx_mode, "CW") ? " WPM" : " BPS";
  }
  line += "  ";
  append_padded(line, row.mode, 7, false);
  line += ' ';
  // Seconds are dropped, not rounded: 14:54:37 is minute 894 of the day, written as 1454Z.
  const auto minutes_of_day =
      std::chrono::floor<std::chrono::minutes>(row.time - std::chrono::floor<std::chrono::days>(row.time)).count();
  append_two_digits(line, minutes_of_day / 60);
  append_two_digits(line, minutes_of_day % 60);
  line += 'Z';
}

ArchiveSpotConverter::Outcome ArchiveSpotConverter::convert(const ArchiveRow& row, std::optional<RbnSpot>& spot) {
  double frequency_khz = 0.0;
  const char* end = row.frequency_khz.data() + row.frequency_khz.size();
  if (std::from_chars(row.frequency_khz.data(), end, frequency_khz).ptr != end) {
    return Outcome::NOT_A_SPOT;
  }
  // The parser would give an absent spot for this too; testing the band here lets the caller tell
  // it from a line that cannot be parsed.
  if (!band_from_frequency(frequency_khz)) {
    return Outcome::OUTSIDE_BANDS;
  }
  line_.clear();
  append_telnet_line(row, line_);
  // With the row's own time as reference the parsed minute lies less than a minute before it, so
  // the date cannot slip. The returns above leave spot untouched, so callers must go by the
  // Outcome.
  spot = parser_.parse(line_, Instant::from_utc(row.time));
  return spot ? Outcome::SPOT : Outcome::NOT_A_SPOT;
}

}  // namespace velmaro
