/*
 * Loads the bundled compass PNG as a pixmap and puts it on a window and on the application.
 * Loading and applying are separate steps joined by the optional pixmap, so a failed load simply
 * hands over an absent image. Failures end in a warning in the `app` log, and the window keeps the
 * icon it had.
 */
#include "ui/program_icon.hpp"

#include <filesystem>

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QWidget>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"

namespace velmaro::ui {
namespace {

QString native_path(const std::filesystem::path& path) {
  // Going through UTF-16 keeps characters outside the local 8-bit code page intact in the path.
  return QString::fromStdU16String(path.u16string());
}

}  // namespace

std::optional<QPixmap> load_program_icon(QWidget* /*window*/) {
  const auto logger = log::get("app");
  const std::filesystem::path path = bundled_asset_directory() / "velmaro_icon_compass.png";
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    logger->warn("Bundled application PNG icon is missing: {}", platform::utf8_text(path));
    return std::nullopt;
  }
  QImageReader reader(native_path(path));
  const QImage image = reader.read();
  if (image.isNull()) {
    logger->warn("Could not load the bundled application PNG icon.\n{}", reader.errorString().toStdString());
    return std::nullopt;
  }
  return QPixmap::fromImage(image);
}

void apply_program_icon(QWidget& window, const std::optional<QPixmap>& icon_image) {
  const auto logger = log::get("app");
#ifdef Q_OS_WIN
  const std::filesystem::path ico_path = bundled_asset_directory() / "velmaro_icon_compass.ico";
  std::error_code error;
  if (std::filesystem::is_regular_file(ico_path, error)) {
    const QIcon icon(native_path(ico_path));
    // An icon without any sizes counts as unreadable too, so an empty icon never replaces the
    // current one.
    if (icon.isNull() || icon.availableSizes().isEmpty()) {
      logger->warn("Could not load the bundled application ICO icon.\n{}", platform::utf8_text(ico_path));
    } else {
      window.setWindowIcon(icon);
      QApplication::setWindowIcon(icon);
    }
  }
#endif
  if (icon_image) {
    const QIcon icon(*icon_image);
    if (icon_image->isNull() || icon.isNull()) {
      logger->warn("Could not apply the bundled application PNG icon.\nthe image holds no pixels");
      return;
    }
    // On Windows this replaces the ICO set above, which stays in effect only when the image is
    // absent or null.
    window.setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
  }
}

}  // namespace velmaro::ui
