#pragma once
// The user's --on-alert command of `velmaro-cli watch`: started for each alert with the alert's values
// in environment variables, never waited for, one at a time; alerts that come while it runs wait
// their turn in a bounded queue.

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/platform_process.hpp"
#include "presentation/alerts.hpp"

namespace velmaro::cli {

struct AlertCommand {
  std::string program;
  std::vector<std::string> arguments;
};

class AlertCommandRunner {
 public:
  // Alerts waiting while the command runs; one refresh fires at most 50 (every band and region),
  // and a command that cannot keep up with more is stuck.
  static constexpr std::size_t QUEUE_LIMIT = 50;

  AlertCommandRunner(AlertCommand command, std::string station_id);
  // Leaves a command that still runs alone (its new parent reaps it once this process has ended),
  // and logs that and every alert still waiting, which then never gets its command.
  ~AlertCommandRunner();
  AlertCommandRunner(const AlertCommandRunner&) = delete;
  AlertCommandRunner& operator=(const AlertCommandRunner&) = delete;
  AlertCommandRunner(AlertCommandRunner&&) = delete;
  AlertCommandRunner& operator=(AlertCommandRunner&&) = delete;

  // Hands the command an alert and returns at once: started now when no command runs, else queued
  // behind the ones waiting (program and arguments exactly as the user gave them, the alert's
  // values as VELMARO_ALERT_* variables). With QUEUE_LIMIT alerts waiting, this one is dropped with
  // a warning. True when it was started or queued.
  bool run(const presentation::Alert& alert);
  // Reaps a command that has ended (logging a non-zero exit code) and starts the next waiting
  // alert's; never waits. A command that cannot be started is logged as an error and the next one
  // is tried.
  void poll();
  // The command started last (tests wait for it).
  [[nodiscard]] platform::ChildProcess& current() { return current_; }
  [[nodiscard]] std::size_t waiting() const { return queue_.size(); }

 private:
  void start_next();

  AlertCommand command_;
  std::string station_id_;
  platform::ChildProcess current_;
  bool reported_end_ = true;
  std::deque<presentation::Alert> queue_;
};

// The watched pairs of --alert options ("BAND:REGION[:MINIMUM]"); absent after printing an error for
// a bad one or a band and region given twice.
[[nodiscard]] std::optional<std::vector<presentation::WatchedPair>> parse_alert_options(
    const std::vector<std::string>& texts, std::ostream& errors);

}  // namespace velmaro::cli
