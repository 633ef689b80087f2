// velmaro-cli version-page and check-update, through the command line as a script calls them.

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"
#include "cli/command_registry.hpp"
#include "core/config.hpp"
#include "support/http_test_server.hpp"
#include "support/test_certificates.hpp"
#include "support/test_support.hpp"
#include "velmaro/version.hpp"

namespace velmaro::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct CliRun {
  int status = 0;
  std::string output;
  std::string errors;
};

// The input defaults to empty, so a command that reads standard input sees its end at once instead
// of waiting.
CliRun run_with_input(const std::vector<std::string>& arguments, const std::string& input = {}) {
  auto result = test::run_velmaro_cli(arguments, input);
  return {result.status, std::move(result.out), std::move(result.err)};
}

// The version appears twice, in the JSON-LD data and in the visible text after a non-breaking
// space. Passing two different values builds a page that contradicts itself.
std::string product_page(const std::string& json_ld_version, const std::string& visible_version) {
  return "<html><head><script type=\"application/ld+json\">{\"@type\":\"SoftwareApplication\",\"name\":\"Velmaro\","
         "\"softwareVersion\":\"" +
         json_ld_version + "\"}</script></head><body><p>Version&nbsp;" + visible_version + "</p></body></html>";
}

// A version one major step above the installed one.
std::string next_major_version() {
  // Derived from the built-in version so that it stays newer after every release: an installed
  // 2.x.y gives "3.0.0".
  return fmt::format("{}.0.0", version::MAJOR + 1);
}

TEST(VersionPageCommand, PrintsThePageVersionFromAFileOrStandardInput) {
  const test::TemporaryDirectory folder;
  const auto file = folder.path() / "page.html";
  // The temporary stream is destroyed at the end of this statement, which writes and closes the
  // file before the command opens it.
  std::ofstream(file) << product_page("2.3.4", "2.3.4");

  CliRun run = run_with_input({"version-page", file.string()});
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "2.3.4\n");

  // Without a file argument the page comes from standard input. The two-digit middle part must be
  // printed unchanged.
  run = run_with_input({"version-page"}, product_page("0.10.0", "0.10.0"));
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "0.10.0\n");
}

// Separates two kinds of failure: a page that was read but yields no usable version ends with
// status 1, a file that cannot be read with status 2.
TEST(VersionPageCommand, FailsWithTheCheckMessage) {
  CliRun run = run_with_input({"version-page"}, product_page("2.3.4", "2.3.5"));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "error: Product version is missing, ambiguous, or inconsistent.\n");

  // The script element's type attribute has no value. Only the start of the message is checked, so
  // its wording may change.
  run = run_with_input({"version-page"}, "<script type>x</script>");
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.errors, StartsWith("error: "));

  const test::TemporaryDirectory folder;
  run = run_with_input({"version-page", (folder.path() / "missing.html").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_THAT(run.errors, HasSubstr("missing.html"));
}

// Gives each test its own local HTTPS server with a certificate for localhost. Routes must be set
// before the command is run against them.
class CheckUpdateCommand : public ::testing::Test {
 protected:
  CheckUpdateCommand() : server_(test::test_certificates().localhost) {}

  // The URL names localhost to match the certificate, and --ca-file makes the test authority
  // known; without either, verification would fail before the page is looked at.
  CliRun check(const std::string& path = "/downloads/velmaro/") {
    return run_with_input({"check-update", "--url", server_.url(path, "localhost"), "--ca-file",
                           test::test_certificates().authority_file.string()});
  }

  test::HttpTestServer server_;
};

TEST_F(CheckUpdateCommand, ReportsANewerOrTheCurrentVersion) {
  const std::string installed(PROGRAM_VERSION);
  server_.set_route("/downloads/velmaro/", {200, "OK", product_page(next_major_version(), next_major_version())});
  CliRun run = check();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "newer " + next_major_version() + "\n");

  server_.set_route("/downloads/velmaro/", {200, "OK", product_page(installed, installed)});
  run = check();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "current " + installed + "\n");

  // A page older than the installed version also counts as current, and the version printed is the
  // page's, not the installed one.
  server_.set_route("/downloads/velmaro/", {200, "OK", product_page("0.0.1", "0.0.1")});
  run = check();
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "current 0.0.1\n");

  // Another page path given by --url is the expected final address.
  server_.set_route("/beta/", {200, "OK", product_page("0.0.2", "0.0.2")});
  run = check("/beta/");
  EXPECT_EQ(run.status, 0) << run.errors;
  EXPECT_EQ(run.output, "current 0.0.2\n");
  // The server has kept the requests of all four runs, so the user agent is checked for each of
  // them.
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.user_agent, "Velmaro update check");
  }
}

TEST_F(CheckUpdateCommand, FailuresPrintTheReasonAndExitOne) {
  // The redirect target holds a valid page with a high version, so the refusal can only come from
  // the final address differing from the requested one.
  server_.set_route("/elsewhere/", {200, "OK", product_page("9.9.9", "9.9.9")});
  server_.set_redirect("/downloads/velmaro/", "/elsewhere/");
  CliRun run = check();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.output, "");
  EXPECT_EQ(run.errors, "error: Unexpected update page address.\n");

  // Without --ca-file the test authority is unknown: the certificate is verified.
  if (!test::running_under_wine()) {  // test::WINE_SYSTEM_STORE_REASON
    // Asks for the target page directly, without a redirect, so that the unknown authority is the
    // only reason left to fail.
    run = run_with_input({"check-update", "--url", server_.url("/elsewhere/", "localhost")});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.errors, HasSubstr("certificate"));
  }

  // A malformed URL is a usage error with status 2, unlike the failed checks above, which end with
  // 1.
  run = run_with_input({"check-update", "--url", "no url"});
  EXPECT_EQ(run.status, 2);
}

}  // namespace
}  // namespace velmaro::cli
