/*
 * Measures its own text with the font's metrics and reports the result as size hints, so a layout
 * gets a height that already fits the wrapped lines. The line width feeds both that measurement
 * and the breaking of text into parts, which keeps the two in step. Parts are broken again
 * whenever the available width or the font changes.
 */
#include "ui/wrapping_label.hpp"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QStringList>

namespace velmaro::ui {
namespace {

// Below this width a squeezed label stops giving way.
constexpr int SQUEEZED_MINIMUM_WIDTH_PX = 120;

}  // namespace

WrappingLabel::WrappingLabel(int wrap_px, QWidget* parent, bool squeezable)
    : QLabel(parent), wrap_px_(wrap_px), squeezable_(squeezable), available_px_(wrap_px) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QSize WrappingLabel::size_for_text_width(int text_width) const {
  // Applies pending style sheet fonts first; otherwise the metrics would measure the wrong font.
  ensurePolished();
  const QMargins margins = contentsMargins();
  const int frame_width = 2 * margin() + margins.left() + margins.right();
  const int frame_height = 2 * margin() + margins.top() + margins.bottom();
  // A frame wider than the available space makes the requested width negative; the clamp raises it
  // to 1. This needs a wrap width of at least 1.
  const int wrap = std::clamp(text_width, 1, wrap_px_);
  const QRect text =
      QFontMetrics(font()).boundingRect(QRect(0, 0, wrap, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, this->text());
  // One pixel of slack so that the label breaks its lines where the measurement did.
  return {std::min(wrap, text.width() + 1) + frame_width, text.height() + frame_height};
}

int WrappingLabel::line_width() const {
  const QMargins margins = contentsMargins();
  const int frame_width = 2 * margin() + margins.left() + margins.right();
  return squeezable_ ? available_px_ - frame_width - 1 : wrap_px_;
}

QSize WrappingLabel::sizeHint() const {
  return size_for_text_width(line_width());
}

QSize WrappingLabel::minimumSizeHint() const {
  const QSize full = sizeHint();
  if (!squeezable_) {
    return full;
  }
  // The height still belongs to the full hint's width, not to the 120 pixels.
  return {std::min(full.width(), SQUEEZED_MINIMUM_WIDTH_PX), full.height()};
}

void WrappingLabel::set_available_width(int width_px) {
  if (width_px != available_px_) {
    available_px_ = width_px;
    break_parts();
    // Needed even when no text changes, since the size hint depends on the available width.
    updateGeometry();
  }
}

void WrappingLabel::set_text_in_parts(const QString& text, const QString& separator) {
  parts_text_ = text;
  parts_separator_ = separator;
  break_parts();
}

void WrappingLabel::break_parts() {
  // The separator is empty until parts are set, so text given through setText stays untouched.
  if (parts_separator_.isEmpty()) {
    return;
  }
  ensurePolished();
  const QFontMetrics metrics(font());
  const int width = std::clamp(line_width(), 1, wrap_px_);
  // Greedy: each part goes on the current line when the line, with the separator, still fits.
  QString shown;
  QString line;
  for (const QString& part : parts_text_.split(parts_separator_)) {
    const QString longer = line.isEmpty() ? part : line + parts_separator_ + part;
    // An empty line takes any part, however wide, so no blank line precedes an overlong one. If
    // only two of "aa, bb, cc" fit, the result is "aa, bb", a line feed, then "cc".
    if (line.isEmpty() || metrics.horizontalAdvance(longer) <= width) {
      line = longer;
      continue;
    }
    shown += line + QLatin1Char('\n');
    line = part;
  }
  shown += line;
  if (shown != text()) {
    setText(shown);
  }
}

void WrappingLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    break_parts();
  }
}

}  // namespace velmaro::ui
