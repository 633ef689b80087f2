#pragma once
// The "My signal" layer of the propagation map: the skimmers that heard the operator as dots
// coloured by SNR, with their great-circle paths and a small legend.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>

#include "core/models.hpp"
#include "feed/own_call.hpp"
#include "heard/heard_summary.hpp"

class QPainter;

namespace velmaro::ui {

// One skimmer's report of the operator on one band.
struct MySignalSkimmer {
  std::string callsign;
  GeoPoint location;
  FeedBand band = FeedBand::M20;
  std::optional<double> snr_db;
  friend bool operator==(const MySignalSkimmer&, const MySignalSkimmer&) = default;
};

// The rows with a skimmer position, one per skimmer and band with its best SNR.
[[nodiscard]] std::vector<MySignalSkimmer> my_signal_skimmers(const std::vector<heard::HeardRow>& rows);

// The SNR classes of the layer, strongest first: at least 25 dB, 15 to 24, 6 to 14, below 6.
struct SnrClass {
  double minimum_db = 0.0;
  QColor colour;
  const char* legend = "";
};
[[nodiscard]] const std::vector<SnrClass>& snr_classes();
// The colour of an SNR; grey when there is none.
[[nodiscard]] QColor snr_colour(const std::optional<double>& snr_db);

// Draws paths, dots and the legend (top right of `area`). `to_pixels` places a position; `band`
// limits the dots to one scored band, absent shows every band.
void draw_my_signal_layer(QPainter& painter, const std::vector<MySignalSkimmer>& skimmers, const GeoPoint& station,
                          const std::function<QPointF(const GeoPoint&)>& to_pixels, std::optional<AmateurBand> band,
                          const QRectF& area, const QFont& font);

}  // namespace velmaro::ui
