#pragma once
// Runs velmaro-cli watch inside the test process on its own thread, while the test thread waits for
// parts of what it prints.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.hpp"

namespace velmaro::test {

// A stream buffer the command writes to on its thread while the test thread waits for what has
// arrived so far.
class SharedOutput : public std::streambuf {
 public:
  [[nodiscard]] std::string text() const {
    const std::lock_guard lock(mutex_);
    return text_;
  }
  // Waits until `done` holds for the output so far; false after `timeout`.
  bool wait_until(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return done(text_); });
  }
  // Waits up to `timeout` until the output holds `part`; true as soon as it does.
  bool wait_for(const std::string& part, std::chrono::milliseconds timeout) const {
    return wait_until([&](const std::string& text) { return text.find(part) != std::string::npos; }, timeout);
  }

 protected:
  int_type overflow(int_type character) override {
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
      const char byte = traits_type::to_char_type(character);
      append(&byte, 1);
    }
    return traits_type::not_eof(character);
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    append(data, static_cast<std::size_t>(size));
    return size;
  }

 private:
  void append(const char* data, std::size_t size) {
    {
      const std::lock_guard lock(mutex_);
      text_.append(data, size);
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string text_;
};

struct WatchResult {
  int status = 0;
  std::string out;
  std::string err;
  std::chrono::steady_clock::time_point finished{};
};

// Runs `velmaro-cli watch --no-download ARGUMENTS` with standard output and error redirected;
// `while_running` is called on the test thread meanwhile, with the output so far. Tests never reach
// outside the loopback: the reference files come from the start-up copies.
inline WatchResult run_watch_command(const std::vector<std::string>& arguments,
                                     const std::function<void(const SharedOutput& out)>& while_running = {}) {
  SharedOutput out;
  SharedOutput err;
  const RedirectedStandardStreams redirected(nullptr, &out, &err);
  std::vector<std::string> command_line{"watch", "--no-download"};
  command_line.insert(command_line.end(), arguments.begin(), arguments.end());
  WatchResult result;
  std::thread watch([&] {
    result.status = run_velmaro_cli_arguments(command_line);
    result.finished = std::chrono::steady_clock::now();
  });
  if (while_running) {
    while_running(out);
  }
  watch.join();
  result.out = out.text();
  result.err = err.text();
  return result;
}

// How often `part` occurs in `text`.
inline std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace velmaro::test
