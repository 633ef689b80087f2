// Ending a refreshing or long terminal command (watch, heard, archive fetch) on Ctrl-C or SIGTERM.
#pragma once

#include <chrono>
#include <functional>

namespace velmaro::cli {

// Installs SIGINT and SIGTERM handlers for the lifetime of one run, clears any earlier stop request
// and restores the previous handlers after.
class StopOnSignals {
 public:
  StopOnSignals();
  ~StopOnSignals();
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;
  StopOnSignals(StopOnSignals&&) = delete;
  StopOnSignals& operator=(StopOnSignals&&) = delete;

  // Sleeps up to `interval`, waking early when a stop is requested; true when it was. `tick` (when
  // given) runs every 100 ms meanwhile.
  [[nodiscard]] bool wait_or_stop(std::chrono::milliseconds interval, const std::function<void()>& tick = {}) const;
  // Whether a stop has been requested since this object was made (safe to poll from any thread).
  [[nodiscard]] bool stop_requested() const;

 private:
  using Handler = void (*)(int);
  Handler previous_interrupt_;
  Handler previous_terminate_;
};

}  // namespace velmaro::cli
