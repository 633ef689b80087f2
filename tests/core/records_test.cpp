/*
 * Pins down the value types the rest of the program passes around: bands, trends, skimmers, spots,
 * packed optionals, shared DX details and the station presets. Two themes run through the tests.
 * Absent is kept apart from zero and from false, and equality goes by value even where records are
 * shared through pointers. The preset tests fix positions, names and error texts that other code
 * can look up by index or by key.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/config.hpp"
#include "core/errors.hpp"
#include "core/models.hpp"
#include "core/resolvers.hpp"
#include "core/station_locations.hpp"

namespace velmaro {
namespace {

TEST(AmateurBandTest, IteratesLowToHighWithAttributes) {
  // The order is part of the contract, since results are laid out band by band in the order of
  // ALL_BANDS.
  const std::vector<AmateurBand> expected{AmateurBand::M80, AmateurBand::M40, AmateurBand::M20, AmateurBand::M15,
                                          AmateurBand::M10};
  EXPECT_EQ(std::vector<AmateurBand>(ALL_BANDS.begin(), ALL_BANDS.end()), expected);
  EXPECT_EQ(label(AmateurBand::M80), "80 m");
  EXPECT_EQ(label(AmateurBand::M10), "10 m");
  EXPECT_EQ(frequency_mhz(AmateurBand::M40), 7.0);
  EXPECT_FALSE(directional(AmateurBand::M80));
  EXPECT_FALSE(directional(AmateurBand::M40));
  EXPECT_TRUE(directional(AmateurBand::M20));
  EXPECT_TRUE(directional(AmateurBand::M15));
  EXPECT_TRUE(directional(AmateurBand::M10));
  // Parsing takes the form without a blank, \"15m\", while label() writes \"15 m\". A band outside
  // the five gives an absent result and no exception.
  EXPECT_EQ(band_from_text("15m"), AmateurBand::M15);
  EXPECT_EQ(band_from_text("160m"), std::nullopt);
}

TEST(TrendTest, GermanTextValues) {
  EXPECT_EQ(text_value(Trend::STRONGLY_RISING), "stark steigend");
  EXPECT_EQ(text_value(Trend::STRONGLY_FALLING), "stark fallend");
  EXPECT_EQ(text_value(Trend::UNCLEAR), "unklar");
  // Round trip over every trend: two trends sharing one text would break it, because the text
  // could lead back to only one of them.
  for (const Trend trend : ALL_TRENDS) {
    EXPECT_EQ(trend_from_text(text_value(trend)), trend);
  }
}

TEST(RecordsTest, SkimmerFromThreeValuesKeepsDefaultsAbsent) {
  // Only callsign, location and country are given. Every later member must therefore start absent
  // through its own default, so a new member without such a default would be noticed by its
  // readers as a made-up value.
  const RbnSkimmer skimmer{"DL1ABC", GeoPoint{52.0, 13.0}, std::nullopt};
  EXPECT_FALSE(skimmer.normalized_callsign.has_value());
  EXPECT_FALSE(skimmer.maidenhead_locator.has_value());
  EXPECT_FALSE(skimmer.distance_to_station_km.has_value());
  EXPECT_FALSE(skimmer.geographic_weight.has_value());
  EXPECT_FALSE(skimmer.entity_name.has_value());
  EXPECT_FALSE(skimmer.primary_prefix.has_value());
  EXPECT_FALSE(skimmer.continent.has_value());
  EXPECT_FALSE(skimmer.region_key.has_value());
  EXPECT_FALSE(skimmer.location_is_approximate);
}

// Relevance has three states: true, false and not judged. The DX details here hold a country and a
// region but no relevance, so the spot must answer absent. Reading that as false would turn an
// unjudged spot into a rejected one.
TEST(RecordsTest, SpotFromEightFieldsHasAbsentRelevanceNotFalse) {
  const RbnSpot spot{.timestamp = make_utc_instant(2026, 10, 11, 14, 54),
                     .skimmer = make_skimmer({"DL1ABC", std::nullopt, std::nullopt}),
                     .dx_callsign = "K1ABC",
                     .dx = make_dx_details({.country = Text("United States"), .region_key = Text("new_york")}),
                     .snr_db = 12.0,
                     .band = AmateurBand::M20};
  EXPECT_TRUE(spot.raw_text.empty());
  EXPECT_FALSE(spot.is_cq);
  EXPECT_FALSE(spot.is_zarn_dx_relevant().has_value());
  EXPECT_FALSE(spot.frequency_khz.has_value());
  EXPECT_FALSE(spot.speed_wpm.has_value());
  // A spot that knows nothing of its DX station answers every detail with absent.
  const RbnSpot unknown{.timestamp = spot.timestamp, .skimmer = spot.skimmer, .dx_callsign = "K1ABC"};
  EXPECT_FALSE(unknown.dx_country().has_value());
  EXPECT_FALSE(unknown.region_key().has_value());
  EXPECT_FALSE(unknown.dx_location().has_value());
}

// PackedOptional has to behave like std::optional at every point callers rely on: testing,
// dereferencing, value_or, comparison with nullopt, conversion both ways and the exception thrown
// by value() when nothing is held.
TEST(RecordsTest, PackedOptionalNumbersReadLikeOptionals) {
  const PackedOptional<double> none;
  const PackedOptional<double> zero = 0.0;
  const PackedOptional<double> from_optional = std::optional<double>(-3.5);
  EXPECT_FALSE(none.has_value());
  EXPECT_TRUE(zero.has_value());  // zero is a value, not absence
  EXPECT_EQ(*from_optional, -3.5);
  EXPECT_EQ(none.value_or(7.0), 7.0);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_EQ(none.optional(), std::nullopt);
  EXPECT_EQ(from_optional.optional(), std::optional<double>(-3.5));
  EXPECT_NE(zero, none);
  // 0.0 and -0.0 differ in their sign bit but are equal as numbers, so a comparison of raw bits
  // would fail here.
  EXPECT_EQ(zero, PackedOptional<double>(-0.0));  // as std::optional compares them
  EXPECT_THROW(static_cast<void>(none.value()), std::bad_optional_access);
  const PackedOptional<std::int32_t> speed = 0;
  EXPECT_TRUE(speed.has_value());
  EXPECT_FALSE(PackedOptional<std::int32_t>(std::nullopt).has_value());
  // The largest 32-bit integer is an ordinary value too and must not be mistaken for absence.
  EXPECT_EQ(PackedOptional<std::int32_t>(std::numeric_limits<std::int32_t>::max()).value(),
            std::numeric_limits<std::int32_t>::max());
}

TEST(RecordsTest, EqualDetailsAreOneSharedRecord) {
  // The bound of 2 is small so that the test can cross it: Japan and Brazil fill the interner, and
  // Chile is the third distinct record.
  DxDetailsInterner interner(2);
  const DxDetails japan{.country = Text("Japan"), .region_key = Text("tokyo"), .match_rule = Text("JA")};
  const auto first = interner.intern(japan);
  // A separate copy goes in, so getting the same pointer back proves that the lookup goes by
  // content and not by address.
  const auto second = interner.intern(DxDetails(japan));
  EXPECT_EQ(first.get(), second.get());
  EXPECT_EQ(interner.intern(DxDetails{}), nullptr);  // nothing known: no record at all
  const auto brazil = interner.intern({.country = Text("Brazil")});
  EXPECT_NE(brazil.get(), first.get());
  // Past its bound it starts afresh; what it handed out stays valid.
  const auto chile = interner.intern({.country = Text("Chile")});
  // The shared pointer held in first keeps the Japan record alive, whatever the interner has
  // dropped by now.
  EXPECT_EQ(*first, japan);
  EXPECT_EQ(chile->country, Text("Chile"));
  // Compared by value only: after the fresh start this may be a new record at another address than
  // first.
  EXPECT_EQ(*interner.intern(japan), japan);
}

// The spot with its DX details changed (the details are a shared record, so a changed copy).
template <typename Change>
void change_dx(RbnSpot& spot, Change change) {
  // Works on a copy and then points the spot at a new record, because other spots may share the
  // old one and must not change with it. A spot without details starts from all-absent ones, which
  // is what the spots from make() below rely on.
  DxDetails details = spot.dx_details();
  change(details);
  spot.dx = make_dx_details(std::move(details));
}

TEST(RecordsTest, EqualityComparesValuesAndSharedSkimmersByValue) {
  EXPECT_EQ((GeoPoint{1.5, 2.5}), (GeoPoint{1.5, 2.5}));
  const auto make = [] {
    return RbnSpot{.timestamp = make_utc_instant(2026, 1, 1),
                   .skimmer = make_skimmer({.callsign = "OH6BG", .location = std::nullopt, .country = std::nullopt}),
                   .dx_callsign = "JA1XYZ",
                   .snr_db = 3.0,
                   .band = AmateurBand::M40};
  };
  EXPECT_EQ(make(), make());  // distinct skimmer objects, equal values
  RbnSpot with_empty_details = make();
  // The interner answers all-absent details with a null pointer, so spots with and without a
  // record can both occur for the same knowledge, and they have to compare equal.
  with_empty_details.dx = make_dx_details({});
  EXPECT_EQ(with_empty_details, make());  // no details and all-absent details say the same
  // A change of any one field makes the spots differ: equality leaves no field out.
  using Change = void (*)(RbnSpot&);
  // Each row changes one field through a lambda without captures, which is what lets it convert to
  // the plain function pointer type. The list is kept by hand: a field added to the spot or its DX
  // details needs a row here, or its absence from the equality goes unnoticed.
  const std::vector<std::pair<const char*, Change>> changes{
      {"timestamp", [](RbnSpot& s) { s.timestamp = s.timestamp + std::chrono::microseconds(1); }},
      {"band", [](RbnSpot& s) { s.band = AmateurBand::M20; }},
      {"skimmer",
       [](RbnSpot& s) {
         // Only the callsign differs from the skimmer in make(), so the comparison has to look
         // inside the shared skimmer.
         s.skimmer = make_skimmer({.callsign = "OH6BG-2", .location = std::nullopt, .country = std::nullopt});
       }},
      {"dx_callsign", [](RbnSpot& s) { s.dx_callsign = "JA1XYY"; }},
      {"dx_location", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) {
                                         d.location = GeoPoint{35.0, 139.0};
                                       }); }},
      {"dx_country", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.country = Text("Japan"); }); }},
      {"region_key", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.region_key = Text("tokyo"); }); }},
      {"snr_db", [](RbnSpot& s) { s.snr_db = 4.0; }},
      {"frequency_khz", [](RbnSpot& s) { s.frequency_khz = 7025.0; }},
      {"speed_wpm", [](RbnSpot& s) { s.speed_wpm = 24; }},
      {"raw_text", [](RbnSpot& s) { s.raw_text = "DX de OH6BG-#: 7025.0 JA1XYZ CW 3 dB 24 WPM CQ 0000Z"; }},
      {"dx_primary_prefix", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.primary_prefix = Text("JA"); }); }},
      {"dx_continent", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.continent = Text("AS"); }); }},
      {"dx_cq_zone", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.cq_zone = 25; }); }},
      {"dx_itu_zone", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.itu_zone = 45; }); }},
      {"is_zarn_dx_relevant", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.is_zarn_dx_relevant = false; }); }},
      {"dx_match_rule", [](RbnSpot& s) { change_dx(s, [](DxDetails& d) { d.match_rule = Text("JA"); }); }},
      {"is_cq", [](RbnSpot& s) { s.is_cq = true; }},
  };
  for (const auto& [field, change] : changes) {
    // A fresh spot for each row keeps the changes from piling up; otherwise one detected field
    // would hide all the missed ones after it.
    RbnSpot changed = make();
    change(changed);
    EXPECT_NE(changed, make()) << field;
  }
  // An instant equals the same instant written in another zone.
  const Instant utc = make_utc_instant(2026, 1, 1, 12);
  // 12:00 at offset 0 and 13:00 at offset +60 minutes are the same point in time, and only that
  // point counts.
  EXPECT_EQ(utc, utc.with_offset(std::chrono::minutes(60)));
}

TEST(StationPresetsTest, PresetsAndCentres) {
  EXPECT_EQ(default_station_location().id, "berlin");
  EXPECT_EQ(default_station_location().point(), BERLIN);
  EXPECT_EQ(BERLIN, (GeoPoint{52.52, 13.405}));
  EXPECT_EQ(station_locations()[1].home_entity, "England");
  // Positions are fixed as well as contents: Tokyo is the eighth centre, index 7, and the regions
  // below run from New York at 0 to Hawaii at 9.
  const auto& tokyo = target_reference_centers()[7];
  EXPECT_EQ(tokyo.key(), "tokyo");
  EXPECT_EQ(tokyo.name(), "Tokyo (JA)");
  EXPECT_EQ(tokyo.target(), (GeoPoint{35.6762, 139.6503}));
  ASSERT_EQ(dx_regions().size(), 10U);
  EXPECT_EQ(dx_regions()[0].key, "new_york");
  EXPECT_EQ(dx_regions()[9].name, "Hawaii (KH6)");
  // The one version comes from the build, and its text agrees with its numeric parts.
  EXPECT_EQ(PROGRAM_VERSION, fmt::format("{}.{}.{}", version::MAJOR, version::MINOR, version::PATCH));
  // The two ranges show that the distances depend on the band: 150 and 700 on 10 m against 650 and
  // 2600 on 80 m.
  EXPECT_EQ(skimmer_range(AmateurBand::M10), (SkimmerRange{150.0, 700.0}));
  EXPECT_EQ(skimmer_range(AmateurBand::M80), (SkimmerRange{650.0, 2600.0}));
}

TEST(StationPresetsTest, LookupByIdAndDisplayName) {
  // Lookup by id ignores case and surrounding blanks, so \"  ROME \" finds \"rome\". Lookup by
  // display name, further down, does neither of these favours for case.
  EXPECT_EQ(station_location_by_id("  ROME ").id, "rome");
  try {
    (void)station_location_by_id("paris");
    FAIL() << "paris is no preset";
  } catch (const UnknownKeyError& error) {
    // The message is compared in full, including the quotes around the key as the caller wrote it.
    EXPECT_STREQ(error.what(), "Unknown station location preset: 'paris'");
  }
  EXPECT_EQ(station_location_by_display_name("Berlin, Germany").id, "berlin");
  try {
    (void)station_location_by_display_name("berlin, germany");
    FAIL() << "display names are matched exactly";
  } catch (const UnknownKeyError& error) {
    EXPECT_STREQ(error.what(), "Unknown station location display name: 'berlin, germany'");
  }
}

TEST(NullResolversTest, AnswerAbsentForEverything) {
  const NullCallsignResolver callsigns;
  const NullSkimmerResolver skimmers;
  // The empty text and a call with a suffix are tried beside a plain one, since the null resolvers
  // must answer absent without looking at the input.
  for (const char* call : {"", "DL1ABC", "K1ABC/P"}) {
    EXPECT_FALSE(callsigns.resolve(call).has_value());
    EXPECT_FALSE(skimmers.resolve(call).has_value());
    EXPECT_FALSE(skimmers.resolve(call, AmateurBand::M20).has_value());
  }
}

}  // namespace
}  // namespace velmaro
