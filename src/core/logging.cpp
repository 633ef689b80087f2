/*
 * Routes the records of all loggers made here through one shared distributing sink. That sink
 * holds a single main output, which can be swapped at run time, and next to it one extra sink for
 * each living capture. Loggers keep a pointer to the distributing sink and not to the main output,
 * so a swap reaches loggers that already exist. Each main output gets the common record format
 * before it is attached, while captures store the bare message.
 */
#include "core/logging.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace velmaro::log {
namespace {

// Appends to a file opened through std::filesystem::path: spdlog's own file sink takes a narrow
// name, which Windows reads in the ANSI code page, so a user folder named outside it ("Łukasz" on a
// Western system) could not hold the log.
class PathFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit PathFileSink(const std::filesystem::path& path) {
    std::error_code ignored;
    // A failure here is not decisive: the open below settles whether the file can be used.
    std::filesystem::create_directories(path.parent_path(), ignored);
    file_.open(path, std::ios::binary | std::ios::app);
    if (!file_) {
      throw spdlog::spdlog_ex("cannot open the log file");
    }
  }

 protected:
  // The base class calls this and flush_() with its mutex held, so records from several threads do
  // not mix in the file.
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(message, formatted);
    file_.write(formatted.data(), static_cast<std::streamsize>(formatted.size()));
  }
  void flush_() override { file_.flush(); }

 private:
  std::ofstream file_;
};

// Level names in upper case with WARNING spelled out, as the log format requires.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& message, const std::tm& /*time*/, spdlog::memory_buf_t& dest) override {
    std::string_view name = "INFO";
    switch (message.level) {
      case spdlog::level::trace:
        name = "TRACE";
        break;
      case spdlog::level::debug:
        name = "DEBUG";
        break;
      case spdlog::level::info:
        name = "INFO";
        break;
      case spdlog::level::warn:
        name = "WARNING";
        break;
      case spdlog::level::err:
        name = "ERROR";
        break;
      case spdlog::level::critical:
        name = "CRITICAL";
        break;
      default:
        name = "NOTSET";
        break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies a formatter by cloning its custom flags.
  [[nodiscard]] std::unique_ptr<custom_flag_formatter> clone() const override {
    return std::make_unique<UpperLevelFlag>();
  }
};

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>();
  // The flag must be added before the pattern is set, because the pattern is compiled at that
  // point and "%*" has to be known by then.
  formatter->add_flag<UpperLevelFlag>('*').set_pattern(record_pattern());
  return formatter;
}

// The mutex guards the choice of main output and the creation of loggers. Standard error is
// attached from the start, so records have somewhere to go before any output is chosen.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> outputs = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::sinks::sink> main_output;

  Registry() {
    main_output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    main_output->set_formatter(make_formatter());
    outputs->add_sink(main_output);
  }

  void replace_main(std::shared_ptr<spdlog::sinks::sink> output) {
    output->set_formatter(make_formatter());
    const std::lock_guard lock(mutex);
    // Removal goes by pointer, so the old output must be taken out before the member is
    // overwritten.
    outputs->remove_sink(main_output);
    main_output = std::move(output);
    outputs->add_sink(main_output);
  }
};

Registry& registry() {
  // Never destroyed: detached background threads may still log while the process exits.
  static auto* instance =
      new Registry();  // NOLINT(cppcoreguidelines-owning-memory,cppcoreguidelines-avoid-non-const-global-variables)
  return *instance;
}

}  // namespace

std::string record_pattern() {
  // "%*" works only in a formatter that has UpperLevelFlag registered, as make_formatter() does.
  return "%Y-%m-%d %H:%M:%S,%e %* %n: %v";
}

std::shared_ptr<spdlog::logger> get(std::string_view module) {
  const std::string name = "velmaro." + std::string(module);
  auto& reg = registry();
  // Held across lookup and registration: otherwise two threads could both miss the name, and
  // spdlog throws when a name is registered twice.
  const std::lock_guard lock(reg.mutex);
  if (auto existing = spdlog::get(name)) {
    return existing;
  }
  auto logger = std::make_shared<spdlog::logger>(name, reg.outputs);
  // The logger's level filters ahead of every sink, so debug records reach neither the outputs nor
  // a capture unless this level is lowered.
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  spdlog::register_logger(logger);
  return logger;
}

void use_standard_error(spdlog::level::level_enum minimum_level) {
  auto output = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  // The limit sits on this sink alone; with warn, captures still receive INFO records.
  output->set_level(minimum_level);
  registry().replace_main(std::move(output));
}

bool use_file(const std::filesystem::path& path) {
  try {
    // The sink is built before the swap, so when opening fails the previous output is still
    // attached and the handler has to replace it.
    registry().replace_main(std::make_shared<PathFileSink>(path));
    return true;
  } catch (const spdlog::spdlog_ex&) {
    discard_output();
    return false;
  }
}

void discard_output() {
  // A null sink stands in as the main output, so there is one to remove at the next swap. Captures
  // keep collecting.
  registry().replace_main(std::make_shared<spdlog::sinks::null_sink_mt>());
}

class Capture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<Record> snapshot() {
    // The same mutex the base class holds while logging, so the copy is never taken in the middle
    // of an append.
    const std::lock_guard lock(this->mutex_);
    return records_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    // The message's name and payload are views valid only during this call, hence the string
    // copies.
    records_.push_back(Record{std::string(message.logger_name.begin(), message.logger_name.end()), message.level,
                              std::string(message.payload.begin(), message.payload.end())});
  }
  void flush_() override {}

 private:
  std::vector<Record> records_;
};

Capture::Capture() : sink_(std::make_shared<Sink>()) {
  registry().outputs->add_sink(sink_);
}

Capture::~Capture() {
  // The distributing sink outlives every capture; without removal it would keep this sink alive
  // and filling.
  registry().outputs->remove_sink(sink_);
}

std::vector<Record> Capture::records() const {
  return sink_->snapshot();
}

std::vector<std::string> Capture::messages(std::string_view logger) const {
  std::vector<std::string> result;
  for (const auto& record : sink_->snapshot()) {
    // Compares the full name, so "velmaro.cty" matches and "cty" does not; an empty name selects
    // every logger.
    if (logger.empty() || record.logger == logger) {
      result.push_back(record.message);
    }
  }
  return result;
}

bool Capture::contains(std::string_view fragment) const {
  // One snapshot is kept because both iterators must come from the same vector.
  const auto all = sink_->snapshot();
  return std::any_of(all.begin(), all.end(),
                     [&](const Record& record) { return record.message.find(fragment) != std::string::npos; });
}

}  // namespace velmaro::log
