/*
 * Paints a month-by-hour grid of open shares, or a hint in its place. The constructor starts a
 * background read of the statistics file and a timer on the GUI thread; the two sides meet only in
 * the mutex-guarded Result. Once the read is marked done, poll takes the data over, builds the
 * heat map or picks a hint, resizes the widget and signals the end of loading. Size and painting
 * both depend on whether heatmap_ is set.
 */
#include "ui/climate_heatmap_view.hpp"

#include <mutex>
#include <utility>

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>

#include "climate/climate_statistics.hpp"
#include "core/platform.hpp"
#include "ui/look.hpp"

namespace velmaro::ui {
namespace {

constexpr int POLL_MS = 50;
constexpr int MONTH_COLUMN_PX = 34;
constexpr int CAPTION_PX = 20;
constexpr int HOUR_ROW_PX = 16;
constexpr int CELL_HEIGHT_PX = 13;
constexpr int LEGEND_PX = 26;
constexpr int HINT_HEIGHT_PX = 44;

QColor colour(climate::Rgb rgb) {
  return {rgb.red, rgb.green, rgb.blue};
}

}  // namespace

// Shared by the loader thread and the widget, each holding a shared_ptr to it. The loader fills
// the fields under one lock, so poll sees either none of them or all.
struct ClimateHeatmapView::Result {
  std::mutex mutex;
  bool done = false;
  std::optional<climate::ClimateStatistics> statistics;
  std::string error;  // why an existing file could not be read
  bool missing = false;
};

ClimateHeatmapView::ClimateHeatmapView(std::filesystem::path file, std::string station_arguments, AmateurBand band,
                                       std::string region_key, climate::ClimateHeatmapMark mark, QWidget* parent)
    : QWidget(parent),
      file_(std::move(file)),
      station_arguments_(std::move(station_arguments)),
      band_(band),
      region_key_(std::move(region_key)),
      mark_(mark),
      result_(std::make_shared<Result>()) {
  setObjectName(QStringLiteral("climateHeatmap"));
  hint_ = QStringLiteral("Looking for opening statistics\u2026");
  // As tall as what it shows: the detail window grows once the file has been read.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setFixedHeight(sizeHint().height());
  // The task captures its own copy of the path and a share of the result, not the widget, so it
  // touches no GUI object. It ignores the stop signal: a read that has begun runs to its end.
  loader_ = BackgroundThread("climate-load", [result = result_, file = file_](const StopSignal& /*stop*/) {
    std::optional<climate::ClimateStatistics> statistics;
    std::string error;
    bool missing = false;
    try {
      if (std::filesystem::exists(file)) {
        statistics = climate::read_climate_statistics(file);
      } else {
        missing = true;
      }
    } catch (const std::exception& failure) {
      error = failure.what();
    }
    // Locked only for the hand-over, after the slow read, so poll does not hold up the GUI thread.
    // A caught failure sets done as well, otherwise the timer would keep polling.
    const std::lock_guard lock(result->mutex);
    result->statistics = std::move(statistics);
    result->error = std::move(error);
    result->missing = missing;
    result->done = true;
  });
  poll_timer_.setInterval(POLL_MS);
  connect(&poll_timer_, &QTimer::timeout, this, &ClimateHeatmapView::poll);
  poll_timer_.start();
}

ClimateHeatmapView::~ClimateHeatmapView() = default;

void ClimateHeatmapView::poll() {
  std::optional<climate::ClimateStatistics> statistics;
  std::string error;
  bool missing = false;
  {
    const std::lock_guard lock(result_->mutex);
    if (!result_->done) {
      return;
    }
    // Moving is enough because this point is reached once: the timer stops below.
    statistics = std::move(result_->statistics);
    error = result_->error;
    missing = result_->missing;
  }
  poll_timer_.stop();
  loaded_ = true;
  const auto region = climate::climate_region_index(region_key_);
  if (statistics && region) {
    heatmap_ = climate::climate_heatmap(*statistics, band_, *region);
    hint_.clear();
  } else if (missing) {
    // One arg call fills %1 and %2 in a single pass, so a percent sign in the arguments or the
    // path is not taken for a placeholder.
    hint_ = QStringLiteral(
                "No opening statistics for this station yet: velmaro-cli climate --input rbn-archive DAYS.zip "
                "%1 --out \"%2\" makes them (days from velmaro-cli archive fetch).")
                .arg(QString::fromStdString(station_arguments_), QString::fromStdString(platform::utf8_text(file_)));
  } else {
    hint_ = QStringLiteral("The opening statistics cannot be read: %1").arg(QString::fromStdString(error));
  }
  // This must follow the change to heatmap_, which sizeHint looks at. The signal goes out last, so
  // its receivers measure the final height.
  setFixedHeight(sizeHint().height());
  updateGeometry();
  update();
  emit finished_loading();
}

QSize ClimateHeatmapView::sizeHint() const {
  if (!heatmap_) {
    return {DETAIL_WRAP_PX, HINT_HEIGHT_PX};
  }
  // With twelve months this is 20 + 16 + 13 * 12 + 26 = 218 pixels, against 44 for the hint.
  return {DETAIL_WRAP_PX,
          CAPTION_PX + HOUR_ROW_PX + CELL_HEIGHT_PX * static_cast<int>(climate::CLIMATE_MONTHS) + LEGEND_PX};
}

void ClimateHeatmapView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor(WINDOW_BACKGROUND));
  QFont font(ui_font_family());
  font.setPointSizeF(8.5);
  painter.setFont(font);
  const QColor muted(0x9f, 0xb0, 0xbf);
  if (!heatmap_) {
    painter.setPen(muted);
    painter.drawText(rect().adjusted(0, 4, 0, 0), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, hint_);
    return;
  }
  const auto& heatmap = *heatmap_;
  painter.setPen(muted);
  painter.drawText(QRect(0, 0, width(), CAPTION_PX), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("Opening statistics, %1 (%2 days): open share by month and UTC hour, now framed")
                       .arg(QString::fromStdString(heatmap.period))
                       .arg(heatmap.days));
  const double cell_width =
      static_cast<double>(width() - MONTH_COLUMN_PX) / static_cast<double>(climate::CLIMATE_HOURS);
  const int top = CAPTION_PX + HOUR_ROW_PX;
  // Each edge is rounded down from the whole product, so rounding errors do not add up across the
  // row. With 24 hours and a width of 500, a cell is about 19.42 wide and hours 0 to 3 start at
  // 34, 53, 72 and 92: columns are 19 or 20 pixels wide and leave no gap.
  const auto cell_left = [&](unsigned hour) {
    return MONTH_COLUMN_PX + static_cast<int>(cell_width * static_cast<double>(hour));
  };
  for (unsigned hour = 0; hour < climate::CLIMATE_HOURS; hour += 3) {
    painter.setPen(hour == mark_.hour ? QColor(Qt::white) : muted);
    painter.drawText(QRect(cell_left(hour), CAPTION_PX, static_cast<int>(cell_width) * 2, HOUR_ROW_PX),
                     Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
  }
  for (unsigned month = 1; month <= climate::CLIMATE_MONTHS; ++month) {
    const int y = top + static_cast<int>(month - 1) * CELL_HEIGHT_PX;
    painter.setPen(month == mark_.month ? QColor(Qt::white) : muted);
    painter.drawText(QRect(0, y, MONTH_COLUMN_PX - 6, CELL_HEIGHT_PX), Qt::AlignRight | Qt::AlignVCenter,
                     QString::fromLatin1(climate::month_abbreviation(month)));
    for (unsigned hour = 0; hour < climate::CLIMATE_HOURS; ++hour) {
      const QRect cell(cell_left(hour) + 1, y + 1, cell_left(hour + 1) - cell_left(hour) - 1, CELL_HEIGHT_PX - 1);
      const auto share = heatmap.open_share(month, hour);
      if (share) {
        painter.fillRect(cell, colour(climate::climate_share_colour(*share)));
      } else {
        // An absent share gets an outline, which keeps it apart from a known share of 0. drawRect
        // reaches one pixel past the rectangle's size, hence the -1.
        painter.setPen(QColor(0x1f, 0x2c, 0x38));
        painter.drawRect(cell.adjusted(0, 0, -1, -1));
      }
    }
  }
  // Drawn after the cells so that none covers the frame. The month is unsigned, so 0 would wrap
  // around in month - 1 without this check.
  if (mark_.month >= 1 && mark_.month <= climate::CLIMATE_MONTHS && mark_.hour < climate::CLIMATE_HOURS) {
    const int y = top + static_cast<int>(mark_.month - 1) * CELL_HEIGHT_PX;
    painter.setPen(QPen(Qt::white, 2));
    painter.drawRect(
        QRect(cell_left(mark_.hour), y, cell_left(mark_.hour + 1) - cell_left(mark_.hour) + 1, CELL_HEIGHT_PX + 1));
  }
  // The colour scale.
  const int legend_top = top + CELL_HEIGHT_PX * static_cast<int>(climate::CLIMATE_MONTHS) + 8;
  constexpr int LEGEND_WIDTH = 160;
  // The gradient is in widget coordinates, x 62 to 222, and must span the rectangle filled with it
  // below. Colours are exact at 0, 25, 50, 75 and 100% and blended in between.
  QLinearGradient gradient(MONTH_COLUMN_PX + 28, 0, MONTH_COLUMN_PX + 28 + LEGEND_WIDTH, 0);
  for (int step = 0; step <= 4; ++step) {
    const double at = step / 4.0;
    gradient.setColorAt(at, colour(climate::climate_share_colour(at)));
  }
  painter.setPen(muted);
  painter.drawText(QRect(MONTH_COLUMN_PX, legend_top, 26, 12), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0%"));
  painter.fillRect(QRect(MONTH_COLUMN_PX + 28, legend_top + 1, LEGEND_WIDTH, 10), gradient);
  painter.drawText(QRect(MONTH_COLUMN_PX + 32 + LEGEND_WIDTH, legend_top, 240, 12), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("100% of the steps open"));
}

}  // namespace velmaro::ui
