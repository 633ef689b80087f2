#pragma once
// Process-wide logging: spdlog loggers named "velmaro.<module>" that share one set of outputs.
// Records read "2025-03-01 14:05:12,345 INFO velmaro.providers: message" in local time.

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

namespace velmaro::log {

// The logger "velmaro.<module>", created on first use at level INFO. Thread-safe.
[[nodiscard]] std::shared_ptr<spdlog::logger> get(std::string_view module);

// Replaces every output of the velmaro loggers: standard error, a file, or nothing.
// `minimum_level` lets a program show only warnings until it knows where its full log goes.
void use_standard_error(spdlog::level::level_enum minimum_level = spdlog::level::trace);
// Appends to `path`; returns false (and discards records) when the file cannot be opened.
bool use_file(const std::filesystem::path& path);
void discard_output();

// The record pattern every output uses.
[[nodiscard]] std::string record_pattern();

// One captured record, for tests.
struct Record {
  std::string logger;
  spdlog::level::level_enum level;
  std::string message;
};

// Collects what the velmaro loggers emit while it exists (in addition to the normal outputs).
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  Capture(Capture&&) = delete;
  Capture& operator=(Capture&&) = delete;

  [[nodiscard]] std::vector<Record> records() const;
  // Messages only, optionally restricted to one logger name such as "velmaro.cty".
  [[nodiscard]] std::vector<std::string> messages(std::string_view logger = {}) const;
  [[nodiscard]] bool contains(std::string_view fragment) const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace velmaro::log
