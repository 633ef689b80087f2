// velmaro-cli archive fetch against a loopback HTTPS server standing in for the RBN archive.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include "cli/cli_runner.hpp"
#include "cli/zip_writer.hpp"
#include "support/http_test_server.hpp"
#include "support/test_certificates.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// The bytes of a zip holding one member, as the archive publishes a day.
std::string zip_bytes(const std::string& member, const std::string& content) {
  // The zip goes through a file because write_zip takes a path. The bytes are read back into a
  // string, so the result does not depend on the folder, which is a local of this call.
  const test::TemporaryDirectory folder;
  const auto path = folder.path() / "day.zip";
  test::write_zip(path, member, content);
  return test::read_file(path);
}

// `digits` is a day as YYYYMMDD and must have all eight digits, since it is cut by position:
// "20250130" gives rows dated "2025-01-30 12:00:00" in a member named 20250130.csv. The 200 rows
// are identical, as these tests compare whole files and never look at single spots.
std::string day_zip(const std::string& digits) {
  std::string rows = "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n";
  for (int i = 0; i < 200; ++i) {
    rows += "DL8LAS,DL,EU,14025.1,20m,K1ABC,K,NA,CQ,12," + digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" +
            digits.substr(6, 2) + " 12:00:00,25,CW\n";
  }
  return zip_bytes(digits + ".csv", rows);
}

// A folder that does not exist gives the empty set, the same as an empty folder, so a test can ask
// before the command has created it. Every entry counts, whatever its name, which is how a
// leftover partial file shows up.
std::set<std::string> names_in(const std::filesystem::path& folder) {
  std::set<std::string> names;
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      names.insert(entry.path().filename().string());
    }
  }
  return names;
}

// The order of the members matters: `dir_` is built from `folder_`, so it must be declared after
// it. The constructor only forms the path of "rbn" and does not create the folder, which lets a
// test check that a refused command did not create it either.
class ArchiveFetch : public ::testing::Test {
 protected:
  ArchiveFetch() : server_(test::test_certificates().localhost), dir_(folder_.path() / "rbn") {}

  [[nodiscard]] std::string base_url() const { return server_.url("/rbn_history", "localhost"); }

  // Publishing a path again replaces its earlier answer. A day that was never published is
  // answered with 404, which the missing-day test relies on.
  void publish(const std::string& digits, const std::string& bytes) {
    server_.set_route("/rbn_history/" + digits + ".zip", {200, "OK", bytes});
  }

  // Runs the command with the test authority as its CA file. `more` comes after the fixed options,
  // and `base` replaces the server's own address when a test needs another spelling of it.
  test::CliResult fetch(const std::string& from, const std::string& to, std::vector<std::string> more = {},
                        const std::optional<std::string>& base = std::nullopt) {
    std::vector<std::string> arguments{"archive",    "fetch",
                                       "--from",     from,
                                       "--to",       to,
                                       "--dir",      dir_.string(),
                                       "--base-url", base.value_or(base_url()),
                                       "--ca-file",  test::test_certificates().authority_file.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return test::run_velmaro_cli(arguments);
  }

  // Counts every request since the fixture was built and is never reset, so a test with several
  // runs compares against a count it kept from before.
  std::size_t requests() const { return server_.requests().size(); }

  test::HttpTestServer server_;
  test::TemporaryDirectory folder_;
  std::filesystem::path dir_;
};

TEST_F(ArchiveFetch, DownloadsEveryDayOnceAndFetchesADamagedCopyAgain) {
  // Across a month's end, and with the base address given with a trailing slash.
  // Made once: a zip holds the time it was made.
  std::map<std::string, std::string> files;
  for (const char* day : {"20250130", "20250131", "20250201"}) {
    files[day] = day_zip(day);
    publish(day, files[day]);
  }
  auto run = fetch("2025-01-30", "2025-02-01");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"20250130.zip", "20250131.zip", "20250201.zip"}));
  for (const auto& [day, bytes] : files) {
    EXPECT_EQ(test::read_file(dir_ / (day + ".zip")), bytes) << day;
  }
  EXPECT_THAT(run.out, HasSubstr("[1/3] 20250130.zip: downloaded, "));
  EXPECT_THAT(run.out, HasSubstr("[3/3] 20250201.zip: downloaded, "));
  EXPECT_THAT(run.out, HasSubstr("3 days: 3 downloaded, 0 already here, 0 missing, 0 failed\n"));
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.user_agent, "Velmaro archive fetch");
  }

  // Whole files are not fetched again.
  const auto asked = requests();
  run = fetch("2025-01-30", "2025-02-01");
  ASSERT_EQ(run.status, 0) << run.err;
  // An unchanged count shows that a file already here is judged from the disk alone, without even
  // asking the server for its size.
  EXPECT_EQ(requests(), asked);
  EXPECT_THAT(run.out, HasSubstr("[2/3] 20250131.zip: already here, "));
  EXPECT_THAT(run.out, HasSubstr("3 days: 0 downloaded, 3 already here, 0 missing, 0 failed\n"));

  // A copy cut short (as by a copy tool that was interrupted) is not whole: it is fetched again.
  const std::string& whole = files["20250131"];
  // A zip ends with its directory and a closing record of at least 22 bytes, so cutting 30 bytes
  // takes away that record while the start of the file still looks right. The unnamed stream
  // closes at the end of this statement, so the short file is complete on disk before the next run
  // reads it.
  std::ofstream(dir_ / "20250131.zip", std::ios::binary | std::ios::trunc) << whole.substr(0, whole.size() - 30);
  run = fetch("2025-01-31", "2025-01-31", {}, base_url() + "/");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(requests(), asked + 1);
  EXPECT_THAT(run.out, HasSubstr("[1/1] 20250131.zip: the copy here is not a whole zip ("));
  EXPECT_THAT(run.out, HasSubstr("1 day: 1 downloaded, 0 already here, 0 missing, 0 failed\n"));
  EXPECT_EQ(test::read_file(dir_ / "20250131.zip"), whole);
  // The base address ended in a slash here, so this path also shows that the slash is not doubled
  // when the file name is added.
  EXPECT_EQ(server_.requests().back().path, "/rbn_history/20250131.zip");
}

TEST_F(ArchiveFetch, AMissingDayIsNamedAndTheOtherDaysStillCome) {
  publish("20250301", day_zip("20250301"));
  publish("20250303", day_zip("20250303"));
  const auto run = fetch("2025-03-01", "2025-03-03");
  // One missing day makes the exit status 1 even though the other two were stored. Standard error
  // is compared whole, so the days that succeeded must not write anything there.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[2/3] 20250302.zip: missing: the archive has no file for this day (HTTP 404 at " + base_url() +
                         "/20250302.zip)\n");
  EXPECT_THAT(run.out, HasSubstr("3 days: 2 downloaded, 0 already here, 1 missing, 0 failed\n"));
  EXPECT_EQ(names_in(dir_), (std::set<std::string>{"20250301.zip", "20250303.zip"}));
}

TEST_F(ArchiveFetch, AnswersThatAreNotAWholeDayAreRefusedAndNothingIsLeftBehind) {
  // This server speaks plain HTTP and holds a good zip for the day. If the redirect were followed,
  // the download would succeed, so the failure expected below can only come from refusing the
  // address.
  test::HttpTestServer plain;
  plain.set_route("/20250401.zip", {200, "OK", day_zip("20250401")});
  struct Case {
    const char* what;
    test::HttpRoute route;
    std::vector<std::string> more;
    std::string message;
  };
  // Each case changes the answer for the same day. The empty zip is a closing record alone, 4 + 18
  // = 22 bytes: a valid archive with no member. The oversized body is 1000001 bytes against
  // --max-file-mb 1, one byte above the limit, so a megabyte counts as 1000000 bytes here.
  const std::vector<Case> cases{
      {"an error page with status 200",
       {200, "OK", "<html><body>Service unavailable</body></html>"},
       {},
       "the server's answer is not a zip archive (Not a zip archive): " + base_url() + "/20250401.zip"},
      {"an empty zip",
       {200, "OK", std::string("PK\x05\x06", 4) + std::string(18, '\0')},
       {},
       "the zip archive is empty"},
      {"a file beyond the bound",
       {200, "OK", std::string(1000001, 'x')},
       {"--max-file-mb", "1"},
       "response body exceeds 1000000 bytes"},
      {"a server error", {500, "Internal Server Error", "oops"}, {}, "HTTP Error 500: Internal Server Error"},
      {"a redirect off TLS",
       {302, "Found", "", {{"Location", plain.url("/20250401.zip")}}},
       {},
       "redirected to an address without TLS: " + plain.url("/20250401.zip")},
  };
  for (const auto& test_case : cases) {
    SCOPED_TRACE(test_case.what);
    server_.set_route("/rbn_history/20250401.zip", test_case.route);
    const auto run = fetch("2025-04-01", "2025-04-01", test_case.more);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("[1/1] 20250401.zip: failed: "));
    EXPECT_THAT(run.err, HasSubstr(test_case.message));
    EXPECT_THAT(run.out, HasSubstr("1 day: 0 downloaded, 0 already here, 0 missing, 1 failed\n"));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{});
  }

  // The certificate is checked: without the test authority the server is not trusted.
  if (test::running_under_wine()) {
    GTEST_SKIP() << test::WINE_SYSTEM_STORE_REASON;
  }
  // The route still holds the redirect of the last case. With a good zip in its place, the
  // certificate is the only reason left for a failure. The command is called directly because
  // fetch() would add --ca-file.
  publish("20250401", day_zip("20250401"));
  const auto run = test::run_velmaro_cli({"archive", "fetch", "--from", "2025-04-01", "--to", "2025-04-01", "--dir",
                                          dir_.string(), "--base-url", base_url()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("certificate"));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{});
}

TEST_F(ArchiveFetch, BadInvocationsExitTwoBeforeAnyRequest) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string dir = dir_.string();
  // 2025-02-30 has the right form but is no day of the calendar, while 20250302 is a day in the
  // wrong form; both get the same message. The last case leaves out --dir, so the arguments are
  // built here and not by fetch(), which always passes it.
  const std::vector<Case> cases{
      {{"--from", "2025-02-30", "--to", "2025-03-01", "--dir", dir},
       "error: --from 2025-02-30 is not a day (YYYY-MM-DD)\n"},
      {{"--from", "2025-03-01", "--to", "20250302", "--dir", dir}, "error: --to 20250302 is not a day (YYYY-MM-DD)\n"},
      {{"--from", "2025-03-02", "--to", "2025-03-01", "--dir", dir},
       "error: --to 2025-03-01 is before --from 2025-03-02\n"},
      {{"--from", "2025-03-01", "--to", "2025-03-01", "--dir", dir, "--base-url", "http://127.0.0.1:1/rbn"},
       "error: --base-url must be an https:// address: http://127.0.0.1:1/rbn\n"},
      {{"--from", "2025-03-01", "--to", "2025-03-01"}, "--dir is required"},
  };
  for (const auto& test_case : cases) {
    std::vector<std::string> arguments{"archive", "fetch"};
    arguments.insert(arguments.end(), test_case.arguments.begin(), test_case.arguments.end());
    const auto run = test::run_velmaro_cli(arguments);
    EXPECT_EQ(run.status, 2) << test_case.message;
    EXPECT_THAT(run.err, HasSubstr(test_case.message));
  }
  EXPECT_EQ(requests(), 0U);
  EXPECT_FALSE(std::filesystem::exists(dir_));
}

TEST_F(ArchiveFetch, CtrlCStopsTheDownloadAndRemovesThePartialFile) {
  // At 1000 bytes per pause of 20 ms, the 2000000 bytes need 2000 pauses, about 40 s, which leaves
  // ample time to interrupt the download midway.
  test::HttpRoute slow{200, "OK", std::string(2000000, 'z')};
  slow.trickle_bytes = 1000;
  slow.trickle_pause = 20ms;
  server_.set_route("/rbn_history/20250501.zip", slow);
  publish("20250502", day_zip("20250502"));
  // The command runs on a second thread so that this one can raise the signal. The future waits
  // for that thread when it is destroyed, so a failed ASSERT below still lets the fetch finish
  // before the fixture goes away.
  auto running = std::async(std::launch::async, [this] { return fetch("2025-05-01", "2025-05-02"); });
  // Once the request is in and a partial file is on disk, the signal handlers are in place.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Both conditions are needed: without a handler SIGINT would end the whole test process, and
  // without a partial file there would be nothing to see removed. The deadline keeps a fetch that
  // never starts from hanging the test.
  while ((requests() == 0 || names_in(dir_).empty()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(requests(), 1U);
  // The signal is handled on this thread, not on the one that downloads, so the stop has to reach
  // the running transfer from outside it.
  std::raise(SIGINT);
  ASSERT_EQ(running.wait_for(60s), std::future_status::ready);
  const auto run = running.get();
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[1/2] 20250501.zip: stopped\n");
  // The interrupted day counts as left, not as failed, so both days appear in the last number and
  // the five counts add up to 2.
  EXPECT_THAT(run.out, HasSubstr("2 days: 0 downloaded, 0 already here, 0 missing, 0 failed, 2 left when stopped\n"));
  EXPECT_EQ(names_in(dir_), std::set<std::string>{});  // no partial file, and the second day not begun
  EXPECT_EQ(requests(), 1U);
  EXPECT_THAT(run.out, Not(HasSubstr("20250502")));
}

}  // namespace
}  // namespace velmaro::cli
