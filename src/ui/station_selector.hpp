#pragma once
// The first window of the program: the station preset and, for the live feed, the RBN login
// callsign. Drawn in the toolkit's default look; nothing chosen here is stored.

#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPixmap>

#include "core/models.hpp"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace velmaro::ui {

struct StartupSelection {
  StationLocation station;
  // Validated and normalised in live mode; empty in simulation mode.
  std::string login_callsign;

  friend bool operator==(const StartupSelection&, const StartupSelection&) = default;
};

// Shows the selector's error boxes; tests replace it so that no modal box blocks them.
class SelectorMessages {
 public:
  SelectorMessages() = default;
  virtual ~SelectorMessages() = default;
  SelectorMessages(const SelectorMessages&) = delete;
  SelectorMessages& operator=(const SelectorMessages&) = delete;
  SelectorMessages(SelectorMessages&&) = delete;
  SelectorMessages& operator=(SelectorMessages&&) = delete;
  virtual void show_error(QWidget* owner, const QString& title, const QString& text) = 0;
};

// Modal error boxes (QMessageBox).
class MessageBoxSelectorMessages final : public SelectorMessages {
 public:
  void show_error(QWidget* owner, const QString& title, const QString& text) override;
};

// True when the data source mode, trimmed and lower-cased, is "rbn_live".
[[nodiscard]] bool is_live_mode(std::string_view data_source_mode);

// The preset preselected at every start: always the default preset (Berlin).
[[nodiscard]] const StationLocation& startup_default_station_location();

class StationLocationSelector : public QDialog {
  Q_OBJECT

 public:
  // `live_mode` adds the callsign field; without `messages` errors go to modal message boxes.
  explicit StationLocationSelector(bool live_mode, std::shared_ptr<SelectorMessages> messages = nullptr,
                                   QWidget* parent = nullptr);

  [[nodiscard]] bool live_mode() const { return live_mode_; }
  [[nodiscard]] const std::optional<StationLocation>& selected_location() const { return selected_location_; }
  [[nodiscard]] const std::string& selected_login_callsign() const { return selected_login_callsign_; }

  [[nodiscard]] QComboBox* station_list() const { return station_list_; }
  // Absent outside live mode.
  [[nodiscard]] QLineEdit* callsign_field() const { return callsign_field_; }
  [[nodiscard]] QPushButton* start_button() const { return start_button_; }

  // Validates the callsign (live mode), remembers the selection and closes the window.
  Q_SLOT void start();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool live_mode_;
  std::shared_ptr<SelectorMessages> messages_;
  std::optional<QPixmap> icon_image_;
  QComboBox* station_list_ = nullptr;
  QLineEdit* callsign_field_ = nullptr;
  QPushButton* start_button_ = nullptr;
  std::optional<StationLocation> selected_location_;
  std::string selected_login_callsign_;
};

// Runs the selector until it closes: the selection, or absent when the user closed the window.
// `force_simulation` hides the callsign field whatever DATA_SOURCE_MODE says.
[[nodiscard]] std::optional<StartupSelection> select_station_location(
    bool force_simulation = false, std::shared_ptr<SelectorMessages> messages = nullptr);

}  // namespace velmaro::ui
