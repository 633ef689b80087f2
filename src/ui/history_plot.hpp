#pragma once
// The detail window's plot of one pair's last six hours: score and outbound score as lines over
// faint bands of the quality levels, local time on the axis, the current refresh marked.

#include <chrono>
#include <optional>
#include <vector>

#include <QWidget>

#include "core/instant.hpp"
#include "presentation/score_history.hpp"

namespace velmaro::ui {

inline constexpr int HISTORY_PLOT_HOURS = 6;
// How often the main window looks whether the history's back-fill has been read.
inline constexpr int HISTORY_BACKFILL_POLL_MS = 100;
inline constexpr int HISTORY_PLOT_HEIGHT_PX = 200;
// Points further apart than this are not joined (the program was not running in between).
inline constexpr std::chrono::minutes HISTORY_PLOT_GAP{5};

class HistoryPlot : public QWidget {
  Q_OBJECT

 public:
  explicit HistoryPlot(QWidget* parent = nullptr);

  // The points to draw (time order) and the current refresh, whose offset gives the local time.
  void set_series(std::vector<presentation::HistoryPoint> points, const Instant& now);

  [[nodiscard]] const std::vector<presentation::HistoryPoint>& points() const { return points_; }
  [[nodiscard]] const std::optional<Instant>& now() const { return now_; }
  // The text above the plot: "Collecting since HH:MM, local time" until an hour of history has
  // come together, then "Last 6 hours, local time".
  [[nodiscard]] QString caption() const;

  [[nodiscard]] QSize sizeHint() const override;
  [[nodiscard]] QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<presentation::HistoryPoint> points_;
  std::optional<Instant> now_;
};

}  // namespace velmaro::ui
