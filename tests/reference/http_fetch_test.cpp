// The bounded HTTP client against a real loopback server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "reference/http_fetch.hpp"
#include "support/http_test_server.hpp"

namespace velmaro {
namespace {

using namespace std::chrono_literals;

// Runs http_get against a test server on the loopback interface, from plain redirects to size
// bounds, sinks, time limits and cancellation. The tests start from request_for and change single
// fields, and often reuse one request, so a field set for one call stays in force for the next.
// Calls that should fail go through failure_kind, which turns the thrown HttpError into its kind
// and message. A route must be set on the server before the request that asks for it.
HttpRequest request_for(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.user_agent = "Velmaro test agent";
  // The time-out limits each wait and the transfer limit the whole request. With 1 s against 20 s,
  // a stalled server meets the time-out first, which the stall test relies on.
  request.timeout = 1s;
  request.transfer_limit = 20s;
  return request;
}

// Catches only HttpError, so an exception of another type escapes into the calling test. The
// message is written only on failure; after a call that succeeds it keeps its former text.
HttpError::Kind failure_kind(const HttpRequest& request, std::string* message = nullptr) {
  try {
    (void)http_get(request);
  } catch (const HttpError& error) {
    if (message != nullptr) {
      *message = error.what();
    }
    return error.kind();
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so a value must still be
  // returned. A test that expects the network kind therefore fails as well when no error was
  // thrown.
  ADD_FAILURE() << "no error for " << request.url;
  return HttpError::Kind::network;
}

TEST(HttpFetch, ReturnsBodyAndFinalAddressAfterRedirects) {
  test::HttpTestServer server;
  // The explicit length keeps all four bytes; built from the literal alone, the string would end
  // at the zero byte, after "a".
  server.set_route("/data", {200, "OK", std::string("a\0b\xff", 4)});
  server.set_redirect("/old", "/moved");
  server.set_redirect("/moved", "/data");
  const auto response = http_get(request_for(server.url("/old")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, std::string("a\0b\xff", 4));  // bytes unchanged
  EXPECT_EQ(response.final_url, server.url("/data"));
  const auto requests = server.requests();
  // Each hop is a request of its own: /old, /moved, /data. The assertion must hold before back()
  // is used, and the last entry shows that the user agent survives the redirects.
  ASSERT_EQ(requests.size(), 3U);
  EXPECT_EQ(requests.back().user_agent, "Velmaro test agent");
}

TEST(HttpFetch, ErrorStatusesFailWithStatusAndReason) {
  test::HttpTestServer server;
  server.set_route("/broken", {500, "Internal Server Error", "oops"});
  std::string message;
  // No route is set for /missing, so the 404 is the server's own answer.
  EXPECT_EQ(failure_kind(request_for(server.url("/missing")), &message), HttpError::Kind::status);
  EXPECT_NE(message.find("HTTP Error 404: Not Found"), std::string::npos) << message;
  EXPECT_EQ(failure_kind(request_for(server.url("/broken")), &message), HttpError::Kind::status);
  EXPECT_NE(message.find("HTTP Error 500: Internal Server Error"), std::string::npos) << message;
}

TEST(HttpFetch, BodyBoundAcceptsExactSizeAndRejectsOneByteMore) {
  test::HttpTestServer server;
  server.set_route("/exact", {200, "OK", std::string(1000, 'x')});
  test::HttpRoute declared{200, "OK", std::string(1001, 'x')};
  server.set_route("/declared", declared);
  test::HttpRoute streamed = declared;
  streamed.omit_content_length = true;  // the bound must hold without a declared length too
  server.set_route("/streamed", streamed);
  auto request = request_for(server.url("/exact"));
  request.max_body_bytes = 1000;
  EXPECT_EQ(http_get(request).body.size(), 1000U);
  // Only the address changes here and below; the bound of 1000 stays, one byte less than both
  // bodies.
  request.url = server.url("/declared");
  EXPECT_EQ(failure_kind(request), HttpError::Kind::body_too_large);
  request.url = server.url("/streamed");
  std::string message;
  EXPECT_EQ(failure_kind(request, &message), HttpError::Kind::body_too_large);
  EXPECT_NE(message.find("exceeds 1000 bytes"), std::string::npos) << message;
}

TEST(HttpFetch, BodySinkReceivesTheBytesInPiecesWithinTheBound) {
  test::HttpTestServer server;
  std::string payload;
  for (int i = 0; i < 50000; ++i) {
    // 7919 is odd, so the values modulo 256 run through all 256 bytes before they repeat: i = 1
    // gives 239, i = 2 gives 222. The largest product, 49999 * 7919, still fits a 32-bit int.
    payload.push_back(static_cast<char>(i * 7919 % 256));
  }
  test::HttpRoute trickled{200, "OK", payload};
  trickled.trickle_bytes = 16384;
  trickled.trickle_pause = 20ms;
  server.set_route("/file", trickled);
  server.set_redirect("/old", "/file");
  test::HttpRoute undeclared{200, "OK", payload};
  undeclared.omit_content_length = true;
  server.set_route("/undeclared", undeclared);
  server.set_route("/missing", {404, "Not Found", "<html>no such file</html>"});

  std::string sunk;
  int pieces = 0;
  std::uint64_t last_received = 0;
  std::optional<std::uint64_t> last_total;
  auto request = request_for(server.url("/old"));
  // The lambda holds references to the locals above and stays in the request for all later calls.
  // It goes on appending, which is why sunk is cleared before each further transfer.
  request.body_sink = [&](std::string_view piece) {
    sunk.append(piece);
    ++pieces;
    return true;
  };
  request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    EXPECT_GE(received, last_received);  // never goes back
    last_received = received;
    last_total = total;
  };
  const auto response = http_get(request);
  EXPECT_EQ(response.status, 200);
  EXPECT_TRUE(response.body.empty());
  EXPECT_EQ(sunk, payload);  // bytes unchanged, the redirect's own body not among them
  EXPECT_GT(pieces, 1);
  EXPECT_EQ(last_received, payload.size());
  // An empty optional never equals a number, so this also shows that a total was reported.
  EXPECT_EQ(last_total, payload.size());
  // last_received now stands at 50000; a second transfer would start lower and break the check
  // that progress never goes back.
  request.on_progress = nullptr;

  // The bound holds for a sink as for a kept body, with or without a declared length.
  for (const char* path : {"/file", "/undeclared"}) {
    SCOPED_TRACE(path);
    sunk.clear();
    request.url = server.url(path);
    request.max_body_bytes = payload.size() - 1;
    EXPECT_EQ(failure_kind(request), HttpError::Kind::body_too_large);
    // Pieces may have reached the sink before the bound was hit, so the test only asks that the
    // payload never arrived in full.
    EXPECT_LT(sunk.size(), payload.size());
  }

  // An error page is not passed on as if it were the file.
  sunk.clear();
  request.url = server.url("/missing");
  // The loop left the bound at 49999; the default is put back so that size plays no part in this
  // failure.
  request.max_body_bytes = HTTP_DEFAULT_MAX_BODY_BYTES;
  std::string message;
  EXPECT_EQ(failure_kind(request, &message), HttpError::Kind::status);
  EXPECT_NE(message.find("HTTP Error 404: Not Found"), std::string::npos) << message;
  EXPECT_EQ(sunk, "");
}

TEST(HttpFetch, BodySinkCanStopTheTransfer) {
  test::HttpTestServer server;
  server.set_route("/file", {200, "OK", std::string(100000, 'z')});
  auto request = request_for(server.url("/file"));
  request.body_sink = [](std::string_view) { return false; };
  EXPECT_EQ(failure_kind(request), HttpError::Kind::cancelled);

  // A sink that fails (a full disk) ends the transfer with its own error.
  request.body_sink = [](std::string_view) -> bool { throw std::runtime_error("disk full"); };
  // EXPECT_THROW sees only the type. The inner handler checks the text and throws again, so the
  // sink's own error must come through with both intact.
  EXPECT_THROW(
      {
        try {
          (void)http_get(request);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "disk full");
          throw;
        }
      },
      std::runtime_error);
}

TEST(HttpFetch, StalledServersTimeOutInsteadOfHanging) {
  test::HttpTestServer server;
  test::HttpRoute silent{200, "OK", "late"};
  silent.stall_before = 60s;
  server.set_route("/silent", silent);
  test::HttpRoute half{200, "OK", std::string(100, 'y')};
  // Ten of the 100 body bytes arrive, then nothing for 60 s.
  half.stall_after_bytes = 10;
  half.stall_in_body = 60s;
  server.set_route("/half", half);
  // A plain HTTP server never answers a TLS greeting: the handshake stalls.
  const std::string no_handshake = "https://127.0.0.1:" + std::to_string(server.port()) + "/silent";

  // Silent before the response, in the middle of the body, or in the handshake: the time-out for
  // each wait ends the transfer, long before the server would go on.
  for (const std::string& url : {server.url("/silent"), server.url("/half"), no_handshake}) {
    SCOPED_TRACE(url);
    const auto started = std::chrono::steady_clock::now();
    std::string message;
    EXPECT_EQ(failure_kind(request_for(url), &message), HttpError::Kind::timeout) << message;
    // 30 s leaves room for a slow machine, yet is only half of the server's 60 s stall.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  }

  // A server that keeps the connection busy, or the handshake waiting, is cut off by the overall
  // transfer limit, and the message says so.
  for (const std::string& url : {server.url("/half"), no_handshake}) {
    SCOPED_TRACE(url);
    auto limited = request_for(url);
    // The roles are swapped: a single wait may now last 20 s, so only the 700 ms limit can end the
    // transfer early.
    limited.timeout = 20s;
    limited.transfer_limit = 700ms;
    std::string message;
    EXPECT_EQ(failure_kind(limited, &message), HttpError::Kind::transfer_limit) << message;
    EXPECT_NE(message.find("transfer not finished within 0.7 s"), std::string::npos) << message;
  }
  server.stop();
}

TEST(HttpFetch, CancellationAndUnreachableServersFail) {
  test::HttpTestServer server;
  test::HttpRoute silent{200, "OK", "late"};
  silent.stall_before = 10s;
  server.set_route("/silent", silent);
  auto request = request_for(server.url("/silent"));
  // Longer than the 10 s stall, so a client that ignored the callback would get a normal answer
  // and failure_kind would report the missing error.
  request.timeout = 20s;
  request.cancelled = [] { return true; };
  EXPECT_EQ(failure_kind(request), HttpError::Kind::cancelled);
  // Built while the server still runs, so the address names a port that was in use until stop()
  // closed it.
  const std::string closed_url = server.url("/x");
  server.stop();
  EXPECT_EQ(failure_kind(request_for(closed_url)), HttpError::Kind::network);
  EXPECT_EQ(failure_kind(request_for("file:///etc/passwd")), HttpError::Kind::bad_request);
}

}  // namespace
}  // namespace velmaro
