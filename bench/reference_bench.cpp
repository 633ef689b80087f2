// Reference-data speed: parsing the real CTY.DAT, resolving a realistic callsign mix (DX and
// skimmer callsigns of real RBN lines), and loading the node cache start-up copy.
// Targets: parse <= 20 ms, resolve >= 2 million callsigns/s on one thread, node cache load <= 5 ms.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace {

using namespace velmaro;

// Times country-file parsing, callsign lookup and node cache loading on files from the source
// tree, whose root is fixed at compile time. The country text and the callsign list are read on
// first use and then kept for the whole process. The three lookup benchmarks run the same list and
// report callsigns per second, so their rates can be compared directly.
const std::filesystem::path SOURCE = VELMARO_TEST_SOURCE_DIR;

// Binary mode keeps the bytes unchanged, so the size shown in the label is the file's own. A file
// that cannot be opened yields an empty string, not an error.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream input(path, std::ios::binary);
  std::ostringstream content;
  content << input.rdbuf();
  return content.str();
}

const std::string& cty_text() {
  static const std::string text = read_all(SOURCE / "data" / "cty.dat");
  return text;
}

// The DX and skimmer callsigns of real RBN lines, as the feed hands them over.
const std::vector<std::string>& callsign_mix() {
  static const std::vector<std::string> calls = [] {
    std::vector<std::string> result;
    std::istringstream lines(read_all(SOURCE / "tests" / "fixtures" / "rbn" / "rbn_lines.txt"));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string dx, de, skimmer, frequency, spotted;
      // Needs five blank-separated fields: "DX de K1TTT-#: 14030.1 DL1ABC" yields DL1ABC and then
      // K1TTT-#. Shorter lines are skipped, and repeated callsigns stay in, which preserves their
      // real frequency.
      if (fields >> dx >> de >> skimmer >> frequency >> spotted) {
        if (skimmer.ends_with(':')) {
          skimmer.pop_back();
        }
        result.push_back(spotted);
        result.push_back(skimmer);
      }
    }
    return result;
  }();
  return calls;
}

void BM_ParseRealCty(benchmark::State& state) {
  for (auto _ : state) {
    // Held by pointer so that reset() can free it while the timer is paused; a plain local would
    // be destroyed with the timer running.
    auto database = std::make_unique<CtyDatabase>(parse_cty(cty_text()));
    benchmark::DoNotOptimize(database);
    state.PauseTiming();  // freeing the old database is not part of parsing
    database.reset();
    state.ResumeTiming();
  }
  state.SetLabel("real CTY.DAT, " + std::to_string(cty_text().size()) + " bytes");
}
BENCHMARK(BM_ParseRealCty)->Unit(benchmark::kMillisecond);

void BM_ResolveMix(benchmark::State& state) {
  static const CtyDatabase database = parse_cty(cty_text());
  const auto& calls = callsign_mix();
  std::size_t resolved = 0;
  for (auto _ : state) {
    for (const auto& call : calls) {
      auto result = database.resolve(call);
      resolved += result.has_value() ? 1 : 0;
      benchmark::DoNotOptimize(result);
    }
  }
  // One iteration is a whole pass over the list, so 1000 passes over 500 callsigns count as
  // 500,000 items.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls.size()));
  state.SetLabel(std::to_string(calls.size()) + " real callsigns per round");
}
BENCHMARK(BM_ResolveMix);

void BM_ResolveThroughResolver(benchmark::State& state) {
  // The feed's path: lock, take the snapshot, resolve.
  CtyCacheSettings settings;
  settings.data_path = SOURCE / "data" / "cty.dat";
  settings.metadata_path = SOURCE / "data" / "cty_metadata.json";
  // Built before the loop, so construction is not timed; the gap to BM_ResolveMix shows what the
  // resolver adds per call.
  const CtyCallsignResolver resolver(std::make_shared<const CtyCache>(settings));
  const auto& calls = callsign_mix();
  for (auto _ : state) {
    for (const auto& call : calls) {
      auto result = resolver.resolve(call);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls.size()));
}
BENCHMARK(BM_ResolveThroughResolver);

void BM_LoadNodeCache(benchmark::State& state) {
  const auto path = SOURCE / "data" / "rbn_nodes.json";
  for (auto _ : state) {
    auto snapshot = read_node_cache_file(path, "configured");
    benchmark::DoNotOptimize(snapshot);
  }
  // The node count is fixed text, not taken from the snapshot, so it has to be updated by hand
  // with the data file.
  state.SetLabel("start-up copy, 350 nodes");
}
BENCHMARK(BM_LoadNodeCache)->Unit(benchmark::kMillisecond);

void BM_ResolveSkimmer(benchmark::State& state) {
  const auto snapshot = read_node_cache_file(SOURCE / "data" / "rbn_nodes.json", "configured");
  const auto& calls = callsign_mix();
  for (auto _ : state) {
    // Half the list are spotted stations, not skimmers, so callsigns the node list may not hold
    // are timed too.
    for (const auto& call : calls) {
      auto result = resolve_skimmer(snapshot, call, BERLIN, AmateurBand::M20);
      benchmark::DoNotOptimize(result);
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * calls.size()));
}
BENCHMARK(BM_ResolveSkimmer);

}  // namespace

BENCHMARK_MAIN();
