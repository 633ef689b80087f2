// CTY.DAT parsing and callsign resolution, on small hand-made files and on the real country file.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "reference/cty.hpp"
#include "support/test_support.hpp"

namespace velmaro {
namespace {

// Germany with an all-overrides exact call; the USA with a zero zone override, a twice-overridden
// prefix and duplicates that Hawaii repeats (first occurrence must win).
constexpr std::string_view SMALL_CTY =
    "Fed. Rep. of Germany:     14:  28:  EU:   51.00:   -10.00:    -1.0:  DL:\n"
    "    DA,DB,DL,=DL0ABC(5)[6]<52.5/-13.4>{af}~-2.0~;\n"
    "United States:            05:  08:  NA:   37.53:    91.67:     5.0:  K:\n"
    "    AA,K,N,W,=W1AW(0),KH6XX(3)(4),\n"
    "    W6(3)[6];\n"
    "Hawaii:                   31:  61:  OC:   21.12:   157.48:    10.0:  KH6:\n"
    "    AA,KH6,NH6,=W1AW;\n";

// Parsed once, on first use, and shared by the tests as a constant. It lives until the program
// ends, so references to its entities and rules stay valid in every test.
const CtyDatabase& small_database() {
  static const CtyDatabase database = parse_cty(SMALL_CTY);
  return database;
}

// Checks the exact message, not just the type. FAIL() returns from the function instead of
// throwing, so the handler cannot swallow it; this is also why the helper must return void. An
// exception of another type escapes and fails the calling test.
void expect_unusable(std::string_view text) {
  try {
    (void)parse_cty(text);
    FAIL() << "parsed: " << text;
  } catch (const InvalidValueError& error) {
    EXPECT_STREQ(error.what(), "CTY.DAT contains no usable entities or prefix rules");
  }
}

TEST(CtyParse, HeaderFieldsAreReadWithLongitudeNegated) {
  const auto& entities = small_database().entities();
  ASSERT_EQ(entities.size(), 3U);
  const CtyEntity& germany = *entities[0];
  EXPECT_EQ(germany.name, "Fed. Rep. of Germany");
  EXPECT_EQ(germany.cq_zone, 14);
  EXPECT_EQ(germany.itu_zone, 28);
  EXPECT_EQ(germany.continent, "EU");
  EXPECT_DOUBLE_EQ(germany.latitude, 51.0);
  // The file counts west as positive, so its -10.00 becomes 10.0 degrees east. The UTC offset
  // below keeps the sign it has in the file.
  EXPECT_DOUBLE_EQ(germany.longitude, 10.0);
  EXPECT_DOUBLE_EQ(germany.utc_offset, -1.0);
  EXPECT_EQ(germany.primary_prefix, "DL");
  EXPECT_FALSE(germany.primary_is_starred);
  // Germany gives three prefix rules, the United States six (AA, K, N, W, KH6XX, W6) and Hawaii
  // two, because its AA is a duplicate. The exact rules are DL0ABC and W1AW, the latter also
  // counted once.
  EXPECT_EQ(small_database().prefix_rules().size(), 11U);
  EXPECT_EQ(small_database().exact_rules().size(), 2U);
}

TEST(CtyParse, StarredPrimaryPrefixAndLowerCaseContinent) {
  // The star becomes a flag and is removed from the prefix, and both prefix and continent are
  // raised to upper case.
  const auto database = parse_cty("Sicily:  15:  28:  eu:  37.50:  -14.00:  -1.0:  *it9:\n  IT9,IW9;\n");
  const CtyEntity& sicily = *database.entities().at(0);
  EXPECT_EQ(sicily.primary_prefix, "IT9");
  EXPECT_TRUE(sicily.primary_is_starred);
  EXPECT_EQ(sicily.continent, "EU");
}

TEST(CtyParse, AliasTokenOverridesAreStoredAndRemoved) {
  const auto& exact = small_database().exact_rules();
  // The key is the bare callsign: the equals sign and all override marks are gone, including the
  // ~-2.0~ part. The round brackets give the CQ zone, the square ones the ITU zone, and the
  // longitude in the angle brackets is negated like the one in the header.
  const CtyRule& rule = exact.at("DL0ABC");
  EXPECT_TRUE(rule.exact);
  EXPECT_EQ(rule.cq_zone_override, 5);
  EXPECT_EQ(rule.itu_zone_override, 6);
  EXPECT_EQ(rule.continent_override, Text("AF"));
  EXPECT_EQ(rule.latitude_override, 52.5);
  EXPECT_EQ(rule.longitude_override, 13.4);
  EXPECT_EQ(rule.entity->name, "Fed. Rep. of Germany");
  // Two CQ zone overrides: the first counts, both are removed from the value.
  const CtyRule& twice = small_database().prefix_rules().at("KH6XX");
  EXPECT_EQ(twice.cq_zone_override, 3);
}

TEST(CtyParse, FirstOccurrenceWinsAcrossEntities) {
  EXPECT_EQ(small_database().prefix_rules().at("AA").entity->name, "United States");
  EXPECT_EQ(small_database().exact_rules().at("W1AW").entity->name, "United States");
}

TEST(CtyParse, EveryUniversalLineBreakSplitsLines) {
  // The multi-byte entries are the UTF-8 forms of U+0085, U+2028 and U+2029. A header must stand
  // on its own line, so a break that is not recognised would change the counts below.
  for (const std::string_view line_break :
       {"\n", "\r", "\r\n", "\v", "\f", "\x1C", "\x1D", "\x1E", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
    std::string text = "Hawaii:  31:  61:  OC:  21.12:  157.48:  10.0:  KH6:";
    text += line_break;
    text += "    KH6,NH6;";
    text += line_break;
    text += "Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:";
    text += line_break;
    text += "    JA;";
    const auto database = parse_cty(text);
    EXPECT_EQ(database.entities().size(), 2U) << "break " << testing::PrintToString(line_break);
    // KH6, NH6 and JA. A pair such as CR LF must not disturb the result either.
    EXPECT_EQ(database.prefix_rules().size(), 3U) << "break " << testing::PrintToString(line_break);
  }
}

TEST(CtyParse, FileShapesThatLoseOrKeepRules) {
  // No final ";": the last list still counts.
  EXPECT_TRUE(parse_cty("Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA,JE").resolve("JE1ABC"));
  // Header directly followed by a header: an entity without rules that still counts.
  const auto bare = parse_cty(
      "Empty Land:  1:  1:  NA:  1.0:  1.0:  0.0:  XX:\n"
      "Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA;\n");
  EXPECT_EQ(bare.entities().size(), 2U);
  // Only JA counts. The primary prefix XX in the header does not become a rule by itself; a prefix
  // has to appear in the alias list.
  EXPECT_EQ(bare.rule_count(), 1U);
  // A list broken without a comma joins two tokens into one that never matches.
  const auto joined = parse_cty("Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA,JE\n  JH;\n");
  // The line break and the indentation shrink to a single space inside the token, and JE is lost
  // as a prefix along with JH.
  EXPECT_TRUE(joined.prefix_rules().contains("JE JH"));
  EXPECT_FALSE(joined.resolve("JH1ABC"));
  // A three-letter continent after a closed list: that entity and its aliases vanish quietly.
  const auto vanished = parse_cty(
      "Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA;\n"
      "Nowhere:  1:  1:  XYZ:  1.0:  1.0:  0.0:  QQ:\n  QQ;\n");
  EXPECT_EQ(vanished.entities().size(), 1U);
  // The aliases of the dropped entity must not fall to Japan, the entity before it, so the
  // callsign stays unresolved.
  EXPECT_FALSE(vanished.resolve("QQ1A"));
  // Text after ";" on the same line still belongs to the entity being closed.
  EXPECT_TRUE(parse_cty("Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  JA; JR\n").resolve("JR1A"));
}

TEST(CtyParse, HeaderNumbersMustHaveDigitsOnBothSidesOfTheDot) {
  // ".5" is no latitude: the line is no header, so nothing opens and the file is unusable.
  expect_unusable("Japan:  25:  45:  AS:  .5:  -138.38:  -9.0:  JA:\n  JA;\n");
  // A space between a number and its colon spoils the header in the same way.
  expect_unusable("Japan:  25 :  45:  AS:  36.4:  -138.38:  -9.0:  JA:\n  JA;\n");
}

TEST(CtyParse, UnusableTextsFailWithTheFixedMessage) {
  expect_unusable("");
  expect_unusable("no header here\n  JA,JE;\n");
  // The header is valid and there are two exact rules, but without a single prefix rule the file
  // still counts as unusable.
  expect_unusable("Japan:  25:  45:  AS:  36.40:  -138.38:  -9.0:  JA:\n  =JA1ABC,=JA2XYZ;\n");
}

TEST(CtyVersion, FirstMarkerWithExactlyEightDigits) {
  // The digits must end at a word boundary: a ninth digit or an underscore rejects the marker,
  // while a comma, a space or the end of the text is accepted. The last case shows that the search
  // goes on after a rejected marker. The result is upper case however the marker was written.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases{
      {"=VER20260915,", "VER20260915"}, {"=ver20260915;", "VER20260915"},
      {"x=VeR20260915", "VER20260915"}, {"=VER202609151,", std::nullopt},
      {"=VER20260915_", std::nullopt},  {"=VERSION;", std::nullopt},
      {"=VER2026091,", std::nullopt},   {"=VER123456789 =VER20261001 ", "VER20261001"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(detect_cty_version(text), expected) << text;
  }
}

TEST(CtyVersion, MarkerInAnAliasListIsAlsoAnExactRule) {
  const auto database = parse_cty("Canada:  5:  9:  NA:  44.35:  78.75:  5.0:  VE:\n  VE,=VER20260915;\n");
  EXPECT_EQ(database.version(), "VER20260915");
  EXPECT_TRUE(database.exact_rules().contains("VER20260915"));
  EXPECT_FALSE(CtyDatabase::empty().version());
  EXPECT_FALSE(CtyDatabase::empty().resolve("VE1ABC"));
}

// One row of the table below. When rule is absent the remaining fields are mere fillers and are
// not compared.
struct ResolveCase {
  std::string_view callsign;
  std::optional<std::string_view> rule;  // absent: resolves to absent
  std::string_view match_type;
  std::string_view entity;
  int cq_zone;
  std::optional<std::string_view> region;
};

TEST(CtyResolve, ExactBeforeLongestPrefixWithEffectiveValues) {
  // For KH6XXB both KH6 of Hawaii and KH6XX of the United States fit; the longer one wins and
  // brings its zone override 3. DL0ABC gets a region only through its overrides, since plain
  // German callsigns have none.
  const std::vector<ResolveCase> cases{
      {"DL1ABC", "DL", "prefix", "Fed. Rep. of Germany", 14, std::nullopt},
      {"  dl0abc ", "DL0ABC", "exact", "Fed. Rep. of Germany", 5, "cape_town"},
      {"DL0ABC/P", "DL", "prefix", "Fed. Rep. of Germany", 14, std::nullopt},  // exact rule is for the bare call
      {"KH6ABC", "KH6", "prefix", "Hawaii", 31, "hawaii"},
      {"KH6XXB", "KH6XX", "prefix", "United States", 3, "new_york"},
      {"K1ABC", "K", "prefix", "United States", 5, "new_york"},
      {"W1AW", "W1AW", "exact", "United States", 5, "new_york"},  // zone override 0 counts as absent
      {"W6XYZ", "W6", "prefix", "United States", 3, "new_york"},
      {"QQ1ABC", std::nullopt, "", "", 0, std::nullopt},
      {"", std::nullopt, "", "", 0, std::nullopt},
      {"   ", std::nullopt, "", "", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.callsign));
    const auto resolved = small_database().resolve(c.callsign);
    if (!c.rule) {
      EXPECT_FALSE(resolved);
      continue;
    }
    ASSERT_TRUE(resolved);
    // The result carries the cleaned callsign, so "  dl0abc " comes back as DL0ABC, while a suffix
    // such as /P is kept.
    EXPECT_EQ(resolved->callsign.str(), to_upper_ascii(trim(c.callsign)));
    EXPECT_EQ(resolved->matched_rule, Text(*c.rule));
    EXPECT_EQ(resolved->match_type, Text(c.match_type));
    EXPECT_EQ(resolved->entity_name, c.entity);
    EXPECT_EQ(resolved->cq_zone, c.cq_zone);
    EXPECT_EQ(resolved->region_key ? std::optional<std::string_view>(resolved->region_key->view()) : std::nullopt,
              c.region);
    // Relevance needs a region and a continent other than Europe, judged by the effective
    // continent. DL0ABC qualifies because its override moves it to AF, although its entity lies in
    // EU.
    EXPECT_EQ(resolved->is_zarn_dx_relevant, c.region.has_value() && resolved->continent != Text("EU"));
  }
}

TEST(CtyResolve, OverridesReplaceEntityValuesAndRegionUsesThem) {
  const auto resolved = small_database().resolve("DL0ABC");
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->continent, Text("AF"));
  EXPECT_EQ(resolved->itu_zone, 6);
  EXPECT_EQ(resolved->location, (GeoPoint{52.5, 13.4}));
  EXPECT_EQ(resolved->primary_prefix, "DL");  // the entity's, never the rule's value
  // DA1X shares the entity with DL0ABC but has no overrides, so it shows that those belong to the
  // rule and leave the entity's own position and zone unchanged.
  const auto plain = small_database().resolve("DA1X");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->location, (GeoPoint{51.0, 10.0}));
  EXPECT_EQ(plain->itu_zone, 28);
}

TEST(CtyRealFile, ParsesAndResolvesRealCallsigns) {
  const auto database = parse_cty(test::read_file(test::bundled_cty_file()));
  // The version is fixed here, so this line has to change whenever the bundled country file is
  // replaced. The counts below are only lower bounds and leave room for a newer file.
  EXPECT_EQ(database.version(), "VER20260915");
  EXPECT_GT(database.entities().size(), 340U);
  EXPECT_GT(database.exact_rules().size(), 20000U);
  const std::vector<std::tuple<std::string_view, std::string_view, std::optional<std::string_view>>> cases{
      {"DL1ABC", "Fed. Rep. of Germany", std::nullopt}, {"JA1XYZ", "Japan", "tokyo"}, {"VK2ABC", "Australia", "sydney"},
      {"PY1ABC", "Brazil", "rio_de_janeiro"},           {"OA4ABC", "Peru", "lima"},   {"KH6ABC", "Hawaii", "hawaii"},
  };
  for (const auto& [callsign, entity, region] : cases) {
    const auto resolved = database.resolve(callsign);
    // Stops at the first unresolved callsign, because the next lines dereference the result.
    ASSERT_TRUE(resolved) << callsign;
    EXPECT_EQ(resolved->entity_name, entity) << callsign;
    EXPECT_EQ(resolved->region_key ? std::optional<std::string_view>(resolved->region_key->view()) : std::nullopt,
              region)
        << callsign;
  }
  // The separate "=VERSION" alias of Rotuma is an exact rule, not a version.
  EXPECT_TRUE(database.exact_rules().contains("VERSION"));
}

}  // namespace
}  // namespace velmaro
