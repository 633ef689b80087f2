#pragma once
// velmaro-cli's commands, listed in one place: each *_command.cpp defines the function that adds
// its subcommand, and run_cli calls them all. A new command adds its function here and to run_cli.

#include "cli/path_arguments.hpp"

namespace velmaro::cli {

// Each adds one subcommand to `app`; the callback it installs sets `exit_code`.
void add_archive_command(CLI::App& app, int& exit_code);
void add_check_update_command(CLI::App& app, int& exit_code);
void add_climate_command(CLI::App& app, int& exit_code);
void add_evaluate_command(CLI::App& app, int& exit_code);
void add_heard_command(CLI::App& app, int& exit_code);
void add_history_command(CLI::App& app, int& exit_code);
void add_manual_page_command(CLI::App& app, int& exit_code);
void add_parse_command(CLI::App& app, int& exit_code);
void add_reference_copies_command(CLI::App& app, int& exit_code);
void add_replay_command(CLI::App& app, int& exit_code);
void add_resolve_command(CLI::App& app, int& exit_code);
void add_rotate_command(CLI::App& app, int& exit_code);
void add_tune_command(CLI::App& app, int& exit_code);
void add_version_page_command(CLI::App& app, int& exit_code);
void add_watch_command(CLI::App& app, int& exit_code);

// Runs velmaro-cli with the given arguments and streams; returns the exit status.
int run_cli(int argc, const char* const* argv);

}  // namespace velmaro::cli
