#pragma once
// The desktop side of opening alerts: the watch list (the one thing the program keeps between runs,
// in an INI file through QSettings), the watcher that looks at every refresh, the notification
// (system tray, or a note for the window's status line where the platform has no tray), the one log
// line per alert, and the "Manage alerts" dialog. It also holds the tray icon itself, whose tooltip
// carries the verdict at a glance.

#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QSystemTrayIcon>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "presentation/alerts.hpp"
#include "service/service.hpp"
#include "verdict/verdict.hpp"

class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTableWidget;

class QComboBox;
class QLineEdit;

namespace velmaro::ui {

// Where the watch list is kept unless a test names another file: "velmaro.ini" in the per-user
// directory (LOCALAPPDATA\Velmaro).
[[nodiscard]] QString default_settings_file();

// Reads the watch list of a settings file; entries that are not a known band, region and minimum
// from 1 to 100 (a hand-edited or damaged file) are skipped with a warning.
[[nodiscard]] std::vector<presentation::WatchedPair> load_watch_list(QSettings& settings);
void save_watch_list(QSettings& settings, const std::vector<presentation::WatchedPair>& watch_list);

class AlertsDialog;
class DetailWindow;

// A fired alert's table row lights up once, in the status line's amber.
inline constexpr const char* ALERT_FLASH_BACKGROUND = "#ffd080";
inline constexpr const char* ALERT_FLASH_FOREGROUND = "#111820";
inline constexpr int ALERT_FLASH_MS = 1500;

class AlertCenter : public QObject {
  Q_OBJECT

 public:
  // `settings_file` empty: default_settings_file(). `window` owns the dialog and gives the tray
  // icon its picture.
  AlertCenter(const QString& settings_file, QWidget& window, QIcon icon);
  ~AlertCenter() override;
  AlertCenter(const AlertCenter&) = delete;
  AlertCenter& operator=(const AlertCenter&) = delete;
  AlertCenter(AlertCenter&&) = delete;
  AlertCenter& operator=(AlertCenter&&) = delete;

  [[nodiscard]] std::vector<presentation::WatchedPair> watch_list() const { return watcher_.watch_list(); }
  [[nodiscard]] bool is_watched(AmateurBand band, const std::string& region_key) const;
  // Adds the pair with the default minimum (45); nothing when it is watched already.
  void watch(AmateurBand band, const std::string& region_key);
  void unwatch(AmateurBand band, const std::string& region_key);
  // False (nothing changed) for a minimum outside 1 to 100: it is refused, never clamped.
  bool set_minimum(AmateurBand band, const std::string& region_key, int minimum_score);

  // Looks at one refresh; each alert it fires is logged once and announced by `fired`, and all of
  // them together make one notification (the tray message, else `notified` for the status line).
  std::vector<presentation::Alert> after_refresh(const std::vector<PropagationEvaluation>& evaluations,
                                                 const DataState& state, const Instant& now);
  // What the last refresh left: its alerts, the opening and closing events, the active alerts.
  [[nodiscard]] const verdict::WatchedRefresh& last_watched() const { return last_watched_; }

  // True when alerts go to the system tray; false where the platform has none (then the window
  // shows them in its status line).
  [[nodiscard]] static bool uses_tray();
  // The tray icon, shown from the start where the desktop has a tray; null where it has none.
  [[nodiscard]] QSystemTrayIcon* tray_icon() const { return tray_; }
  // The tray icon's tooltip (kept also where there is no tray, for the tests).
  void set_tray_tooltip(const QString& text);
  [[nodiscard]] const QString& tray_tooltip() const { return tray_tooltip_; }
  // A click or double click on the tray icon asks for the window (raise_requested); the context
  // menu's activation does not.
  void tray_activated(QSystemTrayIcon::ActivationReason reason);

  // Puts the "Alert me when this opens" check box of the window's pair and a "Manage alerts..."
  // button into its alert row; the box follows the watch list while the window is open.
  void add_detail_controls(DetailWindow& window);

  // The one "Manage alerts" dialog, opened (or raised) non-modal over the main window.
  AlertsDialog* show_dialog();
  [[nodiscard]] AlertsDialog* dialog() const { return dialog_.data(); }

  [[nodiscard]] const QString& settings_file() const { return settings_file_; }

 signals:
  void watch_list_changed();
  // One fired alert: the pair and its one-line text.
  void fired(velmaro::AmateurBand band, const QString& region_key, const QString& text);
  // The note of one refresh's alerts, every one of them: "Alert: <text>", one line each.
  void notified(const QString& note);
  // The tray icon was clicked: the main window should come to the front.
  void raise_requested();

 private:
  void store(std::vector<presentation::WatchedPair> watch_list);
  // Creates and shows the tray icon once the desktop has a tray.
  void ensure_tray();

  QString settings_file_;
  QSettings settings_;
  QWidget& window_;
  QIcon icon_;
  presentation::AlertWatcher watcher_;
  verdict::WatchedRefresh last_watched_;
  QSystemTrayIcon* tray_ = nullptr;
  QString tray_tooltip_{QStringLiteral("Velmaro")};
  QPointer<AlertsDialog> dialog_;
};

// Lists the watched pairs with their minimum score; removes them and sets the minimum. Follows the
// alert center's list while it is open.
class AlertsDialog : public QDialog {
  Q_OBJECT

 public:
  AlertsDialog(AlertCenter& alerts, QWidget* parent);

  [[nodiscard]] QTableWidget* table() const { return table_; }
  [[nodiscard]] QPushButton* remove_button() const { return remove_; }
  // Adding a pair here: band, region, minimum (typed, so a wrong value can be refused visibly).
  [[nodiscard]] QComboBox* add_band() const { return add_band_; }
  [[nodiscard]] QComboBox* add_region() const { return add_region_; }
  [[nodiscard]] QLineEdit* add_minimum() const { return add_minimum_; }
  [[nodiscard]] QPushButton* add_button() const { return add_; }
  // Why the last addition was refused; empty after a good one.
  [[nodiscard]] QLabel* add_error() const { return add_error_; }
  // Adds the pair the add row names; false (with the reason shown) when it is refused.
  bool add_pair();
  // The minimum score editor of a row.
  [[nodiscard]] QSpinBox* minimum_editor(int row) const;

 private:
  void rebuild();

  AlertCenter& alerts_;
  QTableWidget* table_ = nullptr;
  QLabel* empty_note_ = nullptr;
  QPushButton* remove_ = nullptr;
  QComboBox* add_band_ = nullptr;
  QComboBox* add_region_ = nullptr;
  QLineEdit* add_minimum_ = nullptr;
  QPushButton* add_ = nullptr;
  QLabel* add_error_ = nullptr;
};

}  // namespace velmaro::ui
