#pragma once
// The verdict at a glance: a small frameless window that stays on top of the logger or SDR program
// running full screen, showing the best option and the two rows ranked after it (band, region,
// heading, score) in the main window's colours, and the data state. Dragged anywhere with the
// mouse; the main window feeds it at every refresh and remembers its place.

#include <array>
#include <optional>
#include <vector>

#include <QPoint>
#include <QWidget>

#include "presentation/glance.hpp"
#include "service/service.hpp"

class QAbstractButton;
class QFrame;
class QLabel;

namespace velmaro::ui {

class GlanceWindow : public QWidget {
  Q_OBJECT

 public:
  // A top-level window of its own (no parent): a tool window of the main window would be hidden
  // with it when the main window is minimised, which is when the glance is wanted most.
  GlanceWindow();

  // One refresh: its ranked evaluations and the data state it left.
  void show_verdict(const std::vector<PropagationEvaluation>& ranked, const DataState& state);

  // The rows shown, best first.
  [[nodiscard]] const std::vector<presentation::GlanceRow>& rows() const { return rows_; }
  // A row's four cells as shown: band, region, heading, score; empty for a row not shown.
  [[nodiscard]] std::vector<QString> row_texts(std::size_t index) const;
  // The row's frame (its colours), for the tests.
  [[nodiscard]] QFrame* row_frame(std::size_t index) const { return row_frames_.at(index); }
  [[nodiscard]] QLabel* state_line() const { return state_line_; }
  [[nodiscard]] QLabel* empty_note() const { return empty_note_; }
  [[nodiscard]] QAbstractButton* close_button() const { return close_button_; }

 signals:
  // A double click asks for the main window.
  void main_window_requested();
  // Closed by its own button or by the main window; its place is still readable.
  void closing();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  static constexpr std::size_t ROWS = presentation::GLANCE_ROW_LIMIT;
  static constexpr std::size_t CELLS = 4;

  std::vector<presentation::GlanceRow> rows_;
  std::array<QFrame*, ROWS> row_frames_{};
  std::array<std::array<QLabel*, CELLS>, ROWS> cells_{};
  QLabel* empty_note_ = nullptr;
  QLabel* state_line_ = nullptr;
  QAbstractButton* close_button_ = nullptr;
  // Where the pointer grabbed the window, relative to its top-left corner, while dragging by hand.
  std::optional<QPoint> drag_offset_;
};

}  // namespace velmaro::ui
