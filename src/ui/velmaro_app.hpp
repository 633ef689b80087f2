#pragma once
// The program's working window: best current option, the 20/15/10 m and 40/80 m tables, the status
// lines, the detail window and the menu bar. Owns the propagation service and refreshes it at once
// and then every 30 seconds on a one-shot timer, all on the GUI thread.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "heard/heard_summary.hpp"
#include "presentation/score_history.hpp"
#include "service/service.hpp"
#include "ui/alert_center.hpp"
#include "ui/detail_window.hpp"
#include "ui/look.hpp"
#include "ui/wrapping_label.hpp"

namespace velmaro::ui {
class MapWindow;
class StationControlCenter;
class LocalService;
class MqttCenter;
class MySignalWindow;
class GlanceWindow;
class UpdateCheckFlow;
}  // namespace velmaro::ui

class QAction;
class QFrame;
class QGridLayout;
class QMenu;
class QMenuBar;

namespace velmaro::ui {

// A headings-only table with fixed, centred columns and 31-pixel rows. It asks for the height of
// its visible rows and reports the row under a left-button release, or the selected row on Return.
class VelmaroTable : public QTreeWidget {
  Q_OBJECT

 public:
  VelmaroTable(int visible_rows, QWidget* parent = nullptr);

  [[nodiscard]] int visible_rows() const { return visible_rows_; }
  // Shown across the empty table ("Waiting for the first spots…").
  void set_placeholder(const QString& text);
  [[nodiscard]] const QString& placeholder() const { return placeholder_; }
  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 signals:
  // `row` is null when the release or the Return key hit no row.
  void row_chosen(QTreeWidgetItem* row);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  int visible_rows_;
  QString placeholder_;
};

// The delay between two refreshes of the main window.
inline constexpr std::chrono::milliseconds DEFAULT_REFRESH_INTERVAL{REFRESH_INTERVAL_MS};

// Where the refresh takes "now" from; the current local time unless a test or the screenshot fixes it.
using Clock = std::function<Instant()>;

class VelmaroApp : public QMainWindow {
  Q_OBJECT

 public:
  // Without a service, one for `station` and `login_callsign` (DATA_SOURCE_MODE's provider). Without
  // a station, the service's station, else the default preset. Refreshes once before returning.
  // The watch list of the alerts lives in `settings_file` (empty: the per-user default). Refreshes
  // follow each other `refresh_interval` apart (the 30 seconds unless a test shortens them).
  explicit VelmaroApp(std::shared_ptr<PropagationService> service = nullptr,
                      std::optional<StationLocation> station = std::nullopt, const std::string& login_callsign = {},
                      Clock clock = nullptr, const QString& settings_file = {},
                      std::chrono::milliseconds refresh_interval = DEFAULT_REFRESH_INTERVAL);
  ~VelmaroApp() override;
  VelmaroApp(const VelmaroApp&) = delete;
  VelmaroApp& operator=(const VelmaroApp&) = delete;
  VelmaroApp(VelmaroApp&&) = delete;
  VelmaroApp& operator=(VelmaroApp&&) = delete;

  // One refresh cycle; re-arms the 30-second timer at its end.
  void refresh_data();

  [[nodiscard]] const StationLocation& station() const { return station_; }
  [[nodiscard]] const std::shared_ptr<PropagationService>& service() const { return service_; }
  [[nodiscard]] bool refresh_pending() const { return refresh_timer_.isActive(); }
  [[nodiscard]] int refresh_interval_ms() const { return refresh_timer_.interval(); }
  [[nodiscard]] bool closed() const { return closed_; }

  // Widgets, for the tests and the screenshot.
  [[nodiscard]] VelmaroTable* main_table() const { return main_table_; }
  [[nodiscard]] VelmaroTable* low_table() const { return low_table_; }
  [[nodiscard]] QLabel* header_source() const { return header_source_; }
  [[nodiscard]] QLabel* best_band() const { return best_band_; }
  [[nodiscard]] QLabel* best_region() const { return best_region_; }
  [[nodiscard]] QLabel* best_details() const { return best_details_; }
  [[nodiscard]] QLabel* station_badge() const { return station_badge_; }
  [[nodiscard]] QLabel* data_status() const { return data_status_; }
  [[nodiscard]] QLabel* source_status() const { return source_status_; }
  [[nodiscard]] QLabel* copyright() const { return copyright_; }
  [[nodiscard]] QMenuBar* menu_bar() const { return menu_bar_; }
  [[nodiscard]] QMenu* help_menu() const { return help_menu_; }
  // "Tools", beside "Help": the map, the alerts, snapshot logging and "Refresh now".
  [[nodiscard]] QMenu* tools_menu() const { return tools_menu_; }
  [[nodiscard]] QAction* snapshot_logging_action() const { return snapshot_logging_action_; }

  // Switches the CSV snapshot logging on or off, remembers the choice and shows it at once.
  void set_snapshot_logging(bool enabled);
  // Places the window on the screens' available areas (screen_areas()): the remembered place when there is
  // one, else the default size; clamped onto a screen, and with a minimum no larger than the
  // screen (a 1366 x 768 laptop still gets the whole window). The remembered place is read from the
  // settings file, where closing the window stores it.
  void fit_onto_screens();
  // The screens' available areas the windows are placed on; the real screens unless set (for a
  // screenshot of a given screen size).
  [[nodiscard]] QList<QRect> screen_areas() const;
  void set_screen_areas(QList<QRect> areas) { screen_areas_ = std::move(areas); }
  // The open detail window and its text, or null.
  [[nodiscard]] DetailWindow* detail_window() const;
  [[nodiscard]] QLabel* detail_label() const;
  // Score, outbound score and trend of every pair at each refresh of the last 24 hours.
  [[nodiscard]] const presentation::ScoreHistory& score_history() const { return history_; }
  // True while the history is still being read from the snapshot files.
  [[nodiscard]] bool history_backfill_pending() const { return backfill_ != nullptr; }
  // The evaluation a table row shows (rows of the last refresh only).
  [[nodiscard]] std::optional<PropagationEvaluation> evaluation_of(const QTreeWidget* table,
                                                                   const QTreeWidgetItem* row) const;

  // The propagation map window, opened from the world-map badge (click or Return); null when closed.
  [[nodiscard]] MapWindow* map_window() const;
  MapWindow* open_map_window();
  // The "My signal" window (Tools menu, or the map's button); null when closed.
  [[nodiscard]] MySignalWindow* my_signal_window() const;
  MySignalWindow* open_my_signal_window();
  // The further own callsigns (a contest or club call) looked for beside the login callsign: given
  // to the feed at once, remembered in the settings file and shown at once where already heard.
  [[nodiscard]] const std::vector<std::string>& further_callsigns() const { return further_callsigns_; }
  void set_further_callsigns(std::vector<std::string> callsigns);
  // The small always-on-top glance window (Tools menu, Ctrl+G); null when closed. Opens where it
  // was last, else at the top right of the main window's screen, and follows every refresh.
  [[nodiscard]] GlanceWindow* glance_window() const;
  GlanceWindow* open_glance_window();
  void close_glance_window();
  // Whether the glance window opens with the program (Tools menu; remembered in the settings file).
  [[nodiscard]] QAction* glance_at_start_action() const { return glance_at_start_action_; }
  // At start, once this window is shown: opens the glance window when it is set to open at start.
  void open_remembered_windows();
  // Brings this window to the front, restored when minimised (a click on the tray icon, a double
  // click on the glance).
  void raise_main_window();
  // The detail window of a band and region of the last refresh; nothing when it has no such pair.
  void open_details(AmateurBand band, const std::string& region_key);

  // Applies this window's program icon to another window (the About dialog).
  void apply_window_icon(QWidget& window) const;

  // Opens the detail window of a row of one of the two tables; no row, or a row of an earlier
  // refresh, opens nothing.
  void open_row_details(const QTreeWidget* table, const QTreeWidgetItem* row);
  // A new About dialog, shown and owned by this window.
  QDialog* show_about();
  // Help > "Check for updates": starts one update check unless one is running.
  void check_updates();
  // The update check's state and hooks (tests point it at a local server).
  [[nodiscard]] UpdateCheckFlow& update_check() const { return *update_check_; }
  // Cancels the timer, stops the service (bounded joins) and closes the window with its children.
  void close_window();

  // The opening alerts: watch list, notifications and the "Manage alerts" dialog.
  [[nodiscard]] AlertCenter& alerts() const { return *alerts_; }
  // The status line's alert note, shown where the platform has no system tray.
  [[nodiscard]] QLabel* alert_note() const { return alert_note_; }

  // Rotator and radio: settings, worker, actions and the "Station control" dialog.
  [[nodiscard]] StationControlCenter& station_control() const { return *station_control_; }
  // The local JSON service (Tools → "Local JSON service…"), fed at every refresh.
  [[nodiscard]] LocalService& local_service() const { return *local_service_; }
  // Publishing to an MQTT broker: its settings, dialog and publisher.
  [[nodiscard]] MqttCenter& mqtt() const { return *mqtt_; }
  // The status line of the rotator and radio ("Rotator 123°", "Radio 14.030 MHz CW", an error).
  [[nodiscard]] QLabel* station_status() const { return station_status_; }
  // The context menu of a table row: the station-control actions for its band and region.
  [[nodiscard]] QMenu* row_context_menu(const QTreeWidget* table, const QTreeWidgetItem* row);

 signals:
  // A new detail window was opened (the previous one, if any, is gone).
  void detail_window_opened(velmaro::ui::DetailWindow* window);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_layout();
  QWidget* build_header(QWidget* parent);
  QWidget* build_best_panel(QWidget* parent);
  void add_station_badge(QFrame* panel, QGridLayout* grid);
  QWidget* build_low_section(QWidget* parent);
  QWidget* build_footer(QWidget* parent);
  void fill_table(VelmaroTable* table, const std::vector<PropagationEvaluation>& evaluations, std::size_t limit);
  void refresh_cycle();
  void show_detail_window(const PropagationEvaluation& evaluation);
  void update_map_window();
  void update_my_signal_window();
  void update_glance();
  void place_glance_window(GlanceWindow& window);
  void update_detail_history();
  void start_history_backfill(const Instant& now);
  void poll_history_backfill();
  // Lets a fired alert's table row light up once.
  void flash_row(AmateurBand band, const std::string& region_key);
  void build_tools_menu();
  // A star before the region of every watched pair.
  void mark_watched_rows(VelmaroTable* table);
  void place_map_window(MapWindow& window);
  [[nodiscard]] QString source_status_text() const;
  void build_station_control();
  void build_mqtt();
  // The spots of the last refresh, read when an action runs.
  std::function<SpotList()> current_spots();

  StationLocation station_;
  std::shared_ptr<PropagationService> service_;
  Clock clock_;
  std::chrono::milliseconds refresh_interval_;
  QTimer refresh_timer_;
  bool closed_ = false;
  std::map<std::pair<const QTreeWidget*, const QTreeWidgetItem*>, PropagationEvaluation> table_items_;
  QPointer<DetailWindow> detail_window_;
  std::optional<QPixmap> icon_image_;
  std::optional<QPixmap> station_badge_image_;
  QPointer<MapWindow> map_window_;
  QPointer<MySignalWindow> my_signal_window_;
  // Top-level of its own (no parent): deleted here.
  QPointer<GlanceWindow> glance_window_;
  // The login callsign (the own call the feed looks for), the further own callsigns the user added
  // (remembered in the settings file), the own-call spots of the last refresh and the span the
  // "My signal" window and map layer show.
  std::string own_callsign_;
  std::vector<std::string> further_callsigns_;
  HeardSpotList last_heard_;
  int my_signal_minutes_ = heard::DEFAULT_WINDOW_MINUTES;
  std::unique_ptr<UpdateCheckFlow> update_check_;
  std::vector<PropagationEvaluation> last_evaluations_;
  std::optional<Instant> last_refresh_;
  presentation::ScoreHistory history_;
  std::unique_ptr<presentation::HistoryBackfill> backfill_;
  QTimer backfill_poll_;

  QLabel* header_source_ = nullptr;
  QLabel* best_band_ = nullptr;
  QLabel* best_region_ = nullptr;
  QLabel* best_details_ = nullptr;
  QLabel* station_badge_ = nullptr;
  VelmaroTable* main_table_ = nullptr;
  VelmaroTable* low_table_ = nullptr;
  QWidget* footer_ = nullptr;
  WrappingLabel* data_status_ = nullptr;
  WrappingLabel* source_status_ = nullptr;
  WrappingLabel* alert_note_ = nullptr;
  std::unique_ptr<AlertCenter> alerts_;
  std::unique_ptr<LocalService> local_service_;
  std::unique_ptr<StationControlCenter> station_control_;
  std::unique_ptr<MqttCenter> mqtt_;
  WrappingLabel* station_status_ = nullptr;
  // Counts table fillings, so a flash ends only on the rows it lit.
  unsigned long long table_generation_ = 0;
  QLabel* copyright_ = nullptr;
  QMenuBar* menu_bar_ = nullptr;
  QMenu* help_menu_ = nullptr;
  QMenu* tools_menu_ = nullptr;
  QAction* snapshot_logging_action_ = nullptr;
  QAction* glance_action_ = nullptr;
  QAction* glance_at_start_action_ = nullptr;
  std::optional<QList<QRect>> screen_areas_;
};

// Every factor-th pixel in both directions (no filtering); the image unchanged for factor 1.
[[nodiscard]] QImage subsample_image(const QImage& image, int factor);

}  // namespace velmaro::ui
