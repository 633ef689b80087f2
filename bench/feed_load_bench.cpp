// Load harness: the live provider against the loopback RBN test server at 20 000 lines a second for
// 30 s (arguments: [lines_per_second] [seconds]). Every line is an in-band spot line, so every line
// sent must arrive as a spot; prints the counts, the feed thread's CPU time and the stop time.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "feed/providers.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"
#include "support/rbn_test_server.hpp"

namespace {

using namespace velmaro;
using Clock = std::chrono::steady_clock;

// Real in-band feed lines with their time token replaced by the current one.
std::vector<std::string> current_lines() {
  std::vector<std::string> lines;
  // Built without resolvers, this parser only decides whether a line is a spot line at all; lines
  // it rejects are left out, since they would count as lost later.
  const RbnSpotParser check;
  const std::string now_token = test::current_utc_time_token();
  std::ifstream input(std::string(VELMARO_TEST_SOURCE_DIR) + "/tests/fixtures/rbn/rbn_lines.txt");
  for (std::string line; std::getline(input, line);) {
    // The time token is what follows the last space: a line ending in " 1454Z" is kept up to and
    // including that space, then gets the current token. A line without a space is skipped.
    const auto time = line.rfind(' ');
    if (time == std::string::npos) {
      continue;
    }
    line = line.substr(0, time + 1) + now_token;
    if (check.parse(line, now_utc())) {
      lines.push_back(line);
    }
  }
  return lines;
}

// User plus system CPU seconds of the thread with the given OS name.
double thread_cpu_seconds(const std::string& name) {
  // Each entry is one thread of this process; the first whose name matches is used.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    std::getline(comm, text);
    if (text != name) {
      continue;
    }
    std::ifstream stat(task.path() / "stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The thread name stands in parentheses and may hold spaces itself, so splitting starts after
    // the last ')' and the space behind it, which makes the first field read number 3.
    std::istringstream fields(content.substr(content.rfind(')') + 2));
    std::string field;
    long long user = 0;
    long long system = 0;
    // Fields 14 and 15 are user and system time in clock ticks: 150 and 50 ticks at 100 a second
    // give 2.0 s.
    for (int index = 3; fields >> field; ++index) {
      if (index == 14) {
        user = std::stoll(field);
      } else if (index == 15) {
        system = std::stoll(field);
        break;
      }
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // No thread of that name is running.
  return -1.0;
}

}  // namespace

// The provider is started and logged in before any line is sent; then the lines are streamed,
// drained and counted, and the provider is stopped. The exit status is 0 only if as many spots
// arrived as lines were sent.
int main(int argc, char** argv) {
  const double rate = argc > 1 ? std::atof(argv[1]) : 20000.0;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 30.0;
  log::discard_output();

  CtyCacheSettings cty;
  cty.data_path = bundled_cty_data_path();
  cty.metadata_path = bundled_cty_metadata_path();
  RbnNodeCacheSettings nodes;
  nodes.path = bundled_rbn_node_cache_path();
  // Any download attempt throws, so the resolvers have only the bundled files to work from.
  const auto offline = []() -> std::string { throw std::runtime_error("offline"); };

  // The server comes first because the options need its port; declared before the provider, it is
  // also destroyed after it.
  test::RbnTestServer server;
  RbnLiveProviderOptions options;
  options.host = "127.0.0.1";
  options.port = server.port();
  options.login_callsign = "DL1ABC";
  options.callsign_resolver = std::make_shared<CtyCallsignResolver>(std::make_shared<const CtyCache>(cty), offline);
  options.node_resolver =
      std::make_shared<RbnNodeResolver>(std::make_shared<const RbnNodeCache>(nodes), offline, BERLIN);
  RbnLiveProvider provider(options);
  provider.start();
  if (!server.wait_for_logins(1, std::chrono::seconds(10))) {
    std::fprintf(stderr, "the provider did not log in\n");
    return 1;
  }

  const auto lines = current_lines();
  // The defaults give 20 000 × 30 = 600 000 lines.
  const auto total = static_cast<std::size_t>(rate * seconds);
  const auto start = Clock::now();
  // The time limit is the planned duration plus 30 s, so 60 000 ms by default. Later figures use
  // the count returned here, not the planned total.
  const std::size_t sent = server.stream_lines(
      lines, rate, total, std::chrono::milliseconds(static_cast<long long>(seconds * 1000 + 30000)));
  const double send_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Wait (bounded) until everything sent has been parsed.
  const auto drain_deadline = Clock::now() + std::chrono::seconds(30);
  // If lines are lost the counts never meet, and the deadline ends the wait; the shortfall is then
  // printed as lost.
  while (provider.received_count().value_or(0) < static_cast<long long>(sent) && Clock::now() < drain_deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const double wall_seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // This has to be read before the provider stops: an ended thread has no entry under /proc, and
  // the lookup would give -1.0.
  const double cpu = thread_cpu_seconds("rbn-live-feed");
  const long long received = provider.received_count().value_or(0);
  const std::size_t buffered = provider.get_spots(now_utc()).size();
  const auto stop_start = Clock::now();
  provider.stop();
  const double stop_ms = std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count();

  std::printf("lines sent             %zu in %.2f s (%.0f lines/s)\n", sent, send_seconds,
              static_cast<double>(sent) / send_seconds);
  std::printf("spots received         %lld (lost %lld)\n", received, static_cast<long long>(sent) - received);
  std::printf("spots in the buffer    %zu\n", buffered);
  // With 600 000 lines, 6 s of processor time in 30 s of wall time print as 20.0 % of a core and
  // 10.00 us per line.
  std::printf("feed thread CPU        %.2f s of %.2f s wall (%.1f %% of one core, %.2f us per line)\n", cpu,
              wall_seconds, 100.0 * cpu / wall_seconds, 1e6 * cpu / static_cast<double>(sent));
  std::printf("stop took              %.1f ms\n", stop_ms);
  std::printf("status                 %s\n", provider.status().c_str());
  return received == static_cast<long long>(sent) ? 0 : 1;
}
