/*
 * Shows the top-ranked evaluations in a small frameless window with a fixed set of row frames and
 * cells. The constructor builds all the rows once; show_verdict then fills, recolours, shows or
 * hides them and updates the data state line. rows_ holds what is on display and decides which
 * cells row_texts may report. The mouse handlers let the user drag the window, by the window
 * system if possible and otherwise through drag_offset_, and a double click asks for the main
 * window.
 */
#include "ui/glance_window.hpp"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "presentation/window_texts.hpp"
#include "ui/look.hpp"

namespace velmaro::ui {
namespace {

// The length is passed on because a string_view need not end in a null character. The QString
// holds its own copy, so a temporary string may be passed in.
QString text(std::string_view value) {
  return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Fixed cell widths, so the window keeps its size from one refresh to the next.
constexpr std::array<int, 4> CELL_WIDTHS{64, 196, 52, 46};

// The best option in the colours of the main window's best-option panel; the rows after it in the
// colours of their table rows.
QString row_style(std::size_t index, const presentation::GlanceRow* row, const QString& font_family) {
  if (index == 0) {
    return QStringLiteral(
               "QFrame#glanceRow0 { background: #163d52; border: 1px solid #2d779b; }"
               "QLabel { background: transparent; border: none; color: #ffffff; font-family: \"%1\"; font-size: 11pt; "
               "font-weight: bold; }"
               "QLabel#glanceBand0, QLabel#glanceScore0 { font-size: 15pt; }"
               "QLabel#glanceRegion0 { color: #8fd8ff; }")
        .arg(font_family);
  }
  const presentation::RowTag& tag = presentation::row_tag(row != nullptr ? row->score : 0);
  // The first arg call replaces every %1 with the index, so row 2 gets the selectors glanceRow2,
  // glanceBand2 and glanceScore2. The second call then fills %2 to %4. These names must match the
  // object names set in the constructor.
  return QStringLiteral(
             "QFrame#glanceRow%1 { background: %2; border: none; }"
             "QLabel { background: transparent; color: %3; font-family: \"%4\"; font-size: 10pt; }"
             "QLabel#glanceBand%1, QLabel#glanceScore%1 { font-weight: bold; }")
      .arg(index)
      .arg(text(tag.background), text(tag.foreground), font_family);
}

}  // namespace

GlanceWindow::GlanceWindow()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      empty_note_(new QLabel(QStringLiteral("No current recommendation"), this)),
      state_line_(new QLabel(this)) {
  setObjectName(QStringLiteral("velmaroGlanceWindow"));
  setWindowTitle(QStringLiteral("Velmaro at a glance"));
  setAttribute(Qt::WA_DeleteOnClose);
  // Open beside the main window, it never keeps the program running on its own.
  setAttribute(Qt::WA_QuitOnClose, false);
  const QString font_family = ui_font_family();

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  frame->setObjectName(QStringLiteral("glanceFrame"));
  outer->addWidget(frame);
  auto* column = new QVBoxLayout(frame);
  column->setContentsMargins(10, 6, 10, 8);
  column->setSpacing(4);

  auto* caption_row = new QHBoxLayout();
  auto* caption = new QLabel(text(presentation::BEST_OPTION_TITLE), frame);
  caption->setObjectName(QStringLiteral("glanceCaption"));
  caption_row->addWidget(caption);
  caption_row->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("\u00d7"), frame);
  close->setObjectName(QStringLiteral("glanceClose"));
  close->setToolTip(QStringLiteral("Close the glance (Tools menu brings it back)"));
  // Without keyboard focus the button cannot be pressed by accident with the space bar.
  close->setFocusPolicy(Qt::NoFocus);
  close->setCursor(Qt::ArrowCursor);
  connect(close, &QPushButton::clicked, this, &QWidget::close);
  close_button_ = close;
  caption_row->addWidget(close);
  column->addLayout(caption_row);

  // All rows are created here and later only shown or hidden, so the pointers in row_frames_ and
  // cells_ stay valid for the window's life.
  for (std::size_t index = 0; index < ROWS; ++index) {
    auto* row = new QFrame(frame);
    row->setObjectName(QStringLiteral("glanceRow%1").arg(index));
    auto* cells = new QHBoxLayout(row);
    cells->setContentsMargins(8, index == 0 ? 5 : 3, 8, index == 0 ? 5 : 3);
    cells->setSpacing(6);
    static constexpr std::array<const char*, CELLS> NAMES{"glanceBand", "glanceRegion", "glanceHeading", "glanceScore"};
    for (std::size_t cell = 0; cell < CELLS; ++cell) {
      auto* label = new QLabel(row);
      label->setObjectName(QStringLiteral("%1%2").arg(QString::fromLatin1(NAMES.at(cell))).arg(index));
      label->setTextFormat(Qt::PlainText);
      label->setFixedWidth(CELL_WIDTHS.at(cell));
      // Cell 1, the region, is text and reads from the left; the other three line up on the right.
      label->setAlignment(cell == 1 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
      cells->addWidget(label);
      cells_.at(index).at(cell) = label;
    }
    row->setStyleSheet(row_style(index, nullptr, font_family));
    row_frames_.at(index) = row;
    column->addWidget(row);
  }
  empty_note_->setObjectName(QStringLiteral("glanceEmpty"));
  column->addWidget(empty_note_);
  state_line_->setObjectName(QStringLiteral("glanceState"));
  state_line_->setTextFormat(Qt::PlainText);
  column->addWidget(state_line_);

  // Set on the window, this covers the parts outside the rows; each row frame carries its own
  // sheet from row_style. The last rule applies only while the state line's outdated property is
  // true.
  setStyleSheet(QStringLiteral("QFrame#glanceFrame { background: #111820; border: 1px solid #2d779b; }"
                               "QLabel#glanceCaption { color: #9fb8c6; font-family: \"%1\"; font-size: 9pt; "
                               "font-weight: bold; background: transparent; }"
                               "QPushButton#glanceClose { color: #9fb8c6; background: transparent; border: none; "
                               "font-family: \"%1\"; font-size: 12pt; font-weight: bold; padding: 0px 4px; }"
                               "QPushButton#glanceClose:hover { color: #ffffff; }"
                               "QLabel#glanceEmpty { color: #ffffff; background: #163d52; border: 1px solid #2d779b; "
                               "font-family: \"%1\"; font-size: 11pt; font-weight: bold; padding: 8px; }"
                               "QLabel#glanceState { color: #8ea0af; font-family: \"%1\"; font-size: 8pt; "
                               "background: transparent; }"
                               "QLabel#glanceState[outdated=\"true\"] { color: #ffd080; }")
                    .arg(font_family));
  // The window takes its size from the layout, so it shrinks and grows as rows are hidden and
  // shown.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  // This must come after the rows are built, since show_verdict writes through their pointers. The
  // empty list hides every row and shows the note until the first real verdict.
  show_verdict({}, DataState{std::string(DATA_STATE_CONNECTING), std::nullopt, 0});
}

void GlanceWindow::show_verdict(const std::vector<PropagationEvaluation>& ranked, const DataState& state) {
  rows_ = presentation::glance_rows(ranked);
  const QString font_family = ui_font_family();
  for (std::size_t index = 0; index < ROWS; ++index) {
    // A verdict with two rows leaves index 2 null, and that frame is hidden. The pointer refers
    // into rows_ and is good only until rows_ is assigned again.
    const presentation::GlanceRow* row = index < rows_.size() ? &rows_[index] : nullptr;
    QFrame* frame = row_frames_.at(index);
    frame->setVisible(row != nullptr);
    if (row == nullptr) {
      continue;
    }
    // The colours follow the score, so the sheet is set again on each refresh.
    frame->setStyleSheet(row_style(index, row, font_family));
    frame->setToolTip(text(presentation::glance_line(*row)));
    const std::array<std::string, CELLS> values{row->band_text, row->region_text, row->heading_text,
                                                std::to_string(row->score)};
    for (std::size_t cell = 0; cell < CELLS; ++cell) {
      cells_.at(index).at(cell)->setText(text(values.at(cell)));
    }
  }
  empty_note_->setVisible(rows_.empty());
  state_line_->setText(text(presentation::data_state_label(state.state)));
  const bool outdated = presentation::data_may_be_outdated(state);
  // Polishing is done only on a change. Before the first change the property is unset and reads as
  // false.
  if (state_line_->property("outdated").toBool() != outdated) {
    state_line_->setProperty("outdated", outdated);
    // A changed property takes its rule only when the label is polished again.
    state_line_->style()->unpolish(state_line_);
    state_line_->style()->polish(state_line_);
  }
}

std::vector<QString> GlanceWindow::row_texts(std::size_t index) const {
  // Hidden rows keep the text of an earlier verdict in their labels, so the limit is rows_ and not
  // the number of frames.
  if (index >= rows_.size()) {
    return {};
  }
  std::vector<QString> texts;
  for (const QLabel* cell : cells_.at(index)) {
    texts.push_back(cell->text());
  }
  return texts;
}

// Presses on the frames and plain labels reach this handler too, because those widgets leave mouse
// events to their parent; the close button keeps its own.
void GlanceWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  // The window system moves it where it can (Wayland lets no program place its own windows);
  // elsewhere the window follows the pointer itself.
  if (windowHandle() != nullptr && windowHandle()->startSystemMove()) {
    event->accept();
    return;
  }
  // With the window at (500, 300) and a press at (510, 320), the offset is (10, 20). A move to
  // (600, 400) then puts the window at (590, 380), with the same spot under the pointer.
  drag_offset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  event->accept();
}

void GlanceWindow::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no single button, so the held ones are read from buttons(). Without an
  // offset the window system is doing the move, or no drag has begun.
  if (drag_offset_ && (event->buttons() & Qt::LeftButton) != 0) {
    move(event->globalPosition().toPoint() - *drag_offset_);
    event->accept();
    return;
  }
  QWidget::mouseMoveEvent(event);
}

void GlanceWindow::mouseReleaseEvent(QMouseEvent* event) {
  drag_offset_.reset();
  QWidget::mouseReleaseEvent(event);
}

void GlanceWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  // The base handler is skipped here because it passes a double click on as a press, which would
  // start a drag.
  if (event->button() == Qt::LeftButton) {
    emit main_window_requested();
    event->accept();
    return;
  }
  QWidget::mouseDoubleClickEvent(event);
}

void GlanceWindow::closeEvent(QCloseEvent* event) {
  // Sent before the base class accepts the close, while the window still exists. It is deleted
  // afterwards, so a receiver that keeps a raw pointer has to drop it.
  emit closing();
  QWidget::closeEvent(event);
}

}  // namespace velmaro::ui
