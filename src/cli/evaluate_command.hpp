#pragma once
// velmaro-cli evaluate, callable with any streams (the command line reads standard input and
// writes standard output and error).

#include <iosfwd>
#include <optional>
#include <string>

namespace velmaro::cli {

struct EvaluateOptions {
  std::string now;              // reference instant, ISO 8601
  std::string station;          // preset id; empty means Berlin
  bool no_station = false;      // evaluate without a station
  std::string format = "json";  // json, table, diagnostics or display
  // Only for the display format: the data state the detail texts describe ("current" when absent)
  // and its last usable instant (ISO 8601, "none" for none yet; `now` when absent).
  std::optional<std::string> data_state;
  std::optional<std::string> last_usable;
  // A station of one's own in place of the preset: its locator, and its home entity by name or by
  // a callsign's country.
  std::optional<std::string> locator{};
  std::optional<std::string> home_entity{};
  std::optional<std::string> callsign{};
};

// Reads spot JSON lines from `input` and writes the evaluation to `output`. Bad input: a message
// on `errors` (naming the line), nothing on `output`, status 2.
int run_evaluate(const EvaluateOptions& options, std::istream& input, std::ostream& output, std::ostream& errors);

}  // namespace velmaro::cli
