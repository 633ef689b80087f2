#include "cli/replay_input.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <fstream>
#include <istream>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <zip.h>

#include "cli/spot_json.hpp"
#include "feed/providers.hpp"
#include "feed/rbn_archive.hpp"

namespace velmaro::cli {
namespace {

constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;
// How many lines pass between two looks at the clock for the progress line.
constexpr std::size_t PROGRESS_CHECK_LINES = 1U << 16;

using LineHandler = std::function<void(std::string_view line, std::size_t number)>;

// Cuts chunks of bytes into lines at LF; a CR before the LF is dropped. Keeps at most one partial
// line, of at most MAX_REPLAY_LINE_BYTES: a longer line is no spot, archive row or feed line, and
// fails the read with an error naming `where` and the line, before it can fill the memory.
class LineSplitter {
 public:
  LineSplitter(const LineHandler& handler, std::string where) : handler_(handler), where_(std::move(where)) {}

  void feed(std::string_view chunk) {
    std::size_t start = 0;
    while (start < chunk.size()) {
      const void* found = std::memchr(chunk.data() + start, '\n', chunk.size() - start);
      if (found == nullptr) {
        break;
      }
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
      check_length(pending_.size() + (end - start));
      if (pending_.empty()) {
        emit(chunk.substr(start, end - start));
      } else {
        pending_.append(chunk.substr(start, end - start));
        emit(pending_);
        pending_.clear();
      }
      start = end + 1;
    }
    check_length(pending_.size() + (chunk.size() - start));
    pending_.append(chunk.substr(start));
  }

  void finish() {
    if (!pending_.empty()) {
      emit(pending_);
      pending_.clear();
    }
  }

 private:
  void emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    handler_(line, ++number_);
  }

  void check_length(std::size_t length) const {
    if (length > MAX_REPLAY_LINE_BYTES) {
      throw ReplayInputError(
          fmt::format("{} line {}: longer than {} bytes; this is not line-by-line spot, archive or "
                      "feed text",
                      where_, number_ + 1, MAX_REPLAY_LINE_BYTES));
    }
  }

  const LineHandler& handler_;
  std::string where_;
  std::string pending_;
  std::size_t number_ = 0;
};

bool is_blank(std::string_view line) noexcept {
  return trim(line).empty();
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) noexcept {
  if (text.size() < suffix.size()) {
    return false;
  }
  const auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

bool starts_like_zip(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::array<char, 4> magic{};
  stream.read(magic.data(), magic.size());
  return stream.gcount() == 4 && std::memcmp(magic.data(), "PK\x03\x04", 4) == 0;
}

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

void for_each_zip_line(const std::filesystem::path& file, const LineHandler& line,
                       const std::function<void()>& member_start) {
  int code = 0;
  // libzip takes a narrow name and reads it as UTF-8 on Windows (where the path's own string is wide).
  const std::u8string archive_name = file.u8string();
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
  const std::unique_ptr<zip_t, decltype(&zip_discard)> archive(
      zip_open(reinterpret_cast<const char*>(archive_name.c_str()), ZIP_RDONLY, &code), &zip_discard);
  if (!archive) {
    throw ReplayInputError(fmt::format("{}: not a readable zip archive: {}", file.string(), zip_error_text(code)));
  }
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  std::vector<zip_uint64_t> members;
  std::vector<zip_uint64_t> all_members;
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* name = zip_get_name(archive.get(), static_cast<zip_uint64_t>(index), 0);
    if (name == nullptr || std::string_view(name).ends_with('/')) {
      continue;
    }
    all_members.push_back(static_cast<zip_uint64_t>(index));
    if (ends_with_ignoring_case(name, ".csv")) {
      members.push_back(static_cast<zip_uint64_t>(index));
    }
  }
  if (members.empty()) {
    members = all_members;
  }
  const auto member_name = [&archive](zip_uint64_t index) -> std::string {
    const char* name = zip_get_name(archive.get(), index, 0);
    return name != nullptr ? std::string(name) : fmt::format("#{}", index);
  };
  std::vector<char> buffer(CHUNK_BYTES);
  for (const zip_uint64_t index : members) {
    const std::unique_ptr<zip_file_t, decltype(&zip_fclose)> member(zip_fopen_index(archive.get(), index, 0),
                                                                    &zip_fclose);
    if (!member) {
      throw ReplayInputError(fmt::format("{}: member {} cannot be read: {}", file.string(), member_name(index),
                                         zip_strerror(archive.get())));
    }
    if (member_start) {
      member_start();
    }
    LineSplitter splitter(line, fmt::format("{} member {}", file.string(), member_name(index)));
    while (true) {
      const zip_int64_t got = zip_fread(member.get(), buffer.data(), buffer.size());
      if (got < 0) {
        throw ReplayInputError(fmt::format("{}: member {} is damaged: {}", file.string(), member_name(index),
                                           zip_file_strerror(member.get())));
      }
      if (got == 0) {
        break;
      }
      splitter.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
    splitter.finish();
  }
}

void for_each_stream_line(std::istream& stream, const LineHandler& line, std::string where) {
  std::vector<char> buffer(CHUNK_BYTES);
  LineSplitter splitter(line, std::move(where));
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(stream.gcount());
    if (got == 0) {
      break;
    }
    splitter.feed(std::string_view(buffer.data(), got));
  }
  splitter.finish();
}

// "*" any run of characters, "?" one character.
bool wildcard_match(std::string_view pattern, std::string_view name) noexcept {
  std::size_t p = 0;
  std::size_t n = 0;
  std::optional<std::size_t> star;
  std::size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (star) {
      p = *star + 1;
      n = ++star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

std::string describe(const LinePosition& position) {
  if (position.file == nullptr) {
    return fmt::format("standard input line {}", position.line_number);
  }
  return fmt::format("{} line {}", position.file->string(), position.line_number);
}

// Everything one read keeps between lines.
class ReplayReader {
 public:
  ReplayReader(const ReplayReadOptions& options, ReplayReadReport& report, std::ostream& progress)
      : options_(options), report_(report), progress_(progress), last_progress_(std::chrono::steady_clock::now()) {
    if (options.kind != ReplayInputKind::SPOTS) {
      converter_.emplace(*options.parser);
    }
  }

  void start_member() { archive_reader_.reset(); }

  void line(std::string_view text, const LinePosition& position) {
    if (++lines_since_check_ >= PROGRESS_CHECK_LINES) {
      lines_since_check_ = 0;
      report_progress(position);
    }
    switch (options_.kind) {
      case ReplayInputKind::SPOTS:
        spot_line(text, position);
        break;
      case ReplayInputKind::RBN_ARCHIVE:
        archive_line(text, position);
        break;
      case ReplayInputKind::TELNET_LINES:
        telnet_line(text);
        break;
    }
  }

  SpotList take_spots() { return std::move(spots_); }

 private:
  void report_progress(const LinePosition& position) {
    if (options_.progress_every.count() <= 0) {
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ < options_.progress_every) {
      return;
    }
    last_progress_ = now;
    fmt::print(progress_, "replay: reading {}, {} rows, {} spots so far\n", describe(position), report_.rows,
               spots_.size());
    progress_.flush();
  }

  void spot_line(std::string_view text, const LinePosition& position) {
    if (is_blank(text)) {
      return;
    }
    ++report_.rows;
    SpotPtr spot;
    try {
      spot = json_reader_.read(text);
    } catch (const SpotJsonError& error) {
      throw ReplayInputError(describe(position) + ": " + error.what());
    }
    if (wants_heard() && options_.own_calls->matches(spot->dx_callsign.view())) {
      options_.heard->push_back(std::make_shared<const HeardSpot>(heard_spot_from(*spot)));
    }
    if (options_.keep_spots) {
      spots_.push_back(std::move(spot));
    }
  }

  [[nodiscard]] bool wants_heard() const { return options_.own_calls != nullptr && options_.heard != nullptr; }

  // The own-call spot of a line, on any band; a line the parser fails on is dropped.
  [[nodiscard]] std::optional<HeardSpot> heard_of(std::string_view line, const Instant& reference) const {
    try {
      return options_.parser->parse_heard(line, reference, *options_.own_calls);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  void archive_line(std::string_view text, const LinePosition& position) {
    if (is_blank(text)) {
      return;
    }
    if (!archive_reader_) {
      read_header(text, position);
      return;
    }
    ++report_.rows;
    const auto row = archive_reader_->read(text);
    if (!row) {
      report_.add_bad_row(position);
      return;
    }
    if (wants_heard() && options_.own_calls->matches(row->dx)) {
      heard_line_.clear();
      append_telnet_line(*row, heard_line_);
      if (auto heard = heard_of(heard_line_, Instant::from_utc(row->time))) {
        options_.heard->push_back(std::make_shared<const HeardSpot>(std::move(*heard)));
      }
    }
    if (!options_.keep_spots) {
      return;
    }
    if (options_.archive_modes) {
      mode_.assign(row->tx_mode);
      std::transform(mode_.begin(), mode_.end(), mode_.begin(),
                     [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
      // Without a mode column every row is kept: nothing tells them apart.
      const bool has_mode_column = archive_reader_->layout().index(ArchiveColumn::TX_MODE).has_value();
      if (has_mode_column && std::find(options_.archive_modes->begin(), options_.archive_modes->end(), mode_) ==
                                 options_.archive_modes->end()) {
        ++report_.other_modes[mode_];
        return;
      }
    }
    std::optional<RbnSpot> spot;
    ArchiveSpotConverter::Outcome outcome = ArchiveSpotConverter::Outcome::NOT_A_SPOT;
    try {
      outcome = converter_->convert(*row, spot);
    } catch (const std::exception&) {
      outcome = ArchiveSpotConverter::Outcome::NOT_A_SPOT;  // a resolver failure loses this row only
    }
    switch (outcome) {
      case ArchiveSpotConverter::Outcome::SPOT:
        spots_.push_back(make_spot(std::move(*spot)));
        break;
      case ArchiveSpotConverter::Outcome::OUTSIDE_BANDS:
        ++report_.outside_bands;
        break;
      case ArchiveSpotConverter::Outcome::NOT_A_SPOT:
        report_.add_bad_row(position);
        break;
    }
  }

  void read_header(std::string_view text, const LinePosition& position) {
    const std::string where = position.file != nullptr ? position.file->string() : "standard input";
    const auto layout = ArchiveLayout::from_header(text);
    if (!layout || !layout->usable()) {
      const auto missing = layout ? layout->missing_columns() : std::vector<std::string_view>{};
      throw ReplayInputError(
          fmt::format("{}: line {} is no RBN archive header (callsign,de_pfx,de_cont,freq,band,dx,...): {}", where,
                      position.line_number,
                      layout ? fmt::format("it lacks the columns {}", fmt::join(missing, ", "))
                             : std::string(text.substr(0, 200))));
    }
    if (const auto missing = layout->missing_columns(); !missing.empty()) {
      report_.warnings.push_back(
          fmt::format("{}: the archive has no column {}; its spots lack that detail", where, fmt::join(missing, ", ")));
    }
    archive_reader_.emplace(*layout);
  }

  void telnet_line(std::string_view text) {
    if (is_blank(text)) {
      return;
    }
    ++report_.rows;
    if (!telnet_reference_) {
      telnet_reference_ = Instant::from_utc(UtcTime{*options_.telnet_date} + std::chrono::hours{12});
    }
    const std::string line = decode_feed_line(text);
    std::optional<RbnSpot> spot;
    try {
      spot = options_.parser->parse(line, *telnet_reference_);
    } catch (const std::exception&) {
      spot.reset();  // as on the live feed, a line the parser fails on is dropped
    }
    if (wants_heard()) {
      if (auto heard = heard_of(line, *telnet_reference_)) {
        if (!spot) {
          telnet_reference_ = heard->timestamp;  // a spot of another band dates the lines after it too
        }
        options_.heard->push_back(std::make_shared<const HeardSpot>(std::move(*heard)));
      }
    }
    if (!spot) {
      ++report_.no_spot;
      return;
    }
    telnet_reference_ = spot->timestamp;
    if (options_.keep_spots) {
      spots_.push_back(make_spot(std::move(*spot)));
    }
  }

  const ReplayReadOptions& options_;
  ReplayReadReport& report_;
  std::ostream& progress_;
  std::chrono::steady_clock::time_point last_progress_;
  std::size_t lines_since_check_ = 0;
  SpotList spots_;
  std::optional<ArchiveRowReader> archive_reader_;
  std::optional<ArchiveSpotConverter> converter_;
  std::optional<Instant> telnet_reference_;
  std::string mode_;
  std::string heard_line_;
  SpotJsonReader json_reader_;
};

// Skimmer positions from one fixed node snapshot, measured from the replayed station.
class FixedSkimmerResolver final : public SkimmerResolver {
 public:
  FixedSkimmerResolver(NodeCacheSnapshotPtr snapshot, GeoPoint station)
      : snapshot_(std::move(snapshot)), station_(station) {}
  [[nodiscard]] std::optional<ResolvedSkimmer> resolve(std::string_view callsign,
                                                       std::optional<AmateurBand> band) const override {
    return resolve_skimmer(*snapshot_, callsign, station_, band);
  }
  [[nodiscard]] std::optional<std::uint64_t> data_generation() const override { return snapshot_->generation(); }

 private:
  NodeCacheSnapshotPtr snapshot_;
  GeoPoint station_;
};

}  // namespace

std::unique_ptr<RbnSpotParser> make_replay_parser(const CtyDatabasePtr& database, const NodeCacheSnapshotPtr& nodes,
                                                  GeoPoint station) {
  // The parser remembers each DX callsign's answer itself; snapshots never show the raw line.
  return std::make_unique<RbnSpotParser>(database, std::make_shared<const FixedSkimmerResolver>(nodes, station),
                                         RbnSpotParser::RawLine::DROP);
}

std::optional<std::vector<std::string>> parse_replay_modes(std::string_view text) {
  if (trim(text) == "all") {
    return std::nullopt;
  }
  std::vector<std::string> modes;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    std::string mode(trim(text.substr(start, comma - start)));
    if (mode.empty() || !std::all_of(mode.begin(), mode.end(), [](char c) {
          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        })) {
      throw std::invalid_argument(
          fmt::format("--modes takes all or mode names of letters and digits separated by commas, such as {}, not {}",
                      DEFAULT_REPLAY_MODES, text));
    }
    std::transform(mode.begin(), mode.end(), mode.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    if (std::find(modes.begin(), modes.end(), mode) == modes.end()) {
      modes.push_back(std::move(mode));
    }
    if (comma == text.size()) {
      return modes;
    }
    start = comma + 1;
  }
}

std::optional<ReplayInputKind> replay_input_kind(std::string_view name) noexcept {
  if (name == "spots") {
    return ReplayInputKind::SPOTS;
  }
  if (name == "rbn-archive") {
    return ReplayInputKind::RBN_ARCHIVE;
  }
  if (name == "telnet-lines") {
    return ReplayInputKind::TELNET_LINES;
  }
  return std::nullopt;
}

std::vector<std::filesystem::path> expand_input_paths(const std::vector<std::string>& names,
                                                      std::vector<std::string>& unmatched) {
  std::vector<std::filesystem::path> files;
  for (const auto& name : names) {
    const std::filesystem::path path(name);
    const std::string pattern = path.filename().string();
    if (pattern.find_first_of("*?") == std::string::npos) {
      files.push_back(path);
      continue;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::vector<std::filesystem::path> matches;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.is_regular_file(error) && wildcard_match(pattern, entry.path().filename().string())) {
        matches.push_back(path.has_parent_path() ? entry.path() : entry.path().filename());
      }
    }
    if (matches.empty()) {
      unmatched.push_back(name);
    }
    std::sort(matches.begin(), matches.end());
    files.insert(files.end(), matches.begin(), matches.end());
  }
  return files;
}

void ReplayReadReport::add_bad_row(const LinePosition& position) {
  ++bad_rows;
  if (first_bad_rows.size() < REMEMBERED_BAD_ROWS) {
    first_bad_rows.push_back(describe(position));
  }
}

void for_each_file_line(const std::filesystem::path& file, const LineHandler& line,
                        const std::function<void()>& member_start) {
  if (starts_like_zip(file)) {
    for_each_zip_line(file, line, member_start);
    return;
  }
  std::ifstream stream(file, std::ios::binary);
  if (!stream) {
    throw ReplayInputError(
        fmt::format("{}: cannot be opened: {}", file.string(), std::generic_category().message(errno)));
  }
  if (member_start) {
    member_start();
  }
  for_each_stream_line(stream, line, file.string());
  if (stream.bad()) {
    throw ReplayInputError(fmt::format("{}: read error", file.string()));
  }
}

SpotList read_replay_input(const std::vector<std::filesystem::path>& files, std::istream& input,
                           const ReplayReadOptions& options, ReplayReadReport& report, std::ostream& progress) {
  ReplayReader reader(options, report, progress);
  if (files.empty()) {
    reader.start_member();
    const LineHandler handler = [&reader](std::string_view text, std::size_t number) {
      reader.line(text, LinePosition{nullptr, number});
    };
    for_each_stream_line(input, handler, "standard input");
    return reader.take_spots();
  }
  for (const auto& file : files) {
    const LineHandler handler = [&reader, &file](std::string_view text, std::size_t number) {
      reader.line(text, LinePosition{&file, number});
    };
    for_each_file_line(file, handler, [&reader] { reader.start_member(); });
  }
  return reader.take_spots();
}

}  // namespace velmaro::cli
