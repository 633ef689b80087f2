#include "ui/velmaro_app.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/config.hpp"
#include "core/logging.hpp"
#include "core/station_locations.hpp"
#include "core/text.hpp"
#include "presentation/labels.hpp"
#include "presentation/window_texts.hpp"
#include "ui/detail_window.hpp"
#include "ui/help_menu.hpp"
#include "ui/history_plot.hpp"
#include "ui/look.hpp"
#include "ui/map_window.hpp"
#include "ui/my_signal_window.hpp"
#include "ui/program_icon.hpp"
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
  }
}

QSize VelmaroTable::sizeHint() const {
  int width = 0;
  for (const auto& column : presentation::TABLE_COLUMNS) {
    width += column.width_px;
  }
  const int frame = 2 * frameWidth();
  return {width + frame, header()->sizeHint().height() + visible_rows_ * TREEVIEW_ROW_HEIGHT + frame};
}

QSize VelmaroTable::minimumSizeHint() const {
  const int frame = 2 * frameWidth();
  return {100, header()->sizeHint().height() + std::min(visible_rows_, 2) * TREEVIEW_ROW_HEIGHT + frame};
}

void VelmaroTable::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) {
    return;
  }
  // The row at the pointer's height, wherever it is across the table (also right of the columns).
  emit row_chosen(itemAt(QPoint(1, event->position().toPoint().y())));
}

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
                       const std::string& login_callsign, Clock clock, const QString& settings_file)
    : station_(station ? *station : (service ? service->station() : default_station_location())),
      service_(service ? std::move(service)
                       : std::make_shared<PropagationService>(nullptr, nullptr, station_, login_callsign)),
      clock_(clock ? std::move(clock) : Clock([] { return now_local(); })),
      own_callsign_(to_upper_ascii(trim(login_callsign))) {
  setObjectName(QStringLiteral("velmaroApp"));
  setWindowTitle(to_qstring(presentation::APPLICATION_TITLE));
  resize(DEFAULT_WINDOW_WIDTH, DEFAULT_WINDOW_HEIGHT);
  setMinimumSize(MINIMUM_WINDOW_WIDTH, MINIMUM_WINDOW_HEIGHT);
  icon_image_ = load_program_icon(this);
  refresh_timer_.setSingleShot(true);
  connect(&refresh_timer_, &QTimer::timeout, this, &VelmaroApp::refresh_data);
  apply_program_icon(*this, icon_image_);
  update_check_ = std::make_unique<UpdateCheckFlow>(*this);
  const HelpMenu menu = build_help_menu(
      *this, [this] { (void)show_about(); }, [this] { close_window(); }, [this] { check_updates(); });
  menu_bar_ = menu.menu_bar;
  help_menu_ = menu.help_menu;
  tools_menu_ = new QMenu(QStringLiteral("Tools"), menu_bar_);
  connect(tools_menu_->addAction(QStringLiteral("My signal")), &QAction::triggered, this,
          [this] { (void)open_my_signal_window(); });
  menu_bar_->insertMenu(help_menu_->menuAction(), tools_menu_);
  // The named styles apply to this window and every window it owns.
  setStyleSheet(velmaro_style_sheet(ui_font_family()));
  build_layout();
  start_history_backfill(clock_());
  alerts_ = std::make_unique<AlertCenter>(settings_file, *this, windowIcon());
  connect(alerts_.get(), &AlertCenter::fired, this,
          [this](AmateurBand band, const QString& region_key, const QString& text) {
            flash_row(band, region_key.toStdString());
            if (!AlertCenter::uses_tray()) {
              alert_note_->setText(QStringLiteral("Alert: ") + text);
              alert_note_->show();
            }
          });
  connect(this, &VelmaroApp::detail_window_opened, alerts_.get(),
          [this](DetailWindow* window) { alerts_->add_detail_controls(*window); });
  refresh_data();
}

VelmaroApp::~VelmaroApp() {
  refresh_timer_.stop();
  if (!closed_) {
    closed_ = true;
    service_->stop();
  }
}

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
  return panel;
}

void VelmaroApp::add_station_badge(QFrame* panel, QGridLayout* grid) {
  const auto logger = log::get("app");
  const std::filesystem::path path = world_map_image_path();
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    logger->info("Optional world map is not bundled: {}", path.string());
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
  grid->addWidget(data_status_, 0, 0, Qt::AlignLeft);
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
  // The status lines wrap earlier when the footer is narrower than their wrap width.
  footer->installEventFilter(this);
  footer_ = footer;
  return footer;
}

bool VelmaroApp::eventFilter(QObject* watched, QEvent* event) {
  if (watched == footer_ && event->type() == QEvent::Resize) {
    const int available = footer_->width() - copyright_->sizeHint().width();
    data_status_->set_available_width(std::min(STATUS_WRAP_PX, available));
    source_status_->set_available_width(std::min(STATUS_WRAP_PX, available));
  }
  if (watched == station_badge_ && station_badge_ != nullptr) {
    const bool clicked =
        event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
    const bool return_key = event->type() == QEvent::KeyPress && is_return_key(static_cast<QKeyEvent*>(event));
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
  refresh_timer_.start(REFRESH_INTERVAL_MS);
}

void VelmaroApp::refresh_cycle() {
  const Instant now = clock_();
  const std::vector<PropagationEvaluation> evaluations = service_->refresh(now);
  last_evaluations_ = evaluations;
  last_refresh_ = now;
  last_heard_ = service_->heard_spots(now);
  update_my_signal_window();
  history_.record(now, evaluations);
  const DataState& state = service_->data_state();

  // The detail window follows its band and region, shown in a table or not.
  if (!detail_window_.isNull()) {
    const auto followed = std::find_if(evaluations.begin(), evaluations.end(), [this](const auto& evaluation) {
      return evaluation.band == detail_window_->band() && evaluation.region.key == detail_window_->region_key();
    });
    if (followed != evaluations.end()) {
      detail_window_->show_evaluation(*followed, state);
    }
  }
  update_detail_history();

  const presentation::WindowContent content = presentation::window_content(evaluations, state);
  table_items_.clear();
  fill_table(main_table_, content.main_rows, presentation::MAIN_TABLE_ROW_LIMIT);
  fill_table(low_table_, content.low_rows, presentation::LOW_TABLE_ROW_LIMIT);
  best_band_->setText(QString::fromStdString(content.best.band));
  best_region_->setText(QString::fromStdString(content.best.region));
  best_details_->setText(QString::fromStdString(content.best.details));
  data_status_->setText(QString::fromStdString(presentation::data_state_text(state, !service_->is_live())));
  source_status_->setText(QString::fromStdString(presentation::source_and_logging_text(
      service_->logging_status(), service_->source_name(), service_->source_status())));
  update_map_window();
  // After the tables are filled, so a fired alert's row can light up.
  alerts_->after_refresh(evaluations, state, now);
}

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

MapWindow* VelmaroApp::open_map_window() {
  if (map_window_.isNull()) {
    auto* window = new MapWindow(this);
    apply_window_icon(*window);
    connect(window, &MapWindow::region_clicked, this,
            [this](AmateurBand band, const QString& region_key) { open_details(band, region_key.toStdString()); });
    connect(window, &MapWindow::manage_alerts_requested, alerts_.get(), [this] { (void)alerts_->show_dialog(); });
    connect(window, &MapWindow::my_signal_requested, this, [this] { (void)open_my_signal_window(); });
    map_window_ = window;
    update_map_window();
  }
  map_window_->show();
  map_window_->raise();
  map_window_->activateWindow();
  return map_window_.data();
}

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
    auto* window = new MySignalWindow(
        own_callsign_.empty() ? std::vector<std::string>{} : std::vector<std::string>{own_callsign_}, this);
    apply_window_icon(*window);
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
  table->clear();
  ++table_generation_;
  const std::size_t count = std::min(limit, evaluations.size());
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(count));
  for (std::size_t index = 0; index < count; ++index) {
    const PropagationEvaluation& evaluation = evaluations[index];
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
    table_items_.emplace(std::make_pair(table, row), evaluation);
  }
  table->addTopLevelItems(rows);
}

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

void VelmaroApp::show_detail_window(const PropagationEvaluation& evaluation) {
  // There is never more than one detail window.
  delete detail_window_.data();

  auto* window = new DetailWindow(evaluation, service_->data_state(), this);
  detail_window_ = window;
  update_detail_history();
  emit detail_window_opened(window);
  window->show();
}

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

void VelmaroApp::close_window() {
  close();
}

void VelmaroApp::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    closed_ = true;
    refresh_timer_.stop();
    // A running update check shows nothing any more and stops at its next progress poll.
    update_check_->cancel();
    // Joins the feed thread and the CSV writer for at most 5 s each.
    service_->stop();
    // Windows this one owns go with it.
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) {
      dialog->close();
    }
  }
  event->accept();
}

QImage subsample_image(const QImage& image, int factor) {
  if (factor <= 1) {
    return image;
  }
  const QImage source = image.convertToFormat(QImage::Format_ARGB32);
  const int width = (source.width() + factor - 1) / factor;
  const int height = (source.height() + factor - 1) / factor;
  QImage reduced(width, height, QImage::Format_ARGB32);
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
