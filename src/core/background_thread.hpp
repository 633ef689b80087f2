#pragma once
// The one helper for background work: a named thread with a stop signal and a bounded join.
// If the body does not finish within the join bound, the thread is detached; it must therefore
// own (by shared_ptr or by value) everything it touches, so it can never crash or hold the process.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velmaro {

// A settable event with timed wait; shared between the owner and the thread.
class StopSignal {
 public:
  void request() {
    {
      const std::lock_guard lock(mutex_);
      requested_ = true;
    }
    changed_.notify_all();
  }
  [[nodiscard]] bool requested() const {
    const std::lock_guard lock(mutex_);
    return requested_;
  }
  // Sleeps up to `timeout`; returns true as soon as a stop is requested.
  template <typename Rep, typename Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return requested_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool requested_ = false;
};

class BackgroundThread {
 public:
  using Body = std::function<void(const StopSignal& stop)>;

  BackgroundThread() = default;
  // Starts `body` on a new thread named `name` (also the OS thread name).
  BackgroundThread(std::string name, Body body);
  BackgroundThread(BackgroundThread&&) noexcept = default;
  BackgroundThread& operator=(BackgroundThread&& other) noexcept;
  BackgroundThread(const BackgroundThread&) = delete;
  BackgroundThread& operator=(const BackgroundThread&) = delete;
  // Requests a stop and waits at most one second, then detaches.
  ~BackgroundThread();

  [[nodiscard]] bool running() const;
  [[nodiscard]] const std::string& name() const { return name_; }
  void request_stop();
  // Requests a stop, then waits up to `timeout` for the body to return. Returns true when it did
  // (the thread is joined); false when it was detached still running.
  bool stop_and_join(std::chrono::milliseconds timeout);
  // Waits up to `timeout` without requesting a stop; true when the body has returned (and joined).
  bool join_for(std::chrono::milliseconds timeout);
  [[nodiscard]] std::shared_ptr<StopSignal> stop_signal() const;

 private:
  struct State {
    StopSignal stop;
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
  };
  std::string name_;
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace velmaro
