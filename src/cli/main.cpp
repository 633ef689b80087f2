#include "cli/command_registry.hpp"

int main(int argc, char** argv) {
  return velmaro::cli::run_cli(argc, argv);
}
