/*
 * Runs a callable on its own thread and bounds how long the owner waits for it to end. Both sides
 * share one State: the stop request goes in through it, and the finished flag comes back under its
 * mutex. Destruction and move assignment go through stop_and_join, which leaves no joinable thread
 * behind.
 */
#include "core/background_thread.hpp"

#include <exception>

#include "core/logging.hpp"
#include "core/platform.hpp"

namespace velmaro {

BackgroundThread::BackgroundThread(std::string name, Body body)
    : name_(std::move(name)), state_(std::make_shared<State>()) {
  // Captures copies and not `this`, so the object can be moved while the body runs.
  thread_ = std::thread([state = state_, thread_name = name_, work = std::move(body)]() {
    platform::set_current_thread_name(thread_name);
    // An exception leaving a thread function would call std::terminate.
    try {
      work(state->stop);
    } catch (const std::exception& error) {
      log::get("threads")->error("Thread {} ended with an error: {}", thread_name, error.what());
    } catch (...) {
      log::get("threads")->error("Thread {} ended with an unknown error", thread_name);
    }
    {
      const std::lock_guard lock(state->mutex);
      state->finished = true;
    }
    state->finished_changed.notify_all();
  });
}

BackgroundThread& BackgroundThread::operator=(BackgroundThread&& other) noexcept {
  if (this != &other) {
    // Assigning to a std::thread that is still joinable would call std::terminate.
    if (thread_.joinable()) {
      stop_and_join(std::chrono::seconds(1));
    }
    name_ = std::move(other.name_);
    state_ = std::move(other.state_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

BackgroundThread::~BackgroundThread() {
  if (thread_.joinable()) {
    stop_and_join(std::chrono::seconds(1));
  }
}

bool BackgroundThread::running() const {
  if (!state_ || !thread_.joinable()) {
    return false;
  }
  const std::lock_guard lock(state_->mutex);
  return !state_->finished;
}

void BackgroundThread::request_stop() {
  // Null in a default-constructed or moved-from object.
  if (state_) {
    state_->stop.request();
  }
}

bool BackgroundThread::stop_and_join(std::chrono::milliseconds timeout) {
  request_stop();
  if (join_for(timeout)) {
    return true;
  }
  // The body owns all it touches, so letting it run on alone is safe.
  thread_.detach();
  return false;
}

bool BackgroundThread::join_for(std::chrono::milliseconds timeout) {
  if (!thread_.joinable()) {
    return true;
  }
  bool finished = false;
  {
    std::unique_lock lock(state_->mutex);
    // std::thread has no timed join, so this waits on the flag; the predicate also covers a body
    // that finished earlier.
    finished = state_->finished_changed.wait_for(lock, timeout, [this] { return state_->finished; });
  }
  if (finished) {
    thread_.join();
    return true;
  }
  return false;
}

std::shared_ptr<StopSignal> BackgroundThread::stop_signal() const {
  return {state_, &state_->stop};  // aliasing: keeps the shared state alive
}

}  // namespace velmaro
