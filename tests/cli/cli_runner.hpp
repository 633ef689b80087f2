#pragma once
// Runs velmaro-cli inside the test process, as a script would call it, with its own standard
// streams.

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/command_registry.hpp"

namespace velmaro::test {

// Standard input, output and error read from and write to the given buffers while this object
// lives, and are put back however the test leaves the scope (a failed ASSERT returns early). A null
// buffer leaves that stream as it is.
class RedirectedStandardStreams {
 public:
  RedirectedStandardStreams(std::streambuf* in, std::streambuf* out, std::streambuf* err)
      : old_in_(in != nullptr ? std::cin.rdbuf(in) : nullptr),
        old_out_(out != nullptr ? std::cout.rdbuf(out) : nullptr),
        old_err_(err != nullptr ? std::cerr.rdbuf(err) : nullptr) {}
  ~RedirectedStandardStreams() {
    if (old_in_ != nullptr) {
      std::cin.rdbuf(old_in_);
    }
    if (old_out_ != nullptr) {
      std::cout.rdbuf(old_out_);
    }
    if (old_err_ != nullptr) {
      std::cerr.rdbuf(old_err_);
    }
  }
  RedirectedStandardStreams(const RedirectedStandardStreams&) = delete;
  RedirectedStandardStreams& operator=(const RedirectedStandardStreams&) = delete;
  RedirectedStandardStreams(RedirectedStandardStreams&&) = delete;
  RedirectedStandardStreams& operator=(RedirectedStandardStreams&&) = delete;

 private:
  std::streambuf* old_in_;
  std::streambuf* old_out_;
  std::streambuf* old_err_;
};

// run_cli with "velmaro-cli" and `arguments` as its command line.
inline int run_velmaro_cli_arguments(const std::vector<std::string>& arguments) {
  std::vector<const char*> argv{"velmaro-cli"};
  for (const auto& argument : arguments) {
    argv.push_back(argument.c_str());
  }
  return cli::run_cli(static_cast<int>(argv.size()), argv.data());
}

struct CliResult {
  int status = 0;
  std::string out;
  std::string err;
};

// One velmaro-cli run with `input` as standard input.
inline CliResult run_velmaro_cli(const std::vector<std::string>& arguments, const std::string& input = {}) {
  std::istringstream in(input);
  std::ostringstream out;
  std::ostringstream err;
  int status = 0;
  {
    const RedirectedStandardStreams redirected(in.rdbuf(), out.rdbuf(), err.rdbuf());
    status = run_velmaro_cli_arguments(arguments);
  }
  return CliResult{status, out.str(), err.str()};
}

}  // namespace velmaro::test
