// velmaro-cli heard: every own-call spot of a recorded day (every band, distances and bearings from
// a locator's centre) and the live table over a loopback RBN node.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_runner.hpp"
#include "cli/watch_runner.hpp"
#include "cli/zip_writer.hpp"
#include "core/numeric.hpp"
#include "geo/geo.hpp"
#include "geo/maidenhead.hpp"
#include "support/rbn_test_server.hpp"
#include "support/test_support.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A day of the archive with DL9XYZ heard on 160, 30, 20, 17 and 6 m (once portable), among spots of
// other stations and of a call that only begins with DL9XYZ. The skimmers are nodes of the fixture
// node list.
const std::string DAY_CSV =
    "callsign,de_pfx,de_cont,freq,band,dx,dx_pfx,dx_cont,mode,db,date,speed,tx_mode\n"
    "OZ1BZS,OZ,EU,1822.5,160m,DL9XYZ,DL,EU,CQ,12,2026-10-11 05:40:15,22,CW\n"
    "N9RU,K,NA,14025.0,20m,W1AW,K,NA,CQ,20,2026-10-11 05:41:00,25,CW\n"
    "KM3T-5,K,NA,10112.0,30m,DL9XYZ,DL,EU,CQ,7,2026-10-11 05:42:30,24,CW\n"
    "DL8LAS-3,DL,EU,10112.0,30m,DL9XYZA,DL,EU,CQ,31,2026-10-11 05:43:00,24,CW\n"
    "N9RU,K,NA,14031.2,20m,DL9XYZ/P,DL,EU,CQ,4,2026-10-11 13:05:10,26,CW\n"
    "SM7IUN,SM,EU,18081.0,17m,dl9xyz,DL,EU,DX,18,2026-10-11 13:07:00,26,CW\n"
    "OK1HRA,OK,EU,50090.0,6m,DL9XYZ,DL,EU,BEACON,9,2026-10-11 16:20:00,18,CW\n"
    "KM3T-5,K,NA,7012.0,40m,K1ABC,K,NA,CQ,15,2026-10-11 16:21:00,22,CW\n";

// Puts the command name and the local country and node files before the arguments of a test. The
// locators and regions expected in the rows depend on these two fixtures.
std::vector<std::string> recorded(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{"heard", "--cty", test::bundled_cty_file().string(), "--nodes",
                                   (test::rbn_fixture_directory() / "rbn_nodes_table.json").string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return command;
}

// A newline at the end of the text adds no empty last element, so the size equals the number of
// lines written.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// Distance and bearing from the centre of JO62 to a skimmer's locator, as the program writes them.
std::string measured(const char* skimmer_locator) {
  // Uses the program's own geometry and shortest number format, so the fields match digit for
  // digit. It checks that the right two points are measured, not that the geometry itself is
  // correct.
  const GeoPoint from = maidenhead_to_center("JO62");
  const GeoPoint to = maidenhead_to_center(skimmer_locator);
  return format_shortest(distance_km(from, to)) + "," + format_shortest(initial_bearing_deg(from, to));
}

TEST(HeardCommandTest, ListsEveryOwnCallSpotOfAnArchiveDayOnEveryBand) {
  const test::TemporaryDirectory folder;
  const auto zip_path = folder.path() / "rbn-2026-10-11.zip";
  test::write_zip(zip_path, "20261011.csv", DAY_CSV);
  const auto result = test::run_velmaro_cli(recorded(
      {"--input", "rbn-archive", zip_path.string(), "--callsign", "DL9XYZ", "--locator", "JO62", "--format", "csv"}));
  ASSERT_EQ(result.status, 0) << result.err;
  // Five of the eight archive rows remain. Seconds are cut, so 05:40:15 becomes 05:40:00,
  // lower-case calls are raised, and skimmers gain "-#". The portable call counts as the own call
  // while DL9XYZA does not. Only CQ gives "yes"; DX and BEACON give "no". The last field stays
  // empty for skimmers outside the target regions.
  const std::vector<std::string> expected{
      "time_utc,callsign,skimmer,band,frequency_khz,snr_db,speed_wpm,cq,distance_km,bearing_deg,skimmer_locator,"
      "skimmer_region",
      "2026-10-11T05:40:00Z,DL9XYZ,OZ1BZS-#,160m,1822.5,12,22,yes," + measured("JO46LE") + ",JO46LE,",
      "2026-10-11T05:42:00Z,DL9XYZ,KM3T-5-#,30m,10112,7,24,yes," + measured("FN42ET") + ",FN42ET,new_york",
      "2026-10-11T13:05:00Z,DL9XYZ/P,N9RU-#,20m,14031.2,4,26,yes," + measured("EM57NS") + ",EM57NS,new_york",
      "2026-10-11T13:07:00Z,DL9XYZ,SM7IUN-#,17m,18081,18,26,no," + measured("JO65MR") + ",JO65MR,",
      "2026-10-11T16:20:00Z,DL9XYZ,OK1HRA-#,6m,50090,9,18,no," + measured("JO60WA") + ",JO60WA,",
  };
  EXPECT_EQ(lines_of(result.out), expected);
  EXPECT_THAT(result.err, HasSubstr("heard: 5 spots of DL9XYZ on 5 bands"));

  // A span, two callsigns and JSON: the same rows, only those inside the span.
  const auto spanned = test::run_velmaro_cli(recorded(
      {"--input", "rbn-archive", zip_path.string(), "--callsign", "dl9xyz/p", "--callsign", "K1ABC", "--locator",
       "JO62", "--from", "2026-10-11T13:00:00Z", "--to", "2026-10-11T16:21:00Z", "--format", "json"}));
  ASSERT_EQ(spanned.status, 0) << spanned.err;
  const auto json = nlohmann::json::parse(spanned.out);
  ASSERT_EQ(json.size(), 4U);
  EXPECT_EQ(json[0]["callsign"], "DL9XYZ/P");
  EXPECT_EQ(json[0]["band"], "20m");
  // Exact equality of reals is intended: the shortest round-trip text must parse back to the same
  // value.
  EXPECT_EQ(json[0]["distance_km"].get<double>(),
            distance_km(maidenhead_to_center("JO62"), maidenhead_to_center("EM57NS")));
  EXPECT_EQ(json[2]["band"], "6m");
  EXPECT_EQ(json[3]["callsign"], "K1ABC");
  EXPECT_EQ(json[3]["skimmer_region"], "new_york");
}

TEST(HeardCommandTest, TelnetCaptureGivesTheSameRowsAsTheArchive) {
  const test::TemporaryDirectory folder;
  const auto capture = folder.path() / "capture.txt";
  // Telnet lines carry only hour and minute, so the day has to come from --date. The login prompt
  // at the top is no spot and must be passed over without an error. The stream closes at the end
  // of the statement, before the command reads the file.
  std::ofstream(capture) << "Please enter your call: \r\n"
                         << "DX de OZ1BZS-#:  1822.5  DL9XYZ  CW  12 dB  22 WPM  CQ  0540Z\r\n"
                         << "DX de KM3T-5-#: 10112.0  DL9XYZ  CW   7 dB  24 WPM  CQ  0542Z\r\n"
                         << "DX de N9RU-#:   14025.0  W1AW    CW  20 dB  25 WPM  CQ  0541Z\r\n";
  const auto result =
      test::run_velmaro_cli(recorded({"--input", "telnet-lines", "--date", "2026-10-11", capture.string(), "--callsign",
                                      "DL9XYZ", "--station", "london"}));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto lines = lines_of(result.out);
  // The header and two spots; W1AW is another station. No format is given, so this also shows that
  // CSV is the default for recorded input.
  ASSERT_EQ(lines.size(), 3U) << result.out;
  // The expected text stops before the distance, which is measured from London here and differs
  // from the archive test.
  EXPECT_THAT(lines[1], HasSubstr("2026-10-11T05:40:00Z,DL9XYZ,OZ1BZS-#,160m,1822.5,12,22,yes,"));
  EXPECT_THAT(lines[2], HasSubstr("2026-10-11T05:42:00Z,DL9XYZ,KM3T-5-#,30m,"));
}

TEST(HeardCommandTest, RejectsBadOptions) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each case breaks one rule. DL9XYZ and dl9xyz/p count as a repeat because neither letter case
  // nor the portable suffix makes a different call. A locator of three characters is incomplete, a
  // time span needs recorded input, and a call with a blank inside cannot serve as the login.
  const std::vector<Case> cases{
      {{"heard", "--input", "spots", "--callsign", "DL9XYZ", "--locator", "JO6"}, "--locator JO6: Maidenhead"},
      {{"heard", "--callsign", "DL9XYZ", "--minutes", "90"}, "--minutes must be between 1 and 60"},
      {{"heard", "--callsign", "DL9XYZ", "--callsign", "dl9xyz/p"}, "must not be blank or repeat"},
      {{"heard", "--callsign", "DL9XYZ", "--from", "2026-10-11T00:00:00Z"}, "need --input"},
      {{"heard", "--input", "telnet-lines", "--callsign", "DL9XYZ"}, "needs --date"},
      {{"heard", "--input", "spots", "--callsign", "DL9XYZ", "--from", "2026-10-12T00:00:00Z", "--to",
        "2026-10-11T00:00:00Z"},
       "--to lies before --from"},
      {{"heard", "--callsign", "DL 9XYZ", "--count", "1", "--no-download"}, "Enter your own valid RBN login callsign."},
  };
  for (const Case& c : cases) {
    const auto result = test::run_velmaro_cli(c.arguments);
    EXPECT_EQ(result.status, 2) << c.message;
    EXPECT_THAT(result.err, HasSubstr(c.message));
  }
}

TEST(HeardCommandTest, LiveTableShowsOwnCallSpotsOfAnyBandWithinOneRefresh) {
  test::RbnTestServer server;
  test::SharedOutput out;
  test::SharedOutput err;
  // Starts at a value that is not success, so the final check fails if the command never sets a
  // status.
  int status = -1;
  std::string before_send;
  {
    // Must outlive the command's thread, which writes to these streams. The inner block restores
    // the normal streams only after the join.
    const test::RedirectedStandardStreams redirected(nullptr, &out, &err);
    std::thread command([&] {
      status = test::run_velmaro_cli_arguments({"heard", "--no-download", "--callsign", "dl1abc", "--callsign",
                                                "DA0XYZ", "--host", "127.0.0.1", "--port",
                                                std::to_string(server.port()), "--interval", "0.5"});
    });
    // Checks inside this block are EXPECT, not ASSERT. An ASSERT would return early and destroy a
    // thread that is still joinable, which ends the whole process.
    EXPECT_TRUE(server.wait_for_logins(1, 60s));
    EXPECT_TRUE(out.wait_for("RBN connected", 60s));
    // The table covers the last 30 minutes, so the spots carry the current time; a fixed one would
    // soon fall outside.
    const std::string time = test::current_utc_time_token();
    // Marks what was printed before the spots were sent, so the refresh count below looks only at
    // later output.
    before_send = out.text();
    // Two of the five spots belong to the calls given: DL1ABC/P on 30 m and DA0XYZ on 160 m. W1AW
    // and K9XYZ are other stations, and DL1ABCD only begins with an own call.
    EXPECT_TRUE(server.send_lines({
        "DX de DL1HWS-#: 14025.0 W1AW CW 18 dB 25 WPM CQ " + time,
        "DX de W3LPL-#: 10112.0 DL1ABC/P CW 17 dB 25 WPM CQ " + time,
        "DX de K1TTT-#: 10114.0 K9XYZ CW 12 dB 22 WPM CQ " + time,
        "DX de G4ZFE-#: 1822.5 DA0XYZ CW 8 dB 20 WPM CQ " + time,
        "DX de G4ZFE-#: 1823.5 DL1ABCD CW 8 dB 20 WPM CQ " + time,
    }));
    // The refresh after the spots arrived shows them: at most two refresh headers pass, the one
    // that may have been under way and the next.
    EXPECT_TRUE(
        out.wait_until([&](const std::string& text) { return text.find("on 2 bands.") != std::string::npos; }, 60s));
    const std::string after = out.text().substr(before_send.size());
    const auto shown = after.find("Heard in the last 30 minutes: 2 spots by 2 skimmers on 2 bands.");
    EXPECT_NE(shown, std::string::npos) << after;
    EXPECT_LE(test::count_of(after.substr(0, shown), "== "), 2U) << after;
    // The live command runs until it is interrupted. The join then waits for it to finish, and
    // only after that may this thread read the status.
    std::raise(SIGINT);
    command.join();
  }
  ASSERT_EQ(status, 0) << err.text();
  const std::string text = out.text();
  // The first callsign given is used for the login, in capitals although it was typed in lower
  // case.
  EXPECT_EQ(server.login_lines().front(), "DL1ABC\r\n");
  EXPECT_THAT(text, HasSubstr("Where DL1ABC, DA0XYZ is heard, from Berlin"));
  EXPECT_THAT(text, HasSubstr("No skimmer has reported your call in the last 30 minutes."));
  // Looks at the final refresh alone, because earlier ones still report that no skimmer has heard
  // the call. Without a station or locator on the command line, the place shown is Berlin.
  const std::string last = text.substr(text.rfind("== "));
  EXPECT_THAT(last, HasSubstr("\n  160 m: 1 skimmer, best SNR 8 dB"));
  EXPECT_THAT(last, HasSubstr("\n  30 m: 1 skimmer, best SNR 17 dB"));
  EXPECT_THAT(last, HasSubstr("W3LPL-#"));
  EXPECT_THAT(last, HasSubstr("DL1ABC/P"));
  EXPECT_THAT(last, HasSubstr("G4ZFE-#"));
  EXPECT_THAT(last, Not(HasSubstr("K9XYZ")));
  EXPECT_THAT(last, Not(HasSubstr("W1AW")));
}

}  // namespace
}  // namespace velmaro::cli
