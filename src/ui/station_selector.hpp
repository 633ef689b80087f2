#pragma once
// The first window of the program: the station (a preset, or "My locator…" with a locator, a name
// and the home entity) and, for the live feed, the RBN login callsign. Drawn in the toolkit's
// default look. The caller remembers the station; the callsign is never stored.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QPixmap>
#include <QTimer>

#include "core/background_thread.hpp"
#include "core/models.hpp"
#include "reference/cty.hpp"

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

// The preset preselected when no earlier station is remembered: the default preset (Berlin).
[[nodiscard]] const StationLocation& startup_default_station_location();

// The entry of the station list that asks for a locator.
inline constexpr const char* MY_LOCATOR_ENTRY = "My locator\u2026";

// Reads the country file the home entity is looked up in; runs on a background thread.
using CountryFileLoader = std::function<CtyDatabasePtr()>;
// The cache, else the start-up copy.
[[nodiscard]] CtyDatabasePtr load_startup_country_file();

struct SelectorStart {
  // Preselected: a preset, or a locator station shown under "My locator…".
  std::optional<StationLocation> remembered;
  // Null: load_startup_country_file.
  CountryFileLoader country_file;
};

class StationLocationSelector : public QDialog {
  Q_OBJECT

 public:
  // `live_mode` adds the callsign field; without `messages` errors go to modal message boxes.
  explicit StationLocationSelector(bool live_mode, std::shared_ptr<SelectorMessages> messages = nullptr,
                                   QWidget* parent = nullptr, SelectorStart start = {});
  ~StationLocationSelector() override;
  StationLocationSelector(const StationLocationSelector&) = delete;
  StationLocationSelector& operator=(const StationLocationSelector&) = delete;
  StationLocationSelector(StationLocationSelector&&) = delete;
  StationLocationSelector& operator=(StationLocationSelector&&) = delete;

  [[nodiscard]] bool live_mode() const { return live_mode_; }
  [[nodiscard]] const std::optional<StationLocation>& selected_location() const { return selected_location_; }
  [[nodiscard]] const std::string& selected_login_callsign() const { return selected_login_callsign_; }

  [[nodiscard]] QComboBox* station_list() const { return station_list_; }
  // Absent outside live mode.
  [[nodiscard]] QLineEdit* callsign_field() const { return callsign_field_; }
  [[nodiscard]] QPushButton* start_button() const { return start_button_; }
  // The "My locator…" fields, shown while that entry is chosen.
  [[nodiscard]] QWidget* locator_panel() const { return locator_panel_; }
  [[nodiscard]] QLineEdit* locator_field() const { return locator_field_; }
  [[nodiscard]] QLineEdit* station_name_field() const { return station_name_field_; }
  [[nodiscard]] QLineEdit* home_entity_field() const { return home_entity_field_; }
  // True once the country file has been read (or failed to be).
  [[nodiscard]] bool country_file_ready() const { return country_file_ready_; }

  // Validates the callsign (live mode), remembers the selection and closes the window.
  Q_SLOT void start();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void show_locator_fields();
  void poll_country_file();
  void fill_home_entity();
  [[nodiscard]] std::optional<StationLocation> chosen_locator_station();

  struct CountryFileResult;
  bool live_mode_;
  std::shared_ptr<SelectorMessages> messages_;
  QWidget* locator_panel_ = nullptr;
  QLineEdit* locator_field_ = nullptr;
  QLineEdit* station_name_field_ = nullptr;
  QLineEdit* home_entity_field_ = nullptr;
  // Set once the user typed into the home entity field: the callsign no longer fills it.
  bool home_entity_typed_ = false;
  std::shared_ptr<CountryFileResult> country_file_result_;
  CtyDatabasePtr country_file_;
  bool country_file_ready_ = false;
  QTimer country_file_poll_;
  BackgroundThread country_file_loader_;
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
    bool force_simulation = false, std::shared_ptr<SelectorMessages> messages = nullptr, SelectorStart start = {});

}  // namespace velmaro::ui
