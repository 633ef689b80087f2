/*
 * Checks the functions that turn internal German texts into the English ones shown to users.
 * Scores and trends are first classed into a German label and then displayed in English, and the
 * tests check both stages side by side. Names and status messages are translated as text: some
 * rules need an exact match, others replace a prefix or fragments, and whatever no rule knows
 * comes through unchanged. The functions are called without any setup, so the tests do not depend
 * on each other's order.
 */
#include "presentation/labels.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config.hpp"
#include "core/station_locations.hpp"

namespace velmaro::presentation {
namespace {

// Each class starts at its minimum and reaches to one below the next, so the table holds both
// sides of every step: 44 is still "fair", 45 is already "good".
TEST(LabelsTest, QualityClassesAtEveryBoundary) {
  struct Case {
    int score;
    std::string_view internal;
    std::string display;
  };
  const std::vector<Case> cases{
      {-3, "schwach", "weak"},  // below the first minimum still takes the first class
      {0, "schwach", "weak"},
      {24, "schwach", "weak"},
      {25, "mäßig", "fair"},
      {44, "mäßig", "fair"},
      {45, "gut", "good"},
      {64, "gut", "good"},
      {65, "sehr gut", "very good"},
      {84, "sehr gut", "very good"},
      {85, "hervorragend", "excellent"},
      {100, "hervorragend", "excellent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    EXPECT_EQ(opening_quality(c.score), c.internal);
    EXPECT_EQ(display_quality(c.score), c.display);
  }
}

// Walks the configured table instead of a copy, so a level added there is covered at once. Its
// minimum must select the level itself, and the display text must differ, which fails if the
// German word comes through untranslated.
TEST(LabelsTest, EveryConfiguredQualityLevelHasAnEnglishText) {
  for (const auto& [minimum, internal] : OPENING_QUALITY_LEVELS) {
    SCOPED_TRACE(minimum);
    EXPECT_EQ(opening_quality(minimum), internal);
    EXPECT_NE(display_quality(minimum), internal);
  }
}

// A rising or falling trend decides alone: 0 while rising is "opening", 90 while falling is
// "closing". An unclear trend gives "unclear" even at 90. The score matters for a stable trend,
// where 44 is "unclear" and 45 is "open".
TEST(LabelsTest, OpeningStatusFollowsTrendFirstThenScore) {
  struct Case {
    int score;
    Trend trend;
    std::string_view internal;
    std::string display;
  };
  const std::vector<Case> cases{
      {0, Trend::RISING, "öffnet", "opening"},     {90, Trend::STRONGLY_RISING, "öffnet", "opening"},
      {90, Trend::FALLING, "schließt", "closing"}, {0, Trend::STRONGLY_FALLING, "schließt", "closing"},
      {44, Trend::STABLE, "unklar", "unclear"},    {45, Trend::STABLE, "offen", "open"},
      {100, Trend::STABLE, "offen", "open"},       {90, Trend::UNCLEAR, "unklar", "unclear"},
      {0, Trend::UNCLEAR, "unklar", "unclear"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.score) + " " + std::string(text_value(c.trend)));
    EXPECT_EQ(opening_status(c.score, c.trend), c.internal);
    EXPECT_EQ(display_opening_status(c.score, c.trend), c.display);
  }
}

TEST(LabelsTest, ConfidenceAndRegionTranslationsKeepUnknownTextsUnchanged) {
  const std::vector<std::pair<std::string, std::string>> confidence{
      {"niedrig", "low"},         {"mittel", "medium"},
      {"hoch", "high"},           {"Hoch", "Hoch"},  // matching is case-sensitive
      {"unbekannt", "unbekannt"}, {"", ""},
  };
  for (const auto& [internal, display] : confidence) {
    EXPECT_EQ(display_reverse_path(internal), display) << internal;
  }
  // The last two entries have no translation: one is not a known name, the other differs in its
  // first letter's case.
  const std::vector<std::pair<std::string, std::string>> regions{
      {"Nordamerika", "North America"},
      {"Mittelamerika / Karibik", "Central America / Caribbean"},
      {"Südamerika", "South America"},
      {"Afrika", "Africa"},
      {"Nahost", "Middle East"},
      {"Indien / Zentralasien", "India / Central Asia"},
      {"Japan", "Japan"},
      {"Fernost", "Far East"},
      {"Südostasien", "Southeast Asia"},
      {"Pazifik", "Pacific"},
      {"Antarktis", "Antarktis"},
      {"nordamerika", "nordamerika"},
  };
  for (const auto& [internal, display] : regions) {
    EXPECT_EQ(display_region_name(internal), display) << internal;
  }
  // The regions evaluations carry are the reference centres, already English.
  for (const DxRegion& region : dx_regions()) {
    // Names that are already English must survive the translation, because callers may pass either
    // kind.
    EXPECT_EQ(display_region_name(region.name), region.name);
  }
}

TEST(LabelsTest, LoggingStatusRules) {
  // The order of the rules shows in the fourth entry: after the snapshot prefix the word "Fehler"
  // stays German. In a text that starts with "Fehler: ", each occurrence of that word and of the
  // full queue message is replaced, as the doubled entry shows.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"aus", "off"},
      {"aktiv, wartet auf ersten Snapshot", "active, waiting for first snapshot"},
      {"aktiv, letzter Snapshot 14:05 UTC", "active, last snapshot 14:05 UTC"},
      // The rest after the prefix stays as it is, German or not.
      {"aktiv, letzter Snapshot Fehler: x", "active, last snapshot Fehler: x"},
      {"Fehler: Schreibwarteschlange voll", "Error: write queue full"},
      {"Fehler: No space left on device", "Error: No space left on device"},
      {"Fehler: Fehler: Schreibwarteschlange voll, Schreibwarteschlange voll",
       "Error: Error: write queue full, write queue full"},
      // Exact matches only: a longer or differently written text is not "off".
      {"aus ", "aus "},
      {"Aus", "Aus"},
      {"aktiv, letzter Snapshot", "aktiv, letzter Snapshot"},
      {"", ""},
  };
  for (const auto& [status, display] : cases) {
    // Prints the input on failure, as the loop has no trace of its own.
    EXPECT_EQ(display_logging_status(status), display) << status;
  }
}

// Known fragments are replaced wherever they occur, so "bereit, bereit" becomes "ready, ready",
// while numbers and unknown pieces such as "840 Node-Locators" stay. The prefix depends on an
// exact match of the source: "RBN Live" gives "RBN " without a colon, "RBN live" keeps its name
// and gets one. An empty status leaves the bare prefix with its trailing space.
TEST(LabelsTest, SourceStatusTranslationsAndPrefixes) {
  struct Case {
    std::string source;
    std::string status;
    std::string display;
  };
  const std::vector<Case> cases{
      {"RBN Live", "verbunden, 12 relevante Spots, 840 Node-Locators, CTY nicht geladen",
       "RBN connected, 12 relevant spots, 840 Node-Locators, CTY not loaded"},
      {"RBN Live", "getrennt, neuer Versuch in 6 s, 0 relevante Spots",
       "RBN disconnected, retry in 6 s, 0 relevant spots"},
      {"RBN Live", "nicht gestartet, 0 relevante Spots", "RBN disconnected, 0 relevant spots"},
      {"RBN Live", "Verbindung wird aufgebaut, 3 relevante Spots, CTY VER20260915",
       "RBN connecting, 3 relevant spots, CTY VER20260915"},
      {"RBN Live", "beendet", "RBN stopped"},
      {"Simulation", "bereit", "Simulation: ready"},
      // Any source other than the live feed keeps its own name as the prefix.
      {"RBN live", "bereit", "RBN live: ready"},
      {"Replay", "bereit, bereit", "Replay: ready, ready"},
      {"Simulation", "no fragment here", "Simulation: no fragment here"},
      {"RBN Live", "", "RBN "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " / " + c.status);
    EXPECT_EQ(display_source_status(c.source, c.status), c.display);
  }
}

}  // namespace
}  // namespace velmaro::presentation
