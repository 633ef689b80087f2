#pragma once
// The detail window of one band and region: the evaluation's text, under it the place for the pair's
// score history, below that a row for the pair's alert controls, and the Close button. It follows
// its pair at every refresh; the main window keeps at most one open.

#include <filesystem>
#include <string>
#include <vector>

#include <QDialog>
#include <QPointer>

#include "core/models.hpp"
#include "presentation/score_history.hpp"
#include "service/service.hpp"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace velmaro::ui {

class ClimateHeatmapView;
class HistoryPlot;

class DetailWindow : public QDialog {
  Q_OBJECT

 public:
  // A non-modal window (deleted on close) showing `evaluation` under the data state `state`.
  DetailWindow(const PropagationEvaluation& evaluation, const DataState& state, QWidget* parent);

  [[nodiscard]] AmateurBand band() const { return band_; }
  [[nodiscard]] const std::string& region_key() const { return region_key_; }

  // Shows a refreshed evaluation of the same pair; an evaluation of another pair is ignored.
  void show_evaluation(const PropagationEvaluation& evaluation, const DataState& state);

  // The pair's points of the plotted span and the current refresh.
  void show_history(std::vector<presentation::HistoryPoint> points, const Instant& now);

  // Under the history: the pair's opening statistics from the station's statistics file `file`,
  // read off the GUI thread, with the month and UTC hour of `now` framed; a hint when there is none.
  void show_climate(const std::filesystem::path& file, const std::string& station_arguments, const Instant& now);
  [[nodiscard]] ClimateHeatmapView* climate_view() const { return climate_view_; }

  // The text label (object style "AboutBody").
  [[nodiscard]] QLabel* text_label() const { return text_label_; }
  // The area under the text that holds the pair's history plot.
  [[nodiscard]] QVBoxLayout* plot_area() const { return plot_area_; }
  [[nodiscard]] HistoryPlot* history_plot() const { return history_plot_; }
  // An empty row under the plot for the pair's alert controls.
  [[nodiscard]] QHBoxLayout* alert_row() const { return alert_row_; }
  // An empty row under the alert row for the station-control buttons.
  [[nodiscard]] QHBoxLayout* action_row() const { return action_row_; }

 private:
  AmateurBand band_;
  std::string region_key_;
  QLabel* text_label_ = nullptr;
  QVBoxLayout* plot_area_ = nullptr;
  HistoryPlot* history_plot_ = nullptr;
  ClimateHeatmapView* climate_view_ = nullptr;
  QHBoxLayout* alert_row_ = nullptr;
  QHBoxLayout* action_row_ = nullptr;
};

}  // namespace velmaro::ui
