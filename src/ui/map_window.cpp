/*
 * Draws the propagation map and the window around it. MapWindow passes content and the chosen band
 * down to its MapView and forwards the view's clicks as its own signal. Painting starts from
 * cached layers: land and ocean, the night shading, and a background composed of both, which is
 * rebuilt when either of them changes; paths, markers, labels and legend are drawn afresh over it.
 * map_evaluation chooses the evaluation behind paths, markers, labels, tooltips and clicks alike,
 * so these agree with each other. map_skimmers reduces a list of spots to the dots on the map.
 */
#include "ui/map_window.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <set>
#include <tuple>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>

#include "core/config.hpp"
#include "core/logging.hpp"
#include "core/numeric.hpp"
#include "core/paths.hpp"
#include "core/station_locations.hpp"
#include "evaluation/outbound.hpp"
#include "geo/geo.hpp"
#include "presentation/window_texts.hpp"
#include "service/service.hpp"
#include "ui/look.hpp"
#include "ui/map/sun.hpp"

namespace velmaro::ui {
namespace {

// The distance from the station to its antipode, which lies on the rim. A distance divided by this
// is its fraction of the disc's radius.
constexpr double HALF_CIRCUMFERENCE_KM = std::numbers::pi * EARTH_RADIUS_KM;
constexpr double DISTANCE_RING_STEP_KM = 5000.0;
// Room outside the rim for the compass: the letters are centred 22 px beyond it in boxes reaching
// 12 px to either side, which adds up to 34.
constexpr int MAP_MARGIN_PX = 34;
constexpr int MARKER_RADIUS_PX = 7;
// Affects drawing only; region_at and the label placement use MARKER_RADIUS_PX for dimmed markers
// too.
constexpr double DIMMED_MARKER_RADIUS_PX = 5.0;
constexpr double LEGEND_SYMBOL_PX = 22;
constexpr double LEGEND_PADDING_PX = 6;

// The sub-solar point: a yellow disc with eight rays.
void draw_sun(QPainter& painter, const QPointF& centre) {
  painter.setPen(QPen(QColor(0xff, 0xd0, 0x40), 1.4, Qt::SolidLine, Qt::RoundCap));
  for (int ray = 0; ray < 8; ++ray) {
    const double angle = ray * std::numbers::pi / 4.0;
    const QPointF direction(std::cos(angle), std::sin(angle));
    // The rays start 1.5 px outside the disc drawn below, so a gap separates them from it.
    painter.drawLine(centre + direction * 5.5, centre + direction * 8.5);
  }
  painter.setPen(QPen(QColor(0xff, 0xb0, 0x20), 1.0));
  painter.setBrush(QColor(0xff, 0xe0, 0x60));
  painter.drawEllipse(centre, 4.0, 4.0);
}
constexpr int PATH_SEGMENTS = 96;
// Below this disc diameter the coarser outline is drawn.
constexpr double DETAILED_LAND_MIN_DIAMETER_PX = 360.0;
// The night layer is computed at a fraction of the disc's pixels and drawn smoothly scaled.
constexpr int NIGHT_LAYER_DIVISOR = 3;

const QColor MAP_BACKGROUND{0x11, 0x18, 0x20};
const QColor OCEAN{0x12, 0x34, 0x47};
const QColor LAND{0x3f, 0x7f, 0x99};
const QColor LAND_EDGE{0x5b, 0x9d, 0xb6};
const QColor GRID{0x9f, 0xb0, 0xbf};
const QColor INBOUND_SKIMMER{0x8f, 0xd8, 0xff};
const QColor RETURN_SKIMMER{0xff, 0xb0, 0x50};
const QColor NIGHT{0x02, 0x08, 0x10};
// A region without an inbound score on any band ("All"): a marker that recedes into the map.
const QColor DIMMED_MARKER{0x11, 0x18, 0x20, 170};
const QColor DIMMED_MARKER_EDGE{0x5d, 0x6b, 0x78};
const QColor DIMMED_LABEL{0x8a, 0x98, 0xa5};
const QColor BEAM{0xff, 0x6e, 0xc7};
// Out of 255, so land and ocean still show through full night.
constexpr int NIGHT_ALPHA = 165;
// Projected edges longer than this (unit-disc units) are followed along their great circle.
constexpr double LONG_EDGE_PLANE = 0.04;
// Limits the samples on one edge. Two points in the unit disc are at most 2 apart, which asks for
// about 200 steps, so the cap is a backstop.
constexpr int MAX_EDGE_STEPS = 400;
// The "All" button's id in the band group (the bands use their index; negative ids are automatic).
constexpr int ALL_BANDS_ID = 100;

// A string_view need not end in a zero byte, so the length is passed along.
QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Path and marker colours: the row tags' colours brightened so they stand out on the dark map.
QColor tag_colour(int score) {
  // The factors are percentages of brightness: 260 makes the colour 2.6 times as bright. Scores
  // from 50 up get the stronger lift.
  return QColor(to_qstring(presentation::row_tag(score).background)).lighter(score >= 50 ? 260 : 190);
}

bool is_reference_region(const Text& key) {
  const auto& regions = dx_regions();
  return std::any_of(regions.begin(), regions.end(),
                     [&key](const DxRegion& region) { return region.key == key.view(); });
}

}  // namespace

// Gives one entry per callsign, band and direction, in the order the spots first show it. A spot
// counts as inbound when its own region is a reference region and the skimmer is usable for the
// home station; otherwise it can count as return evidence, when the skimmer itself stands in a
// reference region and the spot is of the home entity. A skimmer can therefore appear twice on a
// band, once in each direction.
std::vector<MapSkimmer> map_skimmers(const SpotList& spots, const Instant& now, const StationLocation& station) {
  const Instant window_start = now - std::chrono::minutes{SCORE_WINDOW_MINUTES};
  const GeoPoint station_point = station.point();
  // Spots of one skimmer share its record, so the decisions are made once per record and band.
  std::set<std::tuple<const RbnSkimmer*, AmateurBand, bool>> seen_records;
  // Separate records can carry the same callsign, so uniqueness is settled on the text as well as
  // on the record.
  std::set<std::tuple<std::string, AmateurBand, bool>> seen_callsigns;
  std::map<std::pair<const RbnSkimmer*, AmateurBand>, bool> usable_record;
  std::map<const RbnSkimmer*, bool> in_reference_region;
  std::vector<MapSkimmer> skimmers;
  for (const SpotPtr& entry : spots) {
    const RbnSpot& spot = *entry;
    // Later code dereferences the skimmer and its location without asking again, so spots lacking
    // either must leave here. Both ends of the time window are included.
    if (spot.timestamp < window_start || spot.timestamp > now || !spot.skimmer || !spot.skimmer->location) {
      continue;
    }
    // The raw pointer serves as a cache key. The spots in the list keep their records alive for
    // the whole call, so an address cannot be reused by another record in the meantime.
    const RbnSkimmer* record = spot.skimmer.get();
    bool hears_home = false;
    bool inbound = false;
    if (spot.region_key() && is_reference_region(*spot.region_key())) {
      // With the time and the region settled, only the skimmer's weight on the band decides.
      auto usable = usable_record.find({record, spot.band});
      if (usable == usable_record.end()) {
        usable =
            usable_record.emplace(std::make_pair(record, spot.band), is_usable_spot(spot, now, station_point)).first;
      }
      inbound = usable->second;
    }
    // Failing the inbound test does not discard the spot; it may still show that the region hears
    // home stations.
    if (!inbound) {
      auto region = in_reference_region.find(record);
      if (region == in_reference_region.end()) {
        region =
            in_reference_region.emplace(record, record->region_key && is_reference_region(*record->region_key)).first;
      }
      if (!region->second || !is_home_entity_dx_spot(spot, station.home_entity)) {
        continue;
      }
      hears_home = true;
    }
    // This pointer test comes first because it is cheap: repeated spots of one record leave here
    // before a string is built.
    if (!seen_records.emplace(record, spot.band, hears_home).second) {
      continue;
    }
    std::string callsign(record->callsign.view());
    // The set receives its own copy of the callsign, so moving the string into the result
    // afterwards is fine.
    if (seen_callsigns.emplace(callsign, spot.band, hears_home).second) {
      skimmers.push_back({std::move(callsign), *record->location, spot.band, hears_home});
    }
  }
  return skimmers;
}

// Picks what the map shows for a region. With a band given, the matching evaluation is returned
// even when its score is 0; with none given, a result needs a positive inbound or outbound score.
// The result is a copy, so it does not depend on the lifetime of the list.
std::optional<PropagationEvaluation> map_evaluation(const std::vector<PropagationEvaluation>& ranked,
                                                    const std::string& region_key, std::optional<AmateurBand> band) {
  if (band) {
    const auto found = std::find_if(ranked.begin(), ranked.end(), [&](const PropagationEvaluation& evaluation) {
      return evaluation.region.key == region_key && evaluation.band == *band;
    });
    return found != ranked.end() ? std::optional<PropagationEvaluation>(*found) : std::nullopt;
  }
  // "All": the inbound score decides; return evidence only where no band has an inbound score.
  // A band without either has nothing to show, however the ranking orders it.
  const PropagationEvaluation* best_inbound = nullptr;
  const PropagationEvaluation* best_return = nullptr;
  for (const PropagationEvaluation& evaluation : ranked) {
    if (evaluation.region.key != region_key) {
      continue;
    }
    // The strict comparison keeps the earlier entry on a tie, so the order of the list decides
    // between equal scores.
    if (evaluation.score > 0 && (best_inbound == nullptr || evaluation.score > best_inbound->score)) {
      best_inbound = &evaluation;
    }
    if (evaluation.outbound.score > 0 &&
        (best_return == nullptr || evaluation.outbound.score > best_return->outbound.score)) {
      best_return = &evaluation;
    }
  }
  // Inbound wins whatever its size: if one band scores 12 inbound and another 0 inbound but 40
  // outbound, the band with 12 is chosen.
  const PropagationEvaluation* chosen = best_inbound != nullptr ? best_inbound : best_return;
  return chosen != nullptr ? std::optional<PropagationEvaluation>(*chosen) : std::nullopt;
}

// The files are read on the first call and the outlines are kept until the program ends, so the
// returned reference stays valid and all views share one copy. A failed load is not retried.
const std::vector<map::Polygon>& land_outline(bool detailed) {
  static const std::array<std::vector<map::Polygon>, 2> outlines =
      map::load_land_outlines(bundled_asset_directory() / "world");
  return outlines[detailed ? 1 : 0];
}

// ---- MapView ----

MapView::MapView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mapView"));
  // Without tracking, move events arrive only while a button is held, and the cursor would not
  // change on hovering.
  setMouseTracking(true);
  setMinimumSize(320, 320);
  // Qt then skips erasing the background, so each paint has to cover the whole widget; the
  // composed layer drawn first in render_map does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

// Stores the data and requests a repaint. The cached layers compare the station and time
// themselves when they are next drawn, so nothing has to be invalidated here.
void MapView::set_content(MapContent content) {
  content_ = std::move(content);
  update();
}

void MapView::set_rotator_heading(std::optional<double> heading_deg) {
  // Skips the repaint when the same heading is reported again.
  if (heading_deg != rotator_heading_) {
    rotator_heading_ = heading_deg;
    update();
  }
}

void MapView::set_band(std::optional<AmateurBand> band) {
  band_ = band;
  update();
}

MapView::Geometry MapView::geometry() const {
  // The shorter side sets the size: 400 by 300 pixels gives 150 - 34 = 116. The floor of 10 keeps
  // the radius positive for tiny widgets, which the divisions by it rely on.
  const double radius = std::max(10.0, std::min(width(), height()) / 2.0 - MAP_MARGIN_PX);
  return {QPointF(width() / 2.0, height() / 2.0), radius};
}

QPointF MapView::to_pixels(const map::PlanePoint& plane, const Geometry& geometry) const {
  // Plane y grows to the north and widget y grows downwards, hence the minus.
  return {geometry.centre.x() + plane.x * geometry.radius, geometry.centre.y() - plane.y * geometry.radius};
}

// Two caches with different keys. The rings in unit-disc coordinates depend on the station alone,
// while the pixel paths and the pixmap also depend on the widget size, so resizing does not
// project the outlines again.
void MapView::ensure_static_layer() {
  const GeoPoint station = content_.station.point();
  if (!projected_for_ || !(*projected_for_ == station)) {
    const map::AzimuthalProjection projection(station);
    // Both levels of detail are projected together, so a resize across the detail threshold needs
    // only the pixel step.
    for (std::size_t level = 0; level < 2; ++level) {
      projected_rings_[level].clear();
      ring_contains_antipode_[level].clear();
      for (const map::Polygon& polygon : land_outline(level == 1)) {
        for (std::size_t ring_index = 0; ring_index < polygon.size(); ++ring_index) {
          std::vector<map::PlanePoint> ring;
          const map::Ring& outline = polygon[ring_index];
          ring.reserve(outline.size());
          for (std::size_t index = 0; index < outline.size(); ++index) {
            const map::PlanePoint point = projection.project(outline[index]);
            // Near the far side a short edge spans a long way across the projection: follow its
            // great circle there instead of cutting a chord through the disc.
            if (!ring.empty()) {
              const double gap = std::hypot(point.x - ring.back().x, point.y - ring.back().y);
              if (gap > LONG_EDGE_PLANE) {
                // Four steps per started threshold length, because the samples are evenly spread
                // on the sphere but not on the plane: a gap of 0.1 gives ceil(2.5) * 4 = 12 steps.
                const int steps = std::min(MAX_EDGE_STEPS, static_cast<int>(std::ceil(gap / LONG_EDGE_PLANE)) * 4);
                const auto samples = map::great_circle_path(outline[index - 1], outline[index], steps);
                // The first sample is already in the ring and the last is appended after the loop
                // as the point itself. Twelve steps give 13 samples, of which 11 are added here.
                for (std::size_t sample = 1; sample + 1 < samples.size(); ++sample) {
                  ring.push_back(projection.project(samples[sample]));
                }
              }
            }
            ring.push_back(point);
          }
          // Has to run before the ring is moved away on the next line. Both lists grow in step, so
          // one index finds a ring and its flag.
          ring_contains_antipode_[level].push_back(map::ring_contains_antipode(ring, ring_index == 0));
          projected_rings_[level].push_back(std::move(ring));
        }
      }
    }
    projected_for_ = station;
    // An invalid size never equals the widget's, so a new station redraws the pixels even if the
    // window kept its size.
    static_size_ = QSize();
  }
  if (static_size_ == size() && !static_layer_.isNull()) {
    return;
  }
  static_size_ = size();
  const Geometry disc = geometry();
  const QRectF disc_rect(disc.centre.x() - disc.radius, disc.centre.y() - disc.radius, 2 * disc.radius,
                         2 * disc.radius);

  const std::size_t level = 2 * disc.radius >= DETAILED_LAND_MIN_DIAMETER_PX ? 1 : 0;
  land_path_ = QPainterPath();
  // With odd-even filling, a hole inside an exterior ring cuts itself out, and the extra disc
  // added below can invert a ring.
  land_path_.setFillRule(Qt::OddEvenFill);
  const auto& rings = projected_rings_[level];
  for (std::size_t index = 0; index < rings.size(); ++index) {
    QPolygonF outline;
    outline.reserve(static_cast<qsizetype>(rings[index].size()));
    for (const map::PlanePoint& point : rings[index]) {
      outline.append(to_pixels(point, disc));
    }
    land_path_.addPolygon(outline);
    land_path_.closeSubpath();
    // A ring around the far side: its inside is the band between it and the rim.
    if (ring_contains_antipode_[level][index]) {
      // Adding the whole disc makes the ring's inside count twice and its outside once, so the
      // fill moves to the outside.
      land_path_.addEllipse(disc_rect);
    }
  }

  rings_path_ = QPainterPath();
  // Gives rings at 5000, 10 000 and 15 000 km. The 500 km allowance leaves out 20 000 km, which
  // would all but coincide with the rim.
  for (double distance = DISTANCE_RING_STEP_KM; distance < HALF_CIRCUMFERENCE_KM - 500.0;
       distance += DISTANCE_RING_STEP_KM) {
    const double radius = disc.radius * distance / HALF_CIRCUMFERENCE_KM;
    rings_path_.addEllipse(disc.centre, radius, radius);
  }
  ticks_path_ = QPainterPath();
  for (int bearing = 0; bearing < 360; bearing += 30) {
    const double angle = bearing * std::numbers::pi / 180.0;
    const double length = bearing % 90 == 0 ? 10.0 : 6.0;
    // Bearings run clockwise from north in pixels that grow downwards: 0° gives (0, -1), straight
    // up, and 90° gives (1, 0), to the right. The longer ticks mark the four cardinal directions.
    const QPointF direction(std::sin(angle), -std::cos(angle));
    ticks_path_.moveTo(disc.centre + direction * disc.radius);
    ticks_path_.lineTo(disc.centre + direction * (disc.radius + length));
  }

  // The composed background contains this layer and has to be rebuilt with it.
  composed_valid_ = false;
  static_layer_ = QPixmap(size());
  static_layer_.fill(MAP_BACKGROUND);
  QPainter painter(&static_layer_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(OCEAN);
  painter.drawEllipse(disc_rect);
  // Keeps the land and its edge strokes from spilling over the rim.
  painter.setClipRegion(QRegion(disc_rect.toAlignedRect(), QRegion::Ellipse));
  painter.setBrush(LAND);
  painter.setPen(QPen(LAND_EDGE, 0.8));
  painter.drawPath(land_path_);
}

// Recomputes the shading when the size, the time or the station differs from the last run. This is
// the costly layer, with an inverse projection and a sun altitude per pixel, so repaints for a new
// band or heading reuse it.
void MapView::ensure_night_layer() {
  const GeoPoint station = content_.station.point();
  if (night_size_ == size() && night_time_ == content_.now && night_station_ && *night_station_ == station) {
    return;
  }
  composed_valid_ = false;
  night_size_ = size();
  night_time_ = content_.now;
  night_station_ = station;
  const Geometry disc = geometry();
  // A disc of radius 300 gets an image of 600 / 3 = 200 pixels a side. The floor of 16 keeps a
  // usable image for very small discs.
  const int side = std::max(16, static_cast<int>(2 * disc.radius) / NIGHT_LAYER_DIVISOR);
  const GeoPoint subsolar = map::solar_position(content_.now).subsolar;
  const map::AzimuthalProjection projection(station);
  night_layer_ = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
  night_layer_.fill(Qt::transparent);
  for (int row = 0; row < side; ++row) {
    auto* line = reinterpret_cast<QRgb*>(night_layer_.scanLine(row));
    // The half samples pixel centres. Row 0 is the northern edge: with 16 rows it lies at y = 1 -
    // 1/16 = 0.9375.
    const double y = 1.0 - 2.0 * (row + 0.5) / side;
    for (int column = 0; column < side; ++column) {
      const double x = 2.0 * (column + 0.5) / side - 1.0;
      const auto point = projection.inverse({x, y});
      // The corners of the square lie outside the disc and keep the transparent fill.
      if (!point) {
        continue;
      }
      const double darkness = map::night_darkness(map::sun_altitude_deg(*point, subsolar));
      const int alpha = static_cast<int>(std::lround(darkness * NIGHT_ALPHA));
      // The image format stores colours already multiplied by alpha; plain values would come out
      // too bright where the shading is thin.
      line[column] = qPremultiply(qRgba(NIGHT.red(), NIGHT.green(), NIGHT.blue(), alpha));
    }
  }
}

// Empty for a key that is not in dx_regions(). The position is worked out from the current size
// and station, so it matches what the next paint draws.
std::optional<QPointF> MapView::marker_position(const std::string& region_key) const {
  const auto& regions = dx_regions();
  const auto found = std::find_if(regions.begin(), regions.end(),
                                  [&region_key](const DxRegion& region) { return region.key == region_key; });
  if (found == regions.end()) {
    return std::nullopt;
  }
  const map::AzimuthalProjection projection(content_.station.point());
  return to_pixels(projection.project(found->target), geometry());
}

std::optional<std::string> MapView::region_at(const QPointF& position) const {
  std::optional<std::string> nearest;
  // The search starts with the marker radius plus 5 px of tolerance and narrows to the closest
  // marker found so far, so overlapping markers resolve to the nearest one.
  double nearest_distance = MARKER_RADIUS_PX + 5.0;
  for (const DxRegion& region : dx_regions()) {
    // Dereferencing is fine here because the key comes from the same region list that
    // marker_position searches.
    const QPointF marker = *marker_position(region.key);
    const double distance = std::hypot(marker.x() - position.x(), marker.y() - position.y());
    if (distance <= nearest_distance) {
      nearest = region.key;
      nearest_distance = distance;
    }
  }
  return nearest;
}

// The text is also what place_labels measures, so a box fits only if measuring and drawing use the
// same content and band. With a band selected it is the name and score, with "All" the band comes
// first.
QString MapView::region_label(const std::string& region_key) const {
  const auto& regions = dx_regions();
  const auto region = std::find_if(regions.begin(), regions.end(),
                                   [&region_key](const DxRegion& candidate) { return candidate.key == region_key; });
  if (region == regions.end()) {
    return {};
  }
  QString text = to_qstring(region->name);
  const auto evaluation = map_evaluation(content_.evaluations, region_key, band_);
  // With "All", a region without an inbound score on any band shows neither a band nor a score.
  if (!evaluation || (!band_ && evaluation->score <= 0)) {
    return text;
  }
  text += QStringLiteral("  ") + QString::number(evaluation->score);
  if (!band_) {
    text = to_qstring(label(evaluation->band)) + QStringLiteral("  ") + text;
  }
  return text;
}

QString MapView::region_tooltip(const std::string& region_key) const {
  const auto evaluation = map_evaluation(content_.evaluations, region_key, band_);
  if (!evaluation) {
    const auto& regions = dx_regions();
    const auto region = std::find_if(regions.begin(), regions.end(),
                                     [&region_key](const DxRegion& candidate) { return candidate.key == region_key; });
    return region == regions.end() ? QString() : to_qstring(region->name) + QStringLiteral("\nNo score on any band");
  }
  const auto values = presentation::table_row_values(*evaluation);
  QString text;
  // Values and column headings are matched by position, so both lists must keep the same order.
  for (std::size_t column = 0; column < values.size(); ++column) {
    if (column > 0) {
      text += QLatin1Char('\n');
    }
    text += to_qstring(presentation::TABLE_COLUMNS[column].heading) + QStringLiteral(": ") +
            QString::fromStdString(values[column]);
  }
  return text;
}

void MapView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  render_map(painter);
}

// Flattens everything that depends only on size, station and time into one pixmap, so that other
// repaints begin with a single copy. It reads the static and night layers, which must be up to
// date, and leaves setting composed_valid_ to the caller.
void MapView::compose_background() {
  composed_layer_ = QPixmap(size());
  QPainter painter(&composed_layer_);
  const Geometry disc = geometry();
  const QRectF disc_rect(disc.centre.x() - disc.radius, disc.centre.y() - disc.radius, 2 * disc.radius,
                         2 * disc.radius);
  // Covers the new pixmap completely, whose pixels are undefined until now.
  painter.drawPixmap(0, 0, static_layer_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);

  // Night side, clipped to the disc.
  painter.save();
  QPainterPath disc_path;
  disc_path.addEllipse(disc_rect);
  painter.setClipPath(disc_path);
  painter.drawImage(disc_rect, night_layer_);
  painter.restore();

  // Distance rings and compass.
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(QColor(GRID.red(), GRID.green(), GRID.blue(), 70), 1.0, Qt::DotLine));
  painter.drawPath(rings_path_);
  painter.setPen(QPen(GRID, 1.4));
  painter.drawEllipse(disc_rect);
  painter.drawPath(ticks_path_);
  QFont font(ui_font_family());
  // Grows with the disc within 10 to 15 px: a radius of 286 gives 13, while 126 would give 5 and
  // is raised to 10.
  font.setPixelSize(std::clamp(static_cast<int>(disc.radius / 22), 10, 15));
  font.setBold(true);
  painter.setFont(font);
  const std::array<std::pair<int, const char*>, 4> cardinal{{{0, "N"}, {90, "E"}, {180, "S"}, {270, "W"}}};
  for (const auto& [bearing, letter] : cardinal) {
    const double angle = bearing * std::numbers::pi / 180.0;
    const QPointF at = disc.centre + QPointF(std::sin(angle), -std::cos(angle)) * (disc.radius + 22.0);
    painter.drawText(QRectF(at.x() - 12, at.y() - 10, 24, 20), Qt::AlignCenter, QString::fromLatin1(letter));
  }
  QFont small_font = font;
  small_font.setBold(false);
  small_font.setPixelSize(std::max(9, font.pixelSize() - 3));
  painter.setFont(small_font);
  painter.setPen(QColor(GRID.red(), GRID.green(), GRID.blue(), 150));
  // The same distances as the circles in rings_path_; both loops have to change together or the
  // labels lose their rings.
  for (double distance = DISTANCE_RING_STEP_KM; distance < HALF_CIRCUMFERENCE_KM - 500.0;
       distance += DISTANCE_RING_STEP_KM) {
    const double radius = disc.radius * distance / HALF_CIRCUMFERENCE_KM;
    // The labels run outwards along bearing 200°, a little west of due south, and so stay off the
    // southern tick.
    const double angle = 200.0 * std::numbers::pi / 180.0;
    const QPointF at = disc.centre + QPointF(std::sin(angle), -std::cos(angle)) * radius;
    painter.drawText(at + QPointF(3, -3), QStringLiteral("%1 000 km").arg(static_cast<int>(distance / 1000.0)));
  }
}

// Paints from back to front: background, sun, paths, beam, station, skimmers, legend, region
// markers with labels, and the operator's own signal layer last. Label and legend boxes are
// settled together before either is drawn, since each limits where the other can go; both are kept
// in members.
void MapView::render_map(QPainter& painter) {
  // The two layers come before the validity test because either can clear composed_valid_ when it
  // rebuilds.
  ensure_static_layer();
  ensure_night_layer();
  if (composed_layer_.size() != size() || !composed_valid_) {
    compose_background();
    composed_valid_ = true;
  }
  const Geometry disc = geometry();
  const map::AzimuthalProjection projection(content_.station.point());
  painter.drawPixmap(0, 0, composed_layer_);
  painter.setRenderHint(QPainter::Antialiasing);
  QFont small_font(ui_font_family());
  // Repeats the size computed for the ring labels in compose_background, so small text looks the
  // same on both layers.
  small_font.setPixelSize(std::max(9, std::clamp(static_cast<int>(disc.radius / 22), 10, 15) - 3));

  // The sun where it stands in the zenith: a sun with rays, unlike any skimmer dot.
  const map::PlanePoint sun_plane = projection.project(map::solar_position(content_.now).subsolar);
  draw_sun(painter, to_pixels(sun_plane, disc));

  // Great-circle paths to the regions with a score, dashed where only return evidence exists.
  std::vector<std::pair<const DxRegion*, std::optional<PropagationEvaluation>>> shown;
  for (const DxRegion& region : dx_regions()) {
    shown.emplace_back(&region, map_evaluation(content_.evaluations, region.key, band_));
  }
  painter.setBrush(Qt::NoBrush);
  for (const auto& [region, shown_evaluation] : shown) {
    if (!shown_evaluation) {
      continue;
    }
    const PropagationEvaluation& evaluation = *shown_evaluation;
    // The outbound score sets colour and width only where there is no inbound score; the dashes
    // below mark that case.
    const int strength = evaluation.score > 0 ? evaluation.score : evaluation.outbound.score;
    if (strength <= 0) {
      continue;
    }
    QPainterPath path;
    const auto samples = map::great_circle_path(content_.station.point(), region->target, PATH_SEGMENTS);
    for (std::size_t index = 0; index < samples.size(); ++index) {
      const QPointF point = to_pixels(projection.project(samples[index]), disc);
      index == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    // The width runs from just over 1.2 px to 5.2 px at a score of 100; a score of 50 gives 3.2.
    QPen pen(tag_colour(strength), 1.2 + 4.0 * strength / 100.0);
    pen.setCapStyle(Qt::RoundCap);
    if (evaluation.score <= 0) {
      pen.setStyle(Qt::DashLine);
    }
    painter.setPen(pen);
    painter.drawPath(path);
  }

  // The rotator's heading: a beam from the station to the rim (the projection keeps headings
  // straight lines through the centre), with its value at the rim.
  if (rotator_heading_) {
    const double angle = *rotator_heading_ * std::numbers::pi / 180.0;
    // Sine as x and cosine as y is the unit vector of a heading measured clockwise from north,
    // which lies exactly on the rim; to_pixels turns y over.
    const QPointF rim = to_pixels(map::PlanePoint{std::sin(angle), std::cos(angle)}, disc);
    QPen beam(BEAM, 2.5);
    beam.setCapStyle(Qt::RoundCap);
    painter.setPen(beam);
    painter.drawLine(disc.centre, rim);
    QFont beam_font = small_font;
    beam_font.setBold(true);
    painter.setFont(beam_font);
    // Rounding comes before the remainder, so 359.7 becomes 360 and then 000 instead of showing
    // 360. Zeros pad to three digits: 7 shows as 007.
    const QString text =
        QStringLiteral("Rotator %1\u00b0").arg(round_half_even_int(*rotator_heading_) % 360, 3, 10, QLatin1Char('0'));
    // A vector of length one pointing inwards, used to pull the text 26 px in from the rim. The
    // lower bound keeps the divisor from reaching zero.
    const QPointF towards_centre = (disc.centre - rim) / std::max(1.0, disc.radius);
    const QRectF box =
        QFontMetricsF(beam_font).boundingRect(text).translated(rim + towards_centre * 26.0).adjusted(-4, -2, 4, 2);
    // The text's bounding box starts at its left end and sits mostly above the baseline, so half
    // the width left and half the height down centres it roughly on the chosen point.
    const QRectF placed = box.translated(-box.width() / 2.0, box.height() / 2.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x11, 0x18, 0x20, 210));
    painter.drawRoundedRect(placed, 3, 3);
    painter.setPen(BEAM);
    painter.drawText(placed, Qt::AlignCenter, text);
    painter.setBrush(Qt::NoBrush);
  }

  // The station.
  painter.setPen(QPen(Qt::white, 2.0));
  painter.drawLine(disc.centre + QPointF(-6, 0), disc.centre + QPointF(6, 0));
  painter.drawLine(disc.centre + QPointF(0, -6), disc.centre + QPointF(0, 6));

  // Skimmers of the current window.
  painter.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
  // Two passes put the return skimmers on top of the inbound ones wherever they overlap.
  for (const bool home : {false, true}) {
    painter.setBrush(home ? RETURN_SKIMMER : INBOUND_SKIMMER);
    for (const MapSkimmer& skimmer : content_.skimmers) {
      if (skimmer.hears_home_entity == home && (!band_ || skimmer.band == *band_)) {
        painter.drawEllipse(to_pixels(projection.project(skimmer.location), disc), 2.6, 2.6);
      }
    }
  }

  // Region labels: right of the marker, else left, then above and below (centred, then at either
  // side, then a row further out): the first that stays inside the rim, off the legend, and covers
  // no other marker or label. Markers close together east of the station can leave only the outer
  // rows. Returns the boxes in the order of `shown` and the area where labels cover each other or
  // find no such place.
  QFont label_font = small_font;
  label_font.setPixelSize(std::clamp(static_cast<int>(disc.radius / 26), 10, 14));
  const QFontMetricsF metrics(label_font);
  std::vector<QPointF> markers;
  markers.reserve(shown.size());
  // Projected once here and reused for placing labels and drawing markers; the address comparison
  // in placeable relies on this vector staying unchanged.
  for (const auto& entry : shown) {
    markers.push_back(to_pixels(projection.project(entry.first->target), disc));
  }
  // Outside: not wholly within the map's rim.
  const auto outside_rim = [&disc](const QRectF& candidate) {
    // A disc is convex, so a box whose four corners are inside lies inside as a whole. The 2 px
    // keep boxes off the rim line.
    const double limit = disc.radius - 2;
    const std::array corners{candidate.topLeft(), candidate.topRight(), candidate.bottomLeft(),
                             candidate.bottomRight()};
    return std::any_of(corners.begin(), corners.end(), [&](const QPointF& corner) {
      const QPointF offset = corner - disc.centre;
      return offset.x() * offset.x() + offset.y() * offset.y() > limit * limit;
    });
  };
  // Places labels one after the other without going back, so earlier regions get the first choice.
  // Nothing is drawn: the function runs for several legend positions, and the returned overlap
  // lets the caller compare them.
  const auto place_labels = [&](const QRectF& legend) {
    std::vector<QRectF> boxes;
    double overlap = 0.0;
    for (std::size_t index = 0; index < shown.size(); ++index) {
      const QPointF marker = markers[index];
      const double box_width = metrics.horizontalAdvance(region_label(shown[index].first->key)) + 6;
      const double box_height = metrics.height() + 2;
      const double box_top = marker.y() - box_height / 2;
      const double above = marker.y() - MARKER_RADIUS_PX - 3 - box_height;
      const double below = marker.y() + MARKER_RADIUS_PX + 3;
      // Order is preference, since the first candidate that covers no label is taken. With the
      // rows added below, a region has 26 candidates.
      std::vector<QRectF> candidates{
          QRectF(marker.x() + MARKER_RADIUS_PX + 4, box_top, box_width, box_height),
          QRectF(marker.x() - MARKER_RADIUS_PX - 4 - box_width, box_top, box_width, box_height)};
      for (const double row : {above, below, above - box_height, below + box_height}) {
        for (const double left : {marker.x() - box_width / 2, marker.x(), marker.x() - box_width}) {
          candidates.emplace_back(left, row, box_width, box_height);
        }
      }
      // Inside the rim of a small map the nearer places can all be taken: two rows further out, and
      // beside the marker a row up or down.
      for (const double row :
           {above - 2 * box_height, below + 2 * box_height, box_top - box_height, box_top + box_height}) {
        for (const double left : {marker.x() - box_width / 2, marker.x() + MARKER_RADIUS_PX + 4,
                                  marker.x() - MARKER_RADIUS_PX - 4 - box_width}) {
          candidates.emplace_back(left, row, box_width, box_height);
        }
      }
      const auto outside = [&](const QRectF& candidate) {
        return outside_rim(candidate) || candidate.intersects(legend);
      };
      // Placeable: inside the rim, off the legend, clear of the station and of every other marker.
      const auto placeable = [&](const QRectF& candidate) {
        // The candidate is widened by 12 px to keep the station's cross, whose arms are 6 px long,
        // readable beside it.
        if (outside(candidate) || candidate.adjusted(-12, -12, 12, 12).contains(disc.centre)) {
          return false;
        }
        // Markers are tested by their centres, so growing the box by the marker radius also
        // catches discs that would only touch its edge.
        const QRectF widened =
            candidate.adjusted(-MARKER_RADIUS_PX, -MARKER_RADIUS_PX, MARKER_RADIUS_PX, MARKER_RADIUS_PX);
        return std::none_of(markers.begin(), markers.end(),
                            [&](const QPointF& other) { return &other != &markers[index] && widened.contains(other); });
      };
      const auto covered_label_area = [&boxes](const QRectF& candidate) {
        double area = 0.0;
        for (const QRectF& placed : boxes) {
          const QRectF common = placed.intersected(candidate);
          // An area shared with two placed labels is added for both, which weighs against crowded
          // spots.
          area += common.isEmpty() ? 0.0 : common.width() * common.height();
        }
        return area;
      };
      // The first placeable candidate that covers no label, else the placeable one covering the
      // least, else the first inside the rim.
      std::optional<QRectF> chosen;
      double least = 0.0;
      for (const QRectF& candidate : candidates) {
        if (!placeable(candidate)) {
          continue;
        }
        const double area = covered_label_area(candidate);
        // The strict comparison leaves the earlier, preferred candidate in place when two cover
        // the same area.
        if (!chosen || area < least) {
          chosen = candidate;
          least = area;
        }
        // No later candidate can do better than zero.
        if (area <= 0.0) {
          break;
        }
      }
      if (!chosen) {
        // A marker under the legend in a small window: its label may cover the legend, never the rim.
        // It counts as covered whole, so a legend place that leaves every label a place wins.
        const auto inside = std::find_if(candidates.begin(), candidates.end(), std::not_fn(outside_rim));
        // If no candidate is inside the rim either, the place right of the marker is used, so each
        // region ends up with a box.
        chosen = inside != candidates.end() ? *inside : candidates.front();
        overlap += chosen->width() * chosen->height();
      }
      // Measured before the box joins the list, or the label would count as covering itself.
      overlap += covered_label_area(*chosen);
      boxes.push_back(*chosen);
    }
    return std::pair{std::move(boxes), overlap};
  };

  // The legend's place: at the bottom of the disc, inside the rim, so it never hangs over the edge.
  const QStringList entries = legend_entries();
  const QFontMetricsF legend_metrics(small_font);
  const double line_height = legend_metrics.height() + 2;
  double legend_text_width = 0;
  for (const QString& entry : entries) {
    legend_text_width = std::max(legend_text_width, legend_metrics.horizontalAdvance(entry));
  }
  // The width fits the longest entry next to the symbol column, and the height allows one line per
  // entry.
  const QSizeF legend_size(LEGEND_SYMBOL_PX + legend_text_width + 2 * LEGEND_PADDING_PX,
                           static_cast<double>(entries.size()) * line_height + 2 * LEGEND_PADDING_PX);
  // At the bottom of the disc, else at its top, centred or shifted sideways: the first place with
  // no region marker (or the sun) close by, so every marker keeps room for its label; where none is
  // free, the place with the fewest.
  const auto legend_at = [&](double centre_x, bool top) {
    // The farther of the two vertical edges decides how low or high the box may go, because its
    // corner meets the rim first. With radius 300 and a centred box 240 wide the reach is 120, the
    // half chord about 275 and, less 4 px, the lower edge lies 271 px below the centre. Where the
    // reach exceeds the radius the root is taken of 0.
    const double reach = std::max(std::abs(centre_x - legend_size.width() / 2 - disc.centre.x()),
                                  std::abs(centre_x + legend_size.width() / 2 - disc.centre.x()));
    const double chord = std::sqrt(std::max(0.0, disc.radius * disc.radius - reach * reach)) - 4;
    const double y = top ? disc.centre.y() - chord : disc.centre.y() + chord - legend_size.height();
    return QRectF(QPointF(centre_x - legend_size.width() / 2, y), legend_size);
  };
  std::vector<QPointF> occupied{to_pixels(sun_plane, disc)};
  for (const auto& entry : shown) {
    occupied.push_back(to_pixels(projection.project(entry.first->target), disc));
  }
  const auto markers_near = [&](const QRectF& box) {
    // Adds 24 px at the sides and two and a half text lines above and below, about the space a
    // label needs next to its marker.
    const QRectF reach = box.adjusted(-24, -2.5 * line_height, 24, 2.5 * line_height);
    return std::count_if(occupied.begin(), occupied.end(), [&](const QPointF& point) { return reach.contains(point); });
  };
  // Of these places, the one where the region labels then cover each other least; among equals,
  // the one with the fewest markers (and the sun) near it, then the earlier.
  struct LegendPlace {
    double label_overlap;
    long crowding;
    QRectF box;
    std::vector<QRectF> labels;
  };
  std::optional<LegendPlace> best_legend;
  for (const bool top : {false, true}) {
    for (const double shift : {0.0, -0.3, 0.3, -0.15, 0.15}) {
      const QRectF candidate = legend_at(disc.centre.x() + shift * disc.radius, top);
      // (Not "near": Windows' headers define that word away.)
      const long crowding = markers_near(candidate);
      // Placing labels is the expensive part, and this candidate can no longer win: the best place
      // already has no overlap and is no more crowded. Ties go to the earlier place, so equal
      // crowding is enough to skip.
      if (best_legend && best_legend->label_overlap <= 0.0 && best_legend->crowding <= crowding) {
        continue;
      }
      auto [labels, label_overlap] = place_labels(candidate);
      // Overlap is compared first and crowding only when the overlaps are equal; strict
      // comparisons keep the earlier place otherwise.
      if (!best_legend || label_overlap < best_legend->label_overlap ||
          (label_overlap == best_legend->label_overlap && crowding < best_legend->crowding)) {
        best_legend = LegendPlace{label_overlap, crowding, candidate, std::move(labels)};
      }
    }
  }
  // The first candidate is accepted unconditionally, so a best place exists once the loops are
  // done.
  legend_box_ = best_legend->box;
  label_boxes_ = std::move(best_legend->labels);

  // Legend: every symbol of the map, named; drawn under the markers and labels.
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x11, 0x18, 0x20, 215));
  painter.drawRoundedRect(legend_box_, 4, 4);
  painter.setFont(small_font);
  QPointF at = legend_box_.topLeft() + QPointF(LEGEND_PADDING_PX, LEGEND_PADDING_PX);
  for (int index = 0; index < entries.size(); ++index) {
    const QPointF symbol = at + QPointF(LEGEND_SYMBOL_PX / 2.0 - 2, line_height / 2);
    // The cases follow the order of legend_entries(); inserting or moving an entry there means
    // renumbering here, or symbols and texts no longer match.
    switch (index) {
      case 0:  // the station
        painter.setPen(QPen(Qt::white, 2.0));
        painter.drawLine(symbol + QPointF(-5, 0), symbol + QPointF(5, 0));
        painter.drawLine(symbol + QPointF(0, -5), symbol + QPointF(0, 5));
        break;
      case 1:
        draw_sun(painter, symbol);
        break;
      case 2:  // a region marker
        // A score of 70 stands as the sample colour for the marker and for both path lines.
        painter.setPen(QPen(tag_colour(70), 2.0));
        painter.setBrush(QColor(0x26, 0x3c, 0x3d));
        painter.drawEllipse(symbol, 5.0, 5.0);
        break;
      case 3:
      case 4: {  // paths
        QPen pen(tag_colour(70), 2.5);
        pen.setStyle(index == 4 ? Qt::DashLine : Qt::SolidLine);
        painter.setPen(pen);
        painter.drawLine(symbol + QPointF(-7, 0), symbol + QPointF(7, 0));
        break;
      }
      case 5:
      case 6:  // skimmers
        painter.setPen(QPen(QColor(0, 0, 0, 160), 0.8));
        painter.setBrush(index == 5 ? INBOUND_SKIMMER : RETURN_SKIMMER);
        painter.drawEllipse(symbol, 3.0, 3.0);
        break;
      default:  // the night side
        painter.setPen(QPen(GRID, 0.8));
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRect(QRectF(symbol - QPointF(6, 4), QSizeF(12, 8)));
        break;
    }
    painter.setPen(GRID);
    painter.drawText(QRectF(at.x() + LEGEND_SYMBOL_PX, at.y(), legend_text_width + 2, line_height),
                     Qt::AlignLeft | Qt::AlignVCenter, entries[index]);
    at += QPointF(0, line_height);
  }

  // Region markers with their labels.
  for (std::size_t index = 0; index < shown.size(); ++index) {
    const auto& [region, evaluation] = shown[index];
    const QPointF marker = markers[index];
    // A region without an evaluation is drawn like one with score 0. With a band selected it keeps
    // its full size and gets a grey outline; with "All" it is dimmed.
    const int score = evaluation ? evaluation->score : 0;
    const presentation::RowTag& tag = presentation::row_tag(score);
    // With "All", a region without an inbound score on any band is dimmed.
    const bool dimmed = !band_ && score <= 0;
    if (dimmed) {
      painter.setPen(QPen(DIMMED_MARKER_EDGE, 1.5));
      painter.setBrush(DIMMED_MARKER);
    } else {
      painter.setPen(QPen(score > 0 ? tag_colour(score) : GRID, 2.0));
      painter.setBrush(QColor(to_qstring(tag.background)));
    }
    const double marker_radius = dimmed ? DIMMED_MARKER_RADIUS_PX : MARKER_RADIUS_PX;
    painter.drawEllipse(marker, marker_radius, marker_radius);
    const QRectF& box = label_boxes_[index];
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x11, 0x18, 0x20, 190));
    painter.drawRoundedRect(box, 3, 3);
    painter.setFont(label_font);
    // The text colour belongs to the row tag of the same score, except for dimmed regions.
    painter.setPen(dimmed ? DIMMED_LABEL : QColor(to_qstring(tag.foreground)));
    painter.drawText(box, Qt::AlignCenter, region_label(region->key));
  }

  // Above the markers: the skimmers that heard the operator often stand in a region's centre city.
  if (my_signal_visible_ && !content_.my_signal.empty()) {
    draw_my_signal_layer(
        painter, content_.my_signal, content_.station.point(),
        [&](const GeoPoint& point) { return to_pixels(projection.project(point), disc); }, band_, QRectF(rect()),
        small_font);
  }
}

// Entry order is tied to the switch in render_map that draws the symbols. The texts also set the
// legend's width, so a longer one leaves fewer free places for labels.
QStringList MapView::legend_entries() {
  return {QStringLiteral("Your station"),
          QStringLiteral("Sun overhead (sub-solar point)"),
          QStringLiteral("Region marker, coloured by score"),
          QStringLiteral("Path with a score (wider: higher)"),
          QStringLiteral("Return evidence only"),
          QStringLiteral("Skimmer near the station hearing a region"),
          QStringLiteral("Skimmer in a region hearing home stations"),
          QStringLiteral("Night side")};
}

QPointF MapView::disc_centre() const {
  return geometry().centre;
}

double MapView::disc_radius() const {
  return geometry().radius;
}

void MapView::set_my_signal_visible(bool visible) {
  if (visible != my_signal_visible_) {
    my_signal_visible_ = visible;
    update();
  }
}

void MapView::mouseMoveEvent(QMouseEvent* event) {
  // The hand also appears over regions without an evaluation, which show a tooltip but do not
  // react to a click.
  const bool over_region = region_at(event->position()).has_value();
  setCursor(over_region ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(event);
}

// Handles tooltip requests itself because the text depends on the marker under the pointer, and
// passes other events to QWidget. Between markers the text is empty, and a tooltip left over from
// a region is hidden.
bool MapView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const auto region = region_at(help->pos());
    const QString text = region ? region_tooltip(*region) : QString();
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

void MapView::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) {
    return;
  }
  const auto region = region_at(event->position());
  if (!region) {
    return;
  }
  // With "All" selected the signal carries the band that map_evaluation chose for the region. A
  // region with nothing to show emits no signal.
  if (const auto evaluation = map_evaluation(content_.evaluations, *region, band_)) {
    emit region_clicked(evaluation->band, QString::fromStdString(*region));
  }
}

// ---- MapWindow ----

MapWindow::MapWindow(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("velmaroMapWindow"));
  setWindowTitle(QStringLiteral("Propagation map"));
  setModal(false);
  // Closing destroys the window, so a pointer kept elsewhere is dangling afterwards unless it
  // tracks deletion.
  setAttribute(Qt::WA_DeleteOnClose);
  setSizeGripEnabled(true);
  // A single arg() call fills in the font family at each %1.
  setStyleSheet(
      QStringLiteral("QDialog#velmaroMapWindow { background: #111820; }"
                     "QLabel#mapCaption { color: #9fb0bf; font-family: \"%1\"; font-size: 10pt; }"
                     "QPushButton[velmaroStyle=\"MapBand\"] { background: #18242f; color: #eaf1f6; border: 1px solid "
                     "#2d779b; padding: 4px 12px; font-family: \"%1\"; font-size: 10pt; font-weight: bold; }"
                     "QPushButton[velmaroStyle=\"MapBand\"]:checked { background: #245e7d; color: #ffffff; }"
                     "QPushButton[velmaroStyle=\"MapBand\"]:focus { border: 1px solid #8fd8ff; }")
          .arg(ui_font_family()));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(6);
  auto* row = new QHBoxLayout();
  row->setSpacing(4);
  bands_ = new QButtonGroup(this);
  bands_->setExclusive(true);
  const auto add_button = [this, row](const QString& text, int id) {
    auto* button = new QPushButton(text, this);
    set_named_style(*button, "MapBand");
    button->setCheckable(true);
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter would then
    // trigger one of them. The other buttons below switch this off as well.
    button->setAutoDefault(false);
    button->setObjectName(QStringLiteral("mapBand") + QString::number(id));
    bands_->addButton(button, id);
    row->addWidget(button);
  };
  add_button(QStringLiteral("All"), ALL_BANDS_ID);
  for (const AmateurBand band : ALL_BANDS) {
    // The button id is the band's index, and the idClicked handler below uses it to look the band
    // up in ALL_BANDS, so the two orders have to agree.
    add_button(to_qstring(label(band)), static_cast<int>(band_index(band)));
  }
  // Checking a button from code does not emit idClicked, so this sets only the button's look and
  // leaves the view's band as it is.
  bands_->button(ALL_BANDS_ID)->setChecked(true);
  row->addStretch(1);
  row->addSpacing(8);
  auto* manage_alerts = new QPushButton(QStringLiteral("Manage alerts..."), this);
  manage_alerts->setObjectName(QStringLiteral("manageAlertsButton"));
  set_named_style(*manage_alerts, "MapBand");
  manage_alerts->setAutoDefault(false);
  connect(manage_alerts, &QPushButton::clicked, this, &MapWindow::manage_alerts_requested);
  row->addWidget(manage_alerts);
  manage_alerts_ = manage_alerts;
  column->addLayout(row);
  // The station and time on a line of their own, so the buttons fit a narrow window.
  caption_ = new QLabel(this);
  caption_->setObjectName(QStringLiteral("mapCaption"));
  column->addWidget(caption_);
  view_ = new MapView(this);
  column->addWidget(view_, 1);
  auto* my_signal_row = new QHBoxLayout();
  my_signal_row->setSpacing(4);
  auto* layer = new QPushButton(QStringLiteral("My signal layer"), this);
  layer->setObjectName(QStringLiteral("mySignalLayerButton"));
  set_named_style(*layer, "MapBand");
  layer->setCheckable(true);
  // The button takes its state from the view and is connected only afterwards, so this call does
  // not reach the view as a toggle.
  layer->setChecked(view_->my_signal_visible());
  layer->setAutoDefault(false);
  connect(layer, &QPushButton::toggled, view_, &MapView::set_my_signal_visible);
  my_signal_row->addWidget(layer);
  auto* my_signal = new QPushButton(QStringLiteral("My signal..."), this);
  my_signal->setObjectName(QStringLiteral("mySignalButton"));
  set_named_style(*my_signal, "MapBand");
  my_signal->setAutoDefault(false);
  connect(my_signal, &QPushButton::clicked, this, &MapWindow::my_signal_requested);
  my_signal_row->addWidget(my_signal);
  my_signal_row->addStretch(1);
  column->addLayout(my_signal_row);
  my_signal_layer_ = layer;
  my_signal_ = my_signal;
  connect(bands_, &QButtonGroup::idClicked, this, [this](int id) {
    // ALL_BANDS_ID has to be told apart before the array lookup, since it is not an index into
    // ALL_BANDS.
    view_->set_band(id == ALL_BANDS_ID ? std::nullopt
                                       : std::optional<AmateurBand>(ALL_BANDS[static_cast<std::size_t>(id)]));
  });
  connect(view_, &MapView::region_clicked, this, &MapWindow::region_clicked);
  resize(820, 860);
}

void MapWindow::set_content(MapContent content) {
  // The caption is written first because the content is moved into the view at the end. The first
  // 16 characters of the ISO time run up to the minutes, and the T between date and time becomes a
  // space.
  caption_->setText(QStringLiteral("%1  •  %2")
                        .arg(QString::fromStdString(content.station.display_name),
                             QString::fromStdString(format_iso_utc(content.now).substr(0, 16))
                                     .replace(QLatin1Char('T'), QLatin1Char(' ')) +
                                 QStringLiteral(" UTC")));
  view_->set_content(std::move(content));
}

// Finds the button by the same ids the constructor gave out; no band means the "All" button. The
// window keeps ownership.
QAbstractButton* MapWindow::band_button(std::optional<AmateurBand> band) const {
  return bands_->button(band ? static_cast<int>(band_index(*band)) : ALL_BANDS_ID);
}

}  // namespace velmaro::ui
