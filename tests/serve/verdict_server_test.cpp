// The local JSON service with a real client over loopback: the verdict, the event stream per
// refresh and per alert, read-only answers, and its limits (many connections, a huge request, a
// client that never reads). The page rendered in headless Chromium.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include "core/errors.hpp"
#include "serve/verdict_server.hpp"
#include "support/raw_http.hpp"
#include "support/test_support.hpp"

namespace velmaro::serve {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

ServeOptions loopback_any_port() {
  ServeOptions options;
  options.address = parse_serve_address("127.0.0.1:0");
  return options;
}

// A verdict document as the service carries it: only its text matters here.
std::string document(int refresh) {
  return R"({"format":"velmaro-verdict","refresh":)" + std::to_string(refresh) + "}";
}

std::vector<std::string> names(const std::vector<test::ServerSentEvent>& events) {
  std::vector<std::string> result;
  result.reserve(events.size());
  for (const auto& event : events) {
    result.push_back(event.name);
  }
  return result;
}

TEST(VerdictServerTest, ServesTheLatestVerdictAndAnswersOnlyReadingRequests) {
  VerdictServer server(loopback_any_port());
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");
  // Before the first refresh there is nothing to serve yet.
  EXPECT_EQ(test::http_request(server.port(), "GET", "/api/v1/verdict").status, 503);

  server.publish(document(1));
  server.publish(document(2));
  const test::RawResponse verdict = test::http_request(server.port(), "GET", "/api/v1/verdict");
  EXPECT_EQ(verdict.status, 200);
  EXPECT_EQ(verdict.body, document(2));
  EXPECT_EQ(verdict.header("Content-Type"), "application/json");

  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    SCOPED_TRACE(method);
    const test::RawResponse refused = test::http_request(server.port(), method, "/api/v1/verdict");
    EXPECT_EQ(refused.status, 405);
    EXPECT_EQ(refused.header("Allow"), "GET, HEAD");
  }
  // A body sent along is never read, and the answer is the same.
  const test::RawResponse with_body = test::raw_exchange(
      server.port(), "POST /api/v1/events HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n{\"a\": true}");
  EXPECT_EQ(with_body.status, 405);
  // HEAD answers without a body, on the event stream too (which then does not stay open).
  const test::RawResponse head = test::http_request(server.port(), "HEAD", "/api/v1/events");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("Content-Type"), "text/event-stream");
  EXPECT_EQ(test::http_request(server.port(), "HEAD", "/api/v1/verdict").body, "");
  EXPECT_EQ(test::http_request(server.port(), "GET", "/api/v2/verdict").status, 404);
  EXPECT_EQ(test::http_request(server.port(), "GET", "/../../etc/passwd").status, 404);
  EXPECT_EQ(test::http_request(server.port(), "GET", "/api/v1/verdict").body, document(2));  // unchanged

  // The page carries the current verdict, with "<" escaped so no text can end its script element,
  // and reaches for nothing outside.
  server.publish(R"({"format":"velmaro-verdict","x":"</script><b>"})");
  const test::RawResponse page = test::http_request(server.port(), "GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.header("Content-Type"), HasSubstr("text/html"));
  EXPECT_THAT(page.body, HasSubstr(R"({"format":"velmaro-verdict","x":"\u003c/script>\u003cb>"})"));
  EXPECT_THAT(page.body, HasSubstr("new EventSource(\"/api/v1/events\")"));
  for (const char* outside : {"http:", "https:", "src=", "@import", "url("}) {
    EXPECT_THAT(page.body, Not(HasSubstr(outside))) << outside;
  }
}

TEST(VerdictServerTest, EveryRefreshAndEveryAlertReachesEveryEventStream) {
  VerdictServer server(loopback_any_port());
  server.publish(document(1));
  test::EventStreamReader first(server.port(), "/api/v1/events");
  test::EventStreamReader second(server.port(), "/api/v1/events");
  // On connecting, the current verdict.
  ASSERT_EQ(first.wait_for(1, 60s).size(), 1U) << first.raw();
  ASSERT_EQ(second.wait_for(1, 60s).size(), 1U) << second.raw();
  EXPECT_THAT(first.raw(), HasSubstr("Content-Type: text/event-stream"));
  server.publish(document(2));
  server.publish(document(3), {R"({"event":"opening"})", R"({"event":"closing"})"});
  server.publish(document(4));
  for (test::EventStreamReader* reader : {&first, &second}) {
    const auto& events = reader->wait_for(6, 60s);
    ASSERT_THAT(names(events), ElementsAre("verdict", "verdict", "verdict", "alert", "alert", "verdict"))
        << reader->raw();
    EXPECT_EQ(events[0].data, document(1));
    EXPECT_EQ(events[1].data, document(2));
    EXPECT_EQ(events[2].data, document(3));
    EXPECT_EQ(events[3].data, R"({"event":"opening"})");
    EXPECT_EQ(events[4].data, R"({"event":"closing"})");
    EXPECT_EQ(events[5].data, document(4));
  }
  // A stream opened later starts at the latest verdict.
  test::EventStreamReader late(server.port(), "/api/v1/events");
  ASSERT_EQ(late.wait_for(1, 60s).size(), 1U);
  EXPECT_EQ(late.events()[0].data, document(4));
}

TEST(VerdictServerTest, ConnectionsBeyondTheLimitAreTurnedAwayAndServedOnceOneEnds) {
  ServeOptions options = loopback_any_port();
  options.max_connections = 3;
  // An idle stream notices its client has gone at its next keep-alive comment.
  options.keep_alive_interval = 200ms;
  VerdictServer server(options);
  server.publish(document(1));
  std::vector<std::unique_ptr<test::EventStreamReader>> held;
  for (int index = 0; index < 3; ++index) {
    held.push_back(std::make_unique<test::EventStreamReader>(server.port(), "/api/v1/events"));
    ASSERT_EQ(held.back()->wait_for(1, 60s).size(), 1U);
  }
  // Many more at once: each answered 503 at once, none waits for a place.
  for (int index = 0; index < 20; ++index) {
    const test::RawResponse busy = test::http_request(server.port(), "GET", "/api/v1/verdict");
    ASSERT_EQ(busy.status, 503) << busy.head;
    EXPECT_EQ(busy.header("Connection"), "close");
  }
  held.pop_back();
  // The freed place is taken again once the server has seen the stream end.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  int status = 0;
  while (status != 200 && std::chrono::steady_clock::now() < deadline) {
    status = test::http_request(server.port(), "GET", "/api/v1/verdict").status;
  }
  EXPECT_EQ(status, 200);
}

TEST(VerdictServerTest, AHugeRequestIsCutOffAndTheServerGoesOn) {
  ServeOptions options = loopback_any_port();
  options.max_request_bytes = 4096;
  VerdictServer server(options);
  server.publish(document(1));
  const std::vector<std::pair<const char*, std::string>> cases{
      {"a long path", "GET /" + std::string(1'000'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"endless headers",
       [] {
         std::string request = "GET /api/v1/verdict HTTP/1.1\r\nHost: x\r\n";
         for (int index = 0; index < 20'000; ++index) {
           request += "X-Filler-" + std::to_string(index) + ": " + std::string(40, 'f') + "\r\n";
         }
         return request + "\r\n";
       }()},
      {"a huge body",
       "POST /api/v1/verdict HTTP/1.1\r\nHost: x\r\nContent-Length: 50000000\r\n\r\n" + std::string(2'000'000, 'b')},
  };
  for (const auto& [name, request] : cases) {
    SCOPED_TRACE(name);
    const test::RawResponse answer = test::raw_exchange(server.port(), request);
    // Refused (4xx) or cut off without an answer, but never served.
    EXPECT_NE(answer.status, 200) << answer.head;
    EXPECT_THAT(answer.body, Not(HasSubstr("velmaro-verdict")));
  }
  EXPECT_EQ(test::http_request(server.port(), "GET", "/api/v1/verdict").body, document(1));
}

TEST(VerdictServerTest, AClientThatNeverReadsIsDroppedWithoutHoldingUpPublishing) {
  ServeOptions options = loopback_any_port();
  options.client_queue_events = 4;
  options.write_timeout = 2s;
  VerdictServer server(options);
  server.publish(document(0));
  // Subscribes, then reads nothing while large refreshes pile up.
  test::EventStreamReader stalled(server.port(), "/api/v1/events");
  test::EventStreamReader reading(server.port(), "/api/v1/events");
  ASSERT_EQ(reading.wait_for(1, 60s).size(), 1U);
  const std::string large(std::size_t{256} * 1024, 'x');
  constexpr int REFRESHES = 100;
  for (int refresh = 1; refresh <= REFRESHES; ++refresh) {
    // Returns at once, whatever the clients do: a blocked publish would hang here.
    server.publish(R"({"refresh":)" + std::to_string(refresh) + R"(,"padding":")" + large + "\"}");
    if (refresh % 2 == 0) {
      (void)reading.wait_for(static_cast<std::size_t>(refresh) + 1, 60s);
    }
  }
  // The reading client got every refresh.
  EXPECT_EQ(reading.wait_for(REFRESHES + 1, 60s).size(), static_cast<std::size_t>(REFRESHES) + 1);
  // The stalled one was dropped: what it is sent ends, short of all refreshes.
  EXPECT_TRUE(stalled.wait_for_close(60s));
  EXPECT_LT(stalled.events().size(), static_cast<std::size_t>(REFRESHES) + 1);
  // And the service goes on.
  EXPECT_EQ(test::http_request(server.port(), "GET", "/api/v1/verdict").status, 200);
}

TEST(VerdictServerTest, AnAddressInUseOrNotOfThisMachineIsReportedAndBadTextRefused) {
  VerdictServer first(loopback_any_port());
  ServeOptions same = loopback_any_port();
  same.address.port = first.port();
  EXPECT_THROW(VerdictServer{same}, ServeError);
  ServeOptions foreign = loopback_any_port();
  foreign.address.host = "192.0.2.1";  // documentation range: never this machine's
  EXPECT_THROW(VerdictServer{foreign}, ServeError);

  EXPECT_EQ(parse_serve_address("127.0.0.1:8080").port, 8080);
  EXPECT_EQ(parse_serve_address("0.0.0.0").port, DEFAULT_SERVE_PORT);
  EXPECT_EQ(parse_serve_address("[::1]:0").host, "::1");
  for (const char* bad : {"", "127.0.0.1:", "host:99999", "a b:80", "127.0.0.1:-1", "[::1"}) {
    EXPECT_THROW((void)parse_serve_address(bad), InvalidValueError) << bad;
  }
}

#ifdef _WIN32
TEST(VerdictServerPageTest, TheHeadlessBrowserDrawsTheTableFromTheServedPage) {
  GTEST_SKIP() << "the page is drawn by Linux's headless Chromium: a Windows program under wine can start a Linux "
                  "program but neither wait for it nor end it";
}
#else
// Runs `program` with its output in `output`; its exit status, or absent when it had to be killed
// after `timeout`.
std::optional<int> run_program(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                               const std::filesystem::path& output, std::chrono::seconds timeout) {
  std::vector<std::string> copies{program.string()};
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  argv.reserve(copies.size() + 1);
  for (std::string& argument : copies) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const std::string output_name = output.string();
  const pid_t child = ::fork();
  if (child == 0) {
    const int file = ::open(output_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file >= 0) {
      ::dup2(file, STDOUT_FILENO);
      ::dup2(file, STDERR_FILENO);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(50ms);  // polling a child process: there is no condition to wait on
  }
  return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

std::optional<std::filesystem::path> chromium() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
    if (std::filesystem::exists(candidate)) {
      return std::filesystem::path(candidate);
    }
  }
  return std::nullopt;
}

// A verdict the page shows: two directional rows, one of them an active alert, and one 40 m row.
std::string page_document() {
  return test::read_file(test::source_directory() / "tests" / "fixtures" / "verdict" / "verdict_example.json");
}

TEST(VerdictServerPageTest, TheHeadlessBrowserDrawsTheTableFromTheServedPage) {
  const auto browser = chromium();
  if (!browser) {
    GTEST_SKIP() << "chromium is not installed (Debian package chromium), so the page cannot be rendered";
  }
  VerdictServer server(loopback_any_port());
  server.publish(page_document());
  test::TemporaryDirectory folder;
  const auto picture = folder.path() / "served-page.png";
  const auto dom = folder.path() / "dom.html";
  const std::vector<std::string> common{"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                        "--user-data-dir=" + (folder.path() / "profile").string()};
  auto dump = common;
  dump.emplace_back("--dump-dom");
  dump.push_back(server.url());
  ASSERT_EQ(run_program(*browser, dump, dom, 120s), 0) << test::read_file(dom);
  const std::string drawn = test::read_file(dom);
  // The script filled the tables and the best option from the carried verdict.
  EXPECT_THAT(drawn, HasSubstr("<td>New York (W2)</td>"));
  EXPECT_THAT(drawn, HasSubstr("<tr class=\"excellent alert\">"));
  EXPECT_THAT(drawn, HasSubstr("<td>40 m</td>"));
  EXPECT_THAT(drawn, HasSubstr("id=\"best-region\">New York (W2)</span>"));

  auto shot = common;
  shot.emplace_back("--window-size=900,760");
  shot.push_back("--screenshot=" + picture.string());
  shot.push_back(server.url());
  ASSERT_EQ(run_program(*browser, shot, folder.path() / "shot.log", 120s), 0);
  ASSERT_TRUE(std::filesystem::exists(picture));
  EXPECT_EQ(test::read_file(picture).substr(1, 3), "PNG");
  // VELMARO_KEEP_SCREENSHOT=FILE keeps the picture (docs/served-page.png is made this way).
  if (const char* keep = std::getenv("VELMARO_KEEP_SCREENSHOT")) {  // NOLINT(concurrency-mt-unsafe)
    std::filesystem::copy_file(picture, keep, std::filesystem::copy_options::overwrite_existing);
  }
}
#endif

}  // namespace
}  // namespace velmaro::serve
