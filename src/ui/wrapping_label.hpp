#pragma once

#include <QLabel>

namespace velmaro::ui {

// A label whose text wraps at a fixed pixel width and is otherwise as wide as its text. A rigid one
// always asks for its full wrapped size (windows sized by their content); a squeezable one wraps
// earlier, and grows in height, when its owner reports less available width (status lines beside
// other content). Heights never depend on the width a layout offers, which the main window's
// layout would not honour.
class WrappingLabel : public QLabel {
  Q_OBJECT

 public:
  explicit WrappingLabel(int wrap_px, QWidget* parent = nullptr, bool squeezable = false);

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;
  [[nodiscard]] bool hasHeightForWidth() const override { return false; }
  // The width the label may take at most; it wraps at the smaller of this and its wrap width.
  void set_available_width(int width_px);

 private:
  // The size of the label with its text wrapped at `text_width` (at most the wrap width).
  [[nodiscard]] QSize size_for_text_width(int text_width) const;

  int wrap_px_;
  bool squeezable_;
  int available_px_;
};

}  // namespace velmaro::ui
