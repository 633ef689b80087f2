#pragma once
// What the main window and the terminal table say: display constants, the table's column set and
// row tags, and the pure functions that turn evaluations and the data state into texts. Qt-free, so
// the window (src/ui) and the CLI share them and they test without a display.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.hpp"
#include "core/models.hpp"
#include "service/service.hpp"

namespace velmaro::presentation {

inline constexpr std::string_view APPLICATION_TITLE = "Velmaro";
inline constexpr std::string_view APPLICATION_HEADER = "VELMARO";
inline constexpr std::string_view BEST_OPTION_TITLE = "Best Current Option";
inline constexpr std::string_view SOURCE_LINE_TEMPLATE = "Station: {station} • Source: {source}";

// One column of both tables: fixed pixel width (also its minimum), every cell centred.
struct TableColumn {
  std::string_view id;
  std::string_view heading;
  int width_px;
};
inline constexpr std::array<TableColumn, 8> TABLE_COLUMNS{{
    {"band", "Band", 58},
    {"region", "Target Region", 180},
    {"azimuth", "Azimuth", 65},
    {"score", "Score", 55},
    {"quality", "Quality", 95},
    {"status", "Status", 85},
    {"confidence", "Evidence", 85},
    {"outbound", "Return evidence", 120},
}};

// Row colouring by score; every row gets exactly one tag.
struct RowTag {
  std::string_view name;
  std::string_view background;
  std::string_view foreground;
};
inline constexpr RowTag ROW_TAG_EXCELLENT{"excellent", "#184936", "#ffffff"};
inline constexpr RowTag ROW_TAG_GOOD{"good", "#263c3d", "#ffffff"};
inline constexpr RowTag ROW_TAG_QUIET{"quiet", "#18242f", "#aebbc5"};
// "excellent" from 75, "good" from 50, else "quiet".
[[nodiscard]] const RowTag& row_tag(int score);

// "Station: Berlin, Germany • Source: RBN Live".
[[nodiscard]] std::string source_line_text(std::string_view station_name, std::string_view source_name);
// "none observed" when no independent home-entity pair was seen, else "observed".
[[nodiscard]] std::string outbound_quality_label(const PropagationEvaluation& evaluation);
// The eight cells of a table row in TABLE_COLUMNS order.
[[nodiscard]] std::array<std::string, 8> table_row_values(const PropagationEvaluation& evaluation);
// The best-option panel's details: three or four lines.
[[nodiscard]] std::string best_option_details(const PropagationEvaluation& evaluation);
// The data state in words: "Current observations available", "Collecting data; no current spots
// yet", ...; an unknown state as it is.
[[nodiscard]] std::string_view data_state_label(std::string_view state);
// Whether the shown recommendation may rest on spots that are no longer fresh: stale data, or a feed
// that is connecting or interrupted.
[[nodiscard]] bool data_may_be_outdated(const DataState& state);
// The data-state line; the last usable instant in the machine's local zone, "none yet" without one.
[[nodiscard]] std::string data_state_text(const DataState& state, bool simulation = false);
// The detail window's text; its last line is the data-state line without the simulation prefix.
[[nodiscard]] std::string evaluation_details(const PropagationEvaluation& evaluation, const DataState& state);

// "Logging: <logging status>  •  <source status>", both in English.
[[nodiscard]] std::string source_and_logging_text(std::string_view logging_status, std::string_view source_name,
                                                  std::string_view source_status);

// What one refresh puts on the window: the rows of both tables and the best option's three texts.
inline constexpr std::size_t MAIN_TABLE_ROW_LIMIT = 10;
inline constexpr std::size_t LOW_TABLE_ROW_LIMIT = 4;
struct BestOptionTexts {
  std::string band;
  std::string region;
  std::string details;
  friend bool operator==(const BestOptionTexts&, const BestOptionTexts&) = default;
};
struct WindowContent {
  std::vector<PropagationEvaluation> main_rows;  // directional bands, score or outbound score above 0
  std::vector<PropagationEvaluation> low_rows;   // 40 and 80 m, the same rule
  BestOptionTexts best;
};
// From the ranked evaluations of one refresh and the data state it left.
[[nodiscard]] WindowContent window_content(const std::vector<PropagationEvaluation>& ranked, const DataState& state);

// Menu bar and About dialog.
inline constexpr std::string_view HELP_MENU_TEXT = "Help";
inline constexpr std::string_view ABOUT_MENU_TEXT = "About";
inline constexpr std::string_view EXIT_MENU_TEXT = "Exit";
inline constexpr std::string_view FREEWARE_TEXT = "Freeware";
inline constexpr std::string_view ABOUT_DESCRIPTION =
    "Real-time DX propagation guidance based on Reverse Beacon Network data.";
// The website's host name: the text of the About dialog's link (WEBSITE_URL is what it opens).
inline constexpr std::string_view WEBSITE_TEXT = WEBSITE_HOST;
// "Like Velmaro?" and "Support the project via <website host>", one line feed between them.
[[nodiscard]] std::string support_text();

// The About dialog's seven texts in display order: title, "Version " and PROGRAM_VERSION, copyright,
// "Freeware", website host, description, support text.
[[nodiscard]] std::array<std::string, 7> about_lines();

// Integer divisor that fits a world map into the badge box: the larger of width / maximum_width
// and height / maximum_height, rounded up, at least 1.
[[nodiscard]] int station_badge_subsample_factor(int width, int height, int maximum_width = 200,
                                                 int maximum_height = 140);

}  // namespace velmaro::presentation
