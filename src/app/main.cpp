/*
 * Passes the command line to run_velmaro and returns its exit code.
 */
#include "ui/program.hpp"

int main(int argc, char** argv) {
  return velmaro::ui::run_velmaro(argc, argv);
}
