/*
 * Builds the main window and keeps it current: a timer drives refresh_data(), whose
 * refresh_cycle() asks the service for evaluations of one instant and hands them to the tables,
 * the best-option panel, the side windows, the alerts, the local service and MQTT.
 * last_evaluations_, last_heard_ and last_refresh_ hold that cycle's data, so windows opened in
 * between draw the same instant. table_items_ maps table rows back to their evaluations and is
 * rebuilt with them. Constructor order matters, as later parts use the layout, the alert centre's
 * settings file and the Tools menu. Closing saves window places and then stops the service.
 */
#include "ui/velmaro_app.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include "climate/climate_statistics.hpp"
#include "core/config.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/platform.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "presentation/glance.hpp"
#include "presentation/labels.hpp"
#include "presentation/window_texts.hpp"
#include "ui/detail_window.hpp"
#include "ui/glance_window.hpp"
#include "ui/help_menu.hpp"
#include "ui/history_plot.hpp"
#include "ui/local_service.hpp"
#include "ui/look.hpp"
#include "ui/map_window.hpp"
#include "ui/mqtt_center.hpp"
#include "ui/my_signal_window.hpp"
#include "ui/program_icon.hpp"
#include "ui/remembered_settings.hpp"
#include "ui/station_control_center.hpp"
#include "ui/update_check_flow.hpp"

namespace velmaro::ui {
namespace {

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* styled_label(const QString& text, const char* style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  set_named_style(*label, style);
  return label;
}

QFrame* app_frame(QWidget* parent) {
  auto* frame = new QFrame(parent);
  set_named_style(*frame, "App");
  return frame;
}

bool is_return_key(const QKeyEvent* event) {
  return event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
}

constexpr const char* WAITING_FOR_SPOTS = "Waiting for the first spots\u2026";
// Before the region of a watched pair.
constexpr const char* WATCHED_MARK = "\u2605 ";

// What each column means, shown on its heading.
const std::array<const char*, 8> HEADING_TOOLTIPS{
    "The amateur band. 20, 15 and 10 m point somewhere and get a beam heading; 40 and 80 m are listed below.",
    "One of ten DX reference centres. A spot counts for the region its DX station lies in.",
    "Great-circle beam heading from your station to the region's reference point (directional bands only); "
    "individual stations may differ.",
    "0 to 100: how well the region is heard near your station in the last 10 minutes \u2014 the share of nearby "
    "skimmers hearing it, distinct DX stations, skimmers, CQ calls and signal strength.",
    "The score in words: weak below 25, fair from 25, good from 45, very good from 65, excellent from 85.",
    "How the score moved against the preceding 10 minutes: opening (rising), closing (falling), open (steady at 45 "
    "or more), unclear. It is not a forecast.",
    "How broad the observations behind the score are (low, medium, high): how many skimmers near you and how many "
    "independent skimmer/station pairs. Rows are ranked by the score weighed with the evidence, so a lower score "
    "with broad evidence can rank above a higher one with little.",
    "Whether home stations \u2014 stations of your own country as the country file names it \u2014 are heard by "
    "skimmers standing in that region: a sign that signals from your area get there too.",
};

// The map opens at most this large, and stays usable down to its minimum.
constexpr QSize MAP_WINDOW_DEFAULT_SIZE{820, 860};
constexpr QSize MAP_WINDOW_MINIMUM_SIZE{600, 600};

QList<QRect> available_screen_areas() {
  QList<QRect> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    areas.append(screen->availableGeometry());
  }
  return areas;
}

// The screen areas less the window's frame (known once it is shown), so the whole frame fits.
QList<QRect> inside_frame(const QList<QRect>& areas, const QWidget& window) {
  // The differences are the widths of the borders and title bar. With a frame from 100 to 500
  // across and a client area from 108 to 492, the area's left edge moves 8 to the right and its
  // right edge 8 to the left. A client rectangle clamped into the result therefore keeps its frame
  // on the screen.
  const QRect frame = window.frameGeometry();
  const QRect client = window.geometry();
  QList<QRect> inner;
  for (const QRect& area : areas) {
    inner.append(area.adjusted(client.left() - frame.left(), client.top() - frame.top(), client.right() - frame.right(),
                               client.bottom() - frame.bottom()));
  }
  return inner;
}

// The (band, region) of the selected row, to select it again after the rows are replaced.
using RowKey = std::pair<AmateurBand, std::string>;

}  // namespace

// ---- VelmaroTable ----

VelmaroTable::VelmaroTable(int visible_rows, QWidget* parent) : QTreeWidget(parent), visible_rows_(visible_rows) {
  set_named_style(*this, "Treeview");
  setColumnCount(static_cast<int>(presentation::TABLE_COLUMNS.size()));
  QStringList headings;
  for (const auto& column : presentation::TABLE_COLUMNS) {
    headings << to_qstring(column.heading);
  }
  setHeaderLabels(headings);
  // Headings only: no tree column, no expanders, no indentation.
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  setUniformRowHeights(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setAllColumnsShowFocus(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Fixed widths that are also the minimum; the rest of the table's width stays empty.
  QHeaderView* heading_row = header();
  heading_row->setStretchLastSection(false);
  heading_row->setSectionsMovable(false);
  heading_row->setSectionsClickable(false);
  heading_row->setHighlightSections(false);
  heading_row->setDefaultAlignment(Qt::AlignCenter);
  heading_row->setMinimumSectionSize(1);
  for (int index = 0; index < columnCount(); ++index) {
    heading_row->setSectionResizeMode(index, QHeaderView::Fixed);
    setColumnWidth(index, presentation::TABLE_COLUMNS[static_cast<std::size_t>(index)].width_px);
    // Headings, widths and tooltips are matched by index alone, so a change to TABLE_COLUMNS needs
    // the same change in HEADING_TOOLTIPS. With more columns than tooltips, at() throws here
    // instead of reading past the array.
    headerItem()->setToolTip(index, QString::fromUtf8(HEADING_TOOLTIPS.at(static_cast<std::size_t>(index))));
  }
}

// The text is painted, not stored in a row, so a repaint of the viewport is enough.
// refresh_cycle() calls this in each cycle; an unchanged text costs no repaint.
void VelmaroTable::set_placeholder(const QString& text) {
  if (placeholder_ != text) {
    placeholder_ = text;
    viewport()->update();
  }
}

// The base class paints first, so the placeholder lies on top of the empty background. It is drawn
// only with no rows and a non-empty text, and on the viewport, since a scroll area's contents are
// painted there.
void VelmaroTable::paintEvent(QPaintEvent* event) {
  QTreeWidget::paintEvent(event);
  if (topLevelItemCount() > 0 || placeholder_.isEmpty()) {
    return;
  }
  QPainter painter(viewport());
  painter.setPen(QColor(0x8e, 0xa0, 0xaf));
  painter.drawText(viewport()->rect(), Qt::AlignCenter, placeholder_);
}

// The preferred size shows the columns at full width and visible_rows_ rows below the heading.
// Both scroll bars are off, so neither adds to it.
QSize VelmaroTable::sizeHint() const {
  int width = 0;
  for (const auto& column : presentation::TABLE_COLUMNS) {
    width += column.width_px;
  }
  const int frame = 2 * frameWidth();
  return {width + frame, header()->sizeHint().height() + visible_rows_ * TREEVIEW_ROW_HEIGHT + frame};
}

// May shrink to two rows, or to one if visible_rows_ is 1, and to 100 pixels of width, so the
// window can get narrower than the columns.
QSize VelmaroTable::minimumSizeHint() const {
  const int frame = 2 * frameWidth();
  return {100, header()->sizeHint().height() + std::min(visible_rows_, 2) * TREEVIEW_ROW_HEIGHT + frame};
}

// A released left button chooses a row after the base class has handled the event. Below the last
// row itemAt() gives null, which is emitted as it is; open_row_details() finds no evaluation for
// null and does nothing.
void VelmaroTable::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // The row at the pointer's height, wherever it is across the table (also right of the columns).
  emit row_chosen(itemAt(QPoint(1, event->position().toPoint().y())));
}

// Return and Enter are used up here and do not reach the base class; other keys go there for
// navigation. With nothing selected a null row is emitted, which the receiver ignores.
void VelmaroTable::keyPressEvent(QKeyEvent* event) {
  if (!is_return_key(event)) {
    QTreeWidget::keyPressEvent(event);
    return;
  }
  const QList<QTreeWidgetItem*> selected = selectedItems();
  emit row_chosen(selected.isEmpty() ? nullptr : selected.first());
}

// ---- VelmaroApp ----

VelmaroApp::VelmaroApp(std::shared_ptr<PropagationService> service, std::optional<StationLocation> station,
                       const std::string& login_callsign, Clock clock, const QString& settings_file,
                       std::chrono::milliseconds refresh_interval)
    : station_(station ? *station : (service ? service->station() : default_station_location())),
      service_(service ? std::move(service)
                       : std::make_shared<PropagationService>(nullptr, nullptr, station_, login_callsign)),
      clock_(clock ? std::move(clock) : Clock([] { return now_local(); })),
      refresh_interval_(refresh_interval),
      own_callsign_(to_upper_ascii(trim(login_callsign))) {
  // The initialisers above read the station from service before service is moved from, and give
  // station_ to the fallback service, so station_ must be declared before service_. An explicit
  // station wins over the service's, and the default is used with neither. own_callsign_ is
  // trimmed and upper-cased, while the fallback service gets the login as passed.
  setObjectName(QStringLiteral("velmaroApp"));
  setWindowTitle(to_qstring(presentation::APPLICATION_TITLE));
  resize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  setMinimumSize(MINIMUM_WINDOW_WIDTH, MINIMUM_WINDOW_HEIGHT);
  icon_image_ = load_program_icon(this);
  // Single-shot: refresh_data() starts it again at the end of a cycle, so a slow cycle delays the
  // next one instead of queueing timeouts.
  refresh_timer_.setSingleShot(true);
  // Qt's default coarse timer turns an interval of 20 s or more into whole seconds and may fire up
  // to half a second early: two refreshes would then fall short of the snapshot logger's minute
  // about half the time, and a snapshot would be skipped. A precise timer never fires early.
  refresh_timer_.setTimerType(Qt::PreciseTimer);
  connect(&refresh_timer_, &QTimer::timeout, this, &VelmaroApp::refresh_data);
  apply_program_icon(*this, icon_image_);
  update_check_ = std::make_unique<UpdateCheckFlow>(*this);
  const HelpMenu menu = build_help_menu(
      *this, [this] { (void)show_about(); }, [this] { close_window(); }, [this] { check_updates(); });
  menu_bar_ = menu.menu_bar;
  help_menu_ = menu.help_menu;
  // The named styles apply to this window and every window it owns.
  setStyleSheet(velmaro_style_sheet(ui_font_family()));
  // The layout comes before the alert centre, whose handlers reach for the tables and alert_note_,
  // and before the first refresh, which fills these widgets.
  build_layout();
  start_history_backfill(clock_());
  alerts_ = std::make_unique<AlertCenter>(settings_file, *this, windowIcon());
  connect(alerts_.get(), &AlertCenter::fired, this,
          [this](AmateurBand band, const QString& region_key, const QString& /*text*/) {
            flash_row(band, region_key.toStdString());
          });
  connect(alerts_.get(), &AlertCenter::notified, this, [this](const QString& note) {
    if (!AlertCenter::uses_tray()) {
      alert_note_->setText(note);
      alert_note_->show();
    }
  });
  connect(this, &VelmaroApp::detail_window_opened, alerts_.get(),
          [this](DetailWindow* window) { alerts_->add_detail_controls(*window); });
  local_service_ = std::make_unique<LocalService>(alerts_->settings_file());
  local_service_->set_watch_list(alerts_->watch_list());
  connect(alerts_.get(), &AlertCenter::raise_requested, this, &VelmaroApp::raise_main_window);
  // Reads stored settings through alerts_, and must run before build_station_control() and
  // build_mqtt(), which add their entries to tools_menu_.
  build_tools_menu();
  // The marks are updated in place, without waiting for the next refresh, and the local service
  // gets the same new list.
  connect(alerts_.get(), &AlertCenter::watch_list_changed, this, [this] {
    mark_watched_rows(main_table_);
    mark_watched_rows(low_table_);
    local_service_->set_watch_list(alerts_->watch_list());
  });
  build_station_control();
  build_mqtt();
  {
    // Before the first refresh starts the feed, so the first connection looks for them already.
    QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
    further_callsigns_ = load_further_callsigns(settings);
    service_->set_own_callsigns(further_callsigns_);
  }
  // Last, since a cycle uses alerts_, local_service_ and mqtt_ without testing them for null. It
  // also starts the refresh timer.
  refresh_data();
}

// Takes effect at once in the service, is saved, and is then shown in the open windows. Before the
// first refresh there is no instant to ask for, and the first cycle reads the spots itself.
void VelmaroApp::set_further_callsigns(std::vector<std::string> callsigns) {
  further_callsigns_ = std::move(callsigns);
  service_->set_own_callsigns(further_callsigns_);
  QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
  save_further_callsigns(settings, further_callsigns_);
  if (last_refresh_) {
    // The store's copy at the last refresh's instant: a callsign taken off leaves at once.
    last_heard_ = service_->heard_spots(*last_refresh_);
    update_my_signal_window();
    update_map_window();
  }
}

// Runs after a table is filled and when the watch list changes. Should alerts_ still be null while
// the window is being built, the rows stay unmarked.
void VelmaroApp::mark_watched_rows(VelmaroTable* table) {
  if (!alerts_) {
    return;
  }
  // Counted from zero: the second column, which must stay the region's place in TABLE_COLUMNS.
  constexpr int REGION_COLUMN = 1;
  const QString mark = QString::fromUtf8(WATCHED_MARK);
  for (int index = 0; index < table->topLevelItemCount(); ++index) {
    QTreeWidgetItem* row = table->topLevelItem(index);
    const auto evaluation = evaluation_of(table, row);
    if (!evaluation) {
      continue;
    }
    // The text is built from the evaluation, not from the cell, so repeated calls add no second
    // star and a region taken off the list loses its star.
    const QString region = QString::fromStdString(presentation::display_region_name(evaluation->region.name));
    const bool watched = alerts_->is_watched(evaluation->band, evaluation->region.key);
    row->setText(REGION_COLUMN, watched ? mark + region : region);
    row->setToolTip(REGION_COLUMN, watched ? QStringLiteral("Watched: an alert fires when it opens") : QString());
  }
}

void VelmaroApp::build_tools_menu() {
  tools_menu_ = new QMenu(QStringLiteral("Tools"), menu_bar_);
  tools_menu_->setObjectName(QStringLiteral("toolsMenu"));
  QAction* map = tools_menu_->addAction(QStringLiteral("Propagation map"));
  map->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
  connect(map, &QAction::triggered, this, [this] { (void)open_map_window(); });
  QAction* manage = tools_menu_->addAction(QStringLiteral("Manage alerts\u2026"));
  manage->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  connect(manage, &QAction::triggered, this, [this] { (void)alerts_->show_dialog(); });
  QAction* my_signal = tools_menu_->addAction(QStringLiteral("My signal"));
  my_signal->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
  connect(my_signal, &QAction::triggered, this, [this] { (void)open_my_signal_window(); });
  QAction* local_service = tools_menu_->addAction(QStringLiteral("Local JSON service\u2026"));
  connect(local_service, &QAction::triggered, this, [this] { (void)local_service_->show_dialog(this); });
  glance_action_ = tools_menu_->addAction(QStringLiteral("Glance window"));
  glance_action_->setObjectName(QStringLiteral("glanceAction"));
  glance_action_->setCheckable(true);
  glance_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
  // Connected to triggered, not toggled: open_glance_window() and the window's closing handler set
  // the check mark themselves, which emits toggled but not triggered. With toggled connected here,
  // they would call back into this handler.
  connect(glance_action_, &QAction::triggered, this, [this](bool on) {
    if (on) {
      (void)open_glance_window();
    } else {
      close_glance_window();
    }
  });
  glance_at_start_action_ = tools_menu_->addAction(QStringLiteral("Open the glance window at start"));
  glance_at_start_action_->setObjectName(QStringLiteral("glanceAtStartAction"));
  glance_at_start_action_->setCheckable(true);
  {
    QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
    glance_at_start_action_->setChecked(load_glance_at_start(settings).value_or(false));
  }
  // Connected after setChecked() above, so loading the setting does not write it back.
  connect(glance_at_start_action_, &QAction::toggled, this, [this](bool on) {
    QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
    save_glance_at_start(settings, on);
  });
  tools_menu_->addSeparator();
  snapshot_logging_action_ = tools_menu_->addAction(QStringLiteral("Log snapshots to CSV files"));
  snapshot_logging_action_->setCheckable(true);
  snapshot_logging_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
  snapshot_logging_action_->setChecked(service_->snapshot_logger() && service_->snapshot_logger()->enabled());
  connect(snapshot_logging_action_, &QAction::toggled, this, [this](bool on) { set_snapshot_logging(on); });
  QAction* refresh = tools_menu_->addAction(QStringLiteral("Refresh now"));
  refresh->setShortcut(QKeySequence(Qt::Key_F5));
  connect(refresh, &QAction::triggered, this, [this] { refresh_data(); });
  // Beside "Help"; "Exit" stays the last entry of the bar.
  menu_bar_->insertMenu(help_menu_->menuAction(), tools_menu_);
  // The shortcuts work wherever the focus is in this window; Ctrl+Q quits like "Exit".
  addActions({map, manage, my_signal, glance_action_, snapshot_logging_action_, refresh});
  auto* quit = new QAction(QStringLiteral("Quit"), this);
  quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(quit, &QAction::triggered, this, [this] { close_window(); });
  addAction(quit);
}

// Switches the logger, then brings the menu entry, the stored setting and the status line in step
// with it. Without a logger nothing changes and nothing is saved.
void VelmaroApp::set_snapshot_logging(bool enabled) {
  const auto& logger = service_->snapshot_logger();
  if (!logger) {
    return;
  }
  logger->set_enabled(enabled);
  if (snapshot_logging_action_ != nullptr && snapshot_logging_action_->isChecked() != enabled) {
    // Without the blocker setChecked() would emit toggled, which calls this method again. The
    // branch is skipped when the entry itself started the change, as it then already shows the new
    // state.
    const QSignalBlocker quiet(snapshot_logging_action_);
    snapshot_logging_action_->setChecked(enabled);
  }
  QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
  save_snapshot_logging(settings, enabled);
  source_status_->setText(source_status_text());
}

QString VelmaroApp::source_status_text() const {
  QString text = QString::fromStdString(presentation::source_and_logging_text(
      service_->logging_status(), service_->source_name(), service_->source_status()));
  const auto& logger = service_->snapshot_logger();
  if (logger && logger->enabled()) {
    // Where the files go, right after the logging state.
    const QString separator = QStringLiteral("  \u2022  ");
    // The first separator is taken as the end of the logging part, so the folder goes in front of
    // it: "on  •  feed" becomes "on → folder  •  feed". Without a separator the folder goes to the
    // end. The two spaces on either side of the dot are part of the search text.
    const qsizetype at = text.indexOf(separator);
    // The path goes through UTF-16, Qt's own string form, so folder names outside ASCII survive
    // whatever the platform's narrow encoding is.
    const QString folder = QStringLiteral(" \u2192 ") + QString::fromStdU16String(logger->directory().u16string());
    text.insert(at < 0 ? text.size() : at, folder);
  }
  return text;
}

QList<QRect> VelmaroApp::screen_areas() const {
  return screen_areas_ ? *screen_areas_ : available_screen_areas();
}

// Needs a shown window, since inside_frame() can then tell the frame from the client area. With no
// screens the geometry is left as it is.
void VelmaroApp::fit_onto_screens() {
  const QList<QRect> available_screens = inside_frame(screen_areas(), *this);
  if (available_screens.isEmpty()) {
    return;
  }
  QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
  const QRect screen = available_screens.front();
  // On a screen smaller than the normal minimum the minimum shrinks to the screen. It is set
  // before setGeometry(), because Qt enlarges a window that would fall below its minimum, which
  // would push it over the edge.
  const QSize minimum{std::min(MINIMUM_WINDOW_WIDTH, screen.width()), std::min(MINIMUM_WINDOW_HEIGHT, screen.height())};
  setMinimumSize(minimum);
  // Without a stored place the window opens in default size at the first screen's top left corner.
  // Either way it is then clamped, as the screens may have changed since the place was stored.
  const QRect wanted = load_window_geometry(settings, MAIN_WINDOW_GEOMETRY_KEY)
                           .value_or(QRect(screen.topLeft(), QSize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT)));
  setGeometry(clamp_onto_screens(wanted, available_screens, minimum));
}

// Puts the map on the screen of the main window: the first one its frame touches, or the first in
// the list when it touches none. A main window spread over two screens thus goes by list order,
// not by the larger share.
void VelmaroApp::place_map_window(MapWindow& window) {
  const QList<QRect> screens = inside_frame(screen_areas(), window);
  if (screens.isEmpty()) {
    return;
  }
  const QRect main = frameGeometry();
  QRect screen = screens.front();
  for (const QRect& candidate : screens) {
    if (candidate.intersects(main)) {
      screen = candidate;
      break;
    }
  }
  const QSize minimum{std::min(MAP_WINDOW_MINIMUM_SIZE.width(), screen.width()),
                      std::min(MAP_WINDOW_MINIMUM_SIZE.height(), screen.height())};
  window.setMinimumSize(minimum);
  QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
  QRect wanted;
  if (const auto remembered = load_window_geometry(settings, MAP_WINDOW_GEOMETRY_KEY)) {
    wanted = *remembered;
  } else {
    // Beside the main window where there is room, else over its right-hand part.
    const QSize size{std::min(MAP_WINDOW_DEFAULT_SIZE.width(), screen.width()),
                     std::min(MAP_WINDOW_DEFAULT_SIZE.height(), screen.height())};
    // QRect::right() is left + width - 1, hence the + 1 below. With the main window ending at 1199
    // on a screen ending at 1919, a map 700 wide fits (1899) and opens at 1200; one 820 wide would
    // reach 2019, so it opens at 1920 - 820 = 1100 and covers part of the main window.
    const bool room_right = main.right() + size.width() <= screen.right();
    const int left = room_right ? main.right() + 1 : screen.right() + 1 - size.width();
    wanted = QRect(QPoint(left, main.top()), size);
  }
  // Only the chosen screen is offered, so a place remembered on another screen is brought back to
  // the main window's.
  window.setGeometry(clamp_onto_screens(wanted, {screen}, minimum));
}

// MQTT: the Tools menu entry and its dialog; the publisher starts at once when the settings say so.
void VelmaroApp::build_mqtt() {
  mqtt_ = std::make_unique<MqttCenter>(alerts_->settings_file(), station_, *this);
  QAction* dialog = tools_menu_->addAction(QStringLiteral("MQTT\u2026"));
  dialog->setObjectName(QStringLiteral("mqttAction"));
  addAction(dialog);
  connect(dialog, &QAction::triggered, this, [this] { (void)mqtt_->show_dialog(); });
}

// Rotator and radio: the Tools menu entry, the status line, the beam on the map, the detail
// window's buttons and the tables' context menus.
void VelmaroApp::build_station_control() {
  station_control_ = std::make_unique<StationControlCenter>(alerts_->settings_file(), station_, *this);
  QAction* dialog = tools_menu_->addAction(QStringLiteral("Station control\u2026"));
  dialog->setObjectName(QStringLiteral("stationControlAction"));
  dialog->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
  addAction(dialog);
  connect(dialog, &QAction::triggered, this, [this] { (void)station_control_->show_dialog(); });
  connect(station_control_.get(), &StationControlCenter::status_changed, this, [this](const QString& text) {
    station_status_->setText(text);
    station_status_->setVisible(!text.isEmpty());
  });
  connect(station_control_.get(), &StationControlCenter::heading_changed, this, [this] {
    // The map may not have been opened yet; open_map_window() hands a new one the current heading
    // itself.
    if (!map_window_.isNull()) {
      map_window_->view()->set_rotator_heading(station_control_->rotator_heading());
    }
  });
  connect(this, &VelmaroApp::detail_window_opened, station_control_.get(),
          [this](DetailWindow* window) { station_control_->add_detail_controls(*window, current_spots(), clock_); });
  for (VelmaroTable* table : {main_table_, low_table_}) {
    table->setContextMenuPolicy(Qt::CustomContextMenu);
    // As in mouseReleaseEvent(), the row is looked up 1 pixel from the left edge, so a right click
    // beside the columns finds its row too.
    connect(table, &QWidget::customContextMenuRequested, this, [this, table](const QPoint& position) {
      if (QMenu* menu = row_context_menu(table, table->itemAt(QPoint(1, position.y())))) {
        menu->popup(table->viewport()->mapToGlobal(position));
      }
    });
  }
}

// The spots are fetched when the function is called, at the instant of the last refresh by then,
// not when it was handed out. Before the first refresh the list is empty. The function holds this
// window's address and must not be called after the window is gone.
std::function<SpotList()> VelmaroApp::current_spots() {
  return [this] { return last_refresh_ ? service_->spots(*last_refresh_) : SpotList{}; };
}

// Gives null for a null row, as from a point below the rows, and the caller then opens no menu.
// The menu deletes itself on closing, since popup() returns while it is still open and the caller
// keeps no pointer to delete later.
QMenu* VelmaroApp::row_context_menu(const QTreeWidget* table, const QTreeWidgetItem* row) {
  const auto evaluation = evaluation_of(table, row);
  if (!evaluation) {
    return nullptr;
  }
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  station_control_->add_actions(*menu, evaluation->band, evaluation->region.key, current_spots(), clock_);
  return menu;
}

// The glance window has no parent, so Qt does not delete it with this one. closed_ tells whether
// closeEvent() has stopped the service already; for a window destroyed without being closed it is
// stopped here.
VelmaroApp::~VelmaroApp() {
  refresh_timer_.stop();
  delete glance_window_.data();
  if (!closed_) {
    closed_ = true;
    service_->stop();
  }
}

// The main table alone has a stretch factor, so it takes the height left over by the other parts.
// The tables' clicks are connected at the end, when build_low_section() has created low_table_.
void VelmaroApp::build_layout() {
  auto* content = app_frame(this);
  setCentralWidget(content);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(18, 18, 18, 18);
  column->setSpacing(0);

  column->addWidget(build_header(content));
  column->addSpacing(12);
  column->addWidget(build_best_panel(content));
  column->addSpacing(14);
  column->addWidget(styled_label(QStringLiteral("20 / 15 / 10 m  •  Select a row for details"), "Section", content), 0,
                    Qt::AlignLeft);
  column->addSpacing(6);
  main_table_ = new VelmaroTable(MAIN_TABLE_VISIBLE_ROWS, content);
  main_table_->setObjectName(QStringLiteral("mainTable"));
  column->addWidget(main_table_, 1);
  column->addSpacing(13);
  column->addWidget(build_low_section(content));
  column->addSpacing(9);
  column->addWidget(build_footer(content));

  for (VelmaroTable* table : {main_table_, low_table_}) {
    // One handler serves both tables and gets the table along with the row, since table_items_ is
    // keyed by both.
    connect(table, &VelmaroTable::row_chosen, this,
            [this, table](QTreeWidgetItem* row) { open_row_details(table, row); });
  }
}

QWidget* VelmaroApp::build_header(QWidget* parent) {
  auto* header = app_frame(parent);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(styled_label(to_qstring(presentation::APPLICATION_HEADER), "Title", header), 0, Qt::AlignBottom);
  row->addSpacing(8);
  auto* version = styled_label(QStringLiteral("v") + to_qstring(PROGRAM_VERSION), "Sub", header);
  version->setContentsMargins(0, 0, 0, 3);
  row->addWidget(version, 0, Qt::AlignBottom);
  row->addStretch(1);
  header_source_ = styled_label(
      QString::fromStdString(presentation::source_line_text(station_.display_name, service_->source_name())), "Sub",
      header);
  header_source_->setContentsMargins(0, 8, 0, 0);
  row->addWidget(header_source_, 0, Qt::AlignTop | Qt::AlignRight);
  return header;
}

QWidget* VelmaroApp::build_best_panel(QWidget* parent) {
  auto* panel = new QFrame(parent);
  panel->setObjectName(QStringLiteral("bestPanel"));
  auto* grid = new QGridLayout(panel);
  grid->setContentsMargins(20, 13, 20, 13);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  // Spare width goes to the middle column, which keeps the band at the left and the badge at the
  // right edge.
  grid->setColumnStretch(1, 1);

  grid->addWidget(styled_label(to_qstring(presentation::BEST_OPTION_TITLE), "BestCaption", panel), 0, 0, 1, 3,
                  Qt::AlignLeft);
  best_band_ = styled_label(QString(), "BestBand", panel);
  best_band_->setContentsMargins(0, 0, 34, 0);
  grid->addWidget(best_band_, 1, 0, 3, 1, Qt::AlignLeft | Qt::AlignVCenter);
  best_region_ = styled_label(QString(), "BestRegion", panel);
  grid->addWidget(best_region_, 1, 1, Qt::AlignLeft);
  best_details_ = styled_label(QString(), "BestData", panel);
  best_details_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(best_details_, 2, 1, Qt::AlignLeft | Qt::AlignTop);
  add_station_badge(panel, grid);
  panel->setToolTip(QStringLiteral(
      "The best directional band and region now: the highest score weighed with its evidence (score \u00d7 (0.7 + "
      "0.3 \u00d7 confidence)), so broad evidence can put a lower score first.\nQuality: weak below 25, fair from 25, "
      "good from 45, very good from 65, excellent from 85.\nReturn: whether home stations (of your own country) are "
      "heard by skimmers in that region."));
  return panel;
}

// Adds the small world map that opens the propagation map. The image is optional: when the file is
// absent, unreadable or reduced to nothing, that is logged, no badge is created and the panel goes
// without it.
void VelmaroApp::add_station_badge(QFrame* panel, QGridLayout* grid) {
  const auto logger = log::get("app");
  const std::filesystem::path path = world_map_image_path();
  std::error_code error;
  // The error_code form reports failure instead of throwing, so an inaccessible path counts as no
  // file.
  if (!std::filesystem::is_regular_file(path, error)) {
    logger->info("Optional world map is not bundled: {}", platform::utf8_text(path));
    return;
  }
  QImageReader reader(QString::fromStdU16String(path.u16string()));
  const QImage image = reader.read();
  if (image.isNull()) {
    logger->warn("Could not load the world map.\n{}", reader.errorString().toStdString());
    return;
  }
  const int factor = presentation::station_badge_subsample_factor(
      image.width(), image.height(), STATION_BADGE_MAXIMUM_WIDTH, STATION_BADGE_MAXIMUM_HEIGHT);
  const QImage reduced = subsample_image(image, factor);
  if (reduced.isNull()) {
    logger->warn("Could not load the world map.\nthe reduced image holds no pixels");
    return;
  }
  station_badge_image_ = QPixmap::fromImage(reduced);
  // 16 pixels to the left, 4 above and below, outside the badge's border.
  auto* holder = new QWidget(panel);
  auto* holder_layout = new QVBoxLayout(holder);
  holder_layout->setContentsMargins(16, 4, 0, 4);
  station_badge_ = styled_label(QString(), "Badge", holder);
  station_badge_->setObjectName(QStringLiteral("stationBadge"));
  station_badge_->setPixmap(*station_badge_image_);
  // Click or Return opens the propagation map.
  station_badge_->setFocusPolicy(Qt::StrongFocus);
  station_badge_->setCursor(Qt::PointingHandCursor);
  station_badge_->setToolTip(QStringLiteral("Open the propagation map"));
  // A QLabel emits no click signal, so eventFilter() watches its mouse and key events; the strong
  // focus policy above lets the label receive key presses.
  station_badge_->installEventFilter(this);
  holder_layout->addWidget(station_badge_);
  grid->addWidget(holder, 1, 2, 3, 1, Qt::AlignRight | Qt::AlignVCenter);
}

QWidget* VelmaroApp::build_low_section(QWidget* parent) {
  auto* section = app_frame(parent);
  section->setMinimumHeight(LOW_TABLE_SECTION_MINIMUM_HEIGHT);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(styled_label(QStringLiteral("40 / 80 m"), "Section", section), 0, Qt::AlignLeft);
  column->addSpacing(6);
  low_table_ = new VelmaroTable(LOW_TABLE_VISIBLE_ROWS, section);
  low_table_->setObjectName(QStringLiteral("lowTable"));
  // Fixed in height: the table keeps its sizeHint(), and the stretch below takes any extra room in
  // the section.
  low_table_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(low_table_);
  column->addStretch(1);
  return section;
}

QWidget* VelmaroApp::build_footer(QWidget* parent) {
  auto* footer = app_frame(parent);
  auto* grid = new QGridLayout(footer);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(0);
  grid->setColumnStretch(0, 1);
  data_status_ = new WrappingLabel(STATUS_WRAP_PX, footer, true);
  data_status_->setMaximumWidth(STATUS_WRAP_PX + 1);
  set_named_style(*data_status_, "DataStatus");
  // The data-state line has its row to itself: it takes the copyright's column too, so long zone
  // names (Windows': "W. Europe Daylight Time") fit on one line.
  grid->addWidget(data_status_, 0, 0, 1, 2, Qt::AlignLeft);
  source_status_ = new WrappingLabel(STATUS_WRAP_PX, footer, true);
  source_status_->setMaximumWidth(STATUS_WRAP_PX + 1);
  set_named_style(*source_status_, "Status");
  grid->addWidget(source_status_, 1, 0, Qt::AlignLeft);
  copyright_ = styled_label(to_qstring(COPYRIGHT_TEXT), "Copyright", footer);
  grid->addWidget(copyright_, 1, 1, Qt::AlignRight | Qt::AlignBottom);
  // Alerts where the platform has no system tray: a note that stays until the next alert.
  alert_note_ = new WrappingLabel(STATUS_WRAP_PX, footer, true);
  alert_note_->setObjectName(QStringLiteral("alertNote"));
  alert_note_->setMaximumWidth(STATUS_WRAP_PX + 1);
  set_named_style(*alert_note_, "DataStatus");
  alert_note_->hide();
  grid->addWidget(alert_note_, 2, 0, Qt::AlignLeft);
  // Rotator and radio: the heading, the last tuning, or the last error.
  station_status_ = new WrappingLabel(STATUS_WRAP_PX, footer, true);
  station_status_->setObjectName(QStringLiteral("stationStatus"));
  station_status_->setMaximumWidth(STATUS_WRAP_PX + 1);
  set_named_style(*station_status_, "Status");
  station_status_->hide();
  grid->addWidget(station_status_, 3, 0, Qt::AlignLeft);
  // The status lines wrap earlier when the footer is narrower than their wrap width.
  footer->installEventFilter(this);
  footer_ = footer;
  return footer;
}

bool VelmaroApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == footer_ && event->type() == QEvent::Resize) {
    const int beside_copyright = footer_->width() - copyright_->sizeHint().width();
    data_status_->set_available_width(std::min(STATUS_WRAP_PX, footer_->width()));
    source_status_->set_available_width(std::min(STATUS_WRAP_PX, beside_copyright));
  }
  if (watched == station_badge_ && station_badge_ != nullptr) {
    const bool clicked =
        event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    const bool return_key = event->type() == QEvent::KeyPress && is_return_key(static_cast<QKeyEvent*>(event));
    // Returning true ends the handling of a click or Return; other events of the badge go on to
    // the base class.
    if (clicked || return_key) {
      (void)open_map_window();
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}

void VelmaroApp::refresh_data() {
  // At most one refresh is ever pending, also when a cycle is started by hand.
  refresh_timer_.stop();
  try {
    refresh_cycle();
  } catch (const std::exception& error) {
    // The service and its providers catch their own failures; should one still escape, the window
    // keeps its last content and tries again at the next cycle.
    log::get("app")->error("Refresh failed: {}", error.what());
  }
  // Reached after a success and after a caught exception alike, so one failed cycle does not end
  // the updates. The interval counts from the end of the cycle.
  refresh_timer_.start(refresh_interval_);
}

// One instant is taken from the clock and used for the whole cycle, so the evaluations, the heard
// spots and the history agree in time. The order below matters: the stored copies first, then the
// tables, then the alerts that light up rows in them, and last the publisher that needs the alert
// result.
void VelmaroApp::refresh_cycle() {
  const Instant now = clock_();
  const std::vector<PropagationEvaluation> evaluations = service_->refresh(now);
  last_evaluations_ = evaluations;
  last_refresh_ = now;
  last_heard_ = service_->heard_spots(now);
  update_my_signal_window();
  // Recorded before update_detail_history() below, so the plot includes this cycle's point.
  history_.record(now, evaluations);
  const DataState& state = service_->data_state();

  // The detail window follows its band and region, shown in a table or not.
  if (!detail_window_.isNull()) {
    const auto followed = std::find_if(evaluations.begin(), evaluations.end(), [this](const auto& evaluation) {
      return evaluation.band == detail_window_->band() && evaluation.region.key == detail_window_->region_key();
    });
    // When the pair is not among the evaluations, the window keeps its last values.
    if (followed != evaluations.end()) {
      detail_window_->show_evaluation(*followed, state);
    }
  }
  update_detail_history();

  const presentation::WindowContent content = presentation::window_content(evaluations, state);
  // The selected row stays selected by band and region, so the keyboard cursor keeps its place.
  std::map<VelmaroTable*, RowKey> selected;
  // Must run before table_items_ is cleared, as evaluation_of() reads it, and before fill_table()
  // deletes the rows. The key holds a copy of band and region, not the row's pointer.
  for (VelmaroTable* table : {main_table_, low_table_}) {
    const QList<QTreeWidgetItem*> rows = table->selectedItems();
    if (const auto evaluation = rows.isEmpty() ? std::nullopt : evaluation_of(table, rows.first())) {
      selected.emplace(table, RowKey{evaluation->band, evaluation->region.key});
    }
  }
  // Both tables' entries go together. They are keyed by row pointers, and a new row may get the
  // address of a deleted one; emplace() would then keep the old evaluation if its entry were still
  // there.
  table_items_.clear();
  fill_table(main_table_, content.main_rows, presentation::MAIN_TABLE_ROW_LIMIT);
  fill_table(low_table_, content.low_rows, presentation::LOW_TABLE_ROW_LIMIT);
  for (const auto& [table, key] : selected) {
    for (int index = 0; index < table->topLevelItemCount(); ++index) {
      QTreeWidgetItem* row = table->topLevelItem(index);
      const auto evaluation = evaluation_of(table, row);
      if (evaluation && evaluation->band == key.first && evaluation->region.key == key.second) {
        // Selects the row but emits no row_chosen, so no detail window opens. A pair that has
        // dropped out of the table is not found and leaves the table without its old selection.
        table->setCurrentItem(row);
        break;
      }
    }
  }
  // Before anything usable has arrived the panel and the tables say so, rather than a bare dash.
  const bool waiting = !state.last_usable && content.main_rows.empty() && content.low_rows.empty();
  best_band_->setText(waiting ? QString() : QString::fromStdString(content.best.band));
  best_region_->setText(waiting ? QString::fromUtf8(WAITING_FOR_SPOTS) : QString::fromStdString(content.best.region));
  best_details_->setText(waiting ? QString() : QString::fromStdString(content.best.details));
  const QString empty_table = waiting ? QString::fromUtf8(WAITING_FOR_SPOTS)
                                      : QStringLiteral("No band and region with a score or return score above 0");
  main_table_->set_placeholder(empty_table);
  low_table_->set_placeholder(empty_table);
  QString data_line = QString::fromStdString(presentation::data_state_text(state, !service_->is_live()));
  QString data_tip = QStringLiteral(
      "How fresh the data are. \u201cLast usable\u201d is the last refresh with observations from "
      "skimmers near you; each score covers the window of minutes shown.");
  QString source_tip = QStringLiteral(
      "Snapshot logging (switched in the Tools menu; the files go to the folder shown), then the data "
      "source: its connection and the relevant spots it holds.");
  // While the feed is not connected, why not: in the window's language (the log keeps its own texts).
  const auto problem = service_->provider()->connection_problem();
  // The reason is added in two states only; in the others the line leaves it out even if the
  // provider names a problem.
  if (problem && (state.state == DATA_STATE_CONNECTING || state.state == DATA_STATE_DISCONNECTED)) {
    const QString reason = QString::fromStdString(presentation::connection_problem_text(*problem));
    // Joined with the same separator that set_text_in_parts() gets below, so the reason counts as
    // a part of its own and may go on a new line.
    data_line += QStringLiteral(" \u2022 ") + reason;
    data_tip += QStringLiteral("\nConnection: ") + reason;
    source_tip += QStringLiteral("\nConnection: ") + reason;
  }
  // A break only between the line's parts, never inside "Last usable: <time> <zone>".
  data_status_->set_text_in_parts(data_line, QStringLiteral(" \u2022 "));
  data_status_->setToolTip(data_tip);
  source_status_->setToolTip(source_tip);
  source_status_->setText(source_status_text());
  update_map_window();
  update_glance();
  // After the tables are filled, so a fired alert's row can light up.
  alerts_->after_refresh(evaluations, state, now);
  local_service_->after_refresh(service_->station(), service_->source_name(), !service_->is_live(), state, now,
                                evaluations);
  // Read after after_refresh() above, so that the events and active alerts sent belong to this
  // cycle's evaluations.
  const verdict::WatchedRefresh& watched = alerts_->last_watched();
  mqtt_->publish(verdict::Refresh{service_->station(), service_->source_name(), !service_->is_live(), state, now,
                                  evaluations, alerts_->watch_list(), watched.active_alerts},
                 watched.events);
}

// Colours the row of one band and region for ALERT_FLASH_MS and then gives it back the colours of
// its score. A pair that is in neither table, for instance beyond the row limit, lights up
// nothing.
void VelmaroApp::flash_row(AmateurBand band, const std::string& region_key) {
  for (VelmaroTable* table : {main_table_, low_table_}) {
    for (int index = 0; index < table->topLevelItemCount(); ++index) {
      QTreeWidgetItem* row = table->topLevelItem(index);
      const auto evaluation = evaluation_of(table, row);
      if (!evaluation || evaluation->band != band || evaluation->region.key != region_key) {
        continue;
      }
      const QBrush flash{QColor(QString::fromLatin1(ALERT_FLASH_BACKGROUND))};
      const QBrush flash_text{QColor(QString::fromLatin1(ALERT_FLASH_FOREGROUND))};
      for (int column = 0; column < table->columnCount(); ++column) {
        row->setBackground(column, flash);
        row->setForeground(column, flash_text);
      }
      const presentation::RowTag& tag = presentation::row_tag(evaluation->score);
      // The tag is captured by value, as the timer fires after this evaluation is gone. row may be
      // deleted by then: fill_table() raises table_generation_ for each table it fills, so one
      // refresh adds 2, and a flash begun at 8 finds 10 and leaves the pointer alone. With this
      // window as context the call is dropped if the window is destroyed.
      QTimer::singleShot(ALERT_FLASH_MS, this, [this, table, row, generation = table_generation_, tag] {
        // A refresh in between has replaced the rows, with their own colours.
        if (generation != table_generation_) {
          return;
        }
        const QBrush background{QColor(to_qstring(tag.background))};
        const QBrush foreground{QColor(to_qstring(tag.foreground))};
        for (int column = 0; column < table->columnCount(); ++column) {
          row->setBackground(column, background);
          row->setForeground(column, foreground);
        }
      });
    }
  }
}

MapWindow* VelmaroApp::map_window() const {
  return map_window_.data();
}

// Creates the map window if there is none and otherwise shows the existing one again, so its band
// and place stay. It uses station_control_ and alerts_ untested, which exist once the constructor
// is done.
MapWindow* VelmaroApp::open_map_window() {
  if (map_window_.isNull()) {
    auto* window = new MapWindow(this);
    apply_window_icon(*window);
    connect(window, &MapWindow::region_clicked, this,
            [this](AmateurBand band, const QString& region_key) { open_details(band, region_key.toStdString()); });
    connect(window, &MapWindow::manage_alerts_requested, alerts_.get(), [this] { (void)alerts_->show_dialog(); });
    // A region's context menu: the station-control actions for the band the map shows it with.
    MapView* view = window->view();
    view->set_rotator_heading(station_control_->rotator_heading());
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& position) {
      const auto region = view->region_at(position);
      const auto evaluation =
          region ? map_evaluation(view->content().evaluations, *region, view->band()) : std::nullopt;
      // Two lookups may fail, for a point outside the regions and for a region without an
      // evaluation; both end without a menu.
      if (!evaluation) {
        return;
      }
      auto* menu = new QMenu(view);
      menu->setAttribute(Qt::WA_DeleteOnClose);
      station_control_->add_actions(*menu, evaluation->band, *region, current_spots(), clock_);
      menu->popup(view->mapToGlobal(position));
    });
    connect(window, &MapWindow::my_signal_requested, this, [this] { (void)open_my_signal_window(); });
    map_window_ = window;
    // Its place is remembered whenever it closes.
    connect(window, &QDialog::finished, this, [this, window] {
      QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
      save_window_geometry(settings, MAP_WINDOW_GEOMETRY_KEY, window->geometry());
    });
    // Filled before it is shown, so it does not open empty when a refresh has already taken place.
    update_map_window();
  }
  // The mark sits on the window object itself, so a map closed and opened again stays where the
  // user left it, while a new window object is placed afresh.
  const bool first_show = !map_window_->isVisible() && !map_window_->property("velmaroPlaced").toBool();
  map_window_->show();
  if (first_show) {
    // Placed once shown, when its frame is known.
    place_map_window(*map_window_);
    map_window_->setProperty("velmaroPlaced", true);
  }
  map_window_->raise();
  map_window_->activateWindow();
  return map_window_.data();
}

// Draws from the copies of the last cycle, so it can also run between refreshes, as when the time
// span or the callsigns change. Nothing is drawn before the first refresh.
void VelmaroApp::update_map_window() {
  if (map_window_.isNull() || !last_refresh_) {
    return;
  }
  const heard::HeardSummary heard =
      heard::summarize_heard(last_heard_, station_.point(), *last_refresh_, my_signal_minutes_);
  map_window_->set_content(MapContent{station_, *last_refresh_, last_evaluations_,
                                      map_skimmers(service_->spots(*last_refresh_), *last_refresh_, station_),
                                      my_signal_skimmers(heard.rows)});
}

MySignalWindow* VelmaroApp::my_signal_window() const {
  return my_signal_window_.data();
}

MySignalWindow* VelmaroApp::open_my_signal_window() {
  if (my_signal_window_.isNull()) {
    auto* window = new MySignalWindow(own_callsign_, further_callsigns_, this);
    apply_window_icon(*window);
    connect(window, &MySignalWindow::further_callsigns_changed, this,
            [this](const std::vector<std::string>& callsigns) { set_further_callsigns(callsigns); });
    // Set before minutes_changed is connected, so it does not redraw the map for an unchanged
    // span.
    window->set_minutes(my_signal_minutes_);
    // The map layer shows the span the window shows.
    connect(window, &MySignalWindow::minutes_changed, this, [this](int minutes) {
      my_signal_minutes_ = minutes;
      update_map_window();
    });
    my_signal_window_ = window;
    update_my_signal_window();
  }
  my_signal_window_->show();
  my_signal_window_->raise();
  my_signal_window_->activateWindow();
  return my_signal_window_.data();
}

void VelmaroApp::update_my_signal_window() {
  if (my_signal_window_.isNull() || !last_refresh_) {
    return;
  }
  my_signal_window_->set_spots(last_heard_, station_.point(), *last_refresh_);
}

GlanceWindow* VelmaroApp::glance_window() const {
  return glance_window_.data();
}

// The glance window gets no parent, so it is a window of its own that can stay open while this one
// is minimised; the destructor must therefore delete it.
GlanceWindow* VelmaroApp::open_glance_window() {
  if (glance_window_.isNull()) {
    auto* window = new GlanceWindow();
    apply_window_icon(*window);
    connect(window, &GlanceWindow::main_window_requested, this, &VelmaroApp::raise_main_window);
    // Its place is remembered whenever it closes, by its own button or with the program.
    connect(window, &GlanceWindow::closing, this, [this, window] {
      QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
      save_window_geometry(settings, GLANCE_WINDOW_GEOMETRY_KEY, window->geometry());
      // During shutdown closed_ is set and the entry is left alone. The captured window pointer is
      // valid here, since the window itself emits the signal.
      if (glance_action_ != nullptr && !closed_) {
        glance_action_->setChecked(false);
      }
    });
    glance_window_ = window;
    update_glance();
    window->show();
    // Placed once shown, when its size is known.
    place_glance_window(*window);
  }
  glance_window_->show();
  glance_window_->raise();
  glance_action_->setChecked(true);
  return glance_window_.data();
}

void VelmaroApp::close_glance_window() {
  if (!glance_window_.isNull()) {
    glance_window_->close();
  }
}

void VelmaroApp::open_remembered_windows() {
  if (glance_at_start_action_->isChecked()) {
    (void)open_glance_window();
  }
}

void VelmaroApp::place_glance_window(GlanceWindow& window) {
  const QList<QRect> screens = screen_areas();
  if (screens.isEmpty()) {
    return;
  }
  QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
  QRect wanted;
  if (const auto remembered = load_window_geometry(settings, GLANCE_WINDOW_GEOMETRY_KEY)) {
    // Only the corner is taken from the stored geometry; the size is the one the window has now.
    wanted = QRect(remembered->topLeft(), window.size());
  } else {
    // At the top right of the main window's screen, clear of the edges.
    constexpr int MARGIN = 24;
    QRect screen = screens.front();
    for (const QRect& candidate : screens) {
      if (candidate.intersects(frameGeometry())) {
        screen = candidate;
        break;
      }
    }
    // With a screen ending at 1919 and a window 300 wide, the left edge is 1919 + 1 - 24 - 300 =
    // 1596, so the window ends 24 pixels before the edge.
    wanted = QRect(QPoint(screen.right() + 1 - MARGIN - window.width(), screen.top() + MARGIN), window.size());
  }
  window.move(clamp_onto_screens(wanted, screens, window.size()).topLeft());
}

// The tray text follows each refresh even with no glance window open. open_glance_window() calls
// this too, to fill a new window before it is shown.
void VelmaroApp::update_glance() {
  if (!last_refresh_) {
    return;
  }
  const DataState& state = service_->data_state();
  alerts_->set_tray_tooltip(QString::fromStdString(presentation::tray_tooltip_text(last_evaluations_, state)));
  if (!glance_window_.isNull()) {
    glance_window_->show_verdict(last_evaluations_, state);
  }
}

void VelmaroApp::raise_main_window() {
  if (isMinimized()) {
    // Clears the minimised flag alone, so a window that was maximised before comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  show();
  raise();
  activateWindow();
}

// Searches the evaluations of the last cycle, not the table rows, which are cut at a limit, so a
// click on the map also finds pairs that neither table shows. An unknown pair opens nothing.
void VelmaroApp::open_details(AmateurBand band, const std::string& region_key) {
  const auto found = std::find_if(last_evaluations_.begin(), last_evaluations_.end(), [&](const auto& evaluation) {
    return evaluation.band == band && evaluation.region.key == region_key;
  });
  if (found != last_evaluations_.end()) {
    show_detail_window(*found);
  }
}

void VelmaroApp::fill_table(VelmaroTable* table, const std::vector<PropagationEvaluation>& evaluations,
                            std::size_t limit) {
  // Deletes the old rows, and the raised generation tells waiting flash timers that their pointers
  // are stale. The caller must have emptied table_items_ first.
  table->clear();
  ++table_generation_;
  // Takes the first entries in the order given, so 12 evaluations with a limit of 10 drop the last
  // two.
  const std::size_t count = std::min(limit, evaluations.size());
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(count));
  for (std::size_t index = 0; index < count; ++index) {
    const PropagationEvaluation& evaluation = evaluations[index];
    // The values come in column order and also index TABLE_COLUMNS below, so there must be no more
    // values than columns.
    const auto values = presentation::table_row_values(evaluation);
    const presentation::RowTag& tag = presentation::row_tag(evaluation.score);
    const QBrush background{QColor(to_qstring(tag.background))};
    const QBrush foreground{QColor(to_qstring(tag.foreground))};
    auto* row = new QTreeWidgetItem();
    for (std::size_t column = 0; column < values.size(); ++column) {
      const int cell = static_cast<int>(column);
      row->setText(cell, QString::fromStdString(values[column]));
      row->setTextAlignment(cell, Qt::AlignCenter);
      row->setSizeHint(cell, QSize(presentation::TABLE_COLUMNS[column].width_px, TREEVIEW_ROW_HEIGHT));
      row->setBackground(cell, background);
      row->setForeground(cell, foreground);
    }
    rows.append(row);
    // The evaluation is stored under the table and the row's address, so clicks, menus and marks
    // find it without reading back cell text.
    table_items_.emplace(std::make_pair(table, row), evaluation);
  }
  table->addTopLevelItems(rows);
  // Comes after the rows are in both the table and table_items_, since the marking walks the one
  // and looks up in the other.
  mark_watched_rows(table);
}

// Returns a copy, so callers can keep it after the next refresh has cleared the map. A null row
// has no entry and gives nullopt, which is how clicks below the rows are dropped.
std::optional<PropagationEvaluation> VelmaroApp::evaluation_of(const QTreeWidget* table,
                                                               const QTreeWidgetItem* row) const {
  const auto found = table_items_.find({table, row});
  if (found == table_items_.end()) {
    return std::nullopt;
  }
  return found->second;
}

void VelmaroApp::apply_window_icon(QWidget& window) const {
  apply_program_icon(window, icon_image_);
}

void VelmaroApp::open_row_details(const QTreeWidget* table, const QTreeWidgetItem* row) {
  const std::optional<PropagationEvaluation> evaluation = evaluation_of(table, row);
  if (!evaluation) {
    return;
  }
  show_detail_window(*evaluation);
}

// Replaces an open detail window by a new one for this evaluation. The old window is deleted
// first, so evaluation must not refer to anything it owns. Climate and history are filled in
// before show(), and detail_window_opened goes out before it too, so the alert centre and the
// station control can add their controls before the window appears.
void VelmaroApp::show_detail_window(const PropagationEvaluation& evaluation) {
  // There is never more than one detail window.
  delete detail_window_.data();

  auto* window = new DetailWindow(evaluation, service_->data_state(), this);
  detail_window_ = window;
  window->show_climate(climate_statistics_path(station_.id), climate::climate_station_arguments(station_), clock_());
  update_detail_history();
  emit detail_window_opened(window);
  window->show();
}

// Draws the last HISTORY_PLOT_HOURS up to the refresh instant, not up to the clock, so the plot
// ends at the newest point. It runs for a new window, in each cycle and at the end of the
// backfill.
void VelmaroApp::update_detail_history() {
  if (detail_window_.isNull() || !last_refresh_) {
    return;
  }
  const Instant now = *last_refresh_;
  detail_window_->show_history(history_.series(detail_window_->band(), detail_window_->region_key(),
                                               now - std::chrono::hours(HISTORY_PLOT_HOURS), now),
                               now);
}

void VelmaroApp::start_history_backfill(const Instant& now) {
  // The snapshot files hold the history of earlier runs only when logging is on.
  const auto& logger = service_->snapshot_logger();
  if (!logger || !logger->enabled()) {
    return;
  }
  backfill_ = std::make_unique<presentation::HistoryBackfill>(logger->directory(), now);
  // A repeating timer, unlike the refresh timer: it ticks until poll_history_backfill() has its
  // frames and stops it.
  backfill_poll_.setInterval(HISTORY_BACKFILL_POLL_MS);
  connect(&backfill_poll_, &QTimer::timeout, this, &VelmaroApp::poll_history_backfill);
  backfill_poll_.start();
}

void VelmaroApp::poll_history_backfill() {
  if (!backfill_) {
    backfill_poll_.stop();
    return;
  }
  auto frames = backfill_->take();
  if (!frames) {
    return;
  }
  backfill_poll_.stop();
  backfill_.reset();
  // Put in front, because refreshes of this run have been recorded in the meantime and the files
  // hold earlier ones. An open detail window is redrawn at once.
  history_.prepend(*frames);
  update_detail_history();
}

DetailWindow* VelmaroApp::detail_window() const {
  return detail_window_.data();
}

QLabel* VelmaroApp::detail_label() const {
  return detail_window_.isNull() ? nullptr : detail_window_->text_label();
}

QDialog* VelmaroApp::show_about() {
  QDialog* dialog = create_about_dialog(*this);
  apply_window_icon(*dialog);
  dialog->show();
  return dialog;
}

void VelmaroApp::check_updates() {
  update_check_->start();
}

// Goes through close(), so the menu entry and the shortcut end up in closeEvent() like the title
// bar's button.
void VelmaroApp::close_window() {
  close();
}

void VelmaroApp::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    // Set first: it keeps a second close event from running the steps again, tells the destructor
    // that the service is stopped, and makes the glance window's handler leave the menu entry
    // alone.
    closed_ = true;
    {
      QSettings settings(alerts_->settings_file(), QSettings::IniFormat);
      // geometry() is the client area, the same rectangle fit_onto_screens() sets with
      // setGeometry(), so the window does not creep by the frame's width from run to run.
      save_window_geometry(settings, MAIN_WINDOW_GEOMETRY_KEY, geometry());
      if (!map_window_.isNull()) {
        save_window_geometry(settings, MAP_WINDOW_GEOMETRY_KEY, map_window_->geometry());
      }
    }
    // Stopped before the service, so no refresh runs on a stopped one.
    refresh_timer_.stop();
    // A running update check shows nothing any more and stops at its next progress poll.
    update_check_->cancel();
    // Joins the feed thread and the CSV writer for at most 5 s each.
    service_->stop();
    // Windows this one owns go with it; the glance, a window of its own, too.
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
      dialog->close();
    }
    close_glance_window();
  }
  event->accept();
}

// Shrinks by keeping the top left pixel of each factor by factor block, without averaging. The
// sizes are rounded up: 10 pixels at factor 3 give (10 + 2) / 3 = 4, taken from columns 0, 3, 6
// and 9. The last index is thus below the source's width and no read leaves the image.
QImage subsample_image(const QImage& image, int factor) {
  // A factor of 1 or less gives back the image unchanged, in its own format, and keeps the
  // divisions below from dividing by zero.
  if (factor <= 1) {
    return image;
  }
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  const int width = (source.width() + factor - 1) / factor;
  const int height = (source.height() + factor - 1) / factor;
  QImage reduced(width, height, QImage::Format_ARGB32);
  // Null when the size is empty or the memory could not be had; add_station_badge() tests for it
  // and logs a warning.
  if (reduced.isNull()) {
    return reduced;
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      reduced.setPixel(x, y, source.pixel(x * factor, y * factor));
    }
  }
  return reduced;
}

}  // namespace velmaro::ui
