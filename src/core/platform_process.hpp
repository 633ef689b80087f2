#pragma once
// The platform layer's process start: runs a program the user named, without a shell, with extra
// environment variables, and lets the caller look in on it without ever waiting for it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmaro::platform {

using EnvironmentVariables = std::vector<std::pair<std::string, std::string>>;

class ChildProcess {
 public:
  // Starts `program` with `arguments` exactly as given: no shell sees them, so no text in them can
  // become a command. A program without a directory part is searched for on PATH. The child's
  // environment is this process's with `environment` added (replacing variables of the same name).
  // Standard input is the null device, standard output and error are this process's, and nothing
  // else is handed on (no socket or file of this process). Throws std::system_error when the program
  // cannot be started, std::invalid_argument for a name or value it cannot carry (a NUL, a name with
  // "=" or an empty name).
  [[nodiscard]] static ChildProcess start(const std::string& program, const std::vector<std::string>& arguments,
                                          const EnvironmentVariables& environment);

  ChildProcess() = default;
  // Neither waits for nor ends a running child; one that has ended is reaped.
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // True while the child has not ended. Never blocks; a child that has ended is reaped here, so it
  // leaves no zombie behind.
  [[nodiscard]] bool running();
  // Waits up to `timeout` for the child to end (polling); true when it has ended.
  bool wait_for(std::chrono::milliseconds timeout);
  // The exit code once the child has ended (128 + the signal number for a child ended by a signal on
  // POSIX); absent while it runs or when no child was started.
  [[nodiscard]] std::optional<int> exit_code() const { return exit_code_; }
  // The operating system's process id; 0 when no child was started.
  [[nodiscard]] std::int64_t id() const { return id_; }

 private:
  void release() noexcept;

  std::int64_t id_ = 0;
  std::intptr_t handle_ = 0;  // Win32 process handle; unused on POSIX
  bool ended_ = true;
  std::optional<int> exit_code_;
};

}  // namespace velmaro::platform
