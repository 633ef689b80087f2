// Speed and memory of evaluate() on realistic rolling buffers of 1 000, 20 000 and 200 000 spots
// (all bands, 300 skimmers, 5 000 DX calls, repeats within 120 s, 30 minutes of spots). Targets on
// the development machine: 200 000 spots in at most 20 ms on one thread, the 200 000 case at most
// 12 times the 20 000 case, and at most 64 bytes of extra memory per spot during the call.
// "extra_bytes_per_spot" is the peak of the bytes allocated during one call above those held
// before it, divided by the number of spots.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include "core/station_locations.hpp"
#include "evaluation/evaluation.hpp"
#include "support/realistic_spots.hpp"

namespace {
std::atomic<long long> allocated_bytes{0};
std::atomic<long long> peak_bytes{0};

void count_allocation(void* pointer) {
  const long long now = allocated_bytes += static_cast<long long>(malloc_usable_size(pointer));
  long long peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

void* operator new(std::size_t size) {
  void* pointer = std::malloc(size == 0 ? 1 : size);
  if (pointer == nullptr) {
    throw std::bad_alloc();
  }
  count_allocation(pointer);
  return pointer;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* pointer) noexcept {
  if (pointer != nullptr) {
    allocated_bytes -= static_cast<long long>(malloc_usable_size(pointer));
    std::free(pointer);
  }
}
void operator delete[](void* pointer) noexcept {
  operator delete(pointer);
}
void operator delete(void* pointer, std::size_t /*size*/) noexcept {
  operator delete(pointer);
}
void operator delete[](void* pointer, std::size_t /*size*/) noexcept {
  operator delete(pointer);
}

namespace {

void evaluate_buffer(benchmark::State& state) {
  velmaro::test::RealisticSpotOptions options;
  options.spot_count = static_cast<std::size_t>(state.range(0));
  options.seed = 73;
  options.skimmer_count = 300;
  options.dx_count = 5000;
  const velmaro::SpotList spots = velmaro::test::make_realistic_spots(options);
  const auto station = velmaro::default_station_location();

  for (auto _ : state) {
    auto evaluations = velmaro::evaluate(spots, options.now, station);
    benchmark::DoNotOptimize(evaluations.data());
  }

  const long long before = allocated_bytes.load();
  peak_bytes = before;
  {
    auto evaluations = velmaro::evaluate(spots, options.now, station);
    benchmark::DoNotOptimize(evaluations.data());
  }
  state.counters["extra_bytes_per_spot"] =
      static_cast<double>(peak_bytes.load() - before) / static_cast<double>(spots.size());
  state.counters["spots"] = static_cast<double>(spots.size());
}

}  // namespace

BENCHMARK(evaluate_buffer)->Arg(1000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
