#pragma once
// The main window's look: sizes, palette, fonts and the named styles, as one style sheet that the
// main window sets on itself. Windows it owns (detail window, About dialog) inherit it; the station
// selector, opened before, keeps the toolkit's default look.

#include <filesystem>

#include <QString>

class QWidget;

namespace velmaro::ui {

inline constexpr int REFRESH_INTERVAL_MS = 30'000;
inline constexpr int DEFAULT_WINDOW_WIDTH = 900;
inline constexpr int DEFAULT_WINDOW_HEIGHT = 840;
inline constexpr int MINIMUM_WINDOW_WIDTH = 860;
inline constexpr int MINIMUM_WINDOW_HEIGHT = 740;
inline constexpr int MAIN_TABLE_VISIBLE_ROWS = 10;
inline constexpr int LOW_TABLE_VISIBLE_ROWS = 2;
inline constexpr int TREEVIEW_ROW_HEIGHT = 31;
inline constexpr int LOW_TABLE_SECTION_MINIMUM_HEIGHT = 128;
inline constexpr int STATION_BADGE_MAXIMUM_WIDTH = 200;
inline constexpr int STATION_BADGE_MAXIMUM_HEIGHT = 140;
inline constexpr int STATUS_WRAP_PX = 820;
inline constexpr int DETAIL_WRAP_PX = 650;
inline constexpr int ABOUT_DESCRIPTION_WRAP_PX = 360;

inline constexpr const char* WINDOW_BACKGROUND = "#111820";
inline constexpr const char* PANEL_BACKGROUND = "#163d52";
inline constexpr const char* SELECTED_ROW_BACKGROUND = "#245e7d";

// "world_map_mapswire.png" in the bundled asset directory; optional.
[[nodiscard]] std::filesystem::path world_map_image_path();

// "Segoe UI" where installed, else the best installed sans-serif family.
[[nodiscard]] QString ui_font_family();

// Named styles are chosen per widget through this dynamic property.
inline constexpr const char* STYLE_PROPERTY = "velmaroStyle";
void set_named_style(QWidget& widget, const char* style);

// Every named style of the main window (App, Title, Sub, BestBand, BestRegion, BestData, BestCaption,
// Section, Status, DataStatus, Copyright, AboutTitle, AboutBody, WebsiteLink, Badge, Button for the
// buttons of the windows it owns, Treeview with its headings and selection) in the given font family.
[[nodiscard]] QString velmaro_style_sheet(const QString& font_family);

}  // namespace velmaro::ui
