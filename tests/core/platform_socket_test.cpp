/*
 * Runs the TCP listener and connection against each other over real loopback sockets. Every test
 * listens on port 0, so the system picks a free port that port() then reports to the connecting
 * side. The waits carry time limits, so a broken socket shows up as a failed check instead of a
 * hung run.
 */
#include "core/platform_socket.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace velmaro::platform {
namespace {

using namespace std::chrono_literals;

// TCP keeps no message boundaries, so reads are gathered until count bytes are there. A read of 0
// bytes (the peer closed) or the 20 s deadline ends the loop early, while an absent length just
// leads to another try. The result may be shorter than count, so callers compare it whole.
std::string read_exactly(TcpConnection& connection, std::size_t count) {
  std::string received;
  std::array<char, 256> buffer{};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
    const auto length = connection.read_some(buffer);
    if (length && *length == 0) {
      break;
    }
    if (length) {
      received.append(buffer.data(), *length);
    }
  }
  return received;
}

TEST(TcpListenerTest, AcceptsALoopbackClientAndCarriesBytesBothWays) {
  const auto listener = TcpListener::listen(LOOPBACK_ADDRESS, 0);
  ASSERT_GT(listener->port(), 0);
  const auto client = TcpConnection::connect("127.0.0.1", listener->port(), 20s);
  const auto served = listener->accept(20s);
  ASSERT_NE(served, nullptr);
  client->set_io_timeout(20s);
  served->set_io_timeout(20s);

  client->send_all("DL1ABC\r\n");
  EXPECT_EQ(read_exactly(*served, 8), "DL1ABC\r\n");
  // More than one socket buffer: the sender waits for the reader instead of failing.
  const std::string bulk(1 << 20, 'x');
  // The 1 MiB send needs its own thread: sent from this one, it would wait for a reader that never
  // gets its turn.
  std::thread writer([&] { served->send_all(bulk); });
  EXPECT_EQ(read_exactly(*client, bulk.size()), bulk);
  writer.join();

  served->shutdown_and_close();
  std::array<char, 16> buffer{};
  EXPECT_EQ(client->read_some(buffer), std::optional<std::size_t>(0)) << "the peer's close reads as 0 bytes";
}

TEST(TcpListenerTest, AcceptReturnsNothingOnTimeOutAndOnCloseFromAnotherThread) {
  const auto listener = TcpListener::listen(LOOPBACK_ADDRESS, 0);
  EXPECT_EQ(listener->accept(30ms), nullptr);

  // Declared after the listener on purpose: the future's destructor waits for the task, and must
  // do so while the listener still exists.
  auto waiting = std::async(std::launch::async, [&] { return listener->accept(60s); });
  std::this_thread::sleep_for(50ms);  // let it start waiting; the result holds either way
  listener->close();
  ASSERT_EQ(waiting.wait_for(20s), std::future_status::ready) << "a close ends a waiting accept";
  EXPECT_EQ(waiting.get(), nullptr);
  EXPECT_EQ(listener->accept(1s), nullptr);
}

TEST(TcpListenerTest, ABusyPortAndANameInsteadOfAnAddressAreErrors) {
  const auto listener = TcpListener::listen(LOOPBACK_ADDRESS, 0);
  // The first listener still holds the port here, so the second bind must fail.
  EXPECT_THROW((void)TcpListener::listen(LOOPBACK_ADDRESS, listener->port()), SocketError);
  EXPECT_THROW((void)TcpListener::listen("localhost", 0), SocketError);
  EXPECT_THROW((void)TcpListener::listen("127.0.0.1.5", 0), SocketError);
}

TEST(TcpListenerTest, ListensOnIpv6LoopbackWhereTheMachineHasIt) {
  std::unique_ptr<TcpListener> listener;
  try {
    listener = TcpListener::listen("::1", 0);
  } catch (const SocketError& error) {
    GTEST_SKIP() << "no IPv6 loopback here: " << error.what();
  }
  const auto client = TcpConnection::connect("::1", listener->port(), 20s);
  const auto served = listener->accept(20s);
  ASSERT_NE(served, nullptr);
  served->set_io_timeout(20s);
  client->send_all("73");
  EXPECT_EQ(read_exactly(*served, 2), "73");
}

}  // namespace
}  // namespace velmaro::platform
