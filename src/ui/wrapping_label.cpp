#include "ui/wrapping_label.hpp"

#include <algorithm>

#include <QFontMetrics>

namespace velmaro::ui {

WrappingLabel::WrappingLabel(int wrap_px, QWidget* parent) : QLabel(parent), wrap_px_(wrap_px) {
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

QSize WrappingLabel::sizeHint() const {
  ensurePolished();
  const QMargins margins = contentsMargins();
  const int frame = 2 * margin() + margins.left() + margins.right();
  const int frame_height = 2 * margin() + margins.top() + margins.bottom();
  const QRect text =
      QFontMetrics(font()).boundingRect(QRect(0, 0, wrap_px_, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft, this->text());
  // One pixel of slack so that the label breaks its lines where the measurement did.
  return {std::min(wrap_px_, text.width() + 1) + frame, text.height() + frame_height};
}

QSize WrappingLabel::minimumSizeHint() const {
  return sizeHint();
}

}  // namespace velmaro::ui
