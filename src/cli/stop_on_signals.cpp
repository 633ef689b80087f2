#include "cli/stop_on_signals.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <thread>

namespace velmaro::cli {
namespace {

// Set by SIGINT/SIGTERM; a lock-free atomic is safe to touch from a signal handler.
std::atomic<bool> stop_requested_flag{false};  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void request_stop(int /*signal*/) {
  stop_requested_flag.store(true);
}

// Clears the flag before the handlers go in, so a stop of an earlier run does not end this one.
void (*install(int signal))(int) {
  stop_requested_flag.store(false);
  return std::signal(signal, request_stop);
}

}  // namespace

StopOnSignals::StopOnSignals() : previous_interrupt_(install(SIGINT)), previous_terminate_(install(SIGTERM)) {}

StopOnSignals::~StopOnSignals() {
  std::signal(SIGINT, previous_interrupt_);
  std::signal(SIGTERM, previous_terminate_);
}

// A member, not static: only a run that has its handlers in place can ask.
bool StopOnSignals::stop_requested() const {  // NOLINT(readability-convert-member-functions-to-static)
  return stop_requested_flag.load();
}

bool StopOnSignals::wait_or_stop(std::chrono::milliseconds interval, const std::function<void()>& tick) const {
  const auto deadline = std::chrono::steady_clock::now() + interval;
  while (!stop_requested_flag.load()) {
    if (tick) {
      tick();
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::milliseconds{0}) {
      return false;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds{100}));
  }
  return true;
}

}  // namespace velmaro::cli
