#include "support/hamlib_test_server.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmaro::test {
namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A socket bound to a free port on 127.0.0.1; returns the socket and sets `port`.
int bind_free(int& port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  if (socket < 0) {
    throw std::runtime_error("socket failed");
  }
  // Port 0 lets the kernel choose; `address` itself stays at 0, so getsockname has to tell which
  // port it was.
  const sockaddr_in address = loopback(0);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(socket);
    throw std::runtime_error("cannot bind 127.0.0.1");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
  port = ntohs(bound.sin_port);
  return socket;
}

void send_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a client that hung up into an error return; SIGPIPE would end
    // the test process by default. A send may also be partial: if 4 of 10 bytes go out, the loop
    // sends the other 6.
    const auto sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Closes with RST rather than FIN.
void reset(int socket) {
  // Lingering switched on with a time of 0 makes close() drop unsent data and reset the
  // connection.
  linger option{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &option, sizeof(option));
  ::close(socket);
}

bool can_connect(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(socket);
  return connected;
}

}  // namespace

HamlibTestServer::HamlibTestServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = bind_free(port_);
  if (::listen(listener_, 8) != 0) {
    ::close(listener_);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  thread_ = std::thread([this] { serve(); });
}

HamlibTestServer::~HamlibTestServer() {
  // The flag must be set before the join, as serve() leaves its loop only on seeing it. The
  // listener is closed last because the thread polls it until then. A handler still running holds
  // up the join.
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> HamlibTestServer::commands() const {
  const std::lock_guard lock(mutex_);
  return commands_;
}

int HamlibTestServer::connections() const {
  const std::lock_guard lock(mutex_);
  return connections_;
}

bool HamlibTestServer::wait_for_command(std::string_view prefix, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is tested before any waiting, so a matching command that arrived earlier returns
  // true at once.
  return changed_.wait_for(lock, timeout, [&] {
    return std::any_of(commands_.begin(), commands_.end(),
                       [&](const std::string& command) { return command.rfind(prefix, 0) == 0; });
  });
}

// One client at a time, as the program's clients hold one connection: a new connection replaces
// the current one.
void HamlibTestServer::serve() {
  int client = -1;
  std::string received;
  while (!stopping_) {
    std::array<pollfd, 2> entries{{{listener_, POLLIN, 0}, {client, POLLIN, 0}}};
    if (::poll(entries.data(), client >= 0 ? 2 : 1, 20) <= 0) {
      continue;
    }
    if ((entries[0].revents & POLLIN) != 0) {
      const int accepted = ::accept(listener_, nullptr, nullptr);
      if (accepted >= 0) {
        if (client >= 0) {
          ::close(client);
        }
        client = accepted;
        // Half a line left by the old client must not be joined to the new client's first bytes.
        received.clear();
        const std::lock_guard lock(mutex_);
        ++connections_;
      }
      // The second poll entry still describes the client just replaced, so poll again before
      // reading.
      continue;
    }
    if (client < 0 || (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
      continue;
    }
    std::array<char, 512> buffer{};
    const auto count = ::recv(client, buffer.data(), buffer.size(), 0);
    if (count <= 0) {
      ::close(client);
      client = -1;
      continue;
    }
    received.append(buffer.data(), static_cast<std::size_t>(count));
    // TCP may split or merge commands: "a\r\nb" yields "a" now and keeps "b" until its newline
    // arrives. The client is checked too, since a reply may close it with lines still waiting.
    for (auto end = received.find('\n'); client >= 0 && end != std::string::npos; end = received.find('\n')) {
      std::string line = received.substr(0, end);
      received.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      {
        const std::lock_guard lock(mutex_);
        // Logged before the handler runs, so a test can see a command whose answer is stalled. The
        // lock ends with this block, which lets the handler call commands() without deadlock.
        commands_.push_back(line);
      }
      changed_.notify_all();
      const Reply reply = handler_(line);
      send_all(client, reply.bytes);
      if (reply.then == Reply::Then::CLOSE) {
        ::close(client);
        client = -1;
      } else if (reply.then == Reply::Then::RESET) {
        reset(client);
        client = -1;
      }
    }
  }
  if (client >= 0) {
    ::close(client);
  }
}

RefusingPort::RefusingPort() {
  socket_ = bind_free(port_);
}

RefusingPort::~RefusingPort() {
  ::close(socket_);
}

HamlibDaemon::HamlibDaemon(const std::string& program) {
  for (int attempt = 0; attempt < 5 && pid_ == 0; ++attempt) {
    int port = 0;
    ::close(bind_free(port));
    // Made before the fork, so the child does not allocate memory before exec.
    const std::string port_text = std::to_string(port);
    const pid_t child = ::fork();
    if (child < 0) {
      failure_ = "fork failed";
      return;
    }
    if (child == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execlp(program.c_str(), program.c_str(), "-m", "1", "-T", "127.0.0.1", "-t", port_text.c_str(), nullptr);
      ::_exit(127);
    }
    // Up to 10 s for the daemon to listen; one that ended (the port was taken meanwhile, or the
    // program is missing) is tried again on another port.
    bool exited = false;
    for (int wait = 0; wait < 200; ++wait) {
      int status = 0;
      // WNOHANG gives 0 while the child runs. A failed exec shows up here as exit status 127.
      if (::waitpid(child, &status, WNOHANG) == child) {
        exited = true;
        failure_ = program + " ended at start (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
        break;
      }
      if (can_connect(port)) {
        break;
      }
      ::usleep(50'000);
    }
    if (!exited) {
      // Another process may have taken the port and answered the probe while this child was
      // failing, so check the child once more.
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        continue;
      }
      pid_ = child;
      port_ = port;
      failure_.clear();
    }
  }
}

HamlibDaemon::~HamlibDaemon() {
  end();
}

void HamlibDaemon::end() noexcept {
  if (pid_ <= 0) {
    return;
  }
  const auto child = static_cast<pid_t>(pid_);
  ::kill(child, SIGTERM);
  // SIGTERM gets 100 waits of 20 ms, about 2 s, before SIGKILL.
  for (int wait = 0; wait < 100; ++wait) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      pid_ = 0;
      return;
    }
    ::usleep(20'000);
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Zero makes a later call return at once, so a reaped process id, which the system may reuse, is
  // never signalled.
  pid_ = 0;
}

}  // namespace velmaro::test
