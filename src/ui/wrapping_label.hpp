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
  // Shows `text`, a run of parts joined by `separator`, breaking lines only between parts, so that
  // no part (a time with its zone name, say) is split; a part wider than a line alone still wraps
  // at its words. The shown text is the original with a line feed for each separator broken at.
  void set_text_in_parts(const QString& text, const QString& separator);

 private:
  // The size of the label with its text wrapped at `text_width` (at most the wrap width).
  [[nodiscard]] QSize size_for_text_width(int text_width) const;
  // The width its lines may take: the wrap width, or less where a squeezable label has less room.
  [[nodiscard]] int line_width() const;
  void break_parts();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  int wrap_px_;
  bool squeezable_;
  int available_px_;
  QString parts_text_;
  QString parts_separator_;
};

}  // namespace velmaro::ui
