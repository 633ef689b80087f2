/*
 * Draws score history as lines on a six-hour time axis, with the stored refresh time at its right
 * edge. set_series() stores the points and that time and asks for a repaint; paintEvent() derives
 * everything else from them on each paint. Margins come from font metrics first, because every
 * later position depends on the plot area they leave. Painting runs back to front: bands, legend,
 * hour grid, lines, then the current mark. The points must be in time order, since the first sets
 * the caption, the last carries the dot and neighbours decide where a line breaks.
 */
#include "ui/history_plot.hpp"

#include <algorithm>
#include <chrono>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "core/config.hpp"
#include "presentation/labels.hpp"
#include "ui/look.hpp"

namespace velmaro::ui {
namespace {

constexpr int PLOT_WIDTH_PX = DETAIL_WRAP_PX;
constexpr double MAX_SCORE = 100.0;
const QColor PLOT_BACKGROUND{0x18, 0x24, 0x2f};
const QColor AXIS_TEXT{0x8e, 0xa0, 0xaf};
const QColor BAND_TEXT{0x5f, 0x71, 0x80};
const QColor SCORE_LINE{0x8f, 0xd8, 0xff};
const QColor OUTBOUND_LINE{0xff, 0xd0, 0x80};
const QColor GRID_LINE{255, 255, 255, 22};
const QColor CURRENT_MARK{255, 255, 255, 120};

// The quality band's faint tint: stronger for the better levels.
QColor band_tint(std::size_t level) {
  // The alpha grows by 9 per level: level 0 gets 6 of 255, level 3 gets 33.
  return QColor{0x8f, 0xd8, 0xff, static_cast<int>(6 + 9 * level)};
}

// Subtracting the floored day leaves the time since local midnight, not negative even for dates
// before the epoch. Seconds are cut off: 09:05:30 is 545 minutes and gives "09:05".
QString minute_label(const std::chrono::local_time<Microseconds>& local) {
  const auto day_time = local - std::chrono::floor<std::chrono::days>(local);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(day_time).count();
  return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QString hour_label(const std::chrono::local_time<Microseconds>& local) {
  const auto day_time = local - std::chrono::floor<std::chrono::days>(local);
  const auto hours = std::chrono::duration_cast<std::chrono::hours>(day_time).count();
  // The minutes are fixed text, so the argument has to be a full hour, as the axis loop passes.
  return QStringLiteral("%1:00").arg(hours, 2, 10, QLatin1Char('0'));
}

}  // namespace

// Only the age of the first point counts. With a first point at 14:10, a refresh at 14:45 gives
// "Collecting since 14:10", and one at 15:10 gives the six-hour text, as does a plot without
// points or time.
QString HistoryPlot::caption() const {
  // Until an hour of data has come together the plot says since when it collects.
  if (now_ && !points_.empty() && *now_ - points_.front().time < std::chrono::hours(1)) {
    return QStringLiteral("Collecting since %1, local time").arg(minute_label(points_.front().time.local()));
  }
  return QStringLiteral("Last %1 hours, local time").arg(HISTORY_PLOT_HOURS);
}

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("velmaroHistoryPlot"));
  // The fixed vertical policy holds the height at sizeHint(), while the width follows the layout.
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void HistoryPlot::set_series(std::vector<presentation::HistoryPoint> points, const Instant& now) {
  points_ = std::move(points);
  now_ = now;
  // update() only schedules a paint event, so both members are in place before anything is drawn.
  update();
}

QSize HistoryPlot::sizeHint() const {
  return {PLOT_WIDTH_PX, HISTORY_PLOT_HEIGHT_PX};
}

QSize HistoryPlot::minimumSizeHint() const {
  return {PLOT_WIDTH_PX / 2, HISTORY_PLOT_HEIGHT_PX};
}

void HistoryPlot::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), QColor(WINDOW_BACKGROUND));
  QFont font(ui_font_family());
  font.setPointSizeF(8.0);
  painter.setFont(font);
  const QFontMetrics metrics(font);

  // The quality names stand right of the plot, where no line can cross them.
  double names_width = 0;
  for (const auto& [lower, name] : OPENING_QUALITY_LEVELS) {
    names_width = std::max<double>(
        names_width, metrics.horizontalAdvance(QString::fromStdString(presentation::display_quality(lower))));
  }
  // The left margin fits the widest axis number, the top one holds legend and caption, and the
  // bottom one the hour labels.
  const double left = metrics.horizontalAdvance(QStringLiteral("100")) + 10.0;
  const double right = names_width + 12.0;
  const double top = metrics.height() + 10.0;
  const double bottom = metrics.height() + 8.0;
  // The lower limit of 10 keeps the area from turning inside out when the widget is smaller than
  // its margins.
  const QRectF area(left, top, std::max(10.0, width() - left - right), std::max(10.0, height() - top - bottom));
  painter.fillRect(area, PLOT_BACKGROUND);
  // Widget coordinates grow downwards, so score 0 lies on the bottom edge, 50 halfway and 100 on
  // the top edge.
  const auto y_of = [&](double score) { return area.bottom() - score / MAX_SCORE * area.height(); };

  // The quality levels as faint bands, named beside their right end, their lower edges on the axis.
  for (std::size_t level = 0; level < OPENING_QUALITY_LEVELS.size(); ++level) {
    const int lower = OPENING_QUALITY_LEVELS[level].first;
    // A band ends where the next level begins and the last one ends at 100, which relies on the
    // levels being in ascending order.
    const int upper = level + 1 < OPENING_QUALITY_LEVELS.size() ? OPENING_QUALITY_LEVELS[level + 1].first : 100;
    const QRectF band(area.left(), y_of(upper), area.width(), y_of(lower) - y_of(upper));
    painter.fillRect(band, band_tint(level));
    painter.setPen(BAND_TEXT);
    painter.drawText(QRectF(area.right() + 8, band.top(), names_width + 4, band.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(presentation::display_quality(lower)));
    painter.setPen(AXIS_TEXT);
    painter.drawText(QRectF(0, y_of(lower) - metrics.height() / 2.0, left - 6, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QString::number(lower));
  }
  // The loop labels lower edges only, so the top of the scale needs its own number.
  painter.drawText(QRectF(0, y_of(MAX_SCORE) - metrics.height() / 2.0, left - 6, metrics.height()),
                   Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("100"));

  // Legend.
  const double legend_y = metrics.height() / 2.0 + 2;
  double legend_x = area.left();
  for (const auto& [colour, text] :
       {std::pair{SCORE_LINE, QStringLiteral("Score")}, std::pair{OUTBOUND_LINE, QStringLiteral("Outbound score")}}) {
    painter.setPen(QPen(colour, 2));
    painter.drawLine(QPointF(legend_x, legend_y), QPointF(legend_x + 18, legend_y));
    painter.setPen(AXIS_TEXT);
    // Drawing text at a point places its baseline there; half the ascent lowers it so that the
    // letters are centred on the sample line.
    painter.drawText(QPointF(legend_x + 24, legend_y + metrics.ascent() / 2.0 - 1), text);
    legend_x += 24 + metrics.horizontalAdvance(text) + 18;
  }
  painter.drawText(QRectF(area.left(), 0, area.width() + right - 4, metrics.height() + 4),
                   Qt::AlignRight | Qt::AlignVCenter, caption());

  // Without a refresh time there is no time axis, so the plot stops at bands, legend and caption.
  if (!now_) {
    return;
  }
  const Instant end = *now_;
  const Instant start = end - std::chrono::hours(HISTORY_PLOT_HOURS);
  const double span_us = static_cast<double>((end - start).count());
  // Maps start to the left edge and end to the right one; a point three hours after start gets the
  // fraction 0.5.
  const auto x_of = [&](const Instant& time) {
    return area.left() + static_cast<double>((time - start).count()) / span_us * area.width();
  };

  // Full local hours: a faint line and the time under the axis.
  const auto start_local = start.local();
  // Rounding up skips the part hour at the left: a window from 08:20 to 14:20 gets lines from
  // 09:00 to 14:00. A window starting on a full hour has lines on both edges.
  auto hour = std::chrono::ceil<std::chrono::hours>(start_local);
  for (; hour <= end.local(); hour += std::chrono::hours(1)) {
    const double x = area.left() + static_cast<double>((hour - start_local).count()) / span_us * area.width();
    painter.setPen(QPen(GRID_LINE, 1));
    painter.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    painter.setPen(AXIS_TEXT);
    const QString label = hour_label(hour);
    const double label_width = metrics.horizontalAdvance(label);
    const double label_x = std::clamp(x - label_width / 2, area.left(), area.right() - label_width);
    painter.drawText(QPointF(label_x, area.bottom() + metrics.ascent() + 4), label);
  }

  // The lines, broken where the program was not running.
  painter.save();
  // The clip is slightly larger than the area so that thick lines at 0 or 100 keep their full
  // width. It is undone by restore() below, or it would cut the dot on the right edge.
  painter.setClipRect(area.adjusted(-1, -2, 1, 2));
  const auto draw_series = [&](const QColor& colour, double width, auto value_of) {
    QPainterPath path;
    std::optional<Instant> previous;
    for (const auto& point : points_) {
      const std::optional<int> value = value_of(point);
      if (!value || point.time < start || point.time > end) {
        // Forgetting the previous point makes the next usable one start a new piece, so a missing
        // value leaves a gap instead of a line across it.
        previous.reset();
        continue;
      }
      const QPointF position(x_of(point.time), y_of(*value));
      // Exactly five minutes still joins: of points at 10:00, 10:05 and 10:12, the first two are
      // connected and the third starts afresh.
      if (previous && point.time - *previous <= HISTORY_PLOT_GAP) {
        path.lineTo(position);
      } else {
        path.moveTo(position);
      }
      previous = point.time;
    }
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  };
  draw_series(OUTBOUND_LINE, 1.5, [](const presentation::HistoryPoint& point) { return point.outbound_score; });
  // Drawn second so that the score lies over the outbound line; the plain int is wrapped so both
  // series share one routine.
  draw_series(SCORE_LINE, 2.0, [](const presentation::HistoryPoint& point) { return std::optional<int>(point.score); });
  painter.restore();

  // The current refresh: a dashed line at its time and a dot on its score.
  painter.setPen(QPen(CURRENT_MARK, 1, Qt::DashLine));
  painter.drawLine(QPointF(area.right(), area.top()), QPointF(area.right(), area.bottom()));
  // The dot sits on the right edge, so it is drawn only when the last point belongs to this very
  // refresh; an older score would appear at the wrong time.
  if (!points_.empty() && points_.back().time == end) {
    painter.setPen(QPen(QColor(WINDOW_BACKGROUND), 1.5));
    painter.setBrush(SCORE_LINE);
    painter.drawEllipse(QPointF(area.right(), y_of(points_.back().score)), 4.0, 4.0);
  }
  if (points_.empty()) {
    painter.setPen(AXIS_TEXT);
    painter.drawText(area, Qt::AlignCenter, QStringLiteral("No history yet"));
  }
}

}  // namespace velmaro::ui
