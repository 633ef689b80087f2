#pragma once
// The user's --on-alert command of `velmaro-cli watch`: started for an alert with the alert's values
// in environment variables, never waited for, at most one at a time.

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
  AlertCommandRunner(AlertCommand command, std::string station_id);
  // Leaves a command that still runs alone (its new parent reaps it once this process has ended),
  // and logs that.
  ~AlertCommandRunner();
  AlertCommandRunner(const AlertCommandRunner&) = delete;
  AlertCommandRunner& operator=(const AlertCommandRunner&) = delete;
  AlertCommandRunner(AlertCommandRunner&&) = delete;
  AlertCommandRunner& operator=(AlertCommandRunner&&) = delete;

  // Starts the command for `alert` (program and arguments exactly as the user gave them, the
  // alert's values as VELMARO_ALERT_* variables) and returns at once. While the previous command
  // still runs, this alert starts nothing and a warning says so. A command that cannot be started
  // is logged as an error. True when a command was started.
  bool run(const presentation::Alert& alert);
  // Reaps a command that has ended (logging a non-zero exit code); never waits.
  void poll();
  // The command started last (tests wait for it).
  [[nodiscard]] platform::ChildProcess& current() { return current_; }

 private:
  AlertCommand command_;
  std::string station_id_;
  platform::ChildProcess current_;
  bool reported_end_ = true;
};

}  // namespace velmaro::cli
