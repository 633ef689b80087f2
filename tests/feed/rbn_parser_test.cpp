/*
 * Tests the parser that turns one RBN text line into a spot, from the band table and the line
 * grammar up to a parser with resolvers and memory. The free functions are checked with tables of
 * cases. Parser tests that need resolvers use a Fixture whose two table resolvers write into one
 * CallLog, so a test can check both the spot and the exact order of lookups. Taking the log
 * empties it, so each check covers just the calls since the previous take. The resolvers name no
 * data generation until a test sets one, and that decides whether repeated lines are looked up
 * again.
 */
#include "feed/rbn_parser.hpp"

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

// Spot lines carry only hour and minute, so parsing needs an instant to complete the date. This
// one lies two minutes after the 1454Z of the usual test lines, which therefore land on the same
// day.
const Instant REFERENCE = make_utc_instant(2026, 10, 11, 14, 56);

// Resolvers answering from small tables and recording every call, in order, in one shared log.
struct CallLog {
  // Both resolvers append here, so the log has its own lock instead of relying on the mutex of
  // either resolver.
  std::mutex mutex;
  std::vector<std::string> calls;
  void add(std::string call) {
    const std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  // Hands over the calls and leaves an empty list in one locked step. A test calls it to check
  // lookups, or just to discard those of a warm-up phase.
  std::vector<std::string> take() {
    const std::lock_guard lock(mutex);
    return std::exchange(calls, {});
  }
};

// Answers exact, case-sensitive names from a map. Unknown names give nullopt, and two reserved
// names throw, so a test can provoke a failing lookup through the text of a line.
class TableCallsignResolver final : public CallsignResolver {
 public:
  explicit TableCallsignResolver(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::optional<ResolvedCallsign> resolve(std::string_view callsign) const override {
    // Logged before the throws and the table search, so failing and unknown callsigns appear in
    // the log too.
    log_->add("callsign " + std::string(callsign));
    // The two reserved names separate the failure classes: the parser turns InvalidValueError into
    // "no spot", while the runtime_error below has to reach the caller.
    if (callsign == "THROWS-INVALID") {
      throw InvalidValueError("bad callsign");
    }
    if (callsign == "THROWS-OTHER") {
      throw std::runtime_error("resolver broken");
    }
    // The result is a copy made while the lock is held, so a later set() does not alter an answer
    // already given.
    const std::lock_guard lock(mutex_);
    const auto found = table_.find(std::string(callsign));
    return found == table_.end() ? std::nullopt : std::optional<ResolvedCallsign>(found->second);
  }
  // Replaces an existing entry but leaves the generation alone. A parser that relies on
  // generations needs set_generation() as well before it asks again.
  void set(const std::string& callsign, ResolvedCallsign resolved) {
    const std::lock_guard lock(mutex_);
    table_.insert_or_assign(callsign, std::move(resolved));
  }

  // nullopt, the initial state, makes the parser ask on every line; a number lets it reuse
  // remembered answers until the number changes.
  void set_generation(std::optional<std::uint64_t> generation) {
    const std::lock_guard lock(mutex_);
    generation_ = generation;
  }
  std::optional<std::uint64_t> data_generation() const override {
    const std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  std::shared_ptr<CallLog> log_;
  // Mutable because resolve() and data_generation() are const and still have to lock.
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> generation_;
  std::map<std::string, ResolvedCallsign> table_;
};

// The skimmer counterpart. Its table is keyed by the name as reported, with "-#", and each entry
// also holds the bare callsign that the parser then looks up in the other resolver.
class TableSkimmerResolver final : public SkimmerResolver {
 public:
  explicit TableSkimmerResolver(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
  std::optional<ResolvedSkimmer> resolve(std::string_view callsign, std::optional<AmateurBand> band) const override {
    // The band goes into the log, for example "skimmer W6YX-# 15m", but not into the table search:
    // one entry answers for every band.
    log_->add("skimmer " + std::string(callsign) + " " + (band ? std::string(compact_label(*band)) : "-"));
    const std::lock_guard lock(mutex_);
    const auto found = table_.find(std::string(callsign));
    return found == table_.end() ? std::nullopt : std::optional<ResolvedSkimmer>(found->second);
  }
  void set(const std::string& callsign, ResolvedSkimmer resolved) {
    const std::lock_guard lock(mutex_);
    table_.insert_or_assign(callsign, std::move(resolved));
  }

  void set_generation(std::optional<std::uint64_t> generation) {
    const std::lock_guard lock(mutex_);
    generation_ = generation;
  }
  std::optional<std::uint64_t> data_generation() const override {
    const std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  std::shared_ptr<CallLog> log_;
  mutable std::mutex mutex_;
  std::optional<std::uint64_t> generation_;
  std::map<std::string, ResolvedSkimmer> table_;
};

// Builds a country answer from the values the tests vary. The zones are fixed at 5 and 8 for every
// entity, Japan and Portugal included, and the prefix doubles as the matched rule, so expectations
// must use these values and not real ones.
ResolvedCallsign entity(const char* callsign, const char* name, const char* prefix, const char* continent,
                        GeoPoint location, std::optional<Text> region, bool relevant) {
  ResolvedCallsign resolved{callsign, name, prefix};
  resolved.continent = Text(continent);
  resolved.cq_zone = 5;
  resolved.itu_zone = 8;
  resolved.location = location;
  resolved.region_key = std::move(region);
  resolved.is_zarn_dx_relevant = relevant;
  resolved.matched_rule = Text(prefix);
  resolved.match_type = Text("prefix");
  return resolved;
}

// Each test gets its own log and tables. The log is declared first because the initializers of
// both resolvers pass it on. Tests hold a const Fixture and can still call set(), since only the
// pointers are const, not the resolvers behind them.
struct Fixture {
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<TableCallsignResolver> callsigns = std::make_shared<TableCallsignResolver>(log);
  std::shared_ptr<TableSkimmerResolver> skimmers = std::make_shared<TableSkimmerResolver>(log);

  Fixture() {
    // A skimmer in the United States: its own entity is in North America, west of -105 degrees.
    skimmers->set("W6YX-#", ResolvedSkimmer{"W6YX-#", "W6YX", "CM87xj", GeoPoint{37.4, -122.2}, 9000.5, 0.25});
    // The entity lies at -91.67 with region new_york, the skimmer above at -122.2. The difference
    // shows which of the two positions the parser uses for the skimmer's region.
    callsigns->set("W6YX", entity("W6YX", "United States", "K", "NA", GeoPoint{37.53, -91.67}, Text("new_york"), true));
    // A skimmer known to the node list whose callsign the country file does not know.
    skimmers->set("XX9NODE-#", ResolvedSkimmer{"XX9NODE-#", "XX9NODE", "JO62qm", GeoPoint{52.5, 13.4}, 12.0, 1.0});
    // An entity that is known but has no region and is not relevant, unlike the entry for JA1ABC.
    callsigns->set("CT1JGA/P", entity("CT1JGA/P", "Portugal", "CT", "EU", GeoPoint{39.5, -8.0}, std::nullopt, false));
    callsigns->set("JA1ABC", entity("JA1ABC", "Japan", "JA", "AS", GeoPoint{36.4, 138.38}, Text("tokyo"), true));
  }
  // Returns a parser with an empty memory that shares the fixture's resolvers, so table changes
  // made afterwards are visible to it.
  RbnSpotParser parser() const { return RbnSpotParser(callsigns, skimmers); }
};

TEST(BandTable, BothLimitsBelongToTheBandAndOtherBandsGiveNone) {
  // Pairs such as 4000.0 and 4000.01 pin the upper limits as inclusive. The last rows, from 1823.4
  // on, are frequencies outside the five supported bands and must give nullopt rather than the
  // nearest band.
  const std::vector<std::pair<double, std::optional<AmateurBand>>> cases{
      {3499.99, std::nullopt},     {3500.0, AmateurBand::M80},  {4000.0, AmateurBand::M80},
      {4000.01, std::nullopt},     {6999.9, std::nullopt},      {7000.0, AmateurBand::M40},
      {7300.0, AmateurBand::M40},  {14000.0, AmateurBand::M20}, {14350.0, AmateurBand::M20},
      {14350.1, std::nullopt},     {21000.0, AmateurBand::M15}, {21450.0, AmateurBand::M15},
      {28000.0, AmateurBand::M10}, {29700.0, AmateurBand::M10}, {29700.01, std::nullopt},
      {1823.4, std::nullopt},      {10110.3, std::nullopt},     {18089.0, std::nullopt},
      {24900.0, std::nullopt},     {50100.0, std::nullopt},     {144433.6, std::nullopt},
  };
  for (const auto& [frequency, band] : cases) {
    EXPECT_EQ(band_from_frequency(frequency), band) << frequency;
  }
}

TEST(SpotLineGrammar, AcceptsTheFeedLayoutAndItsVariants) {
  // The expected fields are the exact pieces of the line. Case is kept, as "k3wu" and "1454z"
  // show, because the parser changes case only after the match.
  struct Case {
    std::string line;
    std::string skimmer, frequency, dx, details, time;
  };
  const std::vector<Case> cases{
      {"DX de SM1HEV-#: 14038.30  CT1JGA/P       CW     8 dB  24 WPM  CQ      1454Z", "SM1HEV-#", "14038.30",
       "CT1JGA/P", "CW     8 dB  24 WPM  CQ", "1454Z"},
      {"  dx DE k3pa-1-#:  7037.5 k3wu cw 15 db 26 wpm cq 1454z  \r\n", "k3pa-1-#", "7037.5", "k3wu",
       "cw 15 db 26 wpm cq", "1454z"},
      // An earlier colon belongs to the skimmer; only the last one closes it.
      {"DX de AB:CD-#: 14000 K1ABC CW 1200Z", "AB:CD-#", "14000", "K1ABC", "CW", "1200Z"},
      // Empty details need two blanks.
      {"DX de DL0ABC-#: 14000.0 K1ABC  1200Z", "DL0ABC-#", "14000.0", "K1ABC", "", "1200Z"},
      // The last time token is the time; an earlier one is part of the details.
      {"DX de DL0ABC-#: 14000.0 K1ABC CW 5 dB 1159Z 1200Z", "DL0ABC-#", "14000.0", "K1ABC", "CW 5 dB 1159Z", "1200Z"},
      {"DX\tde\tDL0ABC-#:\t14000.0\tK1ABC\tCW\t1200Z", "DL0ABC-#", "14000.0", "K1ABC", "CW", "1200Z"},
  };
  for (const auto& c : cases) {
    const auto fields = match_spot_line(c.line);
    // Stops the test here, since the checks below dereference the optional.
    ASSERT_TRUE(fields) << c.line;
    EXPECT_EQ(fields->skimmer, c.skimmer) << c.line;
    EXPECT_EQ(fields->frequency, c.frequency) << c.line;
    EXPECT_EQ(fields->dx, c.dx) << c.line;
    EXPECT_EQ(fields->details, c.details) << c.line;
    EXPECT_EQ(fields->time, c.time) << c.line;
  }
}

TEST(SpotLineGrammar, RejectsEverythingElse) {
  // The first three entries are an empty line, a greeting and a prompt. The others start much like
  // a spot and leave the accepted layout in one place; the F8DGY line, for instance, has text
  // after its time token.
  const std::vector<std::string> lines{
      "",
      "Please enter your call: Hello, KK4PWJ! Connected.",
      "KK4PWJ de RELAY 11-Oct-2026 14:54Z >",
      "DX de DL0ABC-#: 14000.0 K1ABC 1200Z",                    // one blank: the details need two
      "DX de EA8/DF4UE-#:21149.0  IT9ATQ/B    CW  9 dB 1118Z",  // skimmer runs into the frequency
      "DX de DL0ABC-#: 14000.0 K1ABC CW 120Z",                  // three digits
      "DX de DL0ABC-#: 14000.0 K1ABC CW 12000Z",                // five digits
      "DX de DL0ABC-#: 14000.0 K1ABC CW 1200",                  // no Z
      "DX de DL0ABC-#: 14000. K1ABC CW 1200Z",                  // a point needs digits
      "DX de DL0ABC-#: 14,000 K1ABC CW 1200Z",
      "DX de DL0ABC-# 14000.0 K1ABC CW 1200Z",  // no colon
      "DX de : 14000.0 K1ABC CW 1200Z",         // no skimmer
      "DX DL0ABC-#: 14000.0 K1ABC CW 1200Z",    // no "de"
      "DXde DL0ABC-#: 14000.0 K1ABC CW 1200Z",
      "DX de F8DGY-#:     7018.3 RW1M         CW  23dB Q:9* Z:20           16 2259Z 14",
      "DX de DL0ABC-#: 14000.0 K1ABC CW\n5 dB 1200Z",  // details never span a line break
  };
  for (const auto& line : lines) {
    EXPECT_FALSE(match_spot_line(line)) << line;
  }
}

TEST(SpotDetails, FindsSnrSpeedAndCqAtTheirFirstOccurrence) {
  struct Case {
    std::string details;
    std::optional<std::string> snr, wpm;
    bool cq;
  };
  // A number counts only if its unit follows directly. In "1.2.3 dB" a match from the first digit
  // reads 1.2 and then meets ".3" instead of the unit, so the search moves on and finds 2.3.
  // Likewise just one sign belongs to the number in "--5 dB". For CQ an underscore continues the
  // word and a hyphen ends it, so "CQ_" fails and "CQ-TEST" counts.
  const std::vector<Case> cases{
      {"CW     8 dB  24 WPM  CQ", "8", "24", true},
      {"CW -3dB 22wpm DX", "-3", "22", false},
      {"RTTY +10 dB 45 BPS CQ", "+10", std::nullopt, true},  // another unit than WPM: no speed
      {"CW 4.5 DB 18 Wpm", "4.5", "18", false},
      {"CW 12 dBm 20 WPMx", std::nullopt, std::nullopt, false},  // "dB" and "WPM" must end a word
      {"CW 5 dB 7 dB 10 WPM 30 WPM", "5", "10", false},
      {"1.2.3 dB", "2.3", std::nullopt, false},
      {"--5 dB", "-5", std::nullopt, false},
      {"CQX XCQ CQ_ cq", std::nullopt, std::nullopt, true},
      {"CQX XCQ CQ_", std::nullopt, std::nullopt, false},
      {"CQ-TEST", std::nullopt, std::nullopt, true},
      {"", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    const SpotDetails found = search_spot_details(c.details);
    // Converted to an optional string so that absence and text are compared in one check.
    EXPECT_EQ(found.snr ? std::optional<std::string>(*found.snr) : std::nullopt, c.snr) << c.details;
    EXPECT_EQ(found.wpm ? std::optional<std::string>(*found.wpm) : std::nullopt, c.wpm) << c.details;
    EXPECT_EQ(found.cq, c.cq) << c.details;
  }
}

// The line's hour and minute fit the day before, the day of and the day after the reference; the
// closest one wins, even across a month or year end.
TEST(SpotTime, TakesTheDateNearestTheReference) {
  struct Case {
    Instant reference;
    int hour, minute;
    Instant expected;
  };
  const Instant five_past_midnight = make_utc_instant(2026, 3, 1, 0, 5);
  // Traced from 00:05 on 1 March: 23:59 is 23 h 54 min ahead on the same day but 6 min back on 28
  // February, so the earlier date wins. 12:05 is 12 h away in both directions and stays on the
  // reference's date. 12:06 is 12 h 1 min ahead against 11 h 59 min back, so it moves to the day
  // before.
  const std::vector<Case> cases{
      {five_past_midnight, 23, 59, make_utc_instant(2026, 2, 28, 23, 59)},
      {five_past_midnight, 12, 5, make_utc_instant(2026, 3, 1, 12, 5)},  // exactly 12 hours ahead
      {five_past_midnight, 12, 6, make_utc_instant(2026, 2, 28, 12, 6)},
      {five_past_midnight, 0, 4, make_utc_instant(2026, 3, 1, 0, 4)},
      {make_utc_instant(2026, 12, 31, 23, 58), 0, 1, make_utc_instant(2027, 1, 1, 0, 1)},
      // A reference in another zone counts by its UTC instant: 02:05+02:00 is 00:05Z.
      {make_utc_instant(2026, 3, 1, 0, 5).with_offset(std::chrono::minutes(120)), 23, 59,
       make_utc_instant(2026, 2, 28, 23, 59)},
  };
  for (const auto& c : cases) {
    const Instant completed = complete_spot_time(c.hour, c.minute, c.reference);
    // Comparing the formatted texts checks the offset along with the instant: the result is in UTC
    // even when the reference has +02:00.
    EXPECT_EQ(format_iso_with_offset(completed), format_iso_with_offset(c.expected))
        << format_iso_with_offset(c.reference) << " " << c.hour << ":" << c.minute;
  }
}

TEST(RbnSpotParser, BuildsTheSpotFromTheLineAndBothResolutions) {
  const Fixture fixture;
  const auto parser = fixture.parser();
  const auto spot =
      parser.parse("DX de w6yx-#:   21114.80  ja1abc         RTTY  19 dB  45 BPS  CQ      1454Z\r\n", REFERENCE);
  ASSERT_TRUE(spot);
  // The order is fixed: the skimmer under its reported name with the band, then the DX station,
  // and last the bare callsign from the skimmer's answer. The line has both names in lower case,
  // and the resolvers receive them in upper case.
  EXPECT_EQ(fixture.log->take(), (std::vector<std::string>{"skimmer W6YX-# 15m", "callsign JA1ABC", "callsign W6YX"}));

  EXPECT_EQ(format_iso_with_offset(spot->timestamp), "2026-10-11T14:54:00+00:00");
  EXPECT_EQ(spot->band, AmateurBand::M15);
  EXPECT_EQ(spot->dx_callsign, "JA1ABC");
  EXPECT_EQ(spot->dx_location(), (GeoPoint{36.4, 138.38}));
  EXPECT_EQ(spot->dx_country(), Text("Japan"));
  EXPECT_EQ(spot->region_key(), Text("tokyo"));
  EXPECT_EQ(spot->snr_db, 19.0);
  EXPECT_EQ(spot->frequency_khz, 21114.8);
  // The line gives 45 BPS, and only WPM counts as a speed.
  EXPECT_EQ(spot->speed_wpm, std::nullopt);
  // The line ending is removed, while the original case and the runs of blanks stay.
  EXPECT_EQ(spot->raw_text, "DX de w6yx-#:   21114.80  ja1abc         RTTY  19 dB  45 BPS  CQ      1454Z");
  EXPECT_EQ(spot->dx_primary_prefix(), Text("JA"));
  EXPECT_EQ(spot->dx_continent(), Text("AS"));
  // The fixed zones from entity(), not those of Japan.
  EXPECT_EQ(spot->dx_cq_zone(), 5);
  EXPECT_EQ(spot->dx_itu_zone(), 8);
  EXPECT_EQ(spot->is_zarn_dx_relevant(), true);
  EXPECT_EQ(spot->dx_match_rule(), Text("JA"));
  EXPECT_TRUE(spot->is_cq);

  const RbnSkimmer& skimmer = *spot->skimmer;
  EXPECT_EQ(skimmer.callsign, "W6YX-#");  // as reported, "-#" kept
  EXPECT_EQ(skimmer.normalized_callsign, Text("W6YX"));
  EXPECT_EQ(skimmer.location, (GeoPoint{37.4, -122.2}));
  EXPECT_EQ(skimmer.maidenhead_locator, Text("CM87xj"));
  EXPECT_TRUE(skimmer.location_is_approximate);
  EXPECT_EQ(skimmer.distance_to_station_km, 9000.5);
  EXPECT_EQ(skimmer.geographic_weight, 0.25);
  EXPECT_EQ(skimmer.entity_name, Text("United States"));
  EXPECT_EQ(skimmer.primary_prefix, Text("K"));
  EXPECT_EQ(skimmer.continent, Text("NA"));
  // The region follows the skimmer's own locator (west of -105 degrees), not its entity's position.
  EXPECT_EQ(skimmer.region_key, Text("san_francisco"));
}

TEST(RbnSpotParser, LeavesUnresolvedPartsAbsent) {
  const Fixture fixture;
  const auto parser = fixture.parser();

  // Skimmer in the node list, unknown to the country file: position but no entity and no region.
  const auto node_only = parser.parse("DX de XX9NODE-#: 14025.0 ZZ0ZZZ CW 12 dB 20 WPM CQ 1450Z", REFERENCE);
  ASSERT_TRUE(node_only);
  // The bare callsign is looked up even though this skimmer's position is already known; the
  // lookup finds nothing.
  EXPECT_EQ(fixture.log->take(),
            (std::vector<std::string>{"skimmer XX9NODE-# 20m", "callsign ZZ0ZZZ", "callsign XX9NODE"}));
  EXPECT_EQ(node_only->skimmer->location, (GeoPoint{52.5, 13.4}));
  EXPECT_EQ(node_only->skimmer->geographic_weight, 1.0);
  EXPECT_FALSE(node_only->skimmer->entity_name);
  // The position alone is not enough for a region; without an entity it stays absent.
  EXPECT_FALSE(node_only->skimmer->region_key);
  EXPECT_FALSE(node_only->dx_country());
  EXPECT_FALSE(node_only->is_zarn_dx_relevant());  // absent, not false

  // A parser without resolvers: only the callsign, and nothing about the DX station.
  const RbnSpotParser bare;
  const auto spot =
      bare.parse("DX de SM1HEV-#: 14038.30  CT1JGA/P       CW     8 dB  24 WPM  CQ      1454Z", REFERENCE);
  ASSERT_TRUE(spot);
  // Comparing the whole record covers the remaining fields too: without a resolver, even the
  // normalized callsign is absent.
  EXPECT_EQ(*spot->skimmer, (RbnSkimmer{"SM1HEV-#", std::nullopt, std::nullopt}));
  EXPECT_FALSE(spot->dx_location() || spot->dx_country() || spot->region_key() || spot->dx_primary_prefix() ||
               spot->dx_continent() || spot->dx_cq_zone() || spot->dx_itu_zone() || spot->dx_match_rule());
  EXPECT_EQ(spot->is_zarn_dx_relevant(), std::nullopt);
  // The speed comes from the line itself and does not depend on resolvers.
  EXPECT_EQ(spot->speed_wpm, 24);
}

TEST(RbnSpotParser, GivesNoSpotForBadValuesAndLetsOtherFailuresThrough) {
  const Fixture fixture;
  const auto parser = fixture.parser();
  // Every line here matches the grammar, so each is refused by a later step: band, time, lookup or
  // number conversion.
  const std::vector<std::string> no_spot{
      "DX de W6YX-#: 10110.3 JA1ABC CW 5 dB 1454Z",             // outside the five bands
      "DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 2400Z",             // hour above 23
      "DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1260Z",             // minute above 59
      "DX de W6YX-#: 14025.0 THROWS-INVALID CW 5 dB 1454Z",     // resolver reports an invalid value
      "DX de W6YX-#: 14025.0 JA1ABC CW 99999999999 WPM 1454Z",  // speed overflows
  };
  for (const auto& line : no_spot) {
    EXPECT_FALSE(parser.parse(line, REFERENCE)) << line;
  }
  // Lines outside the bands or with an impossible time never reach a resolver.
  const auto calls = fixture.log->take();
  // The line with the overflowing speed also names JA1ABC, so a count of zero shows that the speed
  // is converted before the DX station is looked up. Skimmer lookups are not counted here.
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const std::string& call) { return call.find("JA1ABC") != std::string::npos; }),
            0);

  // A failure that says nothing about the line itself must not be mistaken for a bad line.
  EXPECT_THROW((void)parser.parse("DX de W6YX-#: 14025.0 THROWS-OTHER CW 5 dB 1454Z", REFERENCE), std::runtime_error);
}

TEST(RbnSpotParser, SharesOneSkimmerRecordPerSkimmerAndBand) {
  const Fixture fixture;
  const auto parser = fixture.parser();
  const auto first = parser.parse("DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1454Z", REFERENCE);
  const auto second = parser.parse("DX de W6YX-#: 14030.0 CT1JGA/P CW 7 dB 1455Z", REFERENCE);
  const auto other_band = parser.parse("DX de W6YX-#: 21030.0 CT1JGA/P CW 7 dB 1455Z", REFERENCE);
  ASSERT_TRUE(first && second && other_band);
  // Compares addresses, not contents. No generation is set, so the resolver was asked for both
  // lines and the sharing comes from its equal answers.
  EXPECT_EQ(first->skimmer.get(), second->skimmer.get());
  // The table gives the same answer for 20m and 15m, yet the records are separate, because the
  // band is part of what identifies a record.
  EXPECT_NE(first->skimmer.get(), other_band->skimmer.get());

  // Without data generations the resolvers are asked every time; a changed answer gives a new record.
  fixture.skimmers->set("W6YX-#", ResolvedSkimmer{"W6YX-#", "W6YX", "DM04", GeoPoint{34.5, -119.0}, 9100.0, 0.1});
  const auto moved = parser.parse("DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1454Z", REFERENCE);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->skimmer.get(), first->skimmer.get());
  EXPECT_EQ(moved->skimmer->maidenhead_locator, Text("DM04"));
  EXPECT_EQ(first->skimmer->maidenhead_locator, Text("CM87xj"));  // spots already made keep theirs
}

TEST(RbnSpotParser, WithDataGenerationsAsksOnlyWhenTheReferenceDataChanged) {
  const Fixture fixture;
  // Set before the first line is parsed, so that the parser can remember its answers from the
  // start.
  fixture.callsigns->set_generation(7);
  fixture.skimmers->set_generation(1);
  const auto parser = fixture.parser();

  const std::string line = "DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1454Z";
  const auto first = parser.parse(line, REFERENCE);
  const auto second = parser.parse("DX de W6YX-#: 14026.0 ja1abc CW 7 dB 1455Z", REFERENCE);
  ASSERT_TRUE(first && second);
  // Three lookups serve two lines. The second line is answered from memory although its frequency,
  // SNR and time differ and it writes the callsign in lower case.
  EXPECT_EQ(fixture.log->take(), (std::vector<std::string>{"skimmer W6YX-# 20m", "callsign JA1ABC", "callsign W6YX"}));
  EXPECT_EQ(first->skimmer.get(), second->skimmer.get());
  EXPECT_EQ(first->dx.get(), second->dx.get());
  // Equal data addresses mean that both spots use the same characters instead of a copy per spot.
  EXPECT_EQ(first->dx_callsign.view().data(), second->dx_callsign.view().data());  // one shared text
  // The whole spot is compared, so an answer from memory must not carry over values of the earlier
  // line: time, SNR, frequency and raw text are those of the second. Speed and the CQ flag keep
  // their defaults, as the line has neither.
  EXPECT_EQ(*second, (RbnSpot{.timestamp = make_utc_instant(2026, 10, 11, 14, 55),
                              .skimmer = first->skimmer,
                              .dx_callsign = "JA1ABC",
                              .dx = first->dx,
                              .raw_text = "DX de W6YX-#: 14026.0 ja1abc CW 7 dB 1455Z",
                              .snr_db = 7.0,
                              .frequency_khz = 14026.0,
                              .band = AmateurBand::M20}));

  fixture.skimmers->set("W6YX-#", ResolvedSkimmer{"W6YX-#", "W6YX", "DM04", GeoPoint{34.5, -119.0}, 9100.0, 0.1});
  // The changed number is what tells the parser to ask again; the table change alone would go
  // unnoticed.
  fixture.skimmers->set_generation(2);
  const auto third = parser.parse(line, REFERENCE);
  ASSERT_TRUE(third);
  // Only the skimmer generation changed, from 1 to 2, and the DX callsign is looked up again as
  // well: a change on either side discards both kinds of remembered answers.
  EXPECT_EQ(fixture.log->take(), (std::vector<std::string>{"skimmer W6YX-# 20m", "callsign JA1ABC", "callsign W6YX"}));
  EXPECT_EQ(third->skimmer->maidenhead_locator, Text("DM04"));
}

TEST(RbnSpotParser, ANodeListRefreshGivesNewSkimmerRecords) {
  // The program's own resolvers name their data generations, so the parser trusts its remembered
  // records between refreshes; a refresh must still reach the next spot.
  const test::TemporaryDirectory folder;
  // The cache file lives in the temporary folder, so the test neither reads nor leaves node data
  // elsewhere.
  RbnNodeCacheSettings settings;
  settings.path = folder.path() / "rbn_nodes.json";
  // Shared with the download function below, which reads it on each call. Assigning a new locator
  // through this pointer changes what the next refresh receives.
  auto grid = std::make_shared<std::string>("CM87xj");
  // The function stands in for the download. The raw string ends just before the locator, so the
  // pieces join to [{"call": "W6YX", "grid": "CM87xj"}].
  auto nodes = std::make_shared<RbnNodeResolver>(
      std::make_shared<const RbnNodeCache>(settings),
      [grid] { return R"([{"call": "W6YX", "grid": ")" + *grid + "\"}]"; }, BERLIN);
  (void)nodes->refresh_now(REFERENCE);
  // This file format counts western longitudes as positive: 91.67 is the -91.67 used in the
  // Fixture, and Japan's eastern longitude is negative.
  const auto callsigns = std::make_shared<const CtyDatabase>(
      parse_cty("United States:            05:  08:  NA:   37.53:    91.67:     5.0:  K:\n    K,W;\n"
                "Japan:                    25:  45:  AS:   36.40:  -138.38:    -9.0:  JA:\n    JA;\n"));
  const RbnSpotParser parser(callsigns, nodes);

  const std::string line = "DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1454Z";
  const auto first = parser.parse(line, REFERENCE);
  const auto second = parser.parse(line, REFERENCE);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->skimmer.get(), second->skimmer.get());
  // These resolvers deliver the locator in upper case, whereas the table resolver hands out
  // "CM87xj" as entered.
  EXPECT_EQ(first->skimmer->maidenhead_locator, Text("CM87XJ"));

  *grid = "DM04";
  (void)nodes->refresh_now(REFERENCE);
  // The same parser is used on purpose: nobody resets it, so the new locator can arrive only
  // because it notices the refresh.
  const auto after_refresh = parser.parse(line, REFERENCE);
  ASSERT_TRUE(after_refresh);
  EXPECT_EQ(after_refresh->skimmer->maidenhead_locator, Text("DM04"));
}

TEST(RbnSpotParser, SharesOneDetailsRecordPerAnswerAndFollowsChangedAnswers) {
  const Fixture fixture;
  // Same values as JA1ABC except for the callsign, so the two share a details record only if the
  // callsign is not part of it.
  fixture.callsigns->set("JA1XYZ", entity("JA1XYZ", "Japan", "JA", "AS", GeoPoint{36.4, 138.38}, Text("tokyo"), true));
  const auto parser = fixture.parser();
  const auto abc = parser.parse("DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1454Z", REFERENCE);
  const auto xyz = parser.parse("DX de W6YX-#: 14025.0 JA1XYZ CW 5 dB 1454Z", REFERENCE);
  const auto portugal = parser.parse("DX de W6YX-#: 14025.0 CT1JGA/P CW 5 dB 1454Z", REFERENCE);
  const auto unknown = parser.parse("DX de W6YX-#: 14025.0 ZZ0ZZZ CW 5 dB 1454Z", REFERENCE);
  ASSERT_TRUE(abc && xyz && portugal && unknown);
  EXPECT_EQ(abc->dx.get(), xyz->dx.get());  // two calls, one answer
  EXPECT_NE(abc->dx.get(), portugal->dx.get());
  // An unknown station has a null details pointer, not an empty record.
  EXPECT_EQ(unknown->dx, nullptr);

  // Without data generations every line is resolved again, and a changed answer reaches the next spot.
  fixture.callsigns->set("JA1XYZ", entity("JA1XYZ", "Japan", "JA", "AS", GeoPoint{26.2, 127.7}, Text("tokyo"), true));
  const auto moved = parser.parse("DX de W6YX-#: 14025.0 JA1XYZ CW 5 dB 1454Z", REFERENCE);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->dx_location(), (GeoPoint{26.2, 127.7}));
  EXPECT_EQ(xyz->dx_location(), (GeoPoint{36.4, 138.38}));  // spots already made keep theirs
}

TEST(RbnSpotParser, KeepsTheRawLineOnlyWhenAsked) {
  const Fixture fixture;
  // Without the third argument the parser keeps the raw line.
  const RbnSpotParser keeping(fixture.callsigns, fixture.skimmers);
  const RbnSpotParser dropping(fixture.callsigns, fixture.skimmers, RbnSpotParser::RawLine::DROP);
  const std::string line = "DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1454Z\r\n";
  const auto kept = keeping.parse(line, REFERENCE);
  const auto dropped = dropping.parse(line, REFERENCE);
  ASSERT_TRUE(kept && dropped);
  EXPECT_EQ(kept->raw_text, "DX de W6YX-#: 14025.0 JA1ABC CW 5 dB 1454Z");
  EXPECT_TRUE(dropped->raw_text.empty());
  // A copy, because the spot from the parser is shared and must not be edited. Blanking its text
  // leaves the one comparison below to cover all the other fields.
  RbnSpot same = *kept;
  same.raw_text = Text();
  EXPECT_EQ(*dropped, same);  // the rest is the same spot
}

TEST(RbnSpotParser, KeepsItsDxMemoryBoundedForEndlessNewCallsigns) {
  const Fixture fixture;
  // With generations set, a repeated lookup means that the entry was forgotten. Without them every
  // line would be looked up and the log would prove nothing.
  fixture.callsigns->set_generation(3);
  fixture.skimmers->set_generation(3);
  const auto parser = fixture.parser();
  const auto first = parser.parse("DX de W6YX-#: 14025.0 JA1ABC CW 1454Z", REFERENCE);
  // JA1ABC takes a place first, then K0X, K1X and so on go beyond the limit. These callsigns are
  // unknown to the table and still use up places, otherwise JA1ABC would not be forgotten.
  for (std::size_t i = 0; i < RbnSpotParser::MAX_CACHED_DX_CALLSIGNS + 10; ++i) {
    ASSERT_TRUE(parser.parse("DX de W6YX-#: 14025.0 K" + std::to_string(i) + "X CW 1454Z", REFERENCE));
  }
  fixture.log->take();
  // After the table started afresh a known callsign is resolved again, and its spots still share.
  const auto again = parser.parse("DX de W6YX-#: 14025.0 JA1ABC CW 1454Z", REFERENCE);
  const auto more = parser.parse("DX de W6YX-#: 14025.0 JA1ABC CW 1455Z", REFERENCE);
  ASSERT_TRUE(first && again && more);
  // One lookup serves both lines, and no skimmer lookup appears: the skimmer's record is
  // remembered separately and survives the restart of the DX table.
  EXPECT_EQ(fixture.log->take(), (std::vector<std::string>{"callsign JA1ABC"}));
  // Equal contents are required here, not the same address, since the record may have been built
  // anew.
  EXPECT_EQ(*again->dx, *first->dx);
  EXPECT_EQ(again->dx.get(), more->dx.get());
}

TEST(RbnSpotParser, KeepsItsSkimmerMemoryBoundedForEndlessNewNames) {
  const RbnSpotParser parser;
  SkimmerPtr first_record;
  // Each new name needs its own record even without resolvers, so S0-#, S1-# and so on push the
  // memory past its limit.
  for (std::size_t i = 0; i < RbnSpotParser::MAX_CACHED_SKIMMERS + 10; ++i) {
    const auto spot = parser.parse("DX de S" + std::to_string(i) + "-#: 14025.0 K1ABC CW 1454Z", REFERENCE);
    ASSERT_TRUE(spot);
  }
  // Still correct after the cache was emptied: a known skimmer gets one shared record again.
  const auto a = parser.parse("DX de S1-#: 14025.0 K1ABC CW 1454Z", REFERENCE);
  const auto b = parser.parse("DX de S1-#: 14026.0 K1ABC CW 1454Z", REFERENCE);
  // 14025.0 and 14026.0 lie in the same band, so both lines must lead to one record.
  EXPECT_EQ(a->skimmer.get(), b->skimmer.get());
}

TEST(RbnSpotParser, HandlesAMaximalLineInOnePass) {
  // 72 KiB of details (numbers without units and lone "d"s) still parse to the right values.
  std::string details;
  // Each piece has 12 characters, so 6144 of them make exactly 73728. "12345.6 d" looks like the
  // start of a dB value and "7" is a number with no unit, so the search meets a false start again
  // and again.
  while (details.size() < 72 * 1024) {
    details += "12345.6 d 7 ";
  }
  // The real values stand at the very end, after all the false starts.
  const std::string line = "DX de DL0ABC-#: 14025.0 K1ABC " + details + "-4 dB 30 WPM 1454Z";
  const auto spot = RbnSpotParser().parse(line, REFERENCE);
  ASSERT_TRUE(spot);
  EXPECT_EQ(spot->snr_db, -4.0);
  EXPECT_EQ(spot->speed_wpm, 30);
}

// Counts of accepted lines in the real feed captures, checked against an independent count
// (keyword layout, closing colon, HHMMZ last, frequency in a band).
TEST(RbnSpotParser, AcceptsTheInBandLinesOfRealFeedCaptures) {
  // The counts belong to the contents of these files, so a changed capture needs a new count. Not
  // a single line of the last file may give a spot.
  const std::vector<std::pair<std::string, int>> files{{"rbn_lines.txt", 98},
                                                       {"rbn_session_capture.txt", 62},
                                                       {"rbn_lines_cc_relay.txt", 71},
                                                       {"rbn_lines_dxspider_output.txt", 0}};
  // Without resolvers the text of a line alone decides whether it is accepted.
  const RbnSpotParser parser;
  for (const auto& [name, expected] : files) {
    std::ifstream input(test::rbn_fixture_directory() / name);
    // A missing file would yield no lines, and for the last entry that would pass as the expected
    // zero.
    ASSERT_TRUE(input) << name;
    int accepted = 0;
    std::string line;
    // getline removes only the line feed; a carriage return left at the end is accepted by the
    // parser.
    while (std::getline(input, line)) {
      if (const auto spot = parser.parse(line, REFERENCE)) {
        ++accepted;
        EXPECT_TRUE(spot->frequency_khz && band_from_frequency(*spot->frequency_khz)) << line;
      }
    }
    EXPECT_EQ(accepted, expected) << name;
  }
}

}  // namespace
}  // namespace velmaro
