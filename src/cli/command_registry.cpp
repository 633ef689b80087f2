#include "cli/command_registry.hpp"

#include <iostream>
#include <string>

#include "core/config.hpp"

namespace velmaro::cli {

int run_cli(int argc, const char* const* argv) {
  CLI::App app{"velmaro-cli: live HF propagation from the Reverse Beacon Network, without a desktop", "velmaro-cli"};
  app.set_version_flag("--version", std::string(PROGRAM_VERSION));
  app.require_subcommand(0, 1);
  int exit_code = 0;
  // Every command, in the order --help lists them.
  add_archive_command(app, exit_code);
  add_check_update_command(app, exit_code);
  add_climate_command(app, exit_code);
  add_evaluate_command(app, exit_code);
  add_heard_command(app, exit_code);
  add_history_command(app, exit_code);
  add_manual_page_command(app, exit_code);
  add_parse_command(app, exit_code);
  add_reference_copies_command(app, exit_code);
  add_replay_command(app, exit_code);
  add_resolve_command(app, exit_code);
  add_rotate_command(app, exit_code);
  add_tune_command(app, exit_code);
  add_version_page_command(app, exit_code);
  add_watch_command(app, exit_code);
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::RequiredError&) {
      // An unknown option is the likelier mistake (a misspelt required option shows as both), so
      // it is reported first.
      if (const auto unknown = app.remaining(true); !unknown.empty()) {
        throw CLI::ExtrasError(unknown);
      }
      throw;
    }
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
