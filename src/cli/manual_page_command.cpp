// velmaro-cli manual-page (hidden): the COMMANDS section of the velmaro-cli(1) manual page in roff,
// written from the same CLI11 description that --help prints, so the page and the help cannot
// drift apart. The build merges it into packaging/velmaro-cli.1.in.

#include <functional>
#include <iostream>
#include <string>
#include <string_view>

#include "cli/command_registry.hpp"

namespace velmaro::cli {
namespace {

constexpr std::string_view MANUAL_PAGE_COMMAND = "manual-page";

// Roff text: backslashes and hyphens escaped, a leading dot or quote made literal.
std::string roff(std::string_view text) {
  std::string result;
  for (const char character : text) {
    if (character == '\\') {
      result += "\\e";
    } else if (character == '-') {
      result += "\\-";
    } else {
      result += character;
    }
  }
  if (!result.empty() && (result.front() == '.' || result.front() == '\'')) {
    result.insert(0, "\\&");
  }
  return result;
}

bool hidden(const CLI::App& command) {
  return command.get_group().empty() || command.get_name() == MANUAL_PAGE_COMMAND;
}

// "callsigns..." for a positional taking many values, "[file]" for an optional one.
std::string positional_synopsis(const CLI::Option& option) {
  std::string text = option.get_name(true);
  if (option.get_expected_max() > 1) {
    text += "...";
  }
  return option.get_required() ? text : "[" + text + "]";
}

void write_option(std::ostream& out, const CLI::Option& option) {
  out << ".TP\n";
  if (option.nonpositional()) {
    out << "\\fB" << roff(option.get_name(false, true)) << "\\fR";
    if (option.get_type_size_max() > 0 && !option.get_type_name().empty()) {
      out << " \\fI" << roff(option.get_type_name()) << "\\fR";
    }
  } else {
    out << "\\fI" << roff(option.get_name(true)) << "\\fR";
  }
  out << '\n' << roff(option.get_description());
  if (option.get_required()) {
    out << " (required)";
  }
  if (!option.get_default_str().empty()) {
    out << " [default: " << roff(option.get_default_str()) << "]";
  }
  out << '\n';
}

// One command's subsection; `path` is its name after "velmaro-cli", such as "climate merge". Its own
// commands follow it, each in a subsection of its own.
void write_command(std::ostream& out, const CLI::App& command, const std::string& path) {
  const auto options = command.get_options([&command](const CLI::Option* option) {
    return option != command.get_help_ptr() && !option->get_group().empty();
  });
  std::string synopsis = "\\fBvelmaro\\-cli " + roff(path) + "\\fR";
  bool has_named_options = false;
  for (const CLI::Option* option : options) {
    has_named_options = has_named_options || option->nonpositional();
  }
  if (has_named_options) {
    synopsis += " [\\fIOPTIONS\\fR]";
  }
  for (const CLI::Option* option : options) {
    if (!option->nonpositional()) {
      synopsis += " " + roff(positional_synopsis(*option));
    }
  }
  out << ".SS " << synopsis << '\n' << roff(command.get_description()) << '\n';
  for (const CLI::Option* option : options) {
    if (!option->nonpositional()) {
      write_option(out, *option);
    }
  }
  for (const CLI::Option* option : options) {
    if (option->nonpositional()) {
      write_option(out, *option);
    }
  }
  const std::function<bool(const CLI::App*)> listed = [](const CLI::App* each) { return !hidden(*each); };
  for (const CLI::App* inner : command.get_subcommands(listed)) {
    write_command(out, *inner, path + " " + inner->get_name());
  }
}

void write_commands(std::ostream& out, const CLI::App& app) {
  out << ".SH COMMANDS\n";
  const std::function<bool(const CLI::App*)> listed = [](const CLI::App* each) { return !hidden(*each); };
  for (const CLI::App* command : app.get_subcommands(listed)) {
    write_command(out, *command, command->get_name());
  }
}

}  // namespace

void add_manual_page_command(CLI::App& app, int& exit_code) {
  auto* command = app.add_subcommand(std::string(MANUAL_PAGE_COMMAND),
                                     "Print the COMMANDS section of the manual page (roff); used by the build");
  command->group("");  // not listed by --help
  command->callback([&app, &exit_code] {
    write_commands(std::cout, app);
    std::cout.flush();
    exit_code = std::cout ? 0 : 1;
  });
}

}  // namespace velmaro::cli
