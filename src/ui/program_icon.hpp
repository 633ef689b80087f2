#pragma once
// The program icon every top-level window carries, loaded from the bundled assets.

#include <optional>

#include <QPixmap>

class QWidget;

namespace velmaro::ui {

// velmaro_icon_compass.png from the bundled asset directory, or absent (with a warning) when it is
// missing or unreadable. The caller keeps it as long as `window` exists.
[[nodiscard]] std::optional<QPixmap> load_program_icon(QWidget* window);

// Sets the icon on `window` and as the default of windows created later: on Windows first the
// bundled ICO file, then the given image. A refused icon is logged and skipped.
void apply_program_icon(QWidget& window, const std::optional<QPixmap>& icon_image);

}  // namespace velmaro::ui
