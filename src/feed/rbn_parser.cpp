/*
 * Scans a telnet spot line and builds a spot from it. match_spot_line cuts the line into views
 * without converting anything; parse and parse_heard then convert the numbers, ask the resolvers
 * about the callsigns and place the HHMM time on the day nearest to the reference. parse keeps
 * skimmer and DX answers in caches guarded by cache_mutex_, whereas parse_heard first drops lines
 * about other stations and asks the resolvers each time. The helpers report bad numbers by
 * throwing, and the two entry points turn those exceptions into an absent result.
 */
#include "feed/rbn_parser.hpp"

#include <charconv>
#include <chrono>
#include <map>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "core/text.hpp"
#include "geo/dx_regions.hpp"

namespace velmaro {
namespace {

// Hand-written scanner rather than a regex engine: the grammar is small, and a scanner keeps every
// line linear in its length (lines may be up to 72 KiB) at well over a million lines a second.

constexpr bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
// Letters, digits and underscore count as part of a word, so "dBm" is not the unit "db" and "CQ_"
// is not a CQ.
constexpr bool is_word(char c) noexcept {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
constexpr char lower(char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `word` (lower case) at `at`, any letter case.
bool has_word_at(std::string_view text, std::size_t at, std::string_view word) noexcept {
  if (at + word.size() > text.size()) {
    return false;
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) {
      return false;
    }
  }
  return true;
}
bool ends_word(std::string_view text, std::size_t at) noexcept {
  // The end of the text also ends a word; without that a unit at the very end would be missed.
  return at >= text.size() || !is_word(text[at]);
}

std::size_t skip_spaces(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && is_ascii_space(text[at])) {
    ++at;
  }
  return at;
}
std::size_t skip_digits(std::string_view text, std::size_t at) noexcept {
  while (at < text.size() && is_digit(text[at])) {
    ++at;
  }
  return at;
}

// A keyword followed by at least one blank; returns the position after the blanks.
std::optional<std::size_t> keyword(std::string_view line, std::size_t at, std::string_view word) noexcept {
  if (!has_word_at(line, at, word)) {
    return std::nullopt;
  }
  at += word.size();
  if (at >= line.size() || !is_ascii_space(line[at])) {
    return std::nullopt;
  }
  return skip_spaces(line, at);
}

// "<number>\s*<unit>\b", the first occurrence; `signed_number` allows a leading + or -.
// A failed attempt at a digit run fails for every later start inside the same run (the same text
// follows), so the search resumes after the run: each character is looked at a bounded number of times.
std::optional<std::string_view> find_number_with_unit(std::string_view text, std::string_view unit, bool signed_number,
                                                      bool fraction) noexcept {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t digits_start = i;
    // A sign counts only right before a digit. When signs are not allowed it is stepped over like
    // any other character, and the number is taken without it.
    if (signed_number && (text[i] == '+' || text[i] == '-') && i + 1 < text.size() && is_digit(text[i + 1])) {
      digits_start = i + 1;
    } else if (!is_digit(text[i])) {
      ++i;
      continue;
    }
    const std::size_t integer_end = skip_digits(text, digits_start);
    std::size_t number_end = integer_end;
    if (fraction && number_end + 1 < text.size() && text[number_end] == '.' && is_digit(text[number_end + 1])) {
      number_end = skip_digits(text, number_end + 1);
    }
    const std::size_t unit_start = skip_spaces(text, number_end);
    // For "12 dB 24 WPM" and the unit "wpm", 12 fails here because "dB" follows, the search goes
    // on after it, and 24 is returned without its unit.
    if (has_word_at(text, unit_start, unit) && ends_word(text, unit_start + unit.size())) {
      return text.substr(i, number_end - i);
    }
    // Resumes after the integer part, not after the fraction, so digits behind a point get a try
    // of their own: "1.2.3 dB" gives "2.3".
    i = integer_end;
  }
  return std::nullopt;
}

bool has_cq_word(std::string_view text) noexcept {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    // Both neighbours are checked: "CQ TEST" counts, "CQWW" and "NCQ" do not.
    if (lower(text[i]) == 'c' && lower(text[i + 1]) == 'q' && (i == 0 || !is_word(text[i - 1])) &&
        ends_word(text, i + 2)) {
      return true;
    }
  }
  return false;
}

double to_real(std::string_view digits) {
  double value = 0.0;
  const char* first = digits.data();
  const char* last = first + digits.size();
  // Reads the first character unchecked, so the text must not be empty; the frequency, SNR and
  // speed texts passed in hold at least one digit.
  if (*first == '+') {
    ++first;  // from_chars takes no plus sign
  }
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range) {
    throw std::overflow_error("number too large: " + std::string(digits));
  }
  if (error != std::errc() || end != last) {
    throw std::invalid_argument("not a number: " + std::string(digits));
  }
  return value;
}

int to_integer(std::string_view digits) {
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A digit run too long for an int costs the whole spot, not just its speed, since parse and
  // parse_heard turn this exception into an absent result.
  if (error == std::errc::result_out_of_range) {
    throw std::overflow_error("number too large: " + std::string(digits));
  }
  if (error != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument("not a number: " + std::string(digits));
  }
  return value;
}

std::string_view without_trailing_line_ends(std::string_view line) noexcept {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
    line.remove_suffix(1);
  }
  return line;
}

// Region keys are a fixed set: every skimmer record shares one text per key.
Text interned_region_key(std::string_view key) {
  // Built once, on the first call, and only read afterwards, so parsing threads need no lock here.
  // std::less<> lets find take the string_view without making a string.
  static const std::map<std::string, Text, std::less<>> keys = [] {
    std::map<std::string, Text, std::less<>> all;
    for (const auto& [region, name] : region_names()) {
      all.emplace(region, Text(region));
    }
    return all;
  }();
  const auto found = keys.find(key);
  return found != keys.end() ? found->second : Text(key);
}

RbnSkimmer build_skimmer(std::string_view callsign, const std::optional<ResolvedSkimmer>& resolved,
                         const std::optional<ResolvedCallsign>& own_entity) {
  // Each answer fills its own part of the record. A skimmer unknown to the resolver ends up with
  // its callsign alone, as the callers look up own_entity only for a resolved one.
  RbnSkimmer skimmer{Text(callsign), std::nullopt, std::nullopt};
  if (resolved) {
    skimmer.location = resolved->location;
    skimmer.country = resolved->country;
    skimmer.normalized_callsign = resolved->normalized_callsign;
    skimmer.maidenhead_locator = resolved->maidenhead_locator;
    skimmer.location_is_approximate = resolved->location_is_approximate;
    skimmer.distance_to_station_km = resolved->distance_to_station_km;
    skimmer.geographic_weight = resolved->band_weight;
  }
  if (own_entity) {
    skimmer.entity_name = own_entity->entity_name;
    skimmer.primary_prefix = own_entity->primary_prefix;
    skimmer.continent = own_entity->continent;
  }
  if (resolved && own_entity) {
    const std::optional<std::string_view> continent =
        own_entity->continent ? std::optional<std::string_view>(own_entity->continent->view()) : std::nullopt;
    if (const auto region = target_region(own_entity->primary_prefix.view(), continent, resolved->location)) {
      skimmer.region_key = interned_region_key(*region);
    }
  }
  return skimmer;
}

}  // namespace

std::optional<AmateurBand> band_from_frequency(double frequency_khz) noexcept {
  struct Range {
    AmateurBand band;
    double lower_khz;
    double upper_khz;
  };
  static constexpr std::array<Range, 5> ranges{{
      {AmateurBand::M80, 3500.0, 4000.0},
      {AmateurBand::M40, 7000.0, 7300.0},
      {AmateurBand::M20, 14000.0, 14350.0},
      {AmateurBand::M15, 21000.0, 21450.0},
      {AmateurBand::M10, 28000.0, 29700.0},
  }};
  for (const auto& range : ranges) {
    // Both edges belong to the band: 7300.0 is M40 and 7300.1 is no band. The ranges do not
    // overlap, so their order does not matter.
    if (frequency_khz >= range.lower_khz && frequency_khz <= range.upper_khz) {
      return range.band;
    }
  }
  return std::nullopt;
}

// Works from left to right up to the DX callsign, then from the end of the line back to the time;
// what lies between is the details. The result holds views, so the line must outlive it.
std::optional<SpotLineFields> match_spot_line(std::string_view line) noexcept {
  const std::size_t n = line.size();
  std::size_t at = skip_spaces(line, 0);
  const auto after_dx = keyword(line, at, "dx");
  if (!after_dx) {
    return std::nullopt;
  }
  const auto after_de = keyword(line, *after_dx, "de");
  if (!after_de) {
    return std::nullopt;
  }
  at = *after_de;

  // Skimmer: a run of non-blanks whose last character is the closing colon; an earlier colon in
  // the run belongs to the callsign.
  const std::size_t skimmer_start = at;
  while (at < n && !is_ascii_space(line[at])) {
    ++at;
  }
  // Two characters at least, so a lone colon is no skimmer; a run that reaches the end of the line
  // leaves no room for a frequency.
  if (at - skimmer_start < 2 || line[at - 1] != ':' || at >= n) {
    return std::nullopt;
  }
  const std::string_view skimmer = line.substr(skimmer_start, at - 1 - skimmer_start);
  at = skip_spaces(line, at);

  // Frequency: digits, optionally "." and digits, then a blank.
  const std::size_t frequency_start = at;
  at = skip_digits(line, at);
  if (at == frequency_start) {
    return std::nullopt;
  }
  // In "14025. " the point is not consumed, so the blank test below turns the line down.
  if (at + 1 < n && line[at] == '.' && is_digit(line[at + 1])) {
    at = skip_digits(line, at + 1);
  }
  if (at >= n || !is_ascii_space(line[at])) {
    return std::nullopt;
  }
  const std::string_view frequency = line.substr(frequency_start, at - frequency_start);
  at = skip_spaces(line, at);

  const std::size_t dx_start = at;
  while (at < n && !is_ascii_space(line[at])) {
    ++at;
  }
  if (at == dx_start) {
    return std::nullopt;
  }
  const std::string_view dx = line.substr(dx_start, at - dx_start);

  // The time is the last token: HHMM and "Z", then only blanks.
  std::size_t end = n;
  // Stops at the end of the DX callsign, so the time can never be cut out of the callsign itself.
  while (end > at && is_ascii_space(line[end - 1])) {
    --end;
  }
  if (end < at + 5) {
    return std::nullopt;
  }
  const std::size_t time_start = end - 5;
  // Only the shape is tested here; "2575Z" passes and is refused later by spot_hour_minute.
  if (lower(line[end - 1]) != 'z' || !is_digit(line[time_start]) || !is_digit(line[time_start + 1]) ||
      !is_digit(line[time_start + 2]) || !is_digit(line[time_start + 3])) {
    return std::nullopt;
  }
  // Between the DX callsign and the time: blanks, the details (shortest, possibly empty), blanks.
  // Empty details therefore need two blanks.
  if (time_start < at + 2 || !is_ascii_space(line[time_start - 1])) {
    return std::nullopt;
  }
  const std::size_t details_start = skip_spaces(line, at);
  std::string_view details;
  if (details_start < time_start) {
    std::size_t details_end = time_start;
    // Needs no lower bound: the character at details_start is not a blank, so the loop stops there
    // at the latest.
    while (is_ascii_space(line[details_end - 1])) {
      --details_end;
    }
    details = line.substr(details_start, details_end - details_start);
    if (details.find('\n') != std::string_view::npos) {
      return std::nullopt;  // the details never span a line break
    }
  }
  return SpotLineFields{skimmer, frequency, dx, details, line.substr(time_start, 5)};
}

SpotDetails search_spot_details(std::string_view details) noexcept {
  SpotDetails result;
  result.snr = find_number_with_unit(details, "db", /*signed_number=*/true, /*fraction=*/true);
  result.wpm = find_number_with_unit(details, "wpm", /*signed_number=*/false, /*fraction=*/false);
  result.cq = has_cq_word(details);
  return result;
}

Instant complete_spot_time(int hour, int minute, const Instant& reference) {
  using std::chrono::hours;
  using std::chrono::minutes;
  const auto day = std::chrono::floor<std::chrono::days>(reference.utc);
  // The time is first put on the reference's own day. With the reference at 00:02 and 2358Z that
  // is 23 h 56 min ahead, so a day is taken off; at 23:59 with 0001Z it is 23 h 58 min behind, so
  // a day is added. A difference of exactly 12 hours stays.
  UtcTime candidate = UtcTime{day} + hours{hour} + minutes{minute};
  const auto difference = candidate - reference.utc;
  if (difference > hours{12}) {
    candidate -= hours{24};
  } else if (difference < -hours{12}) {
    candidate += hours{24};
  }
  return Instant::from_utc(candidate);
}

// A null resolver is replaced by its Null counterpart, so the other methods call both resolvers
// without checking.
RbnSpotParser::RbnSpotParser(std::shared_ptr<const CallsignResolver> callsign_resolver,
                             std::shared_ptr<const SkimmerResolver> skimmer_resolver, RawLine raw_line)
    : callsign_resolver_(callsign_resolver ? std::move(callsign_resolver)
                                           : std::make_shared<const NullCallsignResolver>()),
      skimmer_resolver_(skimmer_resolver ? std::move(skimmer_resolver) : std::make_shared<const NullSkimmerResolver>()),
      raw_line_(raw_line) {}

std::optional<RbnSpotParser::ReferenceIdentity> RbnSpotParser::reference_identity() const {
  const auto skimmers = skimmer_resolver_->data_generation();
  const auto callsigns = callsign_resolver_->data_generation();
  // Both generations are needed, since a skimmer record mixes answers from both resolvers; with
  // one missing, nothing can be said to be unchanged.
  if (!skimmers || !callsigns) {
    return std::nullopt;
  }
  return ReferenceIdentity{*skimmers, *callsigns};
}

std::optional<RbnSpot> RbnSpotParser::parse(std::string_view line, const Instant& now) const {
  const auto fields = match_spot_line(line);
  if (!fields) {
    return std::nullopt;
  }
  // Any exception type not listed here, such as std::bad_alloc, goes on to the caller.
  try {
    return parse_fields(*fields, line, now);
  } catch (const std::invalid_argument&) {  // also InvalidValueError
    return std::nullopt;
  } catch (const std::domain_error&) {
    return std::nullopt;
  } catch (const std::overflow_error&) {
    return std::nullopt;
  } catch (const std::range_error&) {
    return std::nullopt;
  } catch (const std::bad_cast&) {
    return std::nullopt;
  }
}

std::optional<HeardSpot> RbnSpotParser::parse_heard(std::string_view line, const Instant& now,
                                                    const OwnCallMatcher& own_calls) const {
  const auto fields = match_spot_line(line);
  // The callsign is tested before any number is converted or resolver asked, so lines about other
  // stations cost only the scan.
  if (!fields || !own_calls.matches(fields->dx)) {
    return std::nullopt;
  }
  try {
    return parse_heard_fields(*fields, now);
  } catch (const std::invalid_argument&) {  // also InvalidValueError
    return std::nullopt;
  } catch (const std::domain_error&) {
    return std::nullopt;
  } catch (const std::overflow_error&) {
    return std::nullopt;
  } catch (const std::range_error&) {
    return std::nullopt;
  } catch (const std::bad_cast&) {
    return std::nullopt;
  }
}

namespace {

// The four digits of HHMM as hour and minute; absent past 23:59.
std::optional<std::pair<int, int>> spot_hour_minute(std::string_view time) {
  // Relies on match_spot_line having checked the four digits. "2359" is accepted, "2400" and
  // "1260" are not.
  const int hour = (time[0] - '0') * 10 + (time[1] - '0');
  const int minute = (time[2] - '0') * 10 + (time[3] - '0');
  if (hour > 23 || minute > 59) {
    return std::nullopt;
  }
  return std::pair{hour, minute};
}

}  // namespace

std::optional<HeardSpot> RbnSpotParser::parse_heard_fields(const SpotLineFields& fields, const Instant& now) const {
  const double frequency_khz = to_real(fields.frequency);
  // Takes its bands from feed_band_from_frequency, not from the ranges of band_from_frequency; the
  // skimmer resolver is therefore asked with scored_band of the result.
  const auto band = feed_band_from_frequency(frequency_khz);
  if (!band) {
    return std::nullopt;
  }
  const auto hour_minute = spot_hour_minute(fields.time);
  if (!hour_minute) {
    return std::nullopt;
  }
  const auto [hour, minute] = *hour_minute;
  const SpotDetails details = search_spot_details(fields.details);
  const std::string skimmer_callsign = to_upper_ascii(fields.skimmer);
  // Own-call spots are few: no cache, the resolvers are asked for each.
  const std::optional<ResolvedSkimmer> resolved = skimmer_resolver_->resolve(skimmer_callsign, scored_band(*band));
  std::optional<ResolvedCallsign> own_entity;
  if (resolved) {
    own_entity = callsign_resolver_->resolve(resolved->normalized_callsign.view());
  }
  return HeardSpot{.timestamp = complete_spot_time(hour, minute, now.in_utc()),
                   .skimmer = make_skimmer(build_skimmer(skimmer_callsign, resolved, own_entity)),
                   .dx_callsign = Text(to_upper_ascii(fields.dx)),
                   .band = *band,
                   .frequency_khz = frequency_khz,
                   .snr_db = details.snr ? std::optional<double>(to_real(*details.snr)) : std::nullopt,
                   .speed_wpm = details.wpm ? std::optional<int>(to_integer(*details.wpm)) : std::nullopt,
                   .is_cq = details.cq};
}

std::optional<RbnSpot> RbnSpotParser::parse_fields(const SpotLineFields& fields, std::string_view line,
                                                   const Instant& now) const {
  const double frequency_khz = to_real(fields.frequency);
  const auto band = band_from_frequency(frequency_khz);
  if (!band) {
    return std::nullopt;
  }
  const auto hour_minute = spot_hour_minute(fields.time);
  if (!hour_minute) {
    return std::nullopt;
  }
  const auto [hour, minute] = *hour_minute;
  const SpotDetails details = search_spot_details(fields.details);
  const PackedOptional<double> snr_db = details.snr ? PackedOptional<double>(to_real(*details.snr)) : std::nullopt;
  // Digits only, so never the lowest integer that stands for "none".
  const PackedOptional<std::int32_t> speed_wpm =
      details.wpm ? PackedOptional<std::int32_t>(to_integer(*details.wpm)) : std::nullopt;

  // Upper case before hashing, so spellings that differ only in case share one cache entry.
  const std::string skimmer_callsign = to_upper_ascii(fields.skimmer);
  const std::string dx_callsign = to_upper_ascii(fields.dx);

  // Resolution order: skimmer, DX station, the skimmer's own entity. A skimmer record remembered
  // for unchanged reference data saves the first and the last call.
  const std::uint64_t skimmer_hash = feed_detail::text_hash(skimmer_callsign);
  // Read before any resolver is asked: should a generation change while this line is resolved, the
  // answers are filed under the old one and a later lookup with the new one ignores them.
  const std::optional<ReferenceIdentity> identity = reference_identity();
  std::optional<CachedSkimmer> skimmer_entry =
      identity ? cached(*band, skimmer_callsign, skimmer_hash, identity) : std::nullopt;
  std::optional<ResolvedSkimmer> resolved_skimmer;
  if (!skimmer_entry) {
    resolved_skimmer = skimmer_resolver_->resolve(skimmer_callsign, *band);
  }
  DxStation dx = dx_station(dx_callsign, feed_detail::text_hash(dx_callsign), identity);
  if (!skimmer_entry) {
    std::optional<ResolvedCallsign> own_entity;
    if (resolved_skimmer) {
      own_entity = callsign_resolver_->resolve(resolved_skimmer->normalized_callsign.view());
    }
    if (!identity) {
      // Without generations, keep the shared record only while the answers are the same.
      auto previous = cached(*band, skimmer_callsign, skimmer_hash, std::nullopt);
      if (previous && previous->resolved == resolved_skimmer && previous->own_entity == own_entity) {
        skimmer_entry = std::move(previous);
      }
    }
    if (!skimmer_entry) {
      // Braced initialisers run from left to right, so build_skimmer reads both answers before the
      // next two members take them over.
      CachedSkimmer entry{make_skimmer(build_skimmer(skimmer_callsign, resolved_skimmer, own_entity)),
                          std::move(resolved_skimmer), std::move(own_entity)};
      // Takes what it needs from the entry by copy, so this has to come before the move below.
      remember(*band, skimmer_callsign, skimmer_hash, entry, identity);
      skimmer_entry = std::move(entry);
    }
  }

  return RbnSpot{.timestamp = complete_spot_time(hour, minute, now.in_utc()),
                 .skimmer = std::move(skimmer_entry->skimmer),
                 .dx_callsign = std::move(dx.callsign),
                 .dx = std::move(dx.details),
                 .raw_text = raw_line_ == RawLine::KEEP ? Text(without_trailing_line_ends(line)) : Text(),
                 .snr_db = snr_db,
                 .frequency_khz = frequency_khz,
                 .speed_wpm = speed_wpm,
                 .band = *band,
                 .is_cq = details.cq};
}

RbnSpotParser::DxStation RbnSpotParser::dx_station(const std::string& callsign, std::uint64_t hash,
                                                   const std::optional<ReferenceIdentity>& identity) const {
  if (identity) {
    // The lock covers the lookup only and is not held while the resolver works, so other threads
    // are not blocked. Two threads may thus resolve the same callsign, and the later answer
    // stands.
    const std::lock_guard lock(cache_mutex_);
    if (dx_cache_identity_ == identity) {
      if (const auto* found = dx_cache_.find(callsign, hash)) {
        // Copied while the lock is held: another thread could clear the cache found points into as
        // soon as it is released.
        return DxStation{found->key, found->value};
      }
    }
  }
  const std::optional<ResolvedCallsign> resolved = callsign_resolver_->resolve(callsign);
  DxDetails details;
  // An unknown callsign is remembered too, with empty details, so with an identity it is not
  // resolved again until the cache is cleared.
  if (resolved) {
    details = DxDetails{.location = resolved->location,
                        .country = resolved->entity_name,
                        .region_key = resolved->region_key,
                        .primary_prefix = resolved->primary_prefix,
                        .continent = resolved->continent,
                        .cq_zone = resolved->cq_zone,
                        .itu_zone = resolved->itu_zone,
                        .is_zarn_dx_relevant = resolved->is_zarn_dx_relevant,
                        .match_rule = resolved->matched_rule};
  }
  const std::lock_guard lock(cache_mutex_);
  // A full cache is emptied as a whole rather than entry by entry, and dx_details_ goes with it
  // because the cached values come from there.
  if (dx_cache_identity_ != identity || dx_cache_.size() >= MAX_CACHED_DX_CALLSIGNS) {
    dx_cache_.clear();
    dx_details_.clear();
    dx_cache_identity_ = identity;
  }
  // Asked again without generations, the newest answer replaces the remembered one.
  const auto [entry, added] = dx_cache_.insert_or_assign(callsign, hash, dx_details_.intern(std::move(details)));
  return DxStation{entry.key, entry.value};
}

std::optional<RbnSpotParser::CachedSkimmer> RbnSpotParser::cached(
    AmateurBand band, std::string_view callsign, std::uint64_t hash,
    const std::optional<ReferenceIdentity>& identity) const {
  const std::lock_guard lock(cache_mutex_);
  // With an identity, a cache filled under another one counts as empty. Without one nothing is
  // compared here, and the caller must check the sources against fresh answers.
  if (identity && cache_identity_ != identity) {
    return std::nullopt;
  }
  // Kept per band because the resolver is asked per band, so one skimmer may have a different
  // record on each.
  const auto* found = cache_[band_index(band)].find(callsign, hash);
  if (found == nullptr) {
    return std::nullopt;
  }
  if (identity) {
    return CachedSkimmer{found->value.skimmer, std::nullopt, std::nullopt};  // the sources are not needed
  }
  return CachedSkimmer{found->value.skimmer, found->value.sources->resolved, found->value.sources->own_entity};
}

void RbnSpotParser::remember(AmateurBand band, std::string_view callsign, std::uint64_t hash,
                             const CachedSkimmer& entry, const std::optional<ReferenceIdentity>& identity) const {
  const std::lock_guard lock(cache_mutex_);
  // The limit counts the skimmers of all bands together, and reaching it empties every band's map.
  // Losing the entries costs only new resolver calls and new records.
  if ((identity && cache_identity_ != identity) || cache_size_ >= MAX_CACHED_SKIMMERS) {
    for (auto& map : cache_) {
      map.clear();
    }
    cache_size_ = 0;
    cache_identity_ = identity;
  }
  RememberedSkimmer remembered{entry.skimmer, std::make_shared<const RememberedSkimmer::Sources>(
                                                  RememberedSkimmer::Sources{entry.resolved, entry.own_entity})};
  // Counts only new keys; insert_or_assign also replaces an entry, and counting that would let
  // cache_size_ run ahead of the true total.
  if (cache_[band_index(band)].insert_or_assign(callsign, hash, std::move(remembered)).second) {
    ++cache_size_;
  }
}

}  // namespace velmaro
