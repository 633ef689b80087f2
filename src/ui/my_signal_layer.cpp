/*
 * Reduces heard rows to one entry per skimmer and band, then paints these entries over a map as
 * dotted great-circle paths, dots and a legend. The caller runs my_signal_skimmers first and
 * passes its result to draw_my_signal_layer, along with a function that turns positions into
 * pixels. Paths, dots and legend all take their colours from the one table in snr_classes, so they
 * can't drift apart.
 */
#include "ui/my_signal_layer.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "ui/map/projection.hpp"

namespace velmaro::ui {
namespace {

// More segments make the curve smoother, but each adds a to_pixels call per path on every repaint.
constexpr int PATH_SEGMENTS = 96;
constexpr double DOT_RADIUS_PX = 4.2;
const QColor NO_SNR{0x9f, 0xb0, 0xbf};

}  // namespace

// Rows without a position are skipped, as they can't be placed. The map's key also sets the
// result's order: by callsign, then band.
std::vector<MySignalSkimmer> my_signal_skimmers(const std::vector<heard::HeardRow>& rows) {
  std::map<std::tuple<std::string, FeedBand>, MySignalSkimmer> best;
  for (const heard::HeardRow& row : rows) {
    if (!row.skimmer_location) {
      continue;
    }
    const auto key = std::make_tuple(row.skimmer, row.band);
    const auto found = best.find(key);
    // The first row of a key fixes the position; later ones can only raise the SNR. Rows with 12
    // dB, no SNR and 18 dB give 18 dB, and a measured value always replaces a missing one.
    if (found == best.end()) {
      best.emplace(key, MySignalSkimmer{row.skimmer, *row.skimmer_location, row.band, row.snr_db});
    } else if (row.snr_db && (!found->second.snr_db || *row.snr_db > *found->second.snr_db)) {
      found->second.snr_db = row.snr_db;
    }
  }
  std::vector<MySignalSkimmer> result;
  result.reserve(best.size());
  for (auto& [key, skimmer] : best) {
    result.push_back(std::move(skimmer));
  }
  return result;
}

// snr_colour takes the first class whose minimum is reached, so the entries must stay in
// descending order and the list must not be empty.
const std::vector<SnrClass>& snr_classes() {
  static const std::vector<SnrClass> classes{
      {25.0, QColor(0x5f, 0xe0, 0x8a), "25 dB and more"},
      {15.0, QColor(0xd4, 0xe0, 0x5f), "15 to 24 dB"},
      {6.0, QColor(0xf0, 0x8a, 0x3c), "6 to 14 dB"},
      {-1000.0, QColor(0xff, 0x6b, 0x6b), "below 6 dB"},
  };
  return classes;
}

// The limits apply to the unrounded value: 24.6 dB misses 25 and gets the colour of "15 to 24 dB".
QColor snr_colour(const std::optional<double>& snr_db) {
  if (!snr_db) {
    return NO_SNR;
  }
  for (const SnrClass& snr_class : snr_classes()) {
    if (*snr_db >= snr_class.minimum_db) {
      return snr_class.colour;
    }
  }
  return snr_classes().back().colour;
}

void draw_my_signal_layer(QPainter& painter, const std::vector<MySignalSkimmer>& skimmers, const GeoPoint& station,
                          const std::function<QPointF(const GeoPoint&)>& to_pixels, std::optional<AmateurBand> band,
                          const QRectF& area, const QFont& font) {
  std::vector<const MySignalSkimmer*> shown;
  for (const MySignalSkimmer& skimmer : skimmers) {
    if (!band || scored_band(skimmer.band) == band) {
      shown.push_back(&skimmer);
    }
  }
  // The strongest last, so it stays on top where dots meet.
  std::stable_sort(shown.begin(), shown.end(), [](const MySignalSkimmer* a, const MySignalSkimmer* b) {
    // A missing SNR sorts as -1000, so those dots are drawn first and lie beneath the measured
    // ones. Equal values keep their incoming order, so overlaps look the same on each repaint.
    return a->snr_db.value_or(-1000.0) < b->snr_db.value_or(-1000.0);
  });
  painter.save();
  painter.setBrush(Qt::NoBrush);
  // All paths are drawn before the first dot, so no line runs across a dot.
  for (const MySignalSkimmer* skimmer : shown) {
    QPainterPath path;
    const auto samples = map::great_circle_path(station, skimmer->location, PATH_SEGMENTS);
    for (std::size_t index = 0; index < samples.size(); ++index) {
      const QPointF point = to_pixels(samples[index]);
      index == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    QColor colour = snr_colour(skimmer->snr_db);
    colour.setAlpha(150);
    painter.setPen(QPen(colour, 1.3, Qt::DotLine, Qt::RoundCap));
    painter.drawPath(path);
  }
  painter.setPen(QPen(QColor(0, 0, 0, 200), 1.0));
  for (const MySignalSkimmer* skimmer : shown) {
    painter.setBrush(snr_colour(skimmer->snr_db));
    painter.drawEllipse(to_pixels(skimmer->location), DOT_RADIUS_PX, DOT_RADIUS_PX);
  }

  // Legend, top right.
  painter.setFont(font);
  const QFontMetricsF metrics(font);
  const double line_height = metrics.height() + 2;
  // Both headings are measured, whichever is shown, so the box keeps its width when the layer
  // changes between heard and not heard.
  double width = std::max(metrics.horizontalAdvance(QStringLiteral("My signal (SNR)")),
                          metrics.horizontalAdvance(QStringLiteral("My signal: not heard")));
  for (const SnrClass& snr_class : snr_classes()) {
    width = std::max(width, 16 + metrics.horizontalAdvance(QString::fromLatin1(snr_class.legend)));
  }
  // The box ends 6 px from the right edge. Its height is one line per class plus the heading: with
  // four classes and a line height of 16, that is 16 * 5 + 6 = 86.
  const QRectF box(area.right() - width - 18, area.top() + 8, width + 12,
                   line_height * static_cast<double>(snr_classes().size() + 1) + 6);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x11, 0x18, 0x20, 200));
  painter.drawRoundedRect(box, 3, 3);
  // drawText places text by its baseline, hence the added ascent. Each legend row then moves this
  // point down by one line.
  QPointF at(box.left() + 6, box.top() + 3 + metrics.ascent());
  painter.setPen(QColor(0xea, 0xf1, 0xf6));
  painter.drawText(at, shown.empty() ? QStringLiteral("My signal: not heard") : QStringLiteral("My signal (SNR)"));
  for (const SnrClass& snr_class : snr_classes()) {
    at += QPointF(0, line_height);
    painter.setPen(QPen(QColor(0, 0, 0, 200), 0.8));
    painter.setBrush(snr_class.colour);
    painter.drawEllipse(at + QPointF(5, -metrics.ascent() / 2 + 1), 3.5, 3.5);
    painter.setPen(QColor(0x9f, 0xb0, 0xbf));
    painter.drawText(at + QPointF(16, 0), QString::fromLatin1(snr_class.legend));
  }
  painter.restore();
}

}  // namespace velmaro::ui
