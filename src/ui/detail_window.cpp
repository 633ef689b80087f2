/*
 * Builds a column of text, plots, two button rows and a Close button for one pair of band and
 * region, then fills it through the same methods that later refreshes use. The constructor fixes
 * the pair, and show_evaluation compares each evaluation with it. History points go straight to
 * the plot, while the climate view is built anew on each show_climate call and resizes the window
 * when its file has been read.
 */
#include "ui/detail_window.hpp"

#include <string>

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/config.hpp"
#include "presentation/labels.hpp"
#include "presentation/window_texts.hpp"
#include "ui/climate_heatmap_view.hpp"
#include "ui/history_plot.hpp"
#include "ui/look.hpp"
#include "ui/wrapping_label.hpp"

namespace velmaro::ui {

DetailWindow::DetailWindow(const PropagationEvaluation& evaluation, const DataState& state, QWidget* parent)
    : QDialog(parent), band_(evaluation.band), region_key_(evaluation.region.key) {
  setObjectName(QStringLiteral("velmaroDetailWindow"));
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  // The title names the pair, so several windows on the task bar are told apart.
  setWindowTitle(QStringLiteral("%1 \u2022 %2 \u2014 details")
                     .arg(QString::fromStdString(std::string(label(evaluation.band))),
                          QString::fromStdString(presentation::display_region_name(evaluation.region.name))));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // From here on the name label means this widget and hides the function label(band) that the
  // title above uses.
  auto* label = new WrappingLabel(DETAIL_WRAP_PX, this);
  set_named_style(*label, "AboutBody");
  label->setMargin(20);
  text_label_ = label;
  column->addWidget(label, 1);

  plot_area_ = new QVBoxLayout();
  plot_area_->setContentsMargins(20, 0, 20, 0);
  plot_area_->setSpacing(0);
  column->addLayout(plot_area_);
  history_plot_ = new HistoryPlot(this);
  plot_area_->addWidget(history_plot_);
  plot_area_->addSpacing(12);

  alert_row_ = new QHBoxLayout();
  alert_row_->setContentsMargins(20, 0, 20, 0);
  column->addLayout(alert_row_);
  action_row_ = new QHBoxLayout();
  action_row_->setContentsMargins(20, 6, 20, 0);
  column->addLayout(action_row_);

  auto* close_button = new QPushButton(QStringLiteral("Close"), this);
  // Push buttons in a QDialog are auto-default, so without this the Enter key could close the
  // window.
  close_button->setAutoDefault(false);
  set_named_style(*close_button, "Button");
  connect(close_button, &QPushButton::clicked, this, &QDialog::close);
  column->addWidget(close_button, 0, Qt::AlignHCenter);
  column->addSpacing(16);

  // The pair was copied from this same evaluation, so the check in show_evaluation lets it
  // through.
  show_evaluation(evaluation, state);
}

void DetailWindow::show_evaluation(const PropagationEvaluation& evaluation, const DataState& state) {
  if (evaluation.band != band_ || evaluation.region.key != region_key_) {
    return;
  }
  // Both directions must be empty; a single observation or outbound pair is enough for the full
  // details.
  const bool no_data =
      evaluation.breakdown.independent_observations == 0 && evaluation.outbound.breakdown.independent_pairs == 0;
  if (no_data) {
    // Nothing was heard either way: there is no recommendation to explain.
    text_label_->setText(
        QStringLiteral("%1 \u2022 %2\n\nNo observations for this band and region in the last %3 minutes, so there is "
                       "nothing to recommend yet. No observation does not mean a closed path.\n\n%4")
            .arg(QString::fromStdString(std::string(label(evaluation.band))),
                 QString::fromStdString(presentation::display_region_name(evaluation.region.name)))
            .arg(SCORE_WINDOW_MINUTES)
            .arg(QString::fromStdString(presentation::data_state_text(state))));
    return;
  }
  text_label_->setText(QString::fromStdString(presentation::evaluation_details(evaluation, state)));
}

void DetailWindow::show_climate(const std::filesystem::path& file, const std::string& station_arguments,
                                const Instant& now) {
  // Deleting a null pointer does nothing on the first call. Later, deleting the old view also
  // takes it out of the layout and drops its connection.
  delete climate_view_;
  // "YYYY-MM-DDTHH:..." in UTC.
  const std::string utc = format_iso_utc(now);
  // Month digits start at position 5 and hour digits at 11. They are read as decimal, so "08"
  // gives 8; the month counts from 1 and the hour from 0, as the heat map expects.
  const climate::ClimateHeatmapMark mark{static_cast<unsigned>(std::stoi(utc.substr(5, 2))),
                                         static_cast<unsigned>(std::stoi(utc.substr(11, 2)))};
  climate_view_ = new ClimateHeatmapView(file, station_arguments, band_, region_key_, mark, this);
  plot_area_->addWidget(climate_view_);
  plot_area_->addSpacing(12);
  // Connecting after construction misses nothing: the view signals from a timer, which fires only
  // once control is back in the event loop.
  connect(climate_view_, &ClimateHeatmapView::finished_loading, this, [this] { adjustSize(); });
}

void DetailWindow::show_history(std::vector<presentation::HistoryPoint> points, const Instant& now) {
  history_plot_->set_series(std::move(points), now);
}

}  // namespace velmaro::ui
