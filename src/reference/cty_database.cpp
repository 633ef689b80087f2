// CTY.DAT parsing (callsign lookup: cty_lookup.cpp). The file format is read with hand-written scanners
// (no regular expressions on downloaded text); each scanner below documents the pattern it
// implements.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <limits>

#include "core/errors.hpp"
#include "core/station_locations.hpp"
#include "geo/dx_regions.hpp"
#include "reference/cty.hpp"
#include "reference/reference_support.hpp"

namespace velmaro {
namespace {

using reference_detail::strip_trailing_whitespace;
using reference_detail::strip_whitespace;
using reference_detail::whitespace_length_at;

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
constexpr bool is_ascii_letter(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr char upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The shared texts every resolution hands out: region keys and the two match types.
const Text& region_text(std::string_view key) {
  // Built once, on the first call, and then unchanged, so the references returned below stay valid
  // for the rest of the program.
  static const std::vector<Text> regions = [] {
    std::vector<Text> result;
    for (const auto& center : target_reference_centers()) {
      result.emplace_back(center.key());
    }
    return result;
  }();
  for (const auto& region : regions) {
    if (region.view() == key) {
      return region;
    }
  }
  // A key that no reference centre carries gets this shared default text instead of a failure.
  static const Text unknown;
  return unknown;
}

// A few distinct continent codes occur thousands of times: one shared text each.
class TextInterner {
 public:
  // Compares the bytes exactly, so "eu" and "EU" would get two entries; both callers convert to
  // upper case first. The linear search suits the handful of continent codes.
  const Text& get(std::string_view value) {
    for (const auto& text : texts_) {
      if (text.view() == value) {
        return text;
      }
    }
    texts_.emplace_back(value);
    return texts_.back();
  }

 private:
  // A deque, not a vector: adding at the end leaves existing elements in place, so a reference
  // returned by get() survives later calls.
  std::deque<Text> texts_;
};

// Cursor over one line or token.
class Scanner {
 public:
  explicit Scanner(std::string_view text, std::size_t position = 0) : text_(text), pos_(position) {}
  [[nodiscard]] std::size_t position() const { return pos_; }
  [[nodiscard]] bool at_end() const { return pos_ >= text_.size(); }
  // Returns NUL beyond the end, so callers can look several characters ahead without a length
  // check of their own.
  [[nodiscard]] char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? text_[pos_ + ahead] : '\0';
  }
  // Advances only on a match; on failure the position stays put. Callers use it both to test for a
  // delimiter and to step over a character they have already peeked at.
  bool take(char c) {
    if (!at_end() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // \s*
  void skip_whitespace() {
    // White space can take more than one byte, so the position moves by the length of each
    // character, not by one.
    for (std::size_t length = whitespace_length_at(text_, pos_); length != 0;
         length = whitespace_length_at(text_, pos_)) {
      pos_ += length;
    }
  }
  // \d+ ; empty view when there is no digit
  std::string_view digits() {
    const std::size_t start = pos_;
    while (!at_end() && is_digit(text_[pos_])) {
      ++pos_;
    }
    return text_.substr(start, pos_ - start);
  }
  // [+-]?\d+(?:\.\d+)? ; empty view (position unchanged) when there is none. Taking the fraction
  // whenever a digit follows the dot is exact here: every caller next expects a character that is
  // neither a digit nor a dot.
  std::string_view number() {
    const std::size_t start = pos_;
    if (peek() == '+' || peek() == '-') {
      ++pos_;
    }
    if (digits().empty()) {
      // A sign without a digit after it is given back, so a failed call leaves nothing consumed.
      pos_ = start;
      return {};
    }
    // The dot is taken only with a digit behind it. In "5.:" the number is "5", and the caller
    // then fails on the dot where it expects a colon.
    if (peek() == '.' && is_digit(peek(1))) {
      ++pos_;
      digits();
    }
    return text_.substr(start, pos_ - start);
  }

 private:
  std::string_view text_;
  std::size_t pos_;
};

std::optional<int> to_int(std::string_view digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Also refuses an empty or partly numeric text. In a header an overflow makes the line no
  // header; in an alias token it leaves the zone override empty, as if none were given.
  if (error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;  // only an absurdly long digit run overflows
  }
  return value;
}

double to_double(std::string_view number) {
  // from_chars accepts a minus sign but no plus sign, so "+5.5" must lose its plus first.
  if (!number.empty() && number.front() == '+') {
    number.remove_prefix(1);
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    // A digit run too long for a double: huge unless all its digits before the dot are zeros.
    const std::string_view magnitude = number.starts_with('-') ? number.substr(1) : number;
    const bool huge = magnitude.substr(0, magnitude.find('.')).find_first_not_of('0') != std::string_view::npos;
    const double size = huge ? std::numeric_limits<double>::infinity() : 0.0;
    return number.starts_with('-') ? -size : size;
  }
  return value;
}

std::string upper_copy(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), upper);
  return result;
}

// ^(?P<name>[^:]+):\s*(\d+):\s*(\d+):\s*([A-Za-z]{2}):\s*(num):\s*(num):\s*(num):\s*(\*?[^:\s]+):\s*$
// on a line whose trailing white space is already removed.
std::optional<CtyEntity> read_header(std::string_view line, TextInterner& continents) {
  // Lines without a colon leave here at once. That matters because parse_cty() tries every line as
  // a header, alias lines included.
  const std::size_t name_end = line.find(':');
  if (name_end == std::string_view::npos || name_end == 0) {
    return std::nullopt;
  }
  // The scanner covers the whole line, not just the rest after the name, so its positions can be
  // used directly as indices into the line below.
  Scanner in(line, name_end + 1);
  CtyEntity entity;
  entity.name = Text(strip_whitespace(line.substr(0, name_end)));

  // Reads one whole-number field with its closing colon. White space is allowed before the digits
  // but not between them and the colon.
  const auto zone = [&in]() -> std::optional<int> {
    in.skip_whitespace();
    const auto digits = in.digits();
    if (digits.empty() || !in.take(':')) {
      return std::nullopt;
    }
    return to_int(digits);
  };
  // The same for a signed decimal field: "-10.00:" gives -10.0, while "-:" or a missing colon
  // rejects the line.
  const auto real = [&in]() -> std::optional<double> {
    in.skip_whitespace();
    const auto number = in.number();
    if (number.empty() || !in.take(':')) {
      return std::nullopt;
    }
    return to_double(number);
  };

  const auto cq = zone();
  if (!cq) {
    return std::nullopt;
  }
  const auto itu = zone();
  if (!itu) {
    return std::nullopt;
  }
  in.skip_whitespace();
  // Exactly two letters directly before the colon; "E:" and "EUR:" both fail. Checking all three
  // characters first lets the three take() calls below succeed without tests.
  if (!is_ascii_letter(in.peek()) || !is_ascii_letter(in.peek(1)) || in.peek(2) != ':') {
    return std::nullopt;
  }
  const std::array<char, 2> continent{upper(in.peek()), upper(in.peek(1))};
  in.take(in.peek());
  in.take(in.peek());
  in.take(':');
  const auto latitude = real();
  if (!latitude) {
    return std::nullopt;
  }
  const auto longitude = real();
  if (!longitude) {
    return std::nullopt;
  }
  const auto utc_offset = real();
  if (!utc_offset) {
    return std::nullopt;
  }
  in.skip_whitespace();
  const std::size_t primary_start = in.position();
  // The prefix ends at a colon or at white space. If white space ended it, the take(':') below
  // fails and the line is no header.
  while (!in.at_end() && in.peek() != ':' && whitespace_length_at(line, in.position()) == 0) {
    in.take(in.peek());
  }
  const std::string_view primary = line.substr(primary_start, in.position() - primary_start);
  if (primary.empty() || !in.take(':')) {
    return std::nullopt;
  }
  in.skip_whitespace();
  // Anything after the last colon disqualifies the line, so an alias line that happens to contain
  // colons is not easily mistaken for a new entity.
  if (!in.at_end()) {
    return std::nullopt;
  }

  entity.cq_zone = *cq;
  entity.itu_zone = *itu;
  entity.continent = continents.get(std::string_view(continent.data(), continent.size()));
  entity.latitude = *latitude;
  // CTY.DAT counts longitude positive to the west; the program keeps east positive. A field of
  // "-10.00" becomes 10.0 east.
  entity.longitude = -*longitude;
  entity.utc_offset = *utc_offset;
  const std::string primary_upper = upper_copy(primary);
  // The star is kept as a flag and then stripped, so "*AB" gives the prefix "AB" with the flag
  // set. A field of stars alone leaves the prefix empty.
  entity.primary_is_starred = primary_upper.starts_with('*');
  std::string_view unstarred = primary_upper;
  while (unstarred.starts_with('*')) {
    unstarred.remove_prefix(1);
  }
  entity.primary_prefix = Text(unstarred);
  return entity;
}

// The override notations of an alias token, in the order they are removed.
enum class Notation : std::uint8_t { CQ_ZONE, ITU_ZONE, POSITION, CONTINENT, UTC_OFFSET };
// One entry for each enumerator. A notation missing here would stay in the remainder and become
// part of the rule's key.
constexpr std::array<Notation, 5> NOTATIONS{Notation::CQ_ZONE, Notation::ITU_ZONE, Notation::POSITION,
                                            Notation::CONTINENT, Notation::UTC_OFFSET};

// For a UTC offset both texts stay empty: that notation is only recognised so that it can be
// removed.
struct NotationMatch {
  std::size_t end = 0;
  std::string_view first;   // digits, letters or the latitude
  std::string_view second;  // the longitude
};

// Matches one notation at `position`:
//   \((\d+)\)   \[(\d+)\]   <(num)/(num)>   \{([A-Za-z]{2})\}   ~num~
std::optional<NotationMatch> match_notation(std::string_view token, std::size_t position, Notation kind) {
  Scanner in(token, position);
  NotationMatch match;
  switch (kind) {
    case Notation::CQ_ZONE:
    case Notation::ITU_ZONE: {
      const char open = kind == Notation::CQ_ZONE ? '(' : '[';
      const char close = kind == Notation::CQ_ZONE ? ')' : ']';
      if (!in.take(open)) {
        return std::nullopt;
      }
      match.first = in.digits();
      if (match.first.empty() || !in.take(close)) {
        return std::nullopt;
      }
      break;
    }
    case Notation::POSITION:
      if (!in.take('<')) {
        return std::nullopt;
      }
      match.first = in.number();
      if (match.first.empty() || !in.take('/')) {
        return std::nullopt;
      }
      match.second = in.number();
      if (match.second.empty() || !in.take('>')) {
        return std::nullopt;
      }
      break;
    case Notation::CONTINENT:
      if (!in.take('{') || !is_ascii_letter(in.peek()) || !is_ascii_letter(in.peek(1)) || in.peek(2) != '}') {
        return std::nullopt;
      }
      // Skips the opening brace and takes the two letters. The whole notation, as in "{EU}", is
      // four characters long, so the scanner restarts four further on.
      match.first = token.substr(position + 1, 2);
      in = Scanner(token, position + 4);
      break;
    case Notation::UTC_OFFSET:
      if (!in.take('~') || in.number().empty() || !in.take('~')) {
        return std::nullopt;
      }
      break;
  }
  match.end = in.position();
  return match;
}

// The leftmost match, as a regular-expression search finds it.
std::optional<NotationMatch> find_notation(std::string_view token, Notation kind) {
  // Tries each position in turn, so with "(4)(5)" the first one, 4, supplies the override,
  // although remove_notation() deletes both.
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (auto match = match_notation(token, i, kind)) {
      return match;
    }
  }
  return std::nullopt;
}

// Every non-overlapping match removed, scanning the text once from the left.
std::string remove_notation(std::string_view token, Notation kind) {
  std::string result;
  result.reserve(token.size());
  for (std::size_t i = 0; i < token.size();) {
    // A match is never empty, as it includes its delimiters, so the index advances in either
    // branch. Text that only resembles a notation, such as "(x)", is copied and stays in the key.
    if (auto match = match_notation(token, i, kind)) {
      i = match->end;
    } else {
      result.push_back(token[i]);
      ++i;
    }
  }
  return result;
}

// Declared ahead because read_alias_token() uses it before its definition. Without an entity
// answer the function works everything out from the rule itself.
void fill_answer(CtyRule& rule, const CtyRuleAnswer* entity_answer = nullptr);

struct ParseState {
  std::vector<CtyEntityPtr> entities;
  CtyDatabase::RuleMap exact_rules;
  CtyDatabase::RuleMap prefix_rules;
  TextInterner continents;
  // What a rule without continent or position override answers for the open entity: its region
  // is worked out once per entity, not once per rule.
  CtyRuleAnswer entity_answer;
};

// Turns one token into at most one rule. For example, "=K1ABC(4)[7]" becomes an exact rule for
// K1ABC with CQ zone 4 and ITU zone 7, while "K1" becomes a prefix rule without overrides.
void read_alias_token(std::string_view piece, const CtyEntityPtr& entity, ParseState& state) {
  const std::string_view token = strip_whitespace(piece);
  if (token.empty()) {
    return;
  }
  CtyRule rule;
  rule.entity = entity;
  std::string remainder(token);
  // Without one of these opening characters no notation can match, so plain tokens skip the five
  // searches and five copies.
  if (token.find_first_of("([<{~") != std::string_view::npos) {
    if (const auto cq = find_notation(token, Notation::CQ_ZONE)) {
      rule.cq_zone_override = to_int(cq->first);
    }
    if (const auto itu = find_notation(token, Notation::ITU_ZONE)) {
      rule.itu_zone_override = to_int(itu->first);
    }
    if (const auto position = find_notation(token, Notation::POSITION)) {
      rule.latitude_override = to_double(position->first);
      // Sign turned as for the entity's longitude in read_header(), so both values can stand in
      // for each other in fill_answer().
      rule.longitude_override = -to_double(position->second);
    }
    if (const auto continent = find_notation(token, Notation::CONTINENT)) {
      rule.continent_override = state.continents.get(upper_copy(continent->first));
    }
    for (const Notation kind : NOTATIONS) {
      remainder = remove_notation(remainder, kind);
    }
  }
  std::string value = upper_copy(strip_whitespace(remainder));
  std::string_view key = value;
  // The equals sign is looked for after the notations are gone and marks a full callsign. It is
  // not part of the key, so lookups need no sign of their own.
  if (key.starts_with('=')) {
    rule.exact = true;
    key.remove_prefix(1);
  }
  // Nothing was left but notations or a lone "=". An empty key could match no callsign, as
  // resolve() stops at length 1.
  if (key.empty()) {
    return;
  }
  // The maps are separate, so "K1A" and "=K1A" can both exist; duplicates are judged within one
  // map only.
  auto& rules = rule.exact ? state.exact_rules : state.prefix_rules;
  if (rules.find(key) != rules.end()) {
    return;  // the first occurrence in the file wins
  }
  rule.value = Text(key);
  // Done after the duplicate check, so no answer is worked out for a rule that is dropped.
  fill_answer(rule, &state.entity_answer);
  // The key is copied out first. Taking it from the rule inside the emplace() call would touch a
  // rule that is being moved in the same expression.
  Text map_key = rule.value;
  rules.emplace(std::move(map_key), std::move(rule));
}

void read_alias_text(std::string_view alias_text, const CtyEntityPtr& entity, ParseState& state) {
  // ";" counts as a separator like ",".
  std::size_t start = 0;
  // The comparison includes the end so that a text closing with a separator yields one last empty
  // piece, which read_alias_token() ignores.
  while (start <= alias_text.size()) {
    const std::size_t end = alias_text.find_first_of(",;", start);
    const std::size_t stop = end == std::string_view::npos ? alias_text.size() : end;
    read_alias_token(alias_text.substr(start, stop - start), entity, state);
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
}

// Length of the line break at `position` (LF, CR, CR LF, VT, FF, FS, GS, RS, NEL, LS, PS), or 0.
std::size_t line_break_length(std::string_view text, std::size_t position) noexcept {
  // The position must lie inside the text; both this access and the checks below rely on it.
  const char c = text[position];
  switch (c) {
    case '\r':
      // CR LF counts as one break. Reported as two, it would put an empty line after each line of
      // a Windows file.
      return (position + 1 < text.size() && text[position + 1] == '\n') ? 2 : 1;
    case '\n':
    case '\v':
    case '\f':
    case '\x1C':
    case '\x1D':
    case '\x1E':
      return 1;
    // This byte also starts other two-byte characters, so only the full NEL sequence counts; for
    // the rest the caller moves on one byte.
    case '\xC2':
      return (position + 1 < text.size() && text[position + 1] == '\x85') ? 2 : 0;
    case '\xE2':
      return (position + 2 < text.size() && text[position + 1] == '\x80' &&
              (text[position + 2] == '\xA8' || text[position + 2] == '\xA9'))
                 ? 3
                 : 0;
    default:
      return 0;
  }
}

template <typename Visit>
void for_each_line(std::string_view text, Visit&& visit) {
  std::size_t start = 0;
  std::size_t i = 0;
  // Lines are passed on without their break. Empty lines in the middle are visited too, but a
  // break at the very end adds no further line.
  while (i < text.size()) {
    const std::size_t length = line_break_length(text, i);
    if (length == 0) {
      ++i;
      continue;
    }
    visit(text.substr(start, i - start));
    i += length;
    start = i;
  }
  // The last line may lack a break; without this it would be lost.
  if (start < text.size()) {
    visit(text.substr(start));
  }
}

bool is_word_character_at(std::string_view text, std::size_t position) {
  const auto c = static_cast<unsigned char>(text[position]);
  if (c < 0x80) {
    return is_digit(static_cast<char>(c)) || is_ascii_letter(static_cast<char>(c)) || c == '_';
  }
  // Outside ASCII, letters and digits are the rule and white space the notable exception.
  return whitespace_length_at(text, position) == 0;
}

// Settles at load time what a match on this rule will report, so that resolve() only copies
// values. The rule's entity must be set before the call.
void fill_answer(CtyRule& rule, const CtyRuleAnswer* entity_answer) {
  const CtyEntity& entity = *rule.entity;
  CtyRuleAnswer& answer = rule.answer;
  // Zone overrides do not stand in the way of the shared answer, since they do not affect the
  // region and both zones are set anew below. A continent or position override can change the
  // region, so it takes the long way.
  if (entity_answer != nullptr && !rule.continent_override && !rule.latitude_override && !rule.longitude_override) {
    answer = *entity_answer;
  } else {
    answer.continent = rule.continent_override ? *rule.continent_override : entity.continent;
    // Each coordinate falls back to the entity's own value, so a rule with only a continent
    // override is still placed at the entity's position.
    answer.location =
        GeoPoint{rule.latitude_override.value_or(entity.latitude), rule.longitude_override.value_or(entity.longitude)};
    // Uses the continent and position just settled, overrides included, so the order of these
    // assignments matters.
    const auto region = target_region(entity.primary_prefix.view(), answer.continent.view(), answer.location);
    answer.region_key = region ? std::optional<Text>(region_text(*region)) : std::nullopt;
    answer.is_zarn_dx_relevant = is_zarn_dx_relevant(
        answer.continent.view(),
        answer.region_key ? std::optional<std::string_view>(answer.region_key->view()) : std::nullopt);
  }
  // A zone override of 0 counts as absent.
  answer.cq_zone = rule.cq_zone_override.value_or(0) != 0 ? *rule.cq_zone_override : entity.cq_zone;
  // For example, an override of 7 replaces an entity zone of 8, while 0 or no override leaves 8.
  answer.itu_zone = rule.itu_zone_override.value_or(0) != 0 ? *rule.itu_zone_override : entity.itu_zone;
}

}  // namespace

CtyDatabase::CtyDatabase(std::vector<CtyEntityPtr> entities, RuleMap exact_rules, RuleMap prefix_rules,
                         std::optional<std::string> version)
    : entities_(std::move(entities)),
      exact_rules_(std::move(exact_rules)),
      prefix_rules_(std::move(prefix_rules)),
      version_(std::move(version)) {
  // Rules handed in from outside may carry no answers yet or outdated ones, so each is worked out
  // afresh, without the per-entity shortcut.
  for (auto* rules : {&exact_rules_, &prefix_rules_}) {
    for (auto& [key, rule] : *rules) {
      fill_answer(rule);
    }
  }
  index_key_lengths();
}

// The tag promises that each rule already went through fill_answer(), as parse_cty() ensures; this
// constructor does not check it.
CtyDatabase::CtyDatabase(std::vector<CtyEntityPtr> entities, RuleMap exact_rules, RuleMap prefix_rules,
                         std::optional<std::string> version, AnswersFilled /*tag*/)
    : entities_(std::move(entities)),
      exact_rules_(std::move(exact_rules)),
      prefix_rules_(std::move(prefix_rules)),
      version_(std::move(version)) {
  // Must follow the moves above, because it reads the finished maps. Skipping it would leave
  // resolve() without the lengths it filters by.
  index_key_lengths();
}

std::optional<std::string> detect_cty_version(std::string_view text) {
  // =VER(\d{8})(?=\W|$), ignoring case
  for (std::size_t at = text.find('='); at != std::string_view::npos; at = text.find('=', at + 1)) {
    // The pattern needs 12 characters: the equals sign, three letters and eight digits. Checking
    // the rest of the text first keeps the indices below in range.
    if (text.size() - at < 12 || upper(text[at + 1]) != 'V' || upper(text[at + 2]) != 'E' ||
        upper(text[at + 3]) != 'R') {
      continue;
    }
    const std::string_view digits = text.substr(at + 4, 8);
    if (!std::all_of(digits.begin(), digits.end(), is_digit)) {
      continue;
    }
    const std::size_t after = at + 12;
    // A ninth digit or a letter here means a longer callsign-like token, so "=VER202401011" is no
    // version. A comma, a semicolon or the end of the text is fine.
    if (after < text.size() && is_word_character_at(text, after)) {
      continue;
    }
    // The letters are written in upper case whatever the file has, so "=ver20240101" also gives
    // "VER20240101".
    return "VER" + std::string(digits);
  }
  return std::nullopt;
}

// Runs as a small state machine: a header line opens an entity, the lines after it are collected
// as alias text, and a semicolon closes the entity. A new header or the end of the text closes it
// as well.
CtyDatabase parse_cty(std::string_view text) {
  ParseState state;
  // Every rule is one alias token: reserve for them all at once instead of rehashing while reading.
  const auto exact_tokens = static_cast<std::size_t>(std::count(text.begin(), text.end(), '='));
  const auto all_tokens = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) +
                          static_cast<std::size_t>(std::count(text.begin(), text.end(), ';'));
  state.exact_rules.reserve(exact_tokens);
  // Guards the unsigned subtraction: with 300 equals signs and 1000 separators it reserves 700,
  // but more signs than separators would wrap to a huge number.
  state.prefix_rules.reserve(all_tokens > exact_tokens ? all_tokens - exact_tokens : 0);
  CtyEntityPtr open_entity;
  std::string alias_text;

  for_each_line(text, [&](std::string_view raw_line) {
    const std::string_view line = strip_trailing_whitespace(raw_line);
    if (auto header = read_header(line, state.continents)) {
      // The previous entity had no closing semicolon. Its aliases must be read before open_entity
      // is replaced, or they would go to the wrong entity.
      if (open_entity && !alias_text.empty()) {
        read_alias_text(alias_text, open_entity, state);
      }
      open_entity = std::make_shared<const CtyEntity>(std::move(*header));
      state.entities.push_back(open_entity);
      // A rule without overrides yields exactly what this entity's plain aliases will answer. It
      // is never stored; only its answer is kept for read_alias_token().
      CtyRule bare;
      bare.entity = open_entity;
      fill_answer(bare);
      state.entity_answer = bare.answer;
      alias_text.clear();
      return;
    }
    if (!open_entity) {
      return;  // before the first header, or between a closing ";" and the next header
    }
    // The space keeps the end of one line and the start of the next from fusing into a single key
    // when no comma separates them.
    alias_text += ' ';
    alias_text += strip_whitespace(line);
    if (line.find(';') != std::string_view::npos) {
      // The whole collected text is passed on, so aliases behind the semicolon on the same line
      // still belong to this entity.
      read_alias_text(alias_text, open_entity, state);
      alias_text.clear();
      open_entity.reset();
    }
  });
  if (open_entity && !alias_text.empty()) {
    read_alias_text(alias_text, open_entity, state);  // a missing final ";" loses nothing
  }
  // Exact rules alone do not suffice. This exception is what stops CtyCache::refresh() from saving
  // an error page over good data.
  if (state.entities.empty() || state.prefix_rules.empty()) {
    throw InvalidValueError(std::string(CTY_NO_USABLE_DATA_MESSAGE));
  }
  // The version is searched in the whole text, not only among the rules, so it is found even
  // outside an alias list.
  return CtyDatabase(std::move(state.entities), std::move(state.exact_rules), std::move(state.prefix_rules),
                     detect_cty_version(text), CtyDatabase::AnswersFilled{});
}

CtyDatabase parse_cty_bytes(std::string_view bytes) {
  // Left in place, the mark would become part of the first entity's name.
  if (bytes.starts_with(reference_detail::UTF8_BOM)) {
    bytes.remove_prefix(reference_detail::UTF8_BOM.size());
  }
  // Checked once for the whole input, before any scanning, so that no part of a broken file is
  // accepted.
  if (!reference_detail::is_valid_utf8(bytes)) {
    throw InvalidValueError("CTY.DAT is not valid UTF-8 text");
  }
  return parse_cty(bytes);
}

CtyFileContents read_cty_file(const std::filesystem::path& path) {
  const std::string bytes = reference_detail::read_file_bytes(path);
  // The size is that of the file as stored, a byte order mark included.
  CtyFileContents contents{parse_cty_bytes(bytes), bytes.size()};
  return contents;
}

}  // namespace velmaro
