// Responsiveness of the main window: one refresh_data on the GUI thread with 200 000 spots in the
// provider's rolling buffer (all bands, 300 skimmers, 5 000 DX calls, 30 minutes of spots), the
// service's refresh (buffer copy, data state, evaluation) and the filling of both tables included.
// Target on the development machine: at most 50 ms per refresh. The second case adds the repaint
// that follows on the offscreen platform.

#include <benchmark/benchmark.h>

#include <memory>

#include <QApplication>

#include "feed/providers.hpp"
#include "service/service.hpp"
#include "service/snapshot_logging.hpp"
#include "support/realistic_spots.hpp"
#include "ui/velmaro_app.hpp"

namespace {

// Serves its rolling buffer the way the live provider does: pruned to 30 minutes and copied.
class BufferedProvider final : public velmaro::SpotProvider {
 public:
  explicit BufferedProvider(const velmaro::SpotList& spots, const velmaro::Instant& now) {
    for (const auto& spot : spots) {
      buffer_.add(spot, now);
    }
  }
  [[nodiscard]] std::string name() const override { return "RBN Live"; }
  void start() override {}
  void stop() override {}
  [[nodiscard]] velmaro::SpotList get_spots(const velmaro::Instant& now) override { return buffer_.snapshot(now); }
  [[nodiscard]] std::string status() const override { return "verbunden"; }
  [[nodiscard]] std::optional<std::string> connection_state() const override { return "connected"; }

 private:
  velmaro::RollingSpotBuffer buffer_;
};

void refresh_window(benchmark::State& state, bool repaint) {
  velmaro::test::RealisticSpotOptions options;
  options.spot_count = static_cast<std::size_t>(state.range(0));
  options.seed = 73;
  const velmaro::SpotList spots = velmaro::test::make_realistic_spots(options);
  auto provider = std::make_shared<BufferedProvider>(spots, options.now);
  auto logger = std::make_shared<velmaro::SnapshotCsvLogger>("unused", 60, false);
  auto service = std::make_shared<velmaro::PropagationService>(provider, logger);
  const velmaro::Instant now = options.now;
  velmaro::ui::VelmaroApp window(service, std::nullopt, "", [now] { return now; });
  window.show();
  QApplication::processEvents();

  for (auto _ : state) {
    window.refresh_data();
    if (repaint) {
      window.repaint();
    }
  }
  state.counters["spots"] = static_cast<double>(provider->get_spots(now).size());
  state.counters["main_rows"] = window.main_table()->topLevelItemCount();
  state.counters["low_rows"] = window.low_table()->topLevelItemCount();
  window.close();
}

void refresh_data(benchmark::State& state) {
  refresh_window(state, false);
}

void refresh_data_and_repaint(benchmark::State& state) {
  refresh_window(state, true);
}

}  // namespace

BENCHMARK(refresh_data)->Arg(200000)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(refresh_data_and_repaint)->Arg(200000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

int main(int argc, char** argv) {
  // Drawn offscreen unless a platform is chosen explicitly.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Destroyed before main returns, while Qt's globals still exist.
  const QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
