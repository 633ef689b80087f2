/*
 * Turns files or standard input into spots by way of chunks, members, lines and rows. InputChunks
 * hands out the bytes of one member at a time, LineSplitter cuts them into numbered lines, and
 * ReplayReader treats each line by input kind and keeps what must last between lines, such as the
 * archive header or the running telnet date. ReplayInputStream pulls this chain one chunk at a
 * time until spots appear, while for_each_file_line pushes a whole file through a caller's
 * handler. Counts and warnings gather in the caller's report; input that cannot be used ends the
 * read with a ReplayInputError. The remaining functions prepare a read: the parser, the mode list,
 * the expanded file names and their order in time.
 */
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
#include "core/platform.hpp"
#include "feed/providers.hpp"
#include "feed/rbn_archive.hpp"

namespace velmaro::cli {
namespace {

// The size of the buffer of each InputChunks, and so the most that one read returns. It is also as
// far as archive_file_day looks into a file for its first row.
constexpr std::size_t CHUNK_BYTES = std::size_t{1} << 20;
// How many lines pass between two looks at the clock for the progress line.
constexpr std::size_t PROGRESS_CHECK_LINES = 1U << 16;

using LineHandler = std::function<void(std::string_view line, std::size_t number)>;

// Cuts chunks of bytes into lines at LF; a CR before the LF is dropped. Keeps at most one partial
// line, of at most MAX_REPLAY_LINE_BYTES: a longer line is no spot, archive row or feed line, and
// fails the read with an error naming `where` and the line, before it can fill the memory.
class LineSplitter {
 public:
  // The handler is kept by reference, so it must outlive the splitter; a temporary passed here
  // would dangle.
  LineSplitter(const LineHandler& handler, std::string where) : handler_(handler), where_(std::move(where)) {}

  // Lines that lie wholly inside a chunk are handed on without a copy; only a line cut by a
  // chunk's end goes through pending_. For example "ab\ncd" followed by "e\n" emits "ab" from the
  // first chunk, keeps "cd", and emits "cde" from the second.
  void feed(std::string_view chunk) {
    std::size_t start = 0;
    while (start < chunk.size()) {
      const void* found = std::memchr(chunk.data() + start, '\n', chunk.size() - start);
      if (found == nullptr) {
        break;
      }
      const auto end = static_cast<std::size_t>(static_cast<const char*>(found) - chunk.data());
      // The length is checked before anything is appended or emitted, and a CR before the LF
      // counts towards it.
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
    // The unfinished tail is checked too. Without this, input that holds no LF at all would grow
    // pending_ with every chunk; so it fails as soon as the tail passes the limit.
    check_length(pending_.size() + (chunk.size() - start));
    pending_.append(chunk.substr(start));
  }

  // Needed at the end of each member for a last line without an LF. Text that ends in an LF leaves
  // nothing pending, so no extra empty line is emitted.
  void finish() {
    if (!pending_.empty()) {
      emit(pending_);
      pending_.clear();
    }
  }

 private:
  // The view given to the handler points into the caller's chunk or into pending_ and holds only
  // during the call; a handler that wants the text later must copy it.
  void emit(std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    handler_(line, ++number_);
  }

  // number_ counts the lines already emitted, so the line being measured is number_ + 1.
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

// Only the text is lowered, so the suffix must be given in lower case: ".csv" matches "DAY.CSV",
// while a suffix ".CSV" would match nothing.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) noexcept {
  if (text.size() < suffix.size()) {
    return false;
  }
  const auto tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Decides by content, not by file name. A file that cannot be opened or has fewer than four bytes
// gives false, which leaves the error to the plain open in the InputChunks constructor.
bool starts_like_zip(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::array<char, 4> magic{};
  stream.read(magic.data(), magic.size());
  return stream.gcount() == 4 && std::memcmp(magic.data(), "PK\x03\x04", 4) == 0;
}

// The text libzip returns belongs to the error object, so it is copied into the string before
// zip_error_fini releases it.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The bytes of one input a chunk at a time, member by member: a plain file or standard input is one
// member, a zip archive its .csv members (every member when none is one) in the archive's order.
class InputChunks {
 public:
  // Opens a file, zipped or plain; throws ReplayInputError when it cannot be read.
  explicit InputChunks(const std::filesystem::path& file) : file_(&file), buffer_(CHUNK_BYTES) {
    // Only the address of the path is kept, for messages, so the caller's path must stay in place
    // as long as this object lives.
    if (starts_like_zip(file)) {
      open_zip();
      return;
    }
    plain_ = std::make_unique<std::ifstream>(file, std::ios::binary);
    if (!*plain_) {
      throw ReplayInputError(
          fmt::format("{}: cannot be opened: {}", platform::utf8_text(file), std::generic_category().message(errno)));
    }
    stream_ = plain_.get();
  }
  // Standard input (or any stream).
  explicit InputChunks(std::istream& stream) : stream_(&stream), buffer_(CHUNK_BYTES) {}

  // Moves to the next member; false when none is left.
  bool next_member() {
    // The previous member is closed before the next one is opened. On the first call there is
    // none, and the reset does nothing.
    member_.reset();
    if (archive_) {
      if (next_ == members_.size()) {
        return false;
      }
      const zip_uint64_t index = members_[next_++];
      member_.reset(zip_fopen_index(archive_.get(), index, 0));
      if (!member_) {
        throw ReplayInputError(fmt::format("{}: member {} cannot be read: {}", platform::utf8_text(*file_),
                                           member_name(index), zip_strerror(archive_.get())));
      }
      where_ = fmt::format("{} member {}", platform::utf8_text(*file_), member_name(index));
      member_index_ = index;
      return true;
    }
    // A plain file or stream counts as one member: the first call returns true and later ones
    // false, which ends the caller's loop over members.
    if (stream_used_) {
      return false;
    }
    stream_used_ = true;
    where_ = file_ != nullptr ? platform::utf8_text(*file_) : std::string("standard input");
    return true;
  }

  // Names the current member in messages.
  [[nodiscard]] const std::string& where() const noexcept { return where_; }

  // The next bytes of the current member; empty at its end.
  std::string_view read() {
    // The view returned points into buffer_, which the next call overwrites, so a chunk must be
    // used up before reading on. next_member must have returned true first, since an archive has
    // no open member until then.
    if (archive_) {
      const zip_int64_t got = zip_fread(member_.get(), buffer_.data(), buffer_.size());
      if (got < 0) {
        throw ReplayInputError(fmt::format("{}: member {} is damaged: {}", platform::utf8_text(*file_),
                                           member_name(member_index_), zip_file_strerror(member_.get())));
      }
      return {buffer_.data(), static_cast<std::size_t>(got)};
    }
    // The last read of a stream usually comes up short, which sets its end and fail flags but
    // still returns the bytes it got. The call after that stops here and returns the empty view
    // that marks the end.
    if (!*stream_) {
      return {};
    }
    stream_->read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    if (stream_->bad() && file_ != nullptr) {
      throw ReplayInputError(fmt::format("{}: read error", platform::utf8_text(*file_)));
    }
    return {buffer_.data(), static_cast<std::size_t>(stream_->gcount())};
  }

 private:
  void open_zip() {
    int code = 0;
    // libzip takes a narrow name and reads it as UTF-8 on Windows (where the path's own string is wide).
    const std::u8string archive_name = file_->u8string();
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): char8_t and char hold the same bytes
    archive_.reset(zip_open(reinterpret_cast<const char*>(archive_name.c_str()), ZIP_RDONLY, &code));
    if (!archive_) {
      throw ReplayInputError(
          fmt::format("{}: not a readable zip archive: {}", platform::utf8_text(*file_), zip_error_text(code)));
    }
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    // Both lists are filled in one pass, because whether the archive has a .csv member is known
    // only at the end. With "readme.txt" and "day.csv" only the second is read; with "readme.txt"
    // alone, that one is. Entries without a name and folders, whose names end in a slash, are in
    // neither list.
    std::vector<zip_uint64_t> all_members;
    for (zip_int64_t index = 0; index < count; ++index) {
      const char* name = zip_get_name(archive_.get(), static_cast<zip_uint64_t>(index), 0);
      if (name == nullptr || std::string_view(name).ends_with('/')) {
        continue;
      }
      all_members.push_back(static_cast<zip_uint64_t>(index));
      if (ends_with_ignoring_case(name, ".csv")) {
        members_.push_back(static_cast<zip_uint64_t>(index));
      }
    }
    if (members_.empty()) {
      members_ = std::move(all_members);
    }
  }

  [[nodiscard]] std::string member_name(zip_uint64_t index) const {
    const char* name = zip_get_name(archive_.get(), index, 0);
    return name != nullptr ? std::string(name) : fmt::format("#{}", index);
  }

  // Discarding closes the archive without writing anything back, which suits one opened read-only.
  struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
  };
  struct ZipFileClose {
    void operator()(zip_file_t* member) const { zip_fclose(member); }
  };

  const std::filesystem::path* file_ = nullptr;  // null for standard input
  std::unique_ptr<zip_t, ZipDiscard> archive_;
  std::vector<zip_uint64_t> members_;
  std::size_t next_ = 0;
  zip_uint64_t member_index_ = 0;
  // Declared after archive_, so it is destroyed first: the member is closed before the archive it
  // was opened from.
  std::unique_ptr<zip_file_t, ZipFileClose> member_;
  std::unique_ptr<std::ifstream> plain_;
  std::istream* stream_ = nullptr;
  bool stream_used_ = false;
  std::string where_;
  std::vector<char> buffer_;
};

// Each member gets a splitter of its own, so line numbers start again at 1 and an unfinished last
// line cannot run into the next member. member_start may be empty; when given, it runs before the
// first line of the member.
void for_each_chunked_line(InputChunks& chunks, const LineHandler& line, const std::function<void()>& member_start) {
  while (chunks.next_member()) {
    if (member_start) {
      member_start();
    }
    LineSplitter splitter(line, chunks.where());
    for (auto chunk = chunks.read(); !chunk.empty(); chunk = chunks.read()) {
      splitter.feed(chunk);
    }
    splitter.finish();
  }
}

// "*" any run of characters, "?" one character.
bool wildcard_match(std::string_view pattern, std::string_view name) noexcept {
  // Goes through the name once and remembers only the latest star. On a mismatch that star takes
  // one more character and matching resumes behind it. For "*.csv" and "a.b.csv" the star first
  // takes "a", fails at "b" against "c", then grows to "a.b", and the rest fits.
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
  // The name is used up here, so what is left of the pattern may only be stars, which match an
  // empty run.
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

std::string describe(const LinePosition& position) {
  if (position.file == nullptr) {
    return fmt::format("standard input line {}", position.line_number);
  }
  return fmt::format("{} line {}", platform::utf8_text(*position.file), position.line_number);
}

// Everything one read keeps between lines.
class ReplayReader {
 public:
  ReplayReader(const ReplayReadOptions& options, ReplayReadReport& report, std::ostream& progress)
      : options_(options), report_(report), progress_(progress), last_progress_(std::chrono::steady_clock::now()) {
    // For archive rows and telnet lines options.parser is dereferenced here, so it must be set.
    // Options, report and progress stream are held by reference and must outlive the reader.
    if (options.kind != ReplayInputKind::SPOTS) {
      converter_.emplace(*options.parser);
    }
  }

  // Every archive member brings its own header, so dropping the row reader makes the next line
  // that is not blank be read as one. The telnet reference is kept on purpose of continuity: a
  // capture split over several files goes on from the last date reached.
  void start_member() { archive_reader_.reset(); }

  void line(std::string_view text, const LinePosition& position) {
    // Looking at the clock for every line would cost time, so it happens once in 65536 lines.
    // Progress can therefore come later than progress_every asks, never sooner.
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

  [[nodiscard]] bool has_spots() const noexcept { return !spots_.empty(); }
  // Appends the spots made since the last call to `spots`.
  void take_spots_into(SpotList& spots) {
    // Adds to the running total before the list is emptied, so that the progress line can show
    // spots taken and waiting together. An empty target just trades its storage with spots_, which
    // avoids moving the elements one by one.
    made_ += spots_.size();
    if (spots.empty()) {
      spots.swap(spots_);
    } else {
      spots.insert(spots.end(), std::make_move_iterator(spots_.begin()), std::make_move_iterator(spots_.end()));
    }
    spots_.clear();
  }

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
               made_ + spots_.size());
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
    // Comes before the push below because that moves the spot away, and outside the keep_spots
    // test so that a read wanting only `heard` still fills it.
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
    // Callers must check wants_heard first, since own_calls is dereferenced here. A failure counts
    // as no own-call spot and leaves the handling of the line as a normal spot untouched.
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
    // Own-call rows are picked out before the filters on mode and start time, so `heard` also
    // receives rows that those filters leave out of the spots.
    if (wants_heard() && options_.own_calls->matches(row->dx)) {
      // The row is written out as a feed line so that the same own-call parse serves both inputs.
      // Such a line carries only HH:MM, so the row's own time goes along as the reference that
      // gives it the date. The buffer is a member so its storage can be reused for later rows.
      heard_line_.clear();
      append_telnet_line(*row, heard_line_);
      if (auto heard = heard_of(heard_line_, Instant::from_utc(row->time))) {
        options_.heard->push_back(std::make_shared<const HeardSpot>(std::move(*heard)));
      }
    }
    // From here on only the collected spots matter. A read without them therefore leaves
    // other_modes, early_rows and outside_bands at zero, though rows and unreadable rows have been
    // counted.
    if (!options_.keep_spots) {
      return;
    }
    // The row's mode is upper-cased to compare with the list, which must be in upper case already:
    // a row with "cw" passes a list holding "CW". An absent list skips the test and lets every
    // mode through.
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
    if (options_.earliest && Instant::from_utc(row->time) < *options_.earliest) {
      // The spot is dated to the row's minute, never later than the row: it would be earlier too.
      ++report_.early_rows;
      return;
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
    const std::string where = position.file != nullptr ? platform::utf8_text(*position.file) : "standard input";
    const auto layout = ArchiveLayout::from_header(text);
    // Two cases end here: a line that is no header at all, shown in the message up to 200 bytes,
    // and a header without columns a spot needs, which are listed by name.
    if (!layout || !layout->usable()) {
      const auto missing = layout ? layout->missing_columns() : std::vector<std::string_view>{};
      throw ReplayInputError(
          fmt::format("{}: line {} is no RBN archive header (callsign,de_pfx,de_cont,freq,band,dx,...): {}", where,
                      position.line_number,
                      layout ? fmt::format("it lacks the columns {}", fmt::join(missing, ", "))
                             : std::string(text.substr(0, 200))));
    }
    // The header is usable but not complete, so reading goes on with a warning. As this runs for
    // every member, an archive with several such members warns once for each.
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
    // Noon puts every HH:MM of the day within twelve hours of the reference: 00:05 lies 11 h 55
    // min before it and 23:50 lies 11 h 50 min after, so the nearest match falls on telnet_date
    // itself. Midnight would pull late times to the day before. telnet_date must be set for this
    // input kind.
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
    // Both parses of a line use the same reference, so this runs before the spot moves it on. A
    // line that gives only an own-call spot still counts in no_spot below.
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
    // The reference follows the capture, which carries it across midnight: after a spot at 23:59,
    // a line with 00:01 is nearest to the next day. It moves even when spots are not kept, as
    // `heard` needs the dates too.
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
  SpotList spots_;        // made and not yet taken
  std::size_t made_ = 0;  // taken so far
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
  // Shares ownership of the snapshot, so the node list lives as long as the parser that holds this
  // resolver. The snapshot is never exchanged, so all answers come from the same data.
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
  // Only lower-case "all", with or without blanks around it, means every mode; anything else is
  // read as a list. " cw,RTTY,cw" becomes "CW" and "RTTY", in the order first named.
  if (trim(text) == "all") {
    return std::nullopt;
  }
  std::vector<std::string> modes;
  std::size_t start = 0;
  while (true) {
    // Without a further comma, find returns npos and the minimum turns it into the text's end,
    // which is what stops the loop below. For "CW," the second piece starts at 3, the end of the
    // text, and is empty, so the list is refused.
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
    // Names come from the command line in UTF-8.
    const std::filesystem::path path = platform::path_from_utf8(name);
    const std::string pattern = platform::utf8_text(path.filename());
    // A name without wildcards is taken as it stands, without a look at the disk; a missing file
    // shows up only when it is opened.
    if (pattern.find_first_of("*?") == std::string::npos) {
      files.push_back(path);
      continue;
    }
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    std::vector<std::filesystem::path> matches;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception, so the pattern ends up in `unmatched`.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.is_regular_file(error) && wildcard_match(pattern, platform::utf8_text(entry.path().filename()))) {
        // Matches keep the form the user typed: "*.csv" gives "a.csv", not "./a.csv".
        matches.push_back(path.has_parent_path() ? entry.path() : entry.path().filename());
      }
    }
    if (matches.empty()) {
      unmatched.push_back(name);
    }
    // Sorting is done per pattern, so the order of the names given is kept between them. A file
    // that two patterns match is listed twice.
    std::sort(matches.begin(), matches.end());
    files.insert(files.end(), matches.begin(), matches.end());
  }
  return files;
}

void ReplayReadReport::add_bad_row(const LinePosition& position) {
  // The count goes on past the remembered places, so bad_rows may be larger than the list.
  ++bad_rows;
  if (first_bad_rows.size() < REMEMBERED_BAD_ROWS) {
    first_bad_rows.push_back(describe(position));
  }
}

std::optional<std::chrono::sys_days> archive_file_day(const std::filesystem::path& file) {
  const std::string name = platform::utf8_text(file.filename());
  // Adding 8 to `at`, rather than subtracting it from the size, keeps names shorter than eight
  // bytes from wrapping the unsigned value; they just skip the loop.
  for (std::size_t at = 0; at + 8 <= name.size(); ++at) {
    const std::string_view digits = std::string_view(name).substr(at, 8);
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    // Only a run of exactly eight digits counts, so part of a longer number is not taken for a
    // date: "20240229.zip" gives 29 February 2024, while "202402291.zip" has nine digits and gives
    // nothing.
    const bool bounded = (at == 0 || !is_digit(name[at - 1])) && (at + 8 == name.size() || !is_digit(name[at + 8]));
    if (bounded && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const auto value = [&](std::size_t from, std::size_t length) {
        int number = 0;
        for (const char c : digits.substr(from, length)) {
          number = number * 10 + (c - '0');
        }
        return number;
      };
      const std::chrono::year_month_day date{std::chrono::year{value(0, 4)},
                                             std::chrono::month{static_cast<unsigned>(value(4, 2))},
                                             std::chrono::day{static_cast<unsigned>(value(6, 2))}};
      // Eight digits that are no calendar date, such as "20241301" with its month 13, are passed
      // over and the search goes on through the name.
      if (date.ok()) {
        return std::chrono::sys_days{date};
      }
    }
  }
  // The first row of the first member, from the first chunk (a header and a row are far shorter).
  std::optional<std::chrono::sys_days> day;
  try {
    InputChunks chunks(file);
    if (!chunks.next_member()) {
      return std::nullopt;
    }
    std::optional<ArchiveRowReader> reader;
    const LineHandler handler = [&](std::string_view line, std::size_t /*number*/) {
      // The splitter has no way to stop early, so once the day is known the remaining lines of the
      // chunk are let through unread.
      if (day || is_blank(line)) {
        return;
      }
      if (!reader) {
        // Lines before a usable header are skipped here, where the replay's own read would fail on
        // them. Rows that cannot be read are passed over as well, until one gives a time.
        if (const auto layout = ArchiveLayout::from_header(line); layout && layout->usable()) {
          reader.emplace(*layout);
        }
        return;
      }
      if (const auto row = reader->read(line)) {
        day = std::chrono::floor<std::chrono::days>(row->time);
      }
    };
    LineSplitter splitter(handler, chunks.where());
    splitter.feed(chunks.read());
  } catch (const std::exception&) {
    return std::nullopt;  // the replay's own read reports what is wrong with the file
  }
  return day;
}

std::vector<std::filesystem::path> archive_files_in_time_order(std::vector<std::filesystem::path> files) {
  std::vector<std::pair<std::chrono::sys_days, std::filesystem::path>> dated;
  for (auto& file : files) {
    const auto day = archive_file_day(file);
    if (!day) {
      return files;
    }
    // The path is copied, not moved: if a later file has no known day, the list must go back to
    // the caller whole and in its old order.
    dated.emplace_back(*day, file);
  }
  // The sort must be stable to keep files of the same day in the order given.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::filesystem::path> sorted;
  sorted.reserve(dated.size());
  for (auto& [day, file] : dated) {
    sorted.push_back(std::move(file));
  }
  return sorted;
}

void for_each_file_line(const std::filesystem::path& file, const LineHandler& line,
                        const std::function<void()>& member_start) {
  InputChunks chunks(file);
  for_each_chunked_line(chunks, line, member_start);
}

struct ReplayInputStream::State {
  // The handler captures `this` and the splitter refers to the handler, so a State must stay at
  // one address; the stream holds it by unique_ptr for that. The file list must not change either,
  // as `file` and the open InputChunks point into it.
  State(std::vector<std::filesystem::path> input_files, std::istream& input_stream, const ReplayReadOptions& options,
        ReplayReadReport& report, std::ostream& progress)
      : files(std::move(input_files)), input(input_stream), reader(options, report, progress) {}

  // Opens the next member of the current input, or the next input; false when none is left.
  bool open_next_member() {
    // Each round either opens a member or moves to the next input, so a file whose archive has no
    // members is passed over. Standard input takes part only when no files were given, and only
    // once.
    while (true) {
      if (chunks && chunks->next_member()) {
        reader.start_member();
        splitter.emplace(handler, chunks->where());
        return true;
      }
      chunks.reset();
      if (files.empty()) {
        if (input_used) {
          return false;
        }
        input_used = true;
        chunks.emplace(input);
        continue;
      }
      if (next_file == files.size()) {
        return false;
      }
      // Set before any line of the file is read, because the handler looks at `file` anew for
      // every line to build its position.
      file = &files[next_file++];
      chunks.emplace(*file);
    }
  }

  std::vector<std::filesystem::path> files;
  std::istream& input;
  ReplayReader reader;
  std::size_t next_file = 0;
  bool input_used = false;
  const std::filesystem::path* file = nullptr;  // null while standard input is read
  std::optional<InputChunks> chunks;
  LineHandler handler = [this](std::string_view text, std::size_t number) {
    reader.line(text, LinePosition{file, number});
  };
  std::optional<LineSplitter> splitter;  // of the open member
};

ReplayInputStream::ReplayInputStream(std::vector<std::filesystem::path> files, std::istream& input,
                                     const ReplayReadOptions& options, ReplayReadReport& report, std::ostream& progress)
    : state_(std::make_unique<State>(std::move(files), input, options, report, progress)) {}

// Defined here, where State is complete; the unique_ptr could not delete it from the header, which
// only declares the type.
ReplayInputStream::~ReplayInputStream() = default;

bool ReplayInputStream::read(SpotList& spots) {
  State& state = *state_;
  // One chunk may give many spots, and all of them are handed over together. With keep_spots false
  // there are never any, so a single call reads the whole input, fills `heard` and the report, and
  // returns false.
  while (!state.reader.has_spots()) {
    if (!state.splitter) {
      if (!state.open_next_member()) {
        return false;
      }
      continue;
    }
    const auto chunk = state.chunks->read();
    if (chunk.empty()) {
      // The last line may itself become a spot; the loop's condition then ends the call before
      // another member is opened. Clearing the splitter is what makes the next round look for one.
      state.splitter->finish();
      state.splitter.reset();
      continue;
    }
    state.splitter->feed(chunk);
  }
  state.reader.take_spots_into(spots);
  return true;
}

SpotList read_replay_input(const std::vector<std::filesystem::path>& files, std::istream& input,
                           const ReplayReadOptions& options, ReplayReadReport& report, std::ostream& progress) {
  ReplayInputStream stream(files, input, options, report, progress);
  SpotList spots;
  // The body is empty because read appends to the same list each time. Every spot is in memory at
  // the end, unlike with the stream, where the caller can drop those it is done with.
  while (stream.read(spots)) {
  }
  return spots;
}

}  // namespace velmaro::cli
