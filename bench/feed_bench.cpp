// Spot acquisition: parse plus resolve of real RBN feed lines (target: at least a million lines a
// second on one thread), a maximal 72 KiB line, and the memory of a buffer of 200 000 spots
// (target: 160 bytes or less per spot), both of real feed lines and of a synthetic archive day
// with a realistic number of distinct DX stations. Run the memory figures one at a time
// (--benchmark_filter), since memory freed by one is reused by the next; the heap figure is exact
// either way.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include <malloc.h>
#include <unistd.h>

#include "support/synthetic_archive_day.hpp"

#include "core/paths.hpp"
#include "feed/providers.hpp"
#include "feed/rbn_archive.hpp"
#include "feed/rbn_parser.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace {

using namespace velmaro;

const Instant REFERENCE = make_utc_instant(2026, 10, 11, 14, 56);

std::vector<std::string> real_lines() {
  std::vector<std::string> lines;
  for (const char* name : {"rbn_lines.txt", "rbn_session_capture.txt", "rbn_lines_cc_relay.txt"}) {
    std::ifstream input(std::string(VELMARO_TEST_SOURCE_DIR) + "/tests/fixtures/rbn/" + name);
    for (std::string line; std::getline(input, line);) {
      lines.push_back(line);
    }
  }
  return lines;
}

// The program's own resolvers over the start-up copies beside the executable; downloads disabled.
struct Reference {
  std::shared_ptr<CtyCallsignResolver> callsigns;
  std::shared_ptr<RbnNodeResolver> nodes;
  Reference() {
    CtyCacheSettings cty;
    cty.data_path = bundled_cty_data_path();
    cty.metadata_path = bundled_cty_metadata_path();
    callsigns = std::make_shared<CtyCallsignResolver>(std::make_shared<const CtyCache>(cty),
                                                      []() -> std::string { throw std::runtime_error("offline"); });
    RbnNodeCacheSettings node_settings;
    node_settings.path = bundled_rbn_node_cache_path();
    nodes = std::make_shared<RbnNodeResolver>(
        std::make_shared<const RbnNodeCache>(node_settings),
        []() -> std::string { throw std::runtime_error("offline"); }, BERLIN);
  }
};

const Reference& reference() {
  static const Reference instance;
  return instance;
}

void BM_ParseAndResolveRealLines(benchmark::State& state) {
  const auto lines = real_lines();
  const RbnSpotParser parser(reference().callsigns, reference().nodes);
  std::size_t index = 0;
  std::int64_t spots = 0;
  for (auto _ : state) {
    auto spot = parser.parse(lines[index], REFERENCE);
    spots += spot ? 1 : 0;
    benchmark::DoNotOptimize(spot);
    index = index + 1 == lines.size() ? 0 : index + 1;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["spot_share"] = static_cast<double>(spots) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ParseAndResolveRealLines);

// The same without resolvers: the scanner and spot building alone.
void BM_ParseRealLinesWithoutResolvers(benchmark::State& state) {
  const auto lines = real_lines();
  const RbnSpotParser parser;
  std::size_t index = 0;
  for (auto _ : state) {
    auto spot = parser.parse(lines[index], REFERENCE);
    benchmark::DoNotOptimize(spot);
    index = index + 1 == lines.size() ? 0 : index + 1;
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseRealLinesWithoutResolvers);

// A 72 KiB line full of numbers without units: must stay linear.
void BM_ParseMaximalLine(benchmark::State& state) {
  std::string details;
  while (details.size() < 72 * 1024) {
    details += "1234567.8 d 9 1.2.3.4 ";
  }
  const std::string line = "DX de DL0ABC-#: 14025.0 K1ABC " + details + " 1454Z";
  const RbnSpotParser parser;
  for (auto _ : state) {
    auto spot = parser.parse(line, REFERENCE);
    benchmark::DoNotOptimize(spot);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(line.size()));
}
BENCHMARK(BM_ParseMaximalLine);

double resident_megabytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0;
  long long resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double heap_megabytes() {
  return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// Measures before the buffer's snapshot is taken: the copy is the reader's memory, not the buffer's.
void report_memory(benchmark::State& state, RollingSpotBuffer& buffer, const Instant& now, double resident_before,
                   double heap_before) {
  const double resident = resident_megabytes();
  const double heap = heap_megabytes();
  const double count = static_cast<double>(buffer.snapshot(now).size());
  state.counters["spots"] = count;
  state.counters["resident_total_MB"] = resident;
  state.counters["spots_MB"] = resident - resident_before;
  state.counters["bytes_per_spot"] = (resident - resident_before) * 1024.0 * 1024.0 / count;
  state.counters["heap_bytes_per_spot"] = (heap - heap_before) * 1024.0 * 1024.0 / count;
  state.counters["sizeof_RbnSpot"] = static_cast<double>(sizeof(RbnSpot));
}

// 200 000 resolved spots of real lines in the rolling buffer; the resolvers are loaded before the
// first figure, so the delta is the spots alone and the total is what the process holds.
// The parser is set up as the live feed's: spots without their raw line.
void BM_BufferOf200000Spots(benchmark::State& state) {
  const auto lines = real_lines();
  const RbnSpotParser parser(reference().callsigns, reference().nodes, RbnSpotParser::RawLine::DROP);
  for (auto _ : state) {
    const double before = resident_megabytes();
    const double heap_before = heap_megabytes();
    // A day-long window, so that the older lines of the fixtures stay: the memory per spot is the
    // same as in the 30-minute buffer.
    auto buffer = std::make_unique<RollingSpotBuffer>(24 * 60);
    std::size_t count = 0;
    for (std::size_t index = 0; count < 200000; index = (index + 1) % lines.size()) {
      if (auto spot = parser.parse(lines[index], REFERENCE)) {
        buffer->add(make_spot(std::move(*spot)), REFERENCE);
        ++count;
      }
    }
    report_memory(state, *buffer, REFERENCE, before, heap_before);
  }
}
BENCHMARK(BM_BufferOf200000Spots)->Iterations(1)->Unit(benchmark::kMillisecond);

// The same from the rows of a synthetic archive day: 40 000 DX stations, so the shared callsign
// texts and details weigh as they do on a contest day, not only a fixture's few hundred calls.
void BM_BufferOf200000ArchiveDaySpots(benchmark::State& state) {
  const std::string day = velmaro::test::synthetic_archive_day(212000);
  const RbnSpotParser parser(reference().callsigns, reference().nodes, RbnSpotParser::RawLine::DROP);
  for (auto _ : state) {
    const double before = resident_megabytes();
    const double heap_before = heap_megabytes();
    auto buffer = std::make_unique<RollingSpotBuffer>(24 * 60);
    ArchiveSpotConverter converter(parser);
    std::optional<ArchiveRowReader> reader;
    Instant newest;
    std::size_t count = 0;
    for (std::size_t start = 0; start < day.size() && count < 200000;) {
      const std::size_t end = std::min(day.find('\n', start), day.size());
      const std::string_view line(day.data() + start, end - start);
      start = end + 1;
      if (!reader) {
        reader.emplace(*ArchiveLayout::from_header(line));
        continue;
      }
      std::optional<RbnSpot> spot;
      const auto row = reader->read(line);
      if (row && converter.convert(*row, spot) == ArchiveSpotConverter::Outcome::SPOT) {
        newest = spot->timestamp;
        buffer->add(make_spot(std::move(*spot)), newest);
        ++count;
      }
    }
    report_memory(state, *buffer, newest, before, heap_before);
  }
}
BENCHMARK(BM_BufferOf200000ArchiveDaySpots)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
