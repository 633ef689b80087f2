#pragma once
// The propagation map: an azimuthal equidistant world centred on the station, with the reference
// centres coloured by score, great-circle paths to the open ones, the skimmers whose spots counted
// in the current 10-minute window, the night side and civil twilight, and a compass ring. Opened
// from the best panel's world-map badge; follows every refresh of the main window.

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "ui/map/projection.hpp"
#include "ui/map/topojson.hpp"
#include "ui/my_signal_layer.hpp"

class QAbstractButton;
class QButtonGroup;
class QLabel;

namespace velmaro::ui {

// A skimmer whose spot counted in the current window: heard a reference region near the station
// (inbound), or stands in a reference region and heard a station of the home entity (return).
struct MapSkimmer {
  std::string callsign;
  GeoPoint location;
  AmateurBand band = AmateurBand::M20;
  bool hears_home_entity = false;
  friend bool operator==(const MapSkimmer&, const MapSkimmer&) = default;
};

// Everything one refresh puts on the map.
struct MapContent {
  StationLocation station;
  Instant now;
  std::vector<PropagationEvaluation> evaluations;  // ranked, as the service returns them
  std::vector<MapSkimmer> skimmers;
  // The skimmers that heard the operator's own callsigns ("My signal" layer).
  std::vector<MySignalSkimmer> my_signal{};
};

// The skimmers of the spots in [now - 10 min, now], one entry per skimmer, band and kind.
[[nodiscard]] std::vector<MapSkimmer> map_skimmers(const SpotList& spots, const Instant& now,
                                                   const StationLocation& station);

// The evaluation the map shows for a region: that band's, or with no band ("All") the region's
// best band: the highest score, else (return evidence only) the highest outbound score, the
// earlier in ranking order on a tie; nothing when no band has either.
[[nodiscard]] std::optional<PropagationEvaluation> map_evaluation(const std::vector<PropagationEvaluation>& ranked,
                                                                  const std::string& region_key,
                                                                  std::optional<AmateurBand> band);

// The Natural Earth land outline: 1:50 million, or 1:110 million for small drawings. Loaded once
// per process; the other one when a file is missing or unreadable, empty (logged) when both are.
[[nodiscard]] const std::vector<map::Polygon>& land_outline(bool detailed);

class MapView : public QWidget {
  Q_OBJECT

 public:
  explicit MapView(QWidget* parent = nullptr);

  void set_content(MapContent content);
  void set_band(std::optional<AmateurBand> band);
  [[nodiscard]] std::optional<AmateurBand> band() const { return band_; }
  // The rotator's heading (compass degrees), drawn as a beam line from the station; absent: none.
  void set_rotator_heading(std::optional<double> heading_deg);
  [[nodiscard]] std::optional<double> rotator_heading() const { return rotator_heading_; }
  [[nodiscard]] const MapContent& content() const { return content_; }
  // The "My signal" layer, shown by default.
  void set_my_signal_visible(bool visible);
  [[nodiscard]] bool my_signal_visible() const { return my_signal_visible_; }

  // Where a region's marker is drawn, and the region under a position (markers only).
  [[nodiscard]] std::optional<QPointF> marker_position(const std::string& region_key) const;
  [[nodiscard]] std::optional<std::string> region_at(const QPointF& position) const;
  // The tooltip of a region: its table row for the shown band.
  [[nodiscard]] QString region_tooltip(const std::string& region_key) const;
  // The text beside a region's marker: its name, and the score (with "All" the band first) when
  // the map shows one for it.
  [[nodiscard]] QString region_label(const std::string& region_key) const;

  // Renders into a painter of this widget's size (the benchmark draws into an image).
  void render_map(QPainter& painter);
  // Where the last rendering put the region labels.
  [[nodiscard]] const std::vector<QRectF>& label_boxes() const { return label_boxes_; }
  // Where the last painting put the legend, and the map disc (centre and radius) it lies in.
  [[nodiscard]] const QRectF& legend_box() const { return legend_box_; }
  [[nodiscard]] QPointF disc_centre() const;
  [[nodiscard]] double disc_radius() const;
  // The names of the legend's entries, in order.
  [[nodiscard]] static QStringList legend_entries();

  [[nodiscard]] QSize sizeHint() const override { return {760, 760}; }

 signals:
  void region_clicked(AmateurBand band, const QString& region_key);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  struct Geometry {
    QPointF centre;
    double radius = 0.0;
  };
  [[nodiscard]] Geometry geometry() const;
  [[nodiscard]] QPointF to_pixels(const map::PlanePoint& plane, const Geometry& geometry) const;
  void ensure_static_layer();
  void ensure_night_layer();
  // Ocean, land, night side, rings and compass in one picture, redrawn when one of them changes.
  void compose_background();

  MapContent content_;
  std::optional<AmateurBand> band_;
  std::optional<double> rotator_heading_;
  bool my_signal_visible_ = true;
  std::vector<QRectF> label_boxes_;
  QRectF legend_box_;

  // Per station: the land outline projected once into the unit disc, per detail level.
  std::optional<GeoPoint> projected_for_;
  std::array<std::vector<std::vector<map::PlanePoint>>, 2> projected_rings_;
  std::array<std::vector<bool>, 2> ring_contains_antipode_;
  // Per size and station: the paths and the rendered ocean and land.
  QSize static_size_;
  QPainterPath land_path_;
  QPainterPath rings_path_;
  QPainterPath ticks_path_;
  QPixmap static_layer_;
  // Per size, station and time: the night side.
  QSize night_size_;
  std::optional<Instant> night_time_;
  std::optional<GeoPoint> night_station_;
  QImage night_layer_;
  QPixmap composed_layer_;
  bool composed_valid_ = false;
};

class MapWindow : public QDialog {
  Q_OBJECT

 public:
  explicit MapWindow(QWidget* parent = nullptr);

  void set_content(MapContent content);
  [[nodiscard]] MapView* view() const { return view_; }
  // The band buttons: All, 80 m, 40 m, 20 m, 15 m, 10 m.
  [[nodiscard]] QAbstractButton* band_button(std::optional<AmateurBand> band) const;

  // The "Manage alerts..." button.
  [[nodiscard]] QAbstractButton* manage_alerts_button() const { return manage_alerts_; }
  // The "My signal" layer switch and the button that opens the "My signal" window.
  [[nodiscard]] QAbstractButton* my_signal_layer_button() const { return my_signal_layer_; }
  [[nodiscard]] QAbstractButton* my_signal_button() const { return my_signal_; }

 signals:
  void region_clicked(AmateurBand band, const QString& region_key);
  void manage_alerts_requested();
  void my_signal_requested();

 private:
  MapView* view_ = nullptr;
  QAbstractButton* manage_alerts_ = nullptr;
  QAbstractButton* my_signal_layer_ = nullptr;
  QAbstractButton* my_signal_ = nullptr;
  QButtonGroup* bands_ = nullptr;
  QLabel* caption_ = nullptr;
};

}  // namespace velmaro::ui
