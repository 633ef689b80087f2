#pragma once
// The few sockets calls the tests' loopback servers make, for POSIX and Windows alike. The servers
// need raw sockets (a port held without listening, a reset instead of a close, a full backlog) that
// the program's own platform layer has no reason to offer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velmaro::test {

#ifdef _WIN32
using SocketHandle = SOCKET;
inline const SocketHandle NO_SOCKET = INVALID_SOCKET;
inline constexpr int SEND_NO_SIGNAL = 0;
inline constexpr int SHUTDOWN_BOTH = SD_BOTH;
inline constexpr int SHUTDOWN_SEND = SD_SEND;
// Windows Sockets must be started once per process before the first call.
inline void start_sockets() {
  static const bool started = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}
inline void close_socket(SocketHandle socket) {
  ::closesocket(socket);
}
inline int last_socket_error() {
  return WSAGetLastError();
}
inline bool socket_interrupted(int error) {
  return error == WSAEINTR;
}
inline bool socket_would_block(int error) {
  return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS;
}
inline int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms) {
  return ::WSAPoll(entries, static_cast<ULONG>(count), timeout_ms);
}
inline bool set_socket_non_blocking(SocketHandle socket) {
  u_long on = 1;
  return ::ioctlsocket(socket, FIONBIO, &on) == 0;
}
#else
using SocketHandle = int;
inline constexpr SocketHandle NO_SOCKET = -1;
inline constexpr int SEND_NO_SIGNAL = MSG_NOSIGNAL;  // a closed peer gives an error, never SIGPIPE
inline constexpr int SHUTDOWN_BOTH = SHUT_RDWR;
inline constexpr int SHUTDOWN_SEND = SHUT_WR;
inline void start_sockets() {}
inline void close_socket(SocketHandle socket) {
  ::close(socket);
}
inline int last_socket_error() {
  return errno;
}
inline bool socket_interrupted(int error) {
  return error == EINTR;
}
inline bool socket_would_block(int error) {
  return error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS;
}
inline int poll_sockets(pollfd* entries, std::size_t count, int timeout_ms) {
  return ::poll(entries, static_cast<nfds_t>(count), timeout_ms);
}
inline bool set_socket_non_blocking(SocketHandle socket) {
  const int flags = ::fcntl(socket, F_GETFL, 0);
  return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}
#endif

// An option of type int, through the byte pointer both systems accept.
inline void set_socket_option(SocketHandle socket, int level, int option, int value) {
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a byte pointer
  ::setsockopt(socket, level, option, reinterpret_cast<const char*>(&value), sizeof(value));
}

// Waits up to `timeout_ms` for `events` on one socket; the returned events, 0 on time-out.
inline short wait_for_socket(SocketHandle socket, short events, int timeout_ms) {
  pollfd entry{};
  entry.fd = socket;
  entry.events = events;
  return poll_sockets(&entry, 1, timeout_ms) > 0 ? entry.revents : 0;
}

// The loopback address 127.0.0.1 at `port`.
inline sockaddr_in loopback_address(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace velmaro::test
