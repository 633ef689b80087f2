#include "cli/command_registry.hpp"

#include <algorithm>
#include <iostream>

#include "core/config.hpp"

namespace velmaro::cli {
namespace {
std::vector<RegisteredCommand>& commands() {
  static std::vector<RegisteredCommand> all;
  return all;
}
}  // namespace

CommandRegistration::CommandRegistration(std::string name, CommandInstaller installer) {
  commands().push_back(RegisteredCommand{std::move(name), std::move(installer)});
}

std::vector<RegisteredCommand> registered_commands() {
  auto result = commands();
  std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return result;
}

int run_cli(int argc, const char* const* argv) {
  CLI::App app{"velmaro-cli: live HF propagation from the Reverse Beacon Network, without a desktop", "velmaro-cli"};
  app.set_version_flag("--version", std::string(PROGRAM_VERSION));
  app.require_subcommand(0, 1);
  int exit_code = 0;
  for (const auto& command : registered_commands()) {
    command.installer(app, exit_code);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    // CLI11 reports usage errors with its own codes; scripts get 2 for any bad invocation.
    return status == 0 ? 0 : 2;
  }
  if (app.get_subcommands().empty()) {
    std::cout << app.help();
  }
  return exit_code;
}

}  // namespace velmaro::cli
