/*
 * Derives the internal opening labels from score and trend and maps internal German texts to the
 * English ones shown to the user. Fixed labels go through constant tables by exact match, while
 * status lines that carry counts or times have known fragments replaced inside them. In both cases
 * a text without an entry passes through unchanged, so a missing translation shows up as German
 * and not as an error.
 */
#include "presentation/labels.hpp"

#include <array>
#include <utility>

#include "core/config.hpp"

namespace velmaro::presentation {
namespace {

using Translation = std::pair<std::string_view, std::string_view>;

constexpr std::array<Translation, 5> QUALITY_TEXTS{{
    {"schwach", "weak"},
    {"mäßig", "fair"},
    {"gut", "good"},
    {"sehr gut", "very good"},
    {"hervorragend", "excellent"},
}};

// A quality level added to the configuration without an English text would reach the window in
// German; refuse to build instead.
constexpr bool every_quality_level_has_a_text() {
  // Compares whole texts, so renaming a level in the configuration stops the build just as adding
  // one does.
  for (const auto& level : OPENING_QUALITY_LEVELS) {
    bool found = false;
    for (const auto& [internal, display] : QUALITY_TEXTS) {
      found = found || internal == level.second;
    }
    if (!found) {
      return false;
    }
  }
  return true;
}
static_assert(every_quality_level_has_a_text(), "every OPENING_QUALITY_LEVELS label needs a display text");

// opening_status returns the same constants that key STATUS_TEXTS, so a status and its translation
// cannot drift apart.
constexpr std::string_view STATUS_OPENING = "öffnet";
constexpr std::string_view STATUS_OPEN = "offen";
constexpr std::string_view STATUS_CLOSING = "schließt";
constexpr std::string_view STATUS_UNCLEAR = "unklar";

constexpr std::array<Translation, 4> STATUS_TEXTS{{
    {STATUS_OPENING, "opening"},
    {STATUS_OPEN, "open"},
    {STATUS_CLOSING, "closing"},
    {STATUS_UNCLEAR, "unclear"},
}};

constexpr std::array<Translation, 3> CONFIDENCE_TEXTS{{
    {"niedrig", "low"},
    {"mittel", "medium"},
    {"hoch", "high"},
}};

constexpr std::array<Translation, 10> REGION_TEXTS{{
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
}};

// Applied in this order, each to every occurrence; whatever matches none (counts, the CTY version)
// stays as it is.
constexpr std::array<Translation, 8> SOURCE_STATUS_REPLACEMENTS{{
    {"Verbindung wird aufgebaut", "connecting"},
    {"nicht gestartet", "disconnected"},
    {"getrennt, neuer Versuch in", "disconnected, retry in"},
    {"verbunden", "connected"},
    {"beendet", "stopped"},
    {"bereit", "ready"},
    {"relevante Spots", "relevant spots"},
    {"nicht geladen", "not loaded"},
}};

constexpr std::string_view LIVE_SOURCE_NAME = "RBN Live";
constexpr std::string_view LIVE_SOURCE_PREFIX = "RBN";

// Reference-centre names such as "Tokyo (JA)" rely on the fallback: they are in no table and come
// back as they are.
template <std::size_t N>
std::string translate_or_keep(const std::array<Translation, N>& table, std::string_view text) {
  for (const auto& [internal, display] : table) {
    if (internal == text) {
      return std::string(display);
    }
  }
  return std::string(text);
}

// The search resumes behind the inserted text, so a replacement that contains its own fragment is
// not replaced again. `fragment` must not be empty: it would match at every position and the loop
// would not end.
void replace_all(std::string& text, std::string_view fragment, std::string_view replacement) {
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + replacement.size())) {
    text.replace(at, fragment.size(), replacement);
  }
}

}  // namespace

// Keeps the last level whose minimum the score reaches, which needs OPENING_QUALITY_LEVELS sorted
// by rising minimum. With minimums of 0, 20 and 40, for example, a score of 35 passes the first
// two, stops at 40 and gets the second label. A score below the first minimum still gets the first
// label.
std::string_view opening_quality(int score) {
  std::string_view quality = OPENING_QUALITY_LEVELS.front().second;
  for (const auto& [minimum, level_label] : OPENING_QUALITY_LEVELS) {
    if (minimum > score) {
      break;
    }
    quality = level_label;
  }
  return quality;
}

// The trend decides first: a rising pair is "öffnet" even at a low score, and the score matters
// for a stable trend alone. There, with the threshold at 45, a score of 45 gives "offen" and 44
// gives "unklar".
std::string_view opening_status(int score, Trend trend) {
  switch (trend) {
    case Trend::STRONGLY_RISING:
    case Trend::RISING:
      return STATUS_OPENING;
    case Trend::FALLING:
    case Trend::STRONGLY_FALLING:
      return STATUS_CLOSING;
    case Trend::STABLE:
      return score >= OPEN_STATUS_OPEN_MIN_SCORE ? STATUS_OPEN : STATUS_UNCLEAR;
    case Trend::UNCLEAR:
      break;
  }
  return STATUS_UNCLEAR;
}

std::string display_quality(int score) {
  return translate_or_keep(QUALITY_TEXTS, opening_quality(score));
}

std::string display_opening_status(int score, Trend trend) {
  return translate_or_keep(STATUS_TEXTS, opening_status(score, trend));
}

std::string display_reverse_path(std::string_view confidence_label) {
  return translate_or_keep(CONFIDENCE_TEXTS, confidence_label);
}

std::string display_region_name(std::string_view region_name) {
  return translate_or_keep(REGION_TEXTS, region_name);
}

std::string display_logging_status(std::string_view status) {
  constexpr std::string_view LAST_SNAPSHOT_PREFIX = "aktiv, letzter Snapshot ";
  if (status == "aus") {
    return "off";
  }
  if (status == "aktiv, wartet auf ersten Snapshot") {
    return "active, waiting for first snapshot";
  }
  // The rest behind the prefix is copied untouched, so "aktiv, letzter Snapshot 14:05 UTC" keeps
  // its time.
  if (status.starts_with(LAST_SNAPSHOT_PREFIX)) {
    return "active, last snapshot " + std::string(status.substr(LAST_SNAPSHOT_PREFIX.size()));
  }
  std::string text(status);
  replace_all(text, "Fehler:", "Error:");
  replace_all(text, "Schreibwarteschlange voll", "write queue full");
  return text;
}

std::string display_source_status(std::string_view source_name, std::string_view provider_status) {
  std::string status(provider_status);
  // Each entry works on the result of the one before: "verbunden, 12 relevante Spots" becomes
  // "connected, 12 relevante Spots" and then "connected, 12 relevant spots".
  for (const auto& [fragment, replacement] : SOURCE_STATUS_REPLACEMENTS) {
    replace_all(status, fragment, replacement);
  }
  if (source_name == LIVE_SOURCE_NAME) {
    return std::string(LIVE_SOURCE_PREFIX) + " " + status;
  }
  return std::string(source_name) + ": " + status;
}

std::string connection_problem_text(const ConnectionProblem& problem) {
  switch (problem.kind) {
    case ConnectionProblem::Kind::UNKNOWN_HOST:
      return "host not found: " + problem.host;
    case ConnectionProblem::Kind::REFUSED:
      return "connection refused";
    case ConnectionProblem::Kind::UNREACHABLE:
      return "no route to the network";
    case ConnectionProblem::Kind::TIMED_OUT:
      return "no answer in time";
    case ConnectionProblem::Kind::CLOSED_BY_SERVER:
      return "closed by the server";
    case ConnectionProblem::Kind::OTHER:
      // Shares the general text at the end, which also covers a value outside the enumeration.
      break;
  }
  return "connection failed";
}

}  // namespace velmaro::presentation
