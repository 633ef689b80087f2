/*
 * Starts the user's alert command from a first-in, first-out queue, one process at a time, and
 * turns --alert texts into watched pairs. Both run and poll go through start_next, so the queue
 * moves only when the owner calls one of them. reported_end_ links the steps: start_next clears it
 * for a new process and poll sets it at the first look after the end, so an exit code is logged
 * once at most.
 */
#include "cli/alert_runner.hpp"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "core/errors.hpp"
#include "core/logging.hpp"

namespace velmaro::cli {

AlertCommandRunner::AlertCommandRunner(AlertCommand command, std::string station_id)
    : command_(std::move(command)), station_id_(std::move(station_id)) {}

AlertCommandRunner::~AlertCommandRunner() {
  // This last poll may still start a waiting alert's command, so the process named below can be
  // one begun here.
  poll();
  const auto logger = log::get("alerts");
  if (current_.running()) {
    logger->info("The alert command (process {}) is still running; it is left to finish on its own.", current_.id());
  }
  for (const presentation::Alert& alert : queue_) {
    logger->warn("The alert command was not started for: {}", presentation::alert_text(alert));
  }
}

bool AlertCommandRunner::run(const presentation::Alert& alert) {
  poll();
  if (queue_.size() >= QUEUE_LIMIT) {
    log::get("alerts")->warn("{} alerts already wait for the alert command (process {}); not started for: {}",
                             queue_.size(), current_.id(), presentation::alert_text(alert));
    return false;
  }
  queue_.push_back(alert);
  start_next();
  return true;
}

void AlertCommandRunner::poll() {
  // The exit code has to be read before start_next, which replaces current_ with the next process.
  if (!reported_end_ && !current_.running()) {
    reported_end_ = true;
    const auto code = current_.exit_code();
    if (code && *code != 0) {
      log::get("alerts")->warn("The alert command (process {}) ended with exit code {}.", current_.id(), *code);
    }
  }
  start_next();
}

void AlertCommandRunner::start_next() {
  while (!queue_.empty() && !current_.running()) {
    // Taken off the queue before the start is tried: an alert whose command cannot start is given
    // up, and the loop goes on to the next one.
    const presentation::Alert alert = std::move(queue_.front());
    queue_.pop_front();
    try {
      current_ = platform::ChildProcess::start(command_.program, command_.arguments,
                                               presentation::alert_environment(alert, station_id_));
      reported_end_ = false;
      return;
    } catch (const std::system_error& error) {
      log::get("alerts")->error("The alert command could not be started: {}", error.what());
    } catch (const std::invalid_argument& error) {
      log::get("alerts")->error("The alert command could not be started: {}", error.what());
    }
  }
}

std::optional<std::vector<presentation::WatchedPair>> parse_alert_options(const std::vector<std::string>& texts,
                                                                          std::ostream& errors) {
  std::vector<presentation::WatchedPair> watched;
  for (const std::string& text : texts) {
    try {
      const presentation::WatchedPair pair = presentation::parse_watched_pair(text);
      // The minimum is not compared, so one band and region with two different minimums still
      // counts as given twice.
      if (std::any_of(watched.begin(), watched.end(), [&](const presentation::WatchedPair& other) {
            return other.band == pair.band && other.region_key == pair.region_key;
          })) {
        fmt::print(errors, "error: --alert {} watches {} a second time\n", text,
                   presentation::watched_pair_label(pair.band, pair.region_key));
        return std::nullopt;
      }
      watched.push_back(pair);
    } catch (const InvalidValueError& error) {
      fmt::print(errors, "error: --alert: {}\n", error.what());
      return std::nullopt;
    }
  }
  return watched;
}

}  // namespace velmaro::cli
