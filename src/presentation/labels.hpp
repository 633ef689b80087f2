#pragma once
// English display texts of the internal (German) result labels. The evaluation, the providers and
// the snapshot logger keep speaking German wherever results are stored or logged; the window and
// the terminal table show English through these functions only. Pure functions, no Qt.

#include <string>
#include <string_view>

#include "core/models.hpp"
#include "feed/spot_provider.hpp"

namespace velmaro::presentation {

// Internal quality label of a score, from OPENING_QUALITY_LEVELS ("schwach" ... "hervorragend").
[[nodiscard]] std::string_view opening_quality(int score);
// Internal opening status: "öffnet", "offen", "schließt" or "unklar".
[[nodiscard]] std::string_view opening_status(int score, Trend trend);

// "weak", "fair", "good", "very good", "excellent".
[[nodiscard]] std::string display_quality(int score);
// "opening", "open", "closing", "unclear".
[[nodiscard]] std::string display_opening_status(int score, Trend trend);
// Confidence label "niedrig"/"mittel"/"hoch" as "low"/"medium"/"high"; other labels unchanged.
[[nodiscard]] std::string display_reverse_path(std::string_view confidence_label);
// German region names in English; every other name (the reference centres) unchanged.
[[nodiscard]] std::string display_region_name(std::string_view region_name);
// The snapshot logger's status in English ("off", "active, last snapshot 14:05 UTC", "Error: ...").
[[nodiscard]] std::string display_logging_status(std::string_view status);
// The provider's status in English with the source's prefix: "RBN connected, ..." for the live
// feed, "<source>: <status>" for any other source.
[[nodiscard]] std::string display_source_status(std::string_view source_name, std::string_view provider_status);

// Why the feed is not connected, in English: "host not found: telnet.reversebeacon.net",
// "connection refused", "no route to the network", "no answer in time", "closed by the server",
// "connection failed". The log keeps the system's own texts.
[[nodiscard]] std::string connection_problem_text(const ConnectionProblem& problem);

}  // namespace velmaro::presentation
