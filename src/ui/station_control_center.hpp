#pragma once
// The desktop side of station control: the rotator and radio settings (kept in the program's
// settings file beside the watch list), the worker thread ("station-control") that runs the Hamlib
// clients so the GUI thread never waits on the network, the "Turn antenna", "Turn antenna (long
// path)" and "Tune radio" actions, the rotator heading polled about once a second for the map's
// beam line, and the "Station control" dialog.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>
#include <QTimer>

#include "core/background_thread.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "station_control/station_control.hpp"

class QCheckBox;
class QLineEdit;
class QMenu;
class QPushButton;

namespace velmaro::ui {

class DetailWindow;

struct StationControlSettings {
  bool rotator_enabled = false;
  std::string rotator_address{"127.0.0.1:4533"};
  // Instead of the range the rotator reports; absent: the rotator's own.
  std::optional<station_control::AzimuthRange> azimuth_range;
  bool rig_enabled = false;
  std::string rig_address{"127.0.0.1:4532"};
  friend bool operator==(const StationControlSettings&, const StationControlSettings&) = default;
};

// Reads the [station_control] group; a value that does not parse (a hand-edited file) is replaced by
// its default, and the part it belongs to stays off, with a warning.
[[nodiscard]] StationControlSettings load_station_control_settings(QSettings& settings);
void save_station_control_settings(QSettings& settings, const StationControlSettings& values);

inline constexpr int ROTATOR_POLL_INTERVAL_MS = 1000;
inline constexpr int STATION_CONTROL_POLL_MS = 100;
// How long a radio message or an action's error stays in the status line.
inline constexpr int STATION_STATUS_SHOW_MS = 10'000;

struct StationWorkerState;
class StationControlDialog;

class StationControlCenter : public QObject {
  Q_OBJECT

 public:
  // `settings_file`: the program's settings file. `window` owns the dialog.
  StationControlCenter(const QString& settings_file, StationLocation station, QWidget& window);
  ~StationControlCenter() override;
  StationControlCenter(const StationControlCenter&) = delete;
  StationControlCenter& operator=(const StationControlCenter&) = delete;
  StationControlCenter(StationControlCenter&&) = delete;
  StationControlCenter& operator=(StationControlCenter&&) = delete;

  [[nodiscard]] const StationControlSettings& settings() const { return settings_; }
  // Stores the settings and hands them to the worker.
  void apply_settings(const StationControlSettings& values);

  // Each hands the action to the worker and returns at once; the outcome arrives in the status.
  void turn_antenna(const std::string& region_key, bool long_path);
  void tune_radio(AmateurBand band, const std::string& region_key, SpotList spots, const Instant& now);

  // The rotator's last reported heading (compass degrees); absent while off or unknown.
  [[nodiscard]] std::optional<double> rotator_heading() const { return heading_; }
  // "Rotator 123°  •  Radio 14.030 MHz CW", the last error, or empty.
  [[nodiscard]] QString status_text() const;

  // The three actions for a band and region, added to `menu` (turning only with a rotator, tuning
  // only with a radio enabled).
  void add_actions(QMenu& menu, AmateurBand band, const std::string& region_key, const std::function<SpotList()>& spots,
                   const std::function<Instant()>& now);
  // The same as buttons in the detail window's action row.
  void add_detail_controls(DetailWindow& window, const std::function<SpotList()>& spots,
                           const std::function<Instant()>& now);

  // The one "Station control" dialog, opened (or raised) over the main window.
  StationControlDialog* show_dialog();
  [[nodiscard]] StationControlDialog* dialog() const { return dialog_.data(); }

  // Takes the worker's outcomes now (the poll timer does so every 100 ms).
  void poll();

 signals:
  void status_changed(const QString& text);
  void heading_changed();
  void settings_changed();

 private:
  void set_rotator_text(QString text);
  void set_action_text(QString text);

  QSettings settings_store_;
  StationControlSettings settings_;
  StationLocation station_;
  QWidget& window_;
  std::shared_ptr<StationWorkerState> state_;
  BackgroundThread worker_;
  QTimer poll_timer_;
  QTimer action_text_timer_;
  std::optional<double> heading_;
  QString rotator_text_;
  QString action_text_;
  QPointer<StationControlDialog> dialog_;
};

// Rotator and radio: each an on switch and a HOST:PORT address, and the rotator's optional azimuth
// range. Save checks the texts and applies them; a bad one is named in a message box.
class StationControlDialog : public QDialog {
  Q_OBJECT

 public:
  StationControlDialog(StationControlCenter& center, QWidget* parent);

  [[nodiscard]] QCheckBox* rotator_enabled() const { return rotator_enabled_; }
  [[nodiscard]] QLineEdit* rotator_address() const { return rotator_address_; }
  [[nodiscard]] QLineEdit* azimuth_range() const { return azimuth_range_; }
  [[nodiscard]] QCheckBox* rig_enabled() const { return rig_enabled_; }
  [[nodiscard]] QLineEdit* rig_address() const { return rig_address_; }
  [[nodiscard]] QPushButton* save_button() const { return save_; }

  // What the fields say; absent (after a message box naming the field) when one does not parse.
  std::optional<StationControlSettings> read_fields();

 private:
  StationControlCenter& center_;
  QCheckBox* rotator_enabled_ = nullptr;
  QLineEdit* rotator_address_ = nullptr;
  QLineEdit* azimuth_range_ = nullptr;
  QCheckBox* rig_enabled_ = nullptr;
  QLineEdit* rig_address_ = nullptr;
  QPushButton* save_ = nullptr;
};

}  // namespace velmaro::ui
