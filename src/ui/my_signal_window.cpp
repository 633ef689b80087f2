/*
 * Shows where the operator's callsigns were heard within a chosen number of minutes, as a
 * headline, a line per band and a table. set_spots and set_minutes store their input and call
 * render, which recomputes the summary and refills the widgets from it. Edits to the callsign
 * field take a separate path: they are parsed, update the title and go out as a signal without a
 * new render. Whoever owns the spots has to react to that signal and call set_spots again for the
 * table to change.
 */
#include "ui/my_signal_window.hpp"

#include <algorithm>

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "ui/look.hpp"
#include "ui/my_signal_layer.hpp"

namespace velmaro::ui {
namespace {

// The size is passed explicitly because a string_view need not end in a null character.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

MySignalWindow::MySignalWindow(std::string login_callsign, std::vector<std::string> further_callsigns, QWidget* parent)
    : QDialog(parent),
      login_callsign_(std::move(login_callsign)),
      further_callsigns_(std::move(further_callsigns)),
      spans_(new QButtonGroup(this)),
      title_(new QLabel(this)),
      callsign_field_(new QLineEdit(this)),
      callsign_error_(new QLabel(this)),
      headline_(new QLabel(this)),
      band_lines_(new QLabel(this)),
      empty_note_(new QLabel(this)),
      table_(new QTreeWidget(this)) {
  setObjectName(QStringLiteral("velmaroMySignalWindow"));
  setWindowTitle(QStringLiteral("My signal"));
  setModal(false);
  setAttribute(Qt::WA_DeleteOnClose);
  setSizeGripEnabled(true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 14, 16, 14);
  column->setSpacing(8);

  auto* top = new QHBoxLayout();
  title_->setTextFormat(Qt::PlainText);
  set_named_style(*title_, "Section");
  top->addWidget(title_);
  top->addStretch(1);
  spans_->setExclusive(true);
  // Each button's id in the group is its number of minutes, so a clicked id can go straight to
  // set_minutes and button(minutes) finds the matching button.
  for (const int minutes : heard::WINDOW_CHOICES_MINUTES) {
    auto* button = new QPushButton(QStringLiteral("%1 min").arg(minutes), this);
    set_named_style(*button, "Span");
    button->setCheckable(true);
    button->setAutoDefault(false);
    button->setObjectName(QStringLiteral("mySignalSpan%1").arg(minutes));
    spans_->addButton(button, minutes);
    top->addWidget(button);
  }
  // The initial minutes_ must be one of WINDOW_CHOICES_MINUTES, as button() returns null for any
  // other value.
  spans_->button(minutes_)->setChecked(true);
  // idClicked reports user clicks only, so the setChecked call in set_minutes does not lead back
  // here.
  connect(spans_, &QButtonGroup::idClicked, this, [this](int minutes) { set_minutes(minutes); });
  column->addLayout(top);

  // Further own callsigns: applied with Return or when the field loses the focus.
  auto* calls = new QHBoxLayout();
  auto* calls_label = new QLabel(QStringLiteral("Also my calls:"), this);
  set_named_style(*calls_label, "AboutBody");
  calls_label->setBuddy(callsign_field_);
  calls->addWidget(calls_label);
  callsign_field_->setObjectName(QStringLiteral("mySignalCallsigns"));
  callsign_field_->setPlaceholderText(QStringLiteral("contest or club calls, separated by commas"));
  callsign_field_->setToolTip(
      QStringLiteral("Callsigns you also transmit under (a contest or club call). Their spots count from the next "
                     "line of the feed on; the login callsign always counts."));
  callsign_field_->setText(text(heard::callsign_list_text(further_callsigns_)));
  callsign_field_->setMinimumWidth(320);
  // Connected after the initial text is set. setText does not emit editingFinished in any case, so
  // rewriting the field in apply_callsign_field causes no recursion.
  connect(callsign_field_, &QLineEdit::editingFinished, this, &MySignalWindow::apply_callsign_field);
  calls->addWidget(callsign_field_);
  callsign_error_->setObjectName(QStringLiteral("mySignalCallsignError"));
  callsign_error_->setTextFormat(Qt::PlainText);
  set_named_style(*callsign_error_, "DataStatus");
  callsign_error_->hide();
  calls->addWidget(callsign_error_);
  calls->addStretch(1);
  column->addLayout(calls);

  set_named_style(*headline_, "AboutBody");
  column->addWidget(headline_);
  set_named_style(*band_lines_, "AboutBody");
  band_lines_->setTextFormat(Qt::PlainText);
  column->addWidget(band_lines_);
  empty_note_->setObjectName(QStringLiteral("mySignalEmpty"));
  empty_note_->setWordWrap(true);
  empty_note_->setTextFormat(Qt::PlainText);
  column->addWidget(empty_note_);

  set_named_style(*table_, "Treeview");
  table_->setRootIsDecorated(false);
  table_->setUniformRowHeights(true);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  QStringList titles;
  for (const std::string_view title_text : heard::COLUMN_TITLES) {
    titles << text(title_text);
  }
  table_->setHeaderLabels(titles);
  table_->header()->setStretchLastSection(true);
  table_->header()->setDefaultAlignment(Qt::AlignCenter);
  column->addWidget(table_, 1);

  auto* close_button = new QPushButton(QStringLiteral("Close"), this);
  close_button->setObjectName(QStringLiteral("mySignalClose"));
  set_named_style(*close_button, "Button");
  close_button->setAutoDefault(false);
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  close_button_ = close_button;
  column->addWidget(close_button, 0, Qt::AlignHCenter);
  // Set once every widget carries its named style: a sheet set earlier polishes the table's heading
  // before the table is named, and the heading keeps the toolkit's light look.
  setStyleSheet(
      QStringLiteral("QDialog#velmaroMySignalWindow { background: #111820; }"
                     "QPushButton[velmaroStyle=\"Span\"] { background: #18242f; color: #eaf1f6; border: 1px solid "
                     "#2d779b; padding: 4px 12px; font-family: \"%1\"; font-size: 10pt; font-weight: bold; }"
                     "QPushButton[velmaroStyle=\"Span\"]:checked { background: #245e7d; color: #ffffff; }"
                     "QLineEdit#mySignalCallsigns { background: #18242f; color: #eaf1f6; border: 1px solid #2d779b; "
                     "padding: 3px 6px; font-family: \"%1\"; font-size: 10pt; "
                     "selection-background-color: #245e7d; }"
                     "QLineEdit#mySignalCallsigns:focus { border: 1px solid #8fd8ff; }"
                     "QLabel#mySignalEmpty { background: #163d52; color: #dbe6ee; padding: 14px; font-family: \"%1\"; "
                     "font-size: 10pt; }")
          .arg(ui_font_family()));
  resize(1080, 580);
  // Fills the title and the summary from the initial members, so the window is complete before the
  // first set_spots.
  show_title();
  render();
}

MySignalWindow::~MySignalWindow() {
  // The field is a child widget, deleted by the base class after this class's members are gone.
  // Losing the focus at that point could emit editingFinished and run apply_callsign_field on a
  // half-destroyed window.
  callsign_field_->disconnect(this);
}

// The login callsign comes first, followed by the further ones in their own order. Without any
// callsign the title uses the general wording.
void MySignalWindow::show_title() {
  std::vector<std::string> calls;
  if (!login_callsign_.empty()) {
    calls.push_back(login_callsign_);
  }
  calls.insert(calls.end(), further_callsigns_.begin(), further_callsigns_.end());
  title_->setText(calls.empty() ? QStringLiteral("Where your call is heard")
                                : QStringLiteral("Where %1 is heard").arg(text(heard::callsign_list_text(calls))));
}

void MySignalWindow::apply_callsign_field() {
  heard::CallsignList list = heard::parse_callsign_list(callsign_field_->text().toStdString());
  // On an error the typed text stays in place for correction, and the last accepted list remains
  // in force.
  if (list.error) {
    callsign_error_->setText(text(*list.error));
    callsign_error_->show();
    return;
  }
  callsign_error_->hide();
  callsign_error_->clear();
  // The login callsign counts anyway.
  std::erase(list.callsigns, login_callsign_);
  // Done before the comparison, so the field shows the list as understood even when nothing has
  // changed.
  callsign_field_->setText(text(heard::callsign_list_text(list.callsigns)));
  // Return and a later loss of focus can both end an edit. This test keeps listeners from hearing
  // about the same list twice.
  if (list.callsigns == further_callsigns_) {
    return;
  }
  further_callsigns_ = std::move(list.callsigns);
  show_title();
  emit further_callsigns_changed(further_callsigns_);
}

// The three values belong together and are replaced before the single render. The time is kept
// too, so changing the span later counts back from this same moment and not from the current
// clock.
void MySignalWindow::set_spots(HeardSpotList spots, const GeoPoint& station, const Instant& now) {
  spots_ = std::move(spots);
  station_ = station;
  now_ = now;
  render();
}

// Also callable from code, so it sets the button itself. An unknown number of minutes is ignored,
// and an unchanged one emits no signal.
void MySignalWindow::set_minutes(int minutes) {
  if (minutes == minutes_ || spans_->button(minutes) == nullptr) {
    return;
  }
  minutes_ = minutes;
  spans_->button(minutes)->setChecked(true);
  render();
  // Emitted last, so a listener finds the new span already selected and rendered.
  emit minutes_changed(minutes);
}

// Null when no button exists for that number of minutes.
QAbstractButton* MySignalWindow::minutes_button(int minutes) const {
  return spans_->button(minutes);
}

// Rebuilds everything from the stored spots, station, time and span. The band lines and the
// explanatory note exclude each other: one is visible when there are rows, the other when there
// are none.
void MySignalWindow::render() {
  summary_ = heard::summarize_heard(spots_, station_, now_, minutes_);
  const bool empty = summary_.rows.empty();
  headline_->setText(text(empty ? fmt::format("Not heard in the last {} minutes.", minutes_)
                                : heard::headline_text(summary_, minutes_)));
  std::string lines;
  for (const heard::BandSummary& band : summary_.bands) {
    if (!lines.empty()) {
      lines += '\n';
    }
    lines += heard::band_summary_text(band);
  }
  band_lines_->setText(text(lines));
  band_lines_->setVisible(!empty);
  // The explanation without its first line, which the headline already says.
  const std::string note = heard::empty_text(minutes_);
  // Everything up to the first line break is cut: "A\nB" leaves "B". Without a line break, find
  // returns npos, adding 1 wraps to 0, and the whole text is kept.
  empty_note_->setText(text(note.substr(note.find('\n') + 1)));
  empty_note_->setVisible(empty);

  // Deletes the old items, so a selection does not survive a render and item pointers must not be
  // held across one.
  table_->clear();
  // Collected first and added in one call, which spares the view an update per row. The tree takes
  // ownership of the items.
  QList<QTreeWidgetItem*> items;
  for (const heard::HeardRow& row : summary_.rows) {
    const auto cells = heard::row_cells(row);
    QStringList values;
    for (const std::string& cell : cells) {
      values << text(cell);
    }
    auto* item = new QTreeWidgetItem(values);
    for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
      item->setTextAlignment(column, Qt::AlignCenter);
    }
    // The SNR cell carries the map's colour for it.
    item->setForeground(5, snr_colour(row.snr_db));
    items.push_back(item);
  }
  table_->addTopLevelItems(items);
  // Wide enough for the heading and the cells, with room to breathe.
  const QFontMetrics metrics(table_->header()->font());
  // The last column is left out because the header stretches it over the remaining width.
  for (int column = 0; column < table_->columnCount() - 1; ++column) {
    // Must come before the width is read. It resets the column to its content, so the extra 18 px
    // don't add up over repeated renders: a content width of 60 and a heading of 74 give 92 each
    // time.
    table_->resizeColumnToContents(column);
    const int heading = metrics.horizontalAdvance(table_->headerItem()->text(column));
    table_->setColumnWidth(column, std::max(table_->columnWidth(column), heading) + 18);
  }
}

}  // namespace velmaro::ui
