#pragma once
// velmaro-cli commands register themselves: each *_command.cpp defines one static
// CommandRegistration, so adding a command touches no shared file.

#include <functional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace velmaro::cli {

// Adds a subcommand to `app`; the callback it installs sets `exit_code`.
using CommandInstaller = std::function<void(CLI::App& app, int& exit_code)>;

struct CommandRegistration {
  CommandRegistration(std::string name, CommandInstaller installer);
};

struct RegisteredCommand {
  std::string name;
  CommandInstaller installer;
};

// All registered commands, sorted by name.
[[nodiscard]] std::vector<RegisteredCommand> registered_commands();

// Runs velmaro-cli with the given arguments and streams; returns the exit status.
int run_cli(int argc, const char* const* argv);

}  // namespace velmaro::cli
