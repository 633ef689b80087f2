// Drawing the propagation map at 1 000 x 1 000 pixels over 200 000 realistic spots (their
// evaluations and the skimmers of the current window). "redraw" is what every repaint costs: the
// land, rings and night side come from their caches. Target: under 16 ms per redraw. "first_draw"
// adds what a new station or size costs once (projecting the land outline, rendering the land
// layer, computing the night side); "refresh_content" the per-refresh work outside painting.

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "support/realistic_spots.hpp"
#include "ui/map_window.hpp"

namespace {

struct Scene {
  velmaro::SpotList spots;
  velmaro::ui::MapContent content;
};

const Scene& scene() {
  static const Scene built = [] {
    velmaro::test::RealisticSpotOptions options;
    options.spot_count = 200'000;
    options.seed = 73;
    Scene result;
    result.spots = velmaro::test::make_realistic_spots(options);
    const velmaro::StationLocation& station = velmaro::default_station_location();
    result.content =
        velmaro::ui::MapContent{station, options.now, velmaro::evaluate(result.spots, options.now, station),
                                velmaro::ui::map_skimmers(result.spots, options.now, station)};
    return result;
  }();
  return built;
}

void redraw(benchmark::State& state) {
  velmaro::ui::MapView view;
  view.resize(1000, 1000);
  view.set_content(scene().content);
  QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
  {
    QPainter warm_up(&image);
    view.render_map(warm_up);
  }
  for (auto _ : state) {
    QPainter painter(&image);
    view.render_map(painter);
  }
  state.counters["skimmers"] = static_cast<double>(scene().content.skimmers.size());
}

void first_draw(benchmark::State& state) {
  (void)velmaro::ui::land_outline(true);  // the files are read once per process
  QImage image(1000, 1000, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    velmaro::ui::MapView view;
    view.resize(1000, 1000);
    view.set_content(scene().content);
    QPainter painter(&image);
    view.render_map(painter);
  }
}

void refresh_content(benchmark::State& state) {
  const Scene& built = scene();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        velmaro::ui::map_skimmers(built.spots, built.content.now, velmaro::default_station_location()));
  }
}

}  // namespace

BENCHMARK(redraw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(first_draw)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(refresh_content)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  const QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
