#pragma once

#include <QLabel>

namespace velmaro::ui {

// A label whose text wraps at a fixed pixel width and is otherwise as wide as its text: it asks
// for exactly the size of its wrapped text, whatever width the layout could offer.
class WrappingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit WrappingLabel(int wrap_px, QWidget* parent = nullptr);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override { return false; }

 private:
  int wrap_px_;
};

}  // namespace velmaro::ui
