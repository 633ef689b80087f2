#pragma once
// What `velmaro-cli replay` reads: spot JSON lines, a day of the RBN's published archive (zipped or
// the CSV inside), or a raw capture of the telnet feed. Several files are one continuous stream.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/own_call.hpp"
#include "feed/rbn_parser.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro::cli {

enum class ReplayInputKind : std::uint8_t { SPOTS, RBN_ARCHIVE, TELNET_LINES };

// The longest line a replay reads (a spot line is under 2 KiB, an archive row or feed line under
// 200 bytes); a longer one fails the read.
inline constexpr std::size_t MAX_REPLAY_LINE_BYTES = std::size_t{64} * 1024;

// The feed's parser over reference files that stay fixed for a whole replay, skimmer distances
// measured from `station`; the country file's answers are remembered per callsign. One thread only.
[[nodiscard]] std::unique_ptr<RbnSpotParser> make_replay_parser(const CtyDatabasePtr& database,
                                                                const NodeCacheSnapshotPtr& nodes, GeoPoint station);

// The modes of the live feed, which an archive replay keeps unless told otherwise.
inline constexpr std::string_view DEFAULT_REPLAY_MODES = "CW,RTTY";
// A --modes value: "all" (absent: every mode) or a comma-separated list of mode names such as
// "CW,RTTY,FT8" (any case, upper-cased, each once). Throws std::invalid_argument for an empty list,
// an empty name or one that is not letters and digits.
[[nodiscard]] std::optional<std::vector<std::string>> parse_replay_modes(std::string_view text);

// "spots", "rbn-archive", "telnet-lines".
[[nodiscard]] std::optional<ReplayInputKind> replay_input_kind(std::string_view name) noexcept;

// The files a list of names and patterns stands for: "*" and "?" in the last path component match
// file names in that folder (sorted by name, so a month of days replays in order); any other name
// stands for itself. A pattern that matches nothing is reported in `unmatched`.
[[nodiscard]] std::vector<std::filesystem::path> expand_input_paths(const std::vector<std::string>& names,
                                                                    std::vector<std::string>& unmatched);

// The UTC day an archive file holds: the date its name carries as YYYYMMDD (as the RBN names its
// daily files), else the date of its first row; absent when neither tells.
[[nodiscard]] std::optional<std::chrono::sys_days> archive_file_day(const std::filesystem::path& file);
// Archive files sorted by their days (equal days in the given order), so a replay reads them in
// time order; unchanged when the day of any of them is unknown.
[[nodiscard]] std::vector<std::filesystem::path> archive_files_in_time_order(std::vector<std::filesystem::path> files);

// Where a line came from, for the report of skipped rows.
struct LinePosition {
  const std::filesystem::path* file = nullptr;  // null for standard input
  std::size_t line_number = 0;                  // from 1, counted per file (per archive member)
};

// Counts of one read and the first places of rows that were skipped.
struct ReplayReadReport {
  static constexpr std::size_t REMEMBERED_BAD_ROWS = 5;

  std::size_t rows = 0;           // lines that were neither blank nor a header
  std::size_t outside_bands = 0;  // archive rows on other bands, dropped as the feed drops them
  std::size_t no_spot = 0;        // telnet lines the parser does not take (greetings, other bands)
  std::size_t bad_rows = 0;       // archive rows that are not archive rows
  std::size_t early_rows = 0;     // archive rows before ReplayReadOptions::earliest
  // Archive rows of the modes a replay leaves out, by mode (upper case; "" for a row without one).
  std::map<std::string, std::size_t> other_modes;
  std::vector<std::string> first_bad_rows;  // "FILE line N", at most REMEMBERED_BAD_ROWS
  std::vector<std::string> warnings;        // missing columns, per file

  void add_bad_row(const LinePosition& position);
};

// Thrown for input that cannot be used at all: an unreadable file, a broken zip, an archive header
// without the columns a spot needs, a JSON spot line that is not one, a line longer than
// MAX_REPLAY_LINE_BYTES.
class ReplayInputError : public std::runtime_error {
 public:
  explicit ReplayInputError(const std::string& message) : std::runtime_error(message) {}
};

struct ReplayReadOptions {
  ReplayInputKind kind = ReplayInputKind::SPOTS;
  // Archive rows and telnet lines are parsed with this parser; unused for spot lines.
  const RbnSpotParser* parser = nullptr;
  // The modes whose archive rows become spots (upper case); absent: every mode. The feed the
  // desktop program reads carries CW and RTTY only, the published archive every mode.
  std::optional<std::vector<std::string>> archive_modes;
  // Telnet lines carry only HH:MM: the first spot line is dated on this day, each later one nearest
  // to the spot before it, so a capture runs on across midnight.
  std::optional<std::chrono::sys_days> telnet_date;
  // With own calls and a list for them: every spot of an own call on any band the feed carries goes
  // to `heard` (archive rows and telnet lines through the parser's own-call parse, spot lines when
  // their callsign matches).
  const OwnCallMatcher* own_calls = nullptr;
  HeardSpotList* heard = nullptr;
  // False: the five bands' spots are not collected (only `heard` is wanted).
  bool keep_spots = true;
  // A progress line on `progress` at most this often while reading; zero for none.
  std::chrono::seconds progress_every{5};
  // Archive rows dated before this are counted but made into no spot: a read that needs only the
  // end of a day saves resolving the rest.
  std::optional<Instant> earliest{};
};

// The input read as it is needed: each call reads on until the next spots are made, so a replay
// holds only the spots its window needs, however long the input. Reads the files in order
// (standard input `input` when there are none); the counts go to `report` as the reading goes.
// Throws ReplayInputError as read_replay_input does, from the call that reaches the bad input.
class ReplayInputStream {
 public:
  ReplayInputStream(std::vector<std::filesystem::path> files, std::istream& input, const ReplayReadOptions& options,
                    ReplayReadReport& report, std::ostream& progress);
  ~ReplayInputStream();
  ReplayInputStream(const ReplayInputStream&) = delete;
  ReplayInputStream& operator=(const ReplayInputStream&) = delete;
  ReplayInputStream(ReplayInputStream&&) = delete;
  ReplayInputStream& operator=(ReplayInputStream&&) = delete;

  // Appends the next spots, in input order, to `spots`; false (and nothing appended) once the
  // input is used up.
  bool read(SpotList& spots);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Reads every file in order (standard input `input` when there are none) and returns the spots.
[[nodiscard]] SpotList read_replay_input(const std::vector<std::filesystem::path>& files, std::istream& input,
                                         const ReplayReadOptions& options, ReplayReadReport& report,
                                         std::ostream& progress);

// Calls `line` for every line of the file (every member of a .zip whose name ends in .csv, or every
// member when none does), without the line end. Lines are numbered from 1 per file and per member.
// Throws ReplayInputError for a file or member that cannot be read and for an over-long line.
void for_each_file_line(const std::filesystem::path& file,
                        const std::function<void(std::string_view line, std::size_t number)>& line,
                        const std::function<void()>& member_start = {});

}  // namespace velmaro::cli
