// The live provider under a hostile feed for a while: a fast stream from the loopback RBN node,
// broken by every fault in turn (garbage bytes, a line without end beyond the pending bound, a
// telnet negotiation storm, a stall past the read time-out in the middle of a line, a dropped
// connection). Every valid line must arrive exactly once, memory must follow the spots held, and
// stop() must return within its bound. VELMARO_SOAK_SECONDS sets the length (a few seconds by
// default; 60 for the long local run), and the test prints its figures.
//
// Also: a start() after a stop() that gave up waiting never lets two feed threads write the buffer.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/instant.hpp"
#include "feed/providers.hpp"
#include "support/rbn_test_server.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;
using test::RbnTestServer;

constexpr auto PATIENCE = 60s;
constexpr double LINES_PER_SECOND = 5000.0;

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = PATIENCE) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

std::chrono::seconds soak_duration() {
  const char* value = std::getenv("VELMARO_SOAK_SECONDS");  // NOLINT(concurrency-mt-unsafe): read before any thread
  const long seconds = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 4);
}

// Resident memory of this process in KiB (Linux), 0 where unknown.
long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) {
      return std::strtol(line.c_str() + 6, nullptr, 10);
    }
  }
  return 0;
}

constexpr bool under_sanitizer() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// A spot line whose DX callsign names it, so each can be counted on arrival.
std::string numbered_line(long index, const std::string& time_token) {
  return "DX de DL0ABC-#:  14025.0  X" + std::to_string(index) + "  CW  12 dB  25 WPM  CQ  " + time_token;
}

std::string garbage(std::mt19937& random) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::string bytes(4096, '\0');
  for (auto& c : bytes) {
    c = static_cast<char>(byte(random));
  }
  // Never end on a telnet command that would take the closing CR or LF as its option.
  return bytes + "GG\r\n";
}

std::string negotiation_storm(std::mt19937& random) {
  std::uniform_int_distribution<int> command(0xFB, 0xFE);
  std::uniform_int_distribution<int> option(0, 0xFE);
  std::string bytes;
  for (int i = 0; i < 8000; ++i) {
    int value = option(random);
    if (value == '\n') {
      value = 1;  // an LF as option would be cleaned away only when the command is not split
    }
    bytes += {static_cast<char>(0xFF), static_cast<char>(command(random)), static_cast<char>(value)};
  }
  return bytes + "\r\n";
}

TEST(FeedSoak, EveryValidLineArrivesOnceThroughEveryFaultAndStopStaysQuick) {
  const auto duration = soak_duration();
  // Five faults in turn; each segment of clean lines is followed by the next fault, so a drop
  // comes every fifth segment (every 10 s in a long run) and even a short run meets every fault.
  const auto segment = std::min<std::chrono::milliseconds>(2s, std::chrono::milliseconds(duration) / 6);
  RbnTestServer server;
  RbnLiveProviderOptions options;
  options.host = "127.0.0.1";
  options.port = server.port();
  options.login_callsign = "DL1ABC";
  options.parser = std::make_shared<const RbnSpotParser>();
  options.timings.io_timeout = 250ms;
  options.timings.backoff_second = 20ms;
  RbnLiveProvider provider(options);

  const long baseline_kib = resident_kib();
  long peak_kib = baseline_kib;
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));
  int logins = 1;

  std::mt19937 random(20261215);
  std::map<std::string, long> faults;
  long next_index = 0;
  long valid_sent = 0;
  long fault_bytes = 0;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (int turn = 0; std::chrono::steady_clock::now() < deadline; ++turn) {
    const std::string time_token = test::current_utc_time_token();
    const auto count = static_cast<std::size_t>(LINES_PER_SECOND * static_cast<double>(segment.count()) / 1000.0);
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      lines.push_back(numbered_line(next_index++, time_token));
    }
    const auto sent = server.stream_lines(lines, LINES_PER_SECOND, lines.size(), PATIENCE);
    ASSERT_EQ(sent, lines.size()) << "the client stopped reading";
    valid_sent += static_cast<long>(sent);

    switch (turn % 5) {
      case 0: {
        const auto bytes = garbage(random);
        fault_bytes += static_cast<long>(bytes.size());
        ASSERT_TRUE(server.send(bytes));
        ++faults["garbage bytes"];
        break;
      }
      case 1: {
        const std::string endless(std::size_t{70} * 1024, 'A');
        fault_bytes += static_cast<long>(endless.size()) + 2;
        ASSERT_TRUE(server.send(endless));
        ASSERT_TRUE(server.send("\r\n"));
        ++faults["70 KiB line without end"];
        break;
      }
      case 2: {
        const auto bytes = negotiation_storm(random);
        fault_bytes += static_cast<long>(bytes.size());
        ASSERT_TRUE(server.send(bytes));
        ++faults["negotiation storm"];
        break;
      }
      case 3: {
        // Half a line, silence longer than the read time-out, then the rest: the line survives.
        const std::string line = numbered_line(next_index++, time_token) + "\r\n";
        ASSERT_TRUE(server.send(line.substr(0, line.size() / 2)));
        std::this_thread::sleep_for(options.timings.io_timeout * 3);
        ASSERT_TRUE(server.send(line.substr(line.size() / 2)));
        ++valid_sent;
        ++faults["stall past the read time-out"];
        break;
      }
      default: {
        // Everything sent so far must be in before the connection goes, as a FIN delivers it.
        ASSERT_TRUE(wait_until([&] { return provider.received_count().value_or(0) == valid_sent; }));
        server.drop_client();
        ++logins;
        ASSERT_TRUE(server.wait_for_logins(logins, PATIENCE));
        ++faults["dropped connection"];
        break;
      }
    }
    peak_kib = std::max(peak_kib, resident_kib());
  }
  ASSERT_TRUE(wait_until([&] { return provider.received_count().value_or(0) >= valid_sent; }))
      << provider.received_count().value_or(0) << " of " << valid_sent;
  peak_kib = std::max(peak_kib, resident_kib());

  // Exactly once: every numbered line is in the buffer, none twice, nothing else.
  const SpotList spots = provider.get_spots(now_utc());
  EXPECT_EQ(provider.received_count(), valid_sent);
  EXPECT_EQ(static_cast<long>(spots.size()), valid_sent);
  std::vector<bool> seen(static_cast<std::size_t>(next_index), false);
  long duplicates = 0;
  long strangers = 0;
  for (const auto& spot : spots) {
    const std::string callsign = spot->dx_callsign.str();
    const long index = callsign.starts_with("X") ? std::strtol(callsign.c_str() + 1, nullptr, 10) : -1;
    if (index < 0 || index >= next_index) {
      ++strangers;
    } else if (seen[static_cast<std::size_t>(index)]) {
      ++duplicates;
    } else {
      seen[static_cast<std::size_t>(index)] = true;
    }
  }
  EXPECT_EQ(duplicates, 0);
  EXPECT_EQ(strangers, 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), valid_sent);
  for (const auto& [fault, count] : faults) {
    EXPECT_GT(count, 0) << fault;
  }

  const auto stop_started = std::chrono::steady_clock::now();
  provider.stop();
  const auto stop_took = std::chrono::steady_clock::now() - stop_started;
  EXPECT_LT(stop_took, 5s);

  // Memory follows what the window holds: the spots plus a fixed allowance, not the bytes that
  // went by (sanitizers keep freed memory in quarantine, so the bound is checked without them).
  const long growth_kib = peak_kib - baseline_kib;
  const double kib_per_spot = spots.empty() ? 0.0 : static_cast<double>(growth_kib) / static_cast<double>(spots.size());
  if (!under_sanitizer()) {
    EXPECT_LT(growth_kib, 64L * 1024 + static_cast<long>(spots.size()) * 2) << "KiB";
  }
  long total_faults = 0;
  std::string fault_list;
  for (const auto& [fault, count] : faults) {
    total_faults += count;
    fault_list += (fault_list.empty() ? "" : ", ") + std::to_string(count) + " " + fault;
  }
  std::cout << "soak " << duration.count() << " s: valid lines sent " << valid_sent << ", received "
            << provider.received_count().value_or(0) << ", in the buffer " << spots.size() << "; fault bytes "
            << fault_bytes << "; faults survived " << total_faults << " (" << fault_list << "); resident memory "
            << baseline_kib / 1024 << " MiB at start, peak " << peak_kib / 1024 << " MiB (" << kib_per_spot
            << " KiB per spot held); stop took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(stop_took).count() << " ms\n";
}

// A callsign resolver that holds the feed thread inside a line until released, and notes which
// threads resolved after the restart.
class GateResolver final : public CallsignResolver {
 public:
  [[nodiscard]] std::optional<ResolvedCallsign> resolve(std::string_view callsign) const override {
    std::unique_lock lock(mutex_);
    if (callsign == "HOLD") {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return std::nullopt;
  }
  void wait_until_held() const {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, PATIENCE, [this] { return held_; });
  }
  void release() const {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable bool held_ = false;
  mutable bool released_ = false;
};

TEST(FeedRestart, StartAfterAStopThatGaveUpNeverLetsTwoThreadsWriteTheBuffer) {
  RbnTestServer server;
  auto resolver = std::make_shared<GateResolver>();
  RbnLiveProviderOptions options;
  options.host = "127.0.0.1";
  options.port = server.port();
  options.login_callsign = "DL1ABC";
  options.parser = std::make_shared<const RbnSpotParser>(resolver);
  options.timings.io_timeout = 200ms;
  options.timings.backoff_second = 10ms;
  options.timings.stop_wait = 200ms;  // so that the stop gives up on the held thread
  RbnLiveProvider provider(options);
  provider.start();
  ASSERT_TRUE(server.wait_for_logins(1, PATIENCE));

  // The first feed thread is held inside the parse of a valid spot line.
  const std::string time_token = test::current_utc_time_token();
  ASSERT_TRUE(server.send_lines({"DX de DL0ABC-#:  14025.0  HOLD  CW  12 dB  25 WPM  CQ  " + time_token}));
  resolver->wait_until_held();
  provider.stop();  // gives up after 200 ms: the thread is still inside the line
  EXPECT_EQ(provider.status(), "beendet, 0 relevante Spots");

  // A new start while the old thread lives on: whatever the new one does, the old line must not
  // land in the buffer once the old thread is let go, and the new thread must not write until the
  // old one has ended.
  provider.start();
  std::this_thread::sleep_for(300ms);
  const long spots_while_held = static_cast<long>(provider.get_spots(now_utc()).size());
  resolver->release();
  ASSERT_TRUE(server.wait_for_logins(2, PATIENCE));
  ASSERT_TRUE(server.send_lines({"DX de DL0ABC-#:  14025.0  K1NEW  CW  12 dB  25 WPM  CQ  " + time_token}));
  ASSERT_TRUE(wait_until([&] { return provider.received_count().value_or(0) >= 1; }));
  std::this_thread::sleep_for(200ms);
  const SpotList spots = provider.get_spots(now_utc());
  EXPECT_EQ(spots_while_held, 0);
  ASSERT_EQ(spots.size(), 1U);
  EXPECT_EQ(spots.front()->dx_callsign, "K1NEW");
  EXPECT_EQ(provider.received_count(), 1);
  EXPECT_TRUE(provider.status().starts_with("verbunden")) << provider.status();
  provider.stop();
}

}  // namespace
}  // namespace velmaro
