#pragma once
// The menu bar ("Help" with "About", then "Exit") and the About dialog with its website link.

#include <functional>
#include <optional>

#include <QLabel>

class QDialog;
class QMainWindow;
class QMenu;
class QMenuBar;

namespace velmaro::ui {

struct HelpMenu {
  QMenuBar* menu_bar = nullptr;
  QMenu* help_menu = nullptr;
};

// Attaches the bar to `parent`: the cascade "Help" with "About" (and "Check for updates" only when
// `on_update` is given), then "Exit" directly on the bar.
HelpMenu build_help_menu(QMainWindow& parent, const std::function<void()>& on_about,
                         const std::function<void()>& on_exit,
                         const std::optional<std::function<void()>>& on_update = std::nullopt);

// Opens WEBSITE_URL in the default browser; true when the launcher reports success. Never throws.
bool open_website();

// A label that reports presses of the left mouse button.
class PressableLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

 signals:
  void pressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// Makes a left press on the label open the website.
void bind_website_link(PressableLabel& label);

// A new, non-modal About dialog owned by `owner` and deleted when it closes. The caller shows it.
[[nodiscard]] QDialog* create_about_dialog(QWidget& owner);

}  // namespace velmaro::ui
