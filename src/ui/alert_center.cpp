/*
 * Keeps a list of watched band and region pairs, has a watcher check it against each refresh, and
 * reports the alerts that fire. Edits from a detail window's check box or from the dialog end in
 * AlertCenter::store, which saves the list, updates the watcher and emits watch_list_changed;
 * check boxes and dialog then redraw from that signal. after_refresh is the other path: alerts are
 * logged and emitted one by one, then joined into one note. The center loads the settings in its
 * constructor and afterwards works from the watcher's copy of the list.
 */
#include "ui/alert_center.hpp"

#include <algorithm>
#include <utility>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QVBoxLayout>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/station_locations.hpp"
#include "ui/detail_window.hpp"
#include "ui/look.hpp"

namespace velmaro::ui {
namespace {

constexpr const char* WATCH_LIST_GROUP = "alerts";
constexpr int TRAY_MESSAGE_MS = 15'000;

QString to_qstring(const std::string& text) {
  return QString::fromStdString(text);
}

// The minimum score is left out on purpose: band and region alone identify a pair, so a lookup
// still finds it after its minimum has changed.
bool same_pair(const presentation::WatchedPair& pair, AmateurBand band, const std::string& region_key) {
  return pair.band == band && pair.region_key == region_key;
}

}  // namespace

QString default_settings_file() {
  // Goes through UTF-16 so that a user directory with non-ASCII characters survives whatever the
  // narrow code page is.
  return QString::fromStdU16String((local_application_data_directory() / "velmaro.ini").u16string());
}

// Joins the three stored values into one "band:region:minimum" text, so a file entry passes the
// same parser as a pair typed into the dialog. A missing key gives an empty part, which is left to
// the parser to judge.
std::vector<presentation::WatchedPair> load_watch_list(QSettings& settings) {
  std::vector<presentation::WatchedPair> watch_list;
  const int size = settings.beginReadArray(QString::fromLatin1(WATCH_LIST_GROUP));
  for (int index = 0; index < size; ++index) {
    settings.setArrayIndex(index);
    const QString text = settings.value(QStringLiteral("band")).toString() + QLatin1Char(':') +
                         settings.value(QStringLiteral("region")).toString() + QLatin1Char(':') +
                         settings.value(QStringLiteral("minimum")).toString();
    // Caught per entry, so one bad entry costs only itself and the loop still reaches endArray(),
    // which must close the array group before the settings are used again.
    try {
      watch_list.push_back(presentation::parse_watched_pair(text.toStdString()));
    } catch (const InvalidValueError& error) {
      log::get("alerts")->warn("Skipping a watched pair of {}: {}", settings.fileName().toStdString(), error.what());
    }
  }
  settings.endArray();
  return watch_list;
}

void save_watch_list(QSettings& settings, const std::vector<presentation::WatchedPair>& watch_list) {
  // Writing an array only overwrites the indexes it visits. Without this removal, going from three
  // pairs to two would leave the third pair's keys behind in the file.
  settings.remove(QString::fromLatin1(WATCH_LIST_GROUP));
  settings.beginWriteArray(QString::fromLatin1(WATCH_LIST_GROUP), static_cast<int>(watch_list.size()));
  for (std::size_t index = 0; index < watch_list.size(); ++index) {
    settings.setArrayIndex(static_cast<int>(index));
    // The length is passed along with the pointer, so the conversion does not depend on a
    // terminating zero.
    settings.setValue(QStringLiteral("band"),
                      QString::fromLatin1(compact_label(watch_list[index].band).data(),
                                          static_cast<qsizetype>(compact_label(watch_list[index].band).size())));
    settings.setValue(QStringLiteral("region"), to_qstring(watch_list[index].region_key));
    settings.setValue(QStringLiteral("minimum"), watch_list[index].minimum_score);
  }
  settings.endArray();
}

// ---- AlertCenter ----

AlertCenter::AlertCenter(const QString& settings_file, QWidget& window, QIcon icon)
    : settings_file_(settings_file.isEmpty() ? default_settings_file() : settings_file),
      settings_(settings_file_, QSettings::IniFormat),
      window_(window),
      icon_(std::move(icon)) {
  // Goes to the watcher directly and not through store(): nothing has changed, so nothing needs to
  // be written back or signalled. settings_ is built from settings_file_, so that member has to
  // stay declared first in the class.
  watcher_.set_watch_list(load_watch_list(settings_));
  ensure_tray();
}

void AlertCenter::ensure_tray() {
  // Where the desktop has a tray, the icon is there from the start (or from the first refresh after
  // a tray appears): its tooltip is the verdict at a glance, a click brings the window back.
  if (tray_ != nullptr || !QSystemTrayIcon::isSystemTrayAvailable()) {
    return;
  }
  // Owned by this object as its parent; tray_ is just a pointer to it, and once it is set later
  // calls return early.
  tray_ = new QSystemTrayIcon(icon_, this);
  // Uses the remembered text, so a tooltip set before the desktop had a tray is not lost.
  tray_->setToolTip(tray_tooltip_);
  connect(tray_, &QSystemTrayIcon::activated, this, &AlertCenter::tray_activated);
  tray_->show();
}

// Stores the text before trying for a tray, so an icon created by this very call already starts
// with it. Each call is also another chance to create the icon if a tray has appeared since the
// last one.
void AlertCenter::set_tray_tooltip(const QString& text) {
  tray_tooltip_ = text;
  ensure_tray();
  if (tray_ != nullptr) {
    tray_->setToolTip(text);
  }
}

void AlertCenter::tray_activated(QSystemTrayIcon::ActivationReason reason) {
  // The context menu's reason is left to the menu; a click or a double click raises the window.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
    emit raise_requested();
  }
}

AlertCenter::~AlertCenter() {
  // QSettings may hold changed values in memory for a while; this writes them out to the file.
  settings_.sync();
}

bool AlertCenter::is_watched(AmateurBand band, const std::string& region_key) const {
  // watch_list() returns a copy, so it is taken once: begin and end must come from the same
  // vector.
  const auto pairs = watch_list();
  return std::any_of(pairs.begin(), pairs.end(),
                     [&](const presentation::WatchedPair& pair) { return same_pair(pair, band, region_key); });
}

// A pair that is already watched keeps its own minimum. A caller that wants a particular minimum
// has to call set_minimum() afterwards, as AlertsDialog::add_pair() does.
void AlertCenter::watch(AmateurBand band, const std::string& region_key) {
  if (is_watched(band, region_key)) {
    return;
  }
  auto pairs = watch_list();
  pairs.push_back(presentation::WatchedPair{band, region_key, presentation::DEFAULT_ALERT_MINIMUM_SCORE});
  store(std::move(pairs));
}

void AlertCenter::unwatch(AmateurBand band, const std::string& region_key) {
  auto pairs = watch_list();
  const auto removed = std::remove_if(pairs.begin(), pairs.end(), [&](const presentation::WatchedPair& pair) {
    return same_pair(pair, band, region_key);
  });
  // Nothing matched, so there is no save and no signal. When there are matches, remove_if gathers
  // every one, so repeated entries for a pair go together.
  if (removed == pairs.end()) {
    return;
  }
  pairs.erase(removed, pairs.end());
  store(std::move(pairs));
}

// The result tells whether the score is in range, not whether a pair was found or altered. With
// the range 1 to 100, 0 and 101 give false, while 45 for a pair already at 45, or for one not
// watched, gives true without a save.
bool AlertCenter::set_minimum(AmateurBand band, const std::string& region_key, int minimum_score) {
  if (minimum_score < presentation::LOWEST_ALERT_MINIMUM_SCORE ||
      minimum_score > presentation::HIGHEST_ALERT_MINIMUM_SCORE) {
    return false;
  }
  const int minimum = minimum_score;
  auto pairs = watch_list();
  bool changed = false;
  for (auto& pair : pairs) {
    if (same_pair(pair, band, region_key) && pair.minimum_score != minimum) {
      pair.minimum_score = minimum;
      changed = true;
    }
  }
  if (changed) {
    store(std::move(pairs));
  }
  return true;
}

// Every edit of the list passes through here, and the order matters. Saving comes first because
// the list is then moved away; the signal comes last because its listeners call watch_list(),
// which reads from the watcher.
void AlertCenter::store(std::vector<presentation::WatchedPair> watch_list) {
  save_watch_list(settings_, watch_list);
  watcher_.set_watch_list(std::move(watch_list));
  emit watch_list_changed();
}

// Asks for more than ensure_tray() does: the tray must also support messages. An icon can
// therefore be showing its tooltip while this returns false.
bool AlertCenter::uses_tray() {
  return QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages();
}

std::vector<presentation::Alert> AlertCenter::after_refresh(const std::vector<PropagationEvaluation>& evaluations,
                                                            const DataState& state, const Instant& now) {
  // Replaced on every refresh, even when no alert fires, so last_watched() does not keep showing
  // an older result.
  last_watched_ = verdict::watch_refresh(watcher_, evaluations, state, now);
  // A copy, so the loop below and the returned list do not depend on last_watched_ while slots of
  // the signals run.
  std::vector<presentation::Alert> alerts = last_watched_.alerts;
  if (alerts.empty()) {
    return alerts;
  }
  for (const presentation::Alert& alert : alerts) {
    const std::string text = presentation::alert_text(alert);
    log::get("alerts")->info("Alert: {}", text);
    emit fired(alert.pair.band, to_qstring(alert.pair.region_key), to_qstring(text));
  }
  // One message for all of them: a tray message or note per alert would show only the last one.
  const QString note = to_qstring(presentation::alerts_note(alerts));
  if (uses_tray()) {
    // The tray may have appeared since the last refresh, so the icon is created now if needed,
    // before the pointer is used.
    ensure_tray();
    tray_->showMessage(alerts.size() == 1 ? QStringLiteral("Velmaro alert") : QStringLiteral("Velmaro alerts"), note,
                       QSystemTrayIcon::Information, TRAY_MESSAGE_MS);
  }
  // Emitted whether or not a tray message was shown. A receiver that wants the note only where
  // there is no tray has to ask uses_tray().
  emit notified(note);
  return alerts;
}

void AlertCenter::add_detail_controls(DetailWindow& window) {
  const AmateurBand band = window.band();
  const std::string region_key = window.region_key();
  auto* box = new QCheckBox(QStringLiteral("Alert me when this opens"), &window);
  box->setObjectName(QStringLiteral("alertCheckBox"));
  box->setStyleSheet(QStringLiteral("QCheckBox { background: #111820; color: #b6c4cf; font-family: \"%1\"; "
                                    "font-size: 10pt; }")
                         .arg(ui_font_family()));
  // Set before toggled is connected, so showing the current state does not count as a click and
  // cause a save.
  box->setChecked(is_watched(band, region_key));
  // Band and region are captured by value because the handler runs long after this function's
  // locals are gone.
  connect(box, &QCheckBox::toggled, this, [this, band, region_key](bool checked) {
    if (checked) {
      watch(band, region_key);
    } else {
      unwatch(band, region_key);
    }
  });
  // Removed in the dialog, or added again: the box shows it.
  connect(this, &AlertCenter::watch_list_changed, box, [this, box, band, region_key] {
    // Without the blocker, setChecked() would emit toggled and send the change back into watch()
    // or unwatch(). The box is the connection's context object, so the connection ends when the
    // box is destroyed.
    const QSignalBlocker blocker(box);
    box->setChecked(is_watched(band, region_key));
  });
  auto* manage = new QPushButton(QStringLiteral("Manage alerts..."), &window);
  manage->setObjectName(QStringLiteral("manageAlertsButton"));
  manage->setAutoDefault(false);
  set_named_style(*manage, "Button");
  connect(manage, &QPushButton::clicked, this, [this] { (void)show_dialog(); });
  window.alert_row()->addWidget(box);
  window.alert_row()->addStretch(1);
  window.alert_row()->addWidget(manage);
}

AlertsDialog* AlertCenter::show_dialog() {
  // The dialog deletes itself on close and the QPointer then turns null, so the next call builds a
  // new one. While it is open, the same dialog is brought forward.
  if (dialog_.isNull()) {
    dialog_ = new AlertsDialog(*this, &window_);
  }
  dialog_->show();
  dialog_->raise();
  dialog_->activateWindow();
  return dialog_.data();
}

// ---- AlertsDialog ----

AlertsDialog::AlertsDialog(AlertCenter& alerts, QWidget* parent)
    : QDialog(parent), alerts_(alerts), table_(new QTableWidget(0, 2, this)) {
  setObjectName(QStringLiteral("velmaroAlertsDialog"));
  setWindowTitle(QStringLiteral("Manage alerts"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  // The background rule selects the dialog by the object name set above, so the two must change
  // together. The single arg() fills both places marked %1.
  setStyleSheet(QStringLiteral("QDialog#velmaroAlertsDialog { background: #111820; }"
                               "QTableWidget { background: #18242f; color: #eaf1f6; font-family: \"%1\"; "
                               "font-size: 10pt; border: 0px; selection-background-color: #245e7d; }"
                               "QHeaderView::section { background: #293846; color: #ffffff; font-family: \"%1\"; "
                               "font-size: 10pt; font-weight: bold; border: none; padding: 4px; }")
                    .arg(ui_font_family()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 16);
  column->setSpacing(10);
  auto* intro = new QLabel(
      QStringLiteral("An alert fires when a watched band and region reaches its minimum score while opening or open, "
                     "after a refresh with twenty minutes of current data showed it below the minimum; it fires "
                     "again once such a refresh shows the score 10 points below the minimum (0 for a minimum of "
                     "10 or less)."),
      this);
  intro->setWordWrap(true);
  set_named_style(*intro, "AboutBody");
  column->addWidget(intro);

  table_->setObjectName(QStringLiteral("alertsTable"));
  table_->setHorizontalHeaderLabels({QStringLiteral("Band and region"), QStringLiteral("Minimum score")});
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  column->addWidget(table_, 1);
  empty_note_ = new QLabel(
      QStringLiteral("No alerts yet: tick \u201cAlert me when this opens\u201d in the details of a band and region."),
      this);
  empty_note_->setWordWrap(true);
  set_named_style(*empty_note_, "AboutBody");
  column->addWidget(empty_note_);

  // Add a pair here, without opening its details first.
  auto* add_row = new QHBoxLayout();
  add_band_ = new QComboBox(this);
  for (const AmateurBand band : ALL_BANDS) {
    // The item data is the band's index, which add_pair() uses to look the band up in ALL_BANDS,
    // so band_index() has to match the order of that array.
    add_band_->addItem(to_qstring(std::string(label(band))), static_cast<int>(band_index(band)));
  }
  add_region_ = new QComboBox(this);
  for (const TargetReferenceCenter& center : target_reference_centers()) {
    // The label is only for display; add_pair() reads the id from the item data as the region key.
    add_region_->addItem(to_qstring(center.display_label), to_qstring(center.id));
  }
  add_minimum_ = new QLineEdit(QString::number(presentation::DEFAULT_ALERT_MINIMUM_SCORE), this);
  add_minimum_->setMaximumWidth(60);
  add_minimum_->setToolTip(QStringLiteral("The minimum score, a whole number from 1 to 100"));
  add_ = new QPushButton(QStringLiteral("Add"), this);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would click one of
  // them. Turned off on all the buttons here, so Enter in the minimum field only adds the pair.
  add_->setAutoDefault(false);
  add_row->addWidget(add_band_);
  add_row->addWidget(add_region_, 1);
  add_row->addWidget(add_minimum_);
  add_row->addWidget(add_);
  column->addLayout(add_row);
  add_error_ = new QLabel(this);
  add_error_->setObjectName(QStringLiteral("addAlertError"));
  add_error_->setWordWrap(true);
  add_error_->setStyleSheet(QStringLiteral("color: #ffd080;"));
  add_error_->hide();
  column->addWidget(add_error_);
  connect(add_, &QPushButton::clicked, this, [this] { (void)add_pair(); });
  connect(add_minimum_, &QLineEdit::returnPressed, this, [this] { (void)add_pair(); });

  auto* buttons = new QHBoxLayout();
  remove_ = new QPushButton(QStringLiteral("Remove"), this);
  remove_->setAutoDefault(false);
  auto* close_button = new QPushButton(QStringLiteral("Close"), this);
  close_button->setAutoDefault(false);
  buttons->addWidget(remove_);
  buttons->addStretch(1);
  buttons->addWidget(close_button);
  column->addLayout(buttons);

  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  connect(remove_, &QPushButton::clicked, this, [this] {
    const int row = table_->currentRow();
    // Row i shows pair i because rebuild() fills the table in list order; currentRow() is -1 when
    // there is no current row. The local copy also keeps the region key alive while unwatch()
    // runs, since that call rebuilds the table before it returns.
    const auto pairs = alerts_.watch_list();
    if (row >= 0 && static_cast<std::size_t>(row) < pairs.size()) {
      alerts_.unwatch(pairs[static_cast<std::size_t>(row)].band, pairs[static_cast<std::size_t>(row)].region_key);
    }
  });
  connect(table_, &QTableWidget::itemSelectionChanged, this,
          [this] { remove_->setEnabled(!table_->selectedItems().isEmpty()); });
  connect(&alerts_, &AlertCenter::watch_list_changed, this, &AlertsDialog::rebuild);
  // The signal only reports later changes, so the first fill is done by hand. It has to follow the
  // creation of remove_ and empty_note_, which rebuild() uses.
  rebuild();
  resize(480, 360);
}

bool AlertsDialog::add_pair() {
  const AmateurBand band = ALL_BANDS.at(static_cast<std::size_t>(add_band_->currentData().toInt()));
  const std::string region_key = add_region_->currentData().toString().toStdString();
  presentation::WatchedPair pair;
  try {
    // The same reading as velmaro-cli watch --alert, with its messages.
    pair = presentation::parse_watched_pair(std::string(label(band)) + ":" + region_key + ":" +
                                            add_minimum_->text().trimmed().toStdString());
  } catch (const InvalidValueError& error) {
    // A refused entry leaves both the list and the typed text as they were, so the user can
    // correct it and try again.
    add_error_->setText(QStringLiteral("Not added: ") + QString::fromStdString(error.what()));
    add_error_->show();
    return false;
  }
  add_error_->clear();
  add_error_->hide();
  // Two steps, because watch() adds only with the default minimum and skips a known pair. Typing
  // 60 for a new pair adds it at 45 and then raises it to 60; for a pair already watched at 45,
  // only the second step has an effect. The add row can therefore also change an existing minimum.
  alerts_.watch(pair.band, pair.region_key);
  (void)alerts_.set_minimum(pair.band, pair.region_key, pair.minimum_score);
  return true;
}

// Gives null when the row has no spin box in its second column.
QSpinBox* AlertsDialog::minimum_editor(int row) const {
  return qobject_cast<QSpinBox*>(table_->cellWidget(row, 1));
}

// Often runs inside an editor's own valueChanged signal, by way of set_minimum() and store(), so
// replacing the editors then would destroy the one still emitting. Changing one of two pairs from
// 45 to 60 leaves two rows with the same labels, and only the values are refreshed; removing one
// gives two rows against one pair, and the table is refilled.
void AlertsDialog::rebuild() {
  const auto pairs = alerts_.watch_list();
  // A minimum typed here comes back through the alert center: keep the editors when only the
  // minimums changed, so the one in use stays.
  bool same_rows = table_->rowCount() == static_cast<int>(pairs.size());
  for (int row = 0; same_rows && row < table_->rowCount(); ++row) {
    const auto& pair = pairs[static_cast<std::size_t>(row)];
    const QTableWidgetItem* item = table_->item(row, 0);
    same_rows =
        item != nullptr && item->text() == to_qstring(presentation::watched_pair_label(pair.band, pair.region_key));
  }
  if (same_rows) {
    for (int row = 0; row < table_->rowCount(); ++row) {
      QSpinBox* editor = minimum_editor(row);
      // Keeps setValue() from emitting valueChanged, which would send the value straight back
      // through set_minimum().
      const QSignalBlocker blocker(editor);
      editor->setValue(pairs[static_cast<std::size_t>(row)].minimum_score);
    }
    return;
  }
  table_->setRowCount(static_cast<int>(pairs.size()));
  for (std::size_t index = 0; index < pairs.size(); ++index) {
    const auto& pair = pairs[index];
    const int row = static_cast<int>(index);
    table_->setItem(row, 0,
                    new QTableWidgetItem(to_qstring(presentation::watched_pair_label(pair.band, pair.region_key))));
    auto* editor = new QSpinBox(table_);
    // The range must come before the value: a new QSpinBox only reaches 99, so a minimum of 100
    // would be cut. The value is set before valueChanged is connected, so filling the table saves
    // nothing.
    editor->setRange(presentation::LOWEST_ALERT_MINIMUM_SCORE, presentation::HIGHEST_ALERT_MINIMUM_SCORE);
    editor->setValue(pair.minimum_score);
    // Only a finished entry counts, not every digit on the way.
    editor->setKeyboardTracking(false);
    // The editor is tied to its pair and not to its row number, so its edits do not depend on
    // where the pair stands in the list.
    const AmateurBand band = pair.band;
    const std::string region_key = pair.region_key;
    connect(editor, &QSpinBox::valueChanged, this,
            [this, band, region_key](int minimum) { alerts_.set_minimum(band, region_key, minimum); });
    table_->setCellWidget(row, 1, editor);
  }
  table_->clearSelection();
  // Done explicitly because clearing a selection that is already empty emits no
  // itemSelectionChanged, as on the first fill, and the button would stay enabled.
  remove_->setEnabled(false);
  table_->setVisible(!pairs.empty());
  empty_note_->setVisible(pairs.empty());
}

}  // namespace velmaro::ui
