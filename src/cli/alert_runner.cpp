#include "cli/alert_runner.hpp"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "core/logging.hpp"

namespace velmaro::cli {

AlertCommandRunner::AlertCommandRunner(AlertCommand command, std::string station_id)
    : command_(std::move(command)), station_id_(std::move(station_id)) {}

AlertCommandRunner::~AlertCommandRunner() {
  poll();
  if (current_.running()) {
    log::get("alerts")->info("The alert command (process {}) is still running; it is left to finish on its own.",
                             current_.id());
  }
}

bool AlertCommandRunner::run(const presentation::Alert& alert) {
  const auto logger = log::get("alerts");
  poll();
  if (current_.running()) {
    logger->warn("The alert command (process {}) is still running; not started for: {}", current_.id(),
                 presentation::alert_text(alert));
    return false;
  }
  try {
    current_ = platform::ChildProcess::start(command_.program, command_.arguments,
                                             presentation::alert_environment(alert, station_id_));
  } catch (const std::system_error& error) {
    logger->error("The alert command could not be started: {}", error.what());
    return false;
  } catch (const std::invalid_argument& error) {
    logger->error("The alert command could not be started: {}", error.what());
    return false;
  }
  reported_end_ = false;
  return true;
}

void AlertCommandRunner::poll() {
  if (reported_end_ || current_.running()) {
    return;
  }
  reported_end_ = true;
  const auto code = current_.exit_code();
  if (code && *code != 0) {
    log::get("alerts")->warn("The alert command (process {}) ended with exit code {}.", current_.id(), *code);
  }
}

}  // namespace velmaro::cli
