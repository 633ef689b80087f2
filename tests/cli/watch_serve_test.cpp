// velmaro-cli watch --serve against the loopback RBN node: the local JSON service answers the
// verdict document and streams one event per refresh.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/watch_runner.hpp"
#include "support/json_schema.hpp"
#include "support/raw_http.hpp"
#include "support/rbn_test_server.hpp"

namespace velmaro::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The port of the "JSON service: http://127.0.0.1:PORT/ ..." line; 0 before it is printed.
int served_port(const std::string& out) {
  // The port is whatever digits follow the prefix: std::stoi stops at the first character that is
  // no digit, so "…:40123/ …" gives 40123. Output without the line gives 0, which the caller
  // treats as not serving.
  const std::string prefix = "JSON service: http://127.0.0.1:";
  const auto at = out.find(prefix);
  return at == std::string::npos ? 0 : std::stoi(out.substr(at + prefix.size()));
}

TEST(WatchServeTest, ServesTheVerdictAndStreamsOneEventPerRefresh) {
  test::RbnTestServer rbn;
  // Declared outside the callback so that the connection outlives the command; the end of the
  // stream is checked after the run has returned.
  std::unique_ptr<test::EventStreamReader> stream;
  nlohmann::json verdict;
  // Port 0 lets the system pick a free port, so the real one has to be read back from the output.
  // No --count is given, so the run lasts until the callback raises SIGINT.
  const auto result =
      test::run_watch_command({"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", std::to_string(rbn.port()),
                               "--interval", "1", "--serve", "127.0.0.1:0"},
                              [&](const test::SharedOutput& out) {
                                // The checks in this callback are EXPECT, not ASSERT: a fatal
                                // failure would return before the SIGINT below, and
                                // run_watch_command would then wait in join for a watch that never
                                // ends.
                                EXPECT_TRUE(out.wait_for("\n== ", 60s));
                                const int port = served_port(out.text());
                                EXPECT_GT(port, 0) << out.text();
                                if (port > 0) {
                                  stream = std::make_unique<test::EventStreamReader>(port, "/api/v1/events");
                                  EXPECT_GE(stream->wait_for(3, 60s).size(), 3U);
                                  const test::RawResponse answer = test::http_request(port, "GET", "/api/v1/verdict");
                                  EXPECT_EQ(answer.status, 200);
                                  // Parsing without exceptions turns a malformed body into a
                                  // discarded value, which fails the is_object check later. An
                                  // exception here would unwind past the running watch thread, and
                                  // destroying a joinable std::thread terminates the process.
                                  verdict = nlohmann::json::parse(answer.body, nullptr, false);
                                }
                                std::raise(SIGINT);
                              });
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("\n\nJSON service: http://127.0.0.1:"));
  EXPECT_THAT(result.out, HasSubstr(" (no authentication)\n"));
  ASSERT_TRUE(verdict.is_object());
  EXPECT_THAT(test::verdict_schema().errors(verdict), IsEmpty());
  EXPECT_EQ(verdict["station"]["id"], "berlin");
  EXPECT_EQ(verdict["source"]["name"], "RBN Live");
  EXPECT_EQ(verdict["pairs"].size(), 50U);
  // The reader stays null when no port was found, so this check comes before its first use.
  ASSERT_TRUE(stream);
  // The stream ends with the command; every event is one refresh the terminal printed, each once,
  // and from the first one on, none is missing.
  EXPECT_TRUE(stream->wait_for_close(60s));
  std::set<std::string> refreshes;
  for (const test::ServerSentEvent& event : stream->events()) {
    ASSERT_EQ(event.name, "verdict");
    const auto document = nlohmann::json::parse(event.data);
    const std::string time = document["refreshed_at"];
    EXPECT_THAT(result.out, HasSubstr("\n== " + time + " ==\n"));
    EXPECT_TRUE(refreshes.insert(time).second) << time;
  }
  ASSERT_FALSE(stream->events().empty());
  const std::string first = nlohmann::json::parse(stream->events().front().data)["refreshed_at"];
  // Refreshes printed before the reader connected have no event, so counting starts at the header
  // of the first event received. That header is part of the substring and counts too: three events
  // need exactly three headers from there on.
  const std::string from_first = result.out.substr(result.out.find("\n== " + first + " ==\n"));
  EXPECT_EQ(test::count_of(from_first, "\n== "), stream->events().size());
}

TEST(WatchServeTest, AnAddressThatCannotBeServedEndsTheCommand) {
  test::RbnTestServer rbn;
  // Neither call passes --count or a callback, so each returns only because the command gives up
  // by itself. An address without a port is a usage error with status 2; a well-formed one that
  // cannot be bound ends with status 1.
  const auto bad = test::run_watch_command(
      {"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port", std::to_string(rbn.port()), "--serve", "127.0.0.1:"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("error: --serve: not a HOST:PORT address"));
  // The address comes from a range reserved for documentation, so no local interface should own it
  // and listening on it fails.
  const auto foreign = test::run_watch_command({"--callsign", "DL1ABC", "--host", "127.0.0.1", "--port",
                                                std::to_string(rbn.port()), "--serve", "192.0.2.1:8073"});
  EXPECT_EQ(foreign.status, 1);
  EXPECT_THAT(foreign.err, HasSubstr("error: --serve: cannot listen on 192.0.2.1:8073"));
  // Both failures must come before the feed is contacted, so the node has seen no connection.
  EXPECT_EQ(rbn.connections(), 0);
}

}  // namespace
}  // namespace velmaro::cli
