/*
 * Reads, writes and merges a line-based text file of step counts per band, region, month and hour.
 * A file is parsed strictly from top to bottom: the magic line, five metadata lines in fixed
 * order, the column header, then rows that are each checked in full before they enter the
 * statistics. Everything thrown for bad content names the source, and parse errors also the line,
 * which the line reader counts. Writing uses the same header and order, and leaves out cells
 * without steps. Merging accepts two statistics of the same station, step and modes whose days do
 * not overlap, and adds their counts cell by cell.
 */
#include "climate/climate_statistics.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <istream>
#include <sstream>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"

namespace velmaro::climate {
namespace {

constexpr std::size_t FIXED_COLUMNS = 7;  // band, region, month, hour, steps, scored, open
// Seven fixed columns and one for each score from 0 to 100 make 108.
constexpr std::size_t COLUMNS = FIXED_COLUMNS + CLIMATE_SCORE_BINS;
// A station name also names the desktop's file of the station, so it keeps to letters, digits,
// "_" and "-" and cannot reach outside that folder.
constexpr std::size_t MAX_STATION_LENGTH = 64;
// One day in seconds, the longest step a file may state.
constexpr long long MAX_STEP_SECONDS = 86'400;
// Names for error messages, indexed by column - 4. The order has to match the `totals` array in
// parse_row and the column header.
constexpr std::array<std::string_view, 3> FIXED_NAMES{"steps", "scored", "open"};

// Built once and used by both the writer and the parser, which compares it as a whole line. Any
// change of the columns therefore makes older files unreadable.
const std::string& data_header() {
  static const std::string header = [] {
    std::string text = "band,region,month,hour,steps,scored,open";
    for (std::size_t score = 0; score < CLIMATE_SCORE_BINS; ++score) {
      text += fmt::format(",s{}", score);
    }
    return text;
  }();
  return header;
}

std::string day_text(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// Accepts digits alone, so a sign, a space or an empty field gives no value instead of a 0.
// Leading zeros are allowed: "007" is 7. A number that does not fit, such as 18446744073709551616,
// is refused and not cut down.
std::optional<std::uint64_t> parse_count(std::string_view text) noexcept {
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;  // beyond 64 bits
  }
  return value;
}

// The length is tested first, which makes the index accesses and the fixed positions of the parts
// valid. Dates that the calendar lacks, such as 2023-02-29, pass the digit checks and fail at
// ok().
std::optional<std::chrono::sys_days> parse_day(std::string_view text) noexcept {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  const auto year = parse_count(text.substr(0, 4));
  const auto month = parse_count(text.substr(5, 2));
  const auto day = parse_count(text.substr(8, 2));
  if (!year || !month || !day) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*year)},
                                         std::chrono::month{static_cast<unsigned>(*month)},
                                         std::chrono::day{static_cast<unsigned>(*day)}};
  if (!date.ok()) {
    return std::nullopt;
  }
  return std::chrono::sys_days{date};
}

// Compares with ASCII ranges and not with the locale's letter test, so the same names are valid on
// every machine.
bool valid_station(std::string_view station) noexcept {
  return !station.empty() && station.size() <= MAX_STATION_LENGTH &&
         std::all_of(station.begin(), station.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
         });
}

bool valid_mode(std::string_view mode) noexcept {
  return !mode.empty() &&
         std::all_of(mode.begin(), mode.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

std::string modes_text(const std::optional<std::vector<std::string>>& modes) {
  return modes ? fmt::format("{}", fmt::join(*modes, ",")) : std::string("all");
}

// a + b, absent on overflow.
std::optional<std::uint64_t> checked_sum(std::uint64_t a, std::uint64_t b) noexcept {
  // Compares before adding, because an unsigned sum would wrap around silently.
  return b > UINT64_MAX - a ? std::nullopt : std::optional<std::uint64_t>(a + b);
}

// Walks both lists at once and needs each of them sorted and free of overlaps within itself. Of
// two separate ranges the one that ends first is passed over, since nothing later in the other
// list can reach it. Days 1 to 3 against 3 to 5 overlap; 1 to 2 against 3 to 4 only touch and do
// not.
bool days_overlap(const std::vector<ClimateDayRange>& a, const std::vector<ClimateDayRange>& b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (a[i].last < b[j].first) {
      ++i;
    } else if (b[j].last < a[i].first) {
      ++j;
    } else {
      return true;
    }
  }
  return false;
}

// Sorted by first day; joins ranges that overlap or touch.
std::vector<ClimateDayRange> normalised(std::vector<ClimateDayRange> ranges) {
  std::sort(ranges.begin(), ranges.end(),
            [](const ClimateDayRange& a, const ClimateDayRange& b) { return a.first < b.first; });
  std::vector<ClimateDayRange> joined;
  for (const auto& range : ranges) {
    // The extra day joins neighbours without a gap: 1 to 3, 4 to 5 and 8 become 1 to 5 and 8. The
    // maximum is needed for a range that lies inside the one before it; 2 to 3 after 1 to 9 must
    // not shorten it.
    if (!joined.empty() && range.first <= joined.back().last + std::chrono::days{1}) {
      joined.back().last = std::max(joined.back().last, range.last);
    } else {
      joined.push_back(range);
    }
  }
  return joined;
}

// Lines of a stream, each at most CLIMATE_MAX_LINE_BYTES long; a CR before the LF is dropped.
class LineReader {
 public:
  // Keeps a reference and a view, so the stream and the source name must both outlive the reader.
  LineReader(std::istream& input, std::string_view source) : input_(input), source_(source) {}

  // Returns false when nothing at all is left. An empty line is true with an empty text, and a
  // last line without a line feed still counts; `any` tells these cases apart.
  bool next(std::string& line) {
    line.clear();
    std::streambuf* buffer = input_.rdbuf();
    if (buffer == nullptr) {
      return false;
    }
    bool any = false;
    while (true) {
      const int c = buffer->sbumpc();
      if (c == std::char_traits<char>::eof()) {
        break;
      }
      any = true;
      if (c == '\n') {
        break;
      }
      // Tested before the character is added, so a file without line feeds cannot grow the buffer
      // without bound. The number is still that of the line before, hence the + 1.
      if (line.size() >= CLIMATE_MAX_LINE_BYTES) {
        throw error(fmt::format("longer than {} bytes", CLIMATE_MAX_LINE_BYTES), number_ + 1);
      }
      line += static_cast<char>(c);
    }
    if (!any) {
      return false;
    }
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    ++number_;
    return true;
  }

  // Builds the error for the caller to throw. The overload without a number means the line read
  // last.
  [[nodiscard]] ClimateFileError error(std::string_view what, std::size_t line) const {
    return ClimateFileError{fmt::format("{} line {}: {}", source_, line, what)};
  }
  [[nodiscard]] ClimateFileError error(std::string_view what) const { return error(what, number_); }
  [[nodiscard]] std::size_t number() const noexcept { return number_; }

 private:
  std::istream& input_;
  std::string_view source_;
  std::size_t number_ = 0;
};

// The value of a "# name: value" line.
std::string_view metadata(LineReader& reader, std::string& line, std::string_view name) {
  if (!reader.next(line)) {
    throw reader.error(fmt::format("the file ends before its \"# {}:\" line", name), reader.number() + 1);
  }
  const std::string prefix = fmt::format("# {}: ", name);
  if (!line.starts_with(prefix)) {
    throw reader.error(fmt::format(R"(expected "{}...", found "{}")", prefix, line.substr(0, 80)));
  }
  // A view into `line`, valid until the next read into it. Callers parse or copy the value before
  // they ask for the next line.
  return std::string_view(line).substr(prefix.size());
}

// "none" is the one way to write an empty list; an empty text or a trailing comma yields an empty
// item, which is no date and fails. The ranges must already be ascending, and ranges that touch
// are accepted and joined at the end.
std::vector<ClimateDayRange> parse_days(std::string_view text, const LineReader& reader) {
  std::vector<ClimateDayRange> ranges;
  if (text == "none") {
    return ranges;
  }
  std::size_t start = 0;
  while (true) {
    // At the last item find() returns npos; the minimum turns it into the end of the text, which
    // also serves as the sign to stop.
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view item = text.substr(start, comma - start);
    const std::size_t dots = item.find("..");
    const auto first = parse_day(item.substr(0, dots));
    // An item without dots is a single day: substr(0, npos) above took the whole item, and the
    // last day is then the first.
    const auto last = dots == std::string_view::npos ? first : parse_day(item.substr(dots + 2));
    if (!first || !last || *last < *first) {
      throw reader.error(fmt::format("\"{}\" is no day range YYYY-MM-DD..YYYY-MM-DD", item.substr(0, 80)));
    }
    // Equality counts as an overlap, because both ends of a range are included.
    if (!ranges.empty() && *first <= ranges.back().last) {
      throw reader.error(fmt::format("the day ranges are not sorted or overlap at \"{}\"", item));
    }
    ranges.push_back({*first, *last});
    if (comma == text.size()) {
      break;
    }
    start = comma + 1;
  }
  return normalised(std::move(ranges));
}

// An absent result means all modes, which is different from a list and is compared as such in the
// merge.
std::optional<std::vector<std::string>> parse_modes(std::string_view text, const LineReader& reader) {
  if (text == "all") {
    return std::nullopt;
  }
  std::vector<std::string> modes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view mode = text.substr(start, comma - start);
    if (!valid_mode(mode)) {
      throw reader.error(
          fmt::format(R"(modes are "all" or upper-case names separated by commas, not "{}")", text.substr(0, 80)));
    }
    modes.emplace_back(mode);
    if (comma == text.size()) {
      break;
    }
    start = comma + 1;
  }
  // Sorted so that the order in the file does not matter: "RTTY,CW" and "CW,RTTY" compare equal in
  // a merge. The search for duplicates also needs it, as it looks at neighbours only.
  std::sort(modes.begin(), modes.end());
  if (std::adjacent_find(modes.begin(), modes.end()) != modes.end()) {
    throw reader.error(fmt::format("a mode is named twice in \"{}\"", text.substr(0, 80)));
  }
  return modes;
}

// "80m" ... "10m" in band order.
const std::array<std::string_view, ALL_BANDS.size()>& compact_labels() {
  static const std::array<std::string_view, ALL_BANDS.size()> labels = [] {
    std::array<std::string_view, ALL_BANDS.size()> result{};
    for (const AmateurBand band : ALL_BANDS) {
      // Placed by band_index, whereas parse_row turns a position back into a band through
      // ALL_BANDS. The two orders must agree, or rows would land in the wrong band.
      result[band_index(band)] = compact_label(band);
    }
    return result;
  }();
  return labels;
}

// The fields are views into `line` and last as long as it does. Empty fields are kept, so "a,,b"
// gives three, and an empty line gives one, which makes a blank row fail the column count.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = line.find(',', start);
    if (comma == std::string_view::npos) {
      fields.push_back(line.substr(start));
      return;
    }
    fields.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
}

// `fields` is passed in to reuse its memory from row to row, and `row_lines` remembers for each
// cell the line that filled it. The statistics are touched in the last statement alone, after all
// checks, so a bad row leaves its cell as it was.
void parse_row(std::string_view line, const LineReader& reader, std::vector<std::string_view>& fields,
               ClimateStatistics& statistics, std::vector<std::size_t>& row_lines) {
  split_fields(line, fields);
  if (fields.size() != COLUMNS) {
    throw reader.error(fmt::format("a row has {} fields, found {}", COLUMNS, fields.size()));
  }
  const auto* const band = std::find(compact_labels().begin(), compact_labels().end(), fields[0]);
  if (band == compact_labels().end()) {
    throw reader.error(fmt::format("unknown band \"{}\"", fields[0].substr(0, 40)));
  }
  const auto region = climate_region_index(fields[1]);
  if (!region) {
    throw reader.error(fmt::format("unknown region \"{}\"", fields[1].substr(0, 40)));
  }
  const auto month = parse_count(fields[2]);
  if (!month || *month < 1 || *month > CLIMATE_MONTHS) {
    throw reader.error(fmt::format("the month is a number from 1 to 12, not \"{}\"", fields[2].substr(0, 40)));
  }
  const auto hour = parse_count(fields[3]);
  if (!hour || *hour >= CLIMATE_HOURS) {
    throw reader.error(fmt::format("the hour is a number from 0 to 23, not \"{}\"", fields[3].substr(0, 40)));
  }
  ClimateCell cell;
  // Lets the loop below fill the three totals by column number, in the order of the columns.
  std::array<std::uint64_t*, 3> totals{&cell.steps, &cell.scored, &cell.open};
  for (std::size_t column = 4; column < COLUMNS; ++column) {
    const auto value = parse_count(fields[column]);
    if (!value) {
      const std::string name =
          column < FIXED_COLUMNS ? std::string(FIXED_NAMES[column - 4]) : fmt::format("s{}", column - FIXED_COLUMNS);
      throw reader.error(fmt::format("{} is not a count: \"{}\"", name, fields[column].substr(0, 40)));
    }
    if (column < FIXED_COLUMNS) {
      *totals[column - 4] = *value;
    } else {
      cell.scores[column - FIXED_COLUMNS] = *value;
    }
  }
  std::uint64_t histogram = 0;
  std::uint64_t open_scores = 0;
  for (std::size_t score = 0; score < CLIMATE_SCORE_BINS; ++score) {
    const auto sum = checked_sum(histogram, cell.scores[score]);
    if (!sum) {
      throw reader.error("the score counts overflow");
    }
    histogram = *sum;
    // A part of the histogram sum, which has just been checked, so this addition cannot overflow.
    if (score >= OPEN_STATUS_OPEN_MIN_SCORE) {
      open_scores += cell.scores[score];
    }
  }
  // Not every step needs a score, but each scored step is in the histogram exactly once, and an
  // open step has a score of 45 or more. With 2 steps at score 30 and 3 at score 50, scored must
  // be 5, steps at least 5 and open at most 3. Open may be lower, since a high score alone does
  // not make a step open.
  if (cell.scored > cell.steps || histogram != cell.scored || cell.open > open_scores) {
    throw reader.error(fmt::format(
        "the counts do not add up (steps {}, scored {}, open {}, score counts {}, of them {} at 45 or more)",
        cell.steps, cell.scored, cell.open, histogram, open_scores));
  }
  const std::size_t index = climate_cell_index(ALL_BANDS[static_cast<std::size_t>(band - compact_labels().begin())],
                                               *region, static_cast<unsigned>(*month), static_cast<unsigned>(*hour));
  // Line numbers start at 1, so 0 can stand for "no row yet". Without this check a repeated row
  // would replace the first one unnoticed.
  if (row_lines[index] != 0) {
    throw reader.error(fmt::format("a second row for {},{},{},{} (the first is line {})", fields[0], fields[1], *month,
                                   *hour, row_lines[index]));
  }
  row_lines[index] = reader.number();
  statistics.cells[index] = cell;
}

}  // namespace

// The position of a key here is the region index used for the cells and by the heat map. It
// follows the order of the reference centres, and the assertion stops the build when their number
// changes. Files store the key and not the index.
const std::array<std::string, CLIMATE_REGIONS>& climate_region_keys() {
  static const std::array<std::string, CLIMATE_REGIONS> keys = [] {
    std::array<std::string, CLIMATE_REGIONS> result;
    const auto& centres = target_reference_centers();
    static_assert(std::tuple_size_v<std::remove_cvref_t<decltype(centres)>> == CLIMATE_REGIONS);
    for (std::size_t index = 0; index < CLIMATE_REGIONS; ++index) {
      result[index] = centres[index].key();
    }
    return result;
  }();
  return keys;
}

std::optional<std::size_t> climate_region_index(std::string_view key) noexcept {
  const auto& keys = climate_region_keys();
  const auto* const found = std::find(keys.begin(), keys.end(), key);
  return found == keys.end() ? std::nullopt : std::optional<std::size_t>(found - keys.begin());
}

// Both ends are included, hence the + 1: 1 to 3 January is 3 days. It counts correctly as long as
// the ranges do not overlap.
std::uint64_t ClimateStatistics::day_count() const {
  std::uint64_t count = 0;
  for (const auto& range : days) {
    count += static_cast<std::uint64_t>((range.last - range.first).count()) + 1;
  }
  return count;
}

// Returns false and changes nothing when the day is already counted, so a caller can avoid adding
// its steps twice. Otherwise the day joins its neighbours: adding the 3rd to 1 to 2 and 4 to 5
// leaves the single range 1 to 5.
bool add_climate_day(std::vector<ClimateDayRange>& days, std::chrono::sys_days day) {
  for (const auto& range : days) {
    if (range.first <= day && day <= range.last) {
      return false;
    }
  }
  days.push_back({day, day});
  days = normalised(std::move(days));
  return true;
}

// The counterpart of parse_days, which refuses unsorted or overlapping ranges; the list must
// therefore be normalised for the text to be readable again. A single day is written with both
// ends.
std::string climate_days_text(const std::vector<ClimateDayRange>& days) {
  if (days.empty()) {
    return "none";
  }
  std::string text;
  for (const auto& range : days) {
    if (!text.empty()) {
      text += ',';
    }
    text += day_text(range.first);
    text += "..";
    text += day_text(range.last);
  }
  return text;
}

// Walks bands, regions, months and hours in a fixed order, so equal statistics give the same text.
std::string climate_statistics_text(const ClimateStatistics& statistics) {
  std::string text;
  text.reserve(std::size_t{64} * 1024);
  text += CLIMATE_FILE_MAGIC;
  text += '\n';
  text += fmt::format("# station: {}\n# step_seconds: {}\n# modes: {}\n# days: {}\n# cold_days: {}\n",
                      statistics.station, statistics.step_seconds, modes_text(statistics.modes),
                      climate_days_text(statistics.days), statistics.cold_days);
  text += data_header();
  text += '\n';
  const auto& regions = climate_region_keys();
  for (const AmateurBand band : ALL_BANDS) {
    for (std::size_t region = 0; region < CLIMATE_REGIONS; ++region) {
      for (unsigned month = 1; month <= CLIMATE_MONTHS; ++month) {
        for (unsigned hour = 0; hour < CLIMATE_HOURS; ++hour) {
          const ClimateCell& cell = statistics.cell(band, region, month, hour);
          // A cell without a row keeps its default counts when the file is parsed, so leaving out
          // empty cells loses nothing and keeps the file small.
          if (cell.steps == 0) {
            continue;
          }
          fmt::format_to(std::back_inserter(text), "{},{},{},{},{},{},{},{}\n", compact_label(band), regions[region],
                         month, hour, cell.steps, cell.scored, cell.open, fmt::join(cell.scores, ","));
        }
      }
    }
  }
  return text;
}

void write_climate_statistics(const ClimateStatistics& statistics, const std::filesystem::path& file) {
  const std::string text = climate_statistics_text(statistics);
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path());
  }
  // A reader of the file (the desktop, a merge) never sees half of it.
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  {
    // Binary mode keeps the line feeds as they are on every platform. The block around the stream
    // closes the file before it is renamed, which Windows may otherwise refuse.
    std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
    if (!output) {
      throw std::runtime_error(
          fmt::format("cannot write {}: {}", platform::utf8_text(temporary), std::generic_category().message(errno)));
    }
    output.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Buffered output can fail as late as here, on a full disk for example. The state is checked
    // after the flush, while the old file is still in place.
    output.flush();
    if (!output) {
      // Closed first, because an open file cannot be removed on every system. A failure to remove
      // it is ignored so that the write error is the one reported.
      output.close();
      std::error_code ignored;
      std::filesystem::remove(temporary, ignored);
      throw std::runtime_error(fmt::format("cannot write {}", platform::utf8_text(temporary)));
    }
  }
  platform::atomic_replace(temporary, file);
}

ClimateStatistics parse_climate_statistics(std::istream& input, std::string_view source) {
  LineReader reader(input, source);
  std::string line;
  if (!reader.next(line) || line != CLIMATE_FILE_MAGIC) {
    // The line is given as 1 explicitly, since for an empty file the reader has not counted any.
    throw reader.error(
        fmt::format("not a velmaro climate statistics file (the first line is not \"{}\")", CLIMATE_FILE_MAGIC), 1);
  }
  ClimateStatistics statistics;
  statistics.station = metadata(reader, line, "station");
  if (!valid_station(statistics.station)) {
    throw reader.error(fmt::format("the station is a preset id or a locator of letters, digits, _ and -, not \"{}\"",
                                   statistics.station.substr(0, 80)));
  }
  const auto step = parse_count(metadata(reader, line, "step_seconds"));
  if (!step || *step == 0 || *step > static_cast<std::uint64_t>(MAX_STEP_SECONDS)) {
    throw reader.error(fmt::format("step_seconds is a number from 1 to {}", MAX_STEP_SECONDS));
  }
  statistics.step_seconds = static_cast<long long>(*step);
  statistics.modes = parse_modes(metadata(reader, line, "modes"), reader);
  statistics.days = parse_days(metadata(reader, line, "days"), reader);
  const auto cold = parse_count(metadata(reader, line, "cold_days"));
  // Needs the days, which is why it is parsed after them: the cold days are a part of the days
  // counted.
  if (!cold || *cold > statistics.day_count()) {
    throw reader.error(fmt::format("cold_days is a number from 0 to the {} days counted", statistics.day_count()));
  }
  statistics.cold_days = *cold;
  if (!reader.next(line)) {
    throw reader.error("the file ends before its column header", reader.number() + 1);
  }
  if (line != data_header()) {
    throw reader.error("expected the column header band,region,month,hour,steps,scored,open,s0,...,s100");
  }
  std::vector<std::string_view> fields;
  // One entry per cell, 0 until a row has filled it.
  std::vector<std::size_t> row_lines(CLIMATE_CELLS, 0);
  while (reader.next(line)) {
    parse_row(line, reader, fields, statistics, row_lines);
  }
  if (input.bad()) {
    throw ClimateFileError(fmt::format("{}: read error", source));
  }
  return statistics;
}

ClimateStatistics read_climate_statistics(const std::filesystem::path& file) {
  // Opened in binary so that the line reader sees the bytes as stored and handles CR LF itself,
  // alike on each platform.
  std::ifstream input(file, std::ios::binary);
  if (!input) {
    throw ClimateFileError(
        fmt::format("{}: cannot be opened: {}", platform::utf8_text(file), std::generic_category().message(errno)));
  }
  return parse_climate_statistics(input, platform::utf8_text(file));
}

// Refuses whatever would make the sums meaningless: another station, step length or choice of
// modes, or a day present in both. The order of the arguments does not affect the counts. The
// inputs are not changed, and an overflow throws before anything is returned.
ClimateStatistics merge_climate_statistics(const ClimateStatistics& first, const ClimateStatistics& second) {
  if (first.station != second.station) {
    throw ClimateFileError(
        fmt::format("the statistics are of different stations ({} and {})", first.station, second.station));
  }
  if (first.step_seconds != second.step_seconds) {
    throw ClimateFileError(
        fmt::format("the statistics have different steps ({} s and {} s)", first.step_seconds, second.step_seconds));
  }
  if (first.modes != second.modes) {
    throw ClimateFileError(fmt::format("the statistics are of different modes ({} and {})", modes_text(first.modes),
                                       modes_text(second.modes)));
  }
  if (days_overlap(first.days, second.days)) {
    throw ClimateFileError(fmt::format("the statistics count some days twice ({} and {})",
                                       climate_days_text(first.days), climate_days_text(second.days)));
  }
  // A copy of the first carries over the station, step and modes, which the checks above found
  // equal in both.
  ClimateStatistics sum = first;
  const auto add = [](std::uint64_t& total, std::uint64_t value) {
    const auto result = checked_sum(total, value);
    if (!result) {
      throw ClimateFileError("the counts of the statistics overflow");
    }
    total = *result;
  };
  // Both cell lists use the same index layout, so equal positions mean the same band, region,
  // month and hour. Adding two consistent cells keeps the totals and the histogram consistent.
  for (std::size_t index = 0; index < CLIMATE_CELLS; ++index) {
    ClimateCell& cell = sum.cells[index];
    const ClimateCell& other = second.cells[index];
    add(cell.steps, other.steps);
    add(cell.scored, other.scored);
    add(cell.open, other.open);
    for (std::size_t score = 0; score < CLIMATE_SCORE_BINS; ++score) {
      add(cell.scores[score], other.scores[score]);
    }
  }
  std::vector<ClimateDayRange> days = first.days;
  days.insert(days.end(), second.days.begin(), second.days.end());
  // The two lists are simply appended and may interleave; sorting and joining restores the order
  // that the writer and the next merge rely on.
  sum.days = normalised(std::move(days));
  add(sum.cold_days, second.cold_days);
  return sum;
}

// Gives the options that select this station again on the command line. An id outside the presets
// is taken as a locator and written in upper case; the home entity is quoted so that a name with
// spaces stays one argument.
std::string climate_station_arguments(const StationLocation& station) {
  const auto& presets = station_locations();
  if (std::any_of(presets.begin(), presets.end(),
                  [&](const StationLocation& preset) { return preset.id == station.id; })) {
    return "--station " + station.id;
  }
  return "--locator " + to_upper_ascii(station.id) + " --home-entity \"" + station.home_entity + "\"";
}

}  // namespace velmaro::climate
