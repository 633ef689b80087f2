#pragma once
// The detail window's opening statistics: the pair's open share by month and UTC hour from the
// station's statistics file, read off the GUI thread, with the current month and hour framed; a
// one-line hint how to make the file when there is none.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QString>
#include <QTimer>
#include <QWidget>

#include "climate/climate_heatmap.hpp"
#include "core/background_thread.hpp"
#include "core/models.hpp"

namespace velmaro::ui {

class ClimateHeatmapView : public QWidget {
  Q_OBJECT

 public:
  // Reads `file` on a background thread and shows the pair `band` x `region_key` of it, `mark`
  // framed; `station_arguments` are the climate command's options naming the station, for the hint
  // (climate_station_arguments).
  ClimateHeatmapView(std::filesystem::path file, std::string station_arguments, AmateurBand band,
                     std::string region_key, climate::ClimateHeatmapMark mark, QWidget* parent);
  ~ClimateHeatmapView() override;
  ClimateHeatmapView(const ClimateHeatmapView&) = delete;
  ClimateHeatmapView& operator=(const ClimateHeatmapView&) = delete;
  ClimateHeatmapView(ClimateHeatmapView&&) = delete;
  ClimateHeatmapView& operator=(ClimateHeatmapView&&) = delete;

  // True once the file has been looked at.
  [[nodiscard]] bool loaded() const { return loaded_; }
  // The heat map, absent while loading, without a file, or when the file cannot be read.
  [[nodiscard]] const std::optional<climate::ClimateHeatmap>& heatmap() const { return heatmap_; }
  // The line shown in place of the heat map.
  [[nodiscard]] const QString& hint() const { return hint_; }

  [[nodiscard]] QSize sizeHint() const override;

 signals:
  void finished_loading();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Result;
  void poll();

  std::filesystem::path file_;
  std::string station_arguments_;
  AmateurBand band_;
  std::string region_key_;
  climate::ClimateHeatmapMark mark_;
  std::shared_ptr<Result> result_;
  BackgroundThread loader_;
  QTimer poll_timer_;
  bool loaded_ = false;
  std::optional<climate::ClimateHeatmap> heatmap_;
  QString hint_;
};

}  // namespace velmaro::ui
