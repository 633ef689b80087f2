#pragma once
// Qt-free texts of the desktop window, testable without a display.

#include <string>

namespace velmaro::ui {

inline constexpr const char* APPLICATION_TITLE = "Velmaro";

// "Velmaro 0.9.4": the window title until the main window shows its full header.
[[nodiscard]] std::string window_title();

}  // namespace velmaro::ui
