// velmaro-cli version-page and check-update: the update check from the terminal, for headless
// machines, scripts and support. The same page rules and HTTPS client as the window's check.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "cli/command_registry.hpp"
#include "core/config.hpp"
#include "core/platform.hpp"
#include "update/update_check.hpp"
#include "update/version_page.hpp"

namespace velmaro::cli {
namespace {

struct VersionPageOptions {
  std::optional<std::filesystem::path> file;  // absent: standard input
};

// Reads the whole page into memory before parsing it. A file that cannot be opened returns 2,
// while a page that parse_version_page rejects by throwing returns 1, so scripts can tell the two
// apart.
int run_version_page(const VersionPageOptions& options, std::istream& input, std::ostream& output,
                     std::ostream& errors) {
  std::string page;
  if (options.file) {
    // Binary mode hands the parser the bytes as saved, without newline translation on Windows.
    std::ifstream file(*options.file, std::ios::binary);
    if (!file) {
      fmt::print(errors, "error: cannot open {}\n", platform::utf8_text(*options.file));
      return 2;
    }
    page.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else {
    page.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
  }
  try {
    fmt::print(output, "{}\n", update::parse_version_page(page));
    return 0;
  } catch (const std::exception& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 1;
  }
}

struct CheckUpdateOptions {
  std::optional<std::string> url;  // absent: the program's product page
  std::optional<std::filesystem::path> ca_file;
};

// Starts from default check options, which stand for the program's own page, and replaces them
// when a URL is given. A URL refused as an invalid argument returns 2; a failure of the check
// itself returns 1.
int run_check_update(const CheckUpdateOptions& options, std::ostream& output, std::ostream& errors) {
  update::UpdateCheckOptions check;
  if (options.url) {
    try {
      check = update::options_for_url(*options.url);
    } catch (const std::invalid_argument& error) {
      fmt::print(errors, "error: --url: {}\n", error.what());
      return 2;
    }
  }
  // Has to come after the URL step, which assigns the whole struct and would overwrite a
  // certificate file set earlier.
  check.ca_file = options.ca_file;
  try {
    const auto result = update::check_for_update(PROGRAM_VERSION, check);
    // Both answers return 0, so a script has to read the first word to learn whether there is a
    // newer version.
    fmt::print(output, "{} {}\n", result.newer ? "newer" : "current", result.version);
    return 0;
  } catch (const std::exception& error) {
    fmt::print(errors, "error: {}\n", error.what());
    return 1;
  }
}

}  // namespace

// The callback shares ownership of the options, which the parser fills after this function has
// returned; exit_code has to outlive the parsing.
void add_version_page_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<VersionPageOptions>();
  auto* command = app.add_subcommand(
      "version-page", "Print the version a product page announces (exit 1 when it announces no single version)");
  command->add_option("file", options->file, "saved product page (HTML); default: standard input");
  command->callback([options, &exit_code] { exit_code = run_version_page(*options, std::cin, std::cout, std::cerr); });
}

// Neither option has a default, so an absent URL or certificate file reaches run_check_update as
// an empty optional.
void add_check_update_command(CLI::App& app, int& exit_code) {
  auto options = std::make_shared<CheckUpdateOptions>();
  auto* command = app.add_subcommand(
      "check-update",
      R"(Check the product page for a newer version: prints "newer X" or "current X" (exit 1 on failure))");
  command->add_option("--url", options->url,
                      "product page to read instead of the program's own; its host and path become the expected "
                      "final address");
  command->add_option("--ca-file", options->ca_file, "PEM file of a further certificate authority to trust");
  command->callback([options, &exit_code] { exit_code = run_check_update(*options, std::cout, std::cerr); });
}

}  // namespace velmaro::cli
