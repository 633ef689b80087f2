#include <string>
#include <vector>

#include "cli/command_registry.hpp"
#include "core/platform.hpp"

int main(int argc, char** argv) {
  // UTF-8 arguments on every system, so a file in a folder named with letters outside ASCII stays
  // findable on Windows too.
  const std::vector<std::string> arguments = velmaro::platform::command_line_arguments(argc, argv);
  std::vector<const char*> pointers;
  pointers.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) {
    pointers.push_back(argument.c_str());
  }
  pointers.push_back(nullptr);
  return velmaro::cli::run_cli(static_cast<int>(arguments.size()), pointers.data());
}
