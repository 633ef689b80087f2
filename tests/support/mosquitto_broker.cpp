/*
 * Runs a Mosquitto broker as a child process and records what a libmosquitto client receives from
 * it. The constructor picks a port and calls start(), which writes the configuration, forks and
 * polls the port until it accepts a connection; stop() ends the child, and a later start() uses
 * the same port and folder again. A pid_ above zero is the one sign of a running broker.
 * TestSubscriber's message callback feeds add(), which appends under a mutex and wakes the waiting
 * methods.
 */
#include "support/mosquitto_broker.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <mosquitto.h>

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;

}  // namespace

#ifdef _WIN32

// The tests' broker is Debian's Linux program. Under wine a Windows program can start a Linux one,
// but gets no handle to wait for it or end it, and its paths are not the Linux program's: the
// broker tests are skipped there, the ones without a broker run.
MosquittoBroker::MosquittoBroker(std::string settings, bool persistent)
    : settings_(std::move(settings)), persistent_(persistent) {
  // pid_ stays 0 here, so available() is false and failure() gives this text.
  failure_ =
      "the test broker is Debian's Linux mosquitto, which a Windows test under wine can start but neither "
      "wait for nor end";
}

MosquittoBroker::~MosquittoBroker() = default;

bool MosquittoBroker::start() {
  return false;
}

void MosquittoBroker::stop() noexcept {}

std::optional<std::filesystem::path> make_broker_password_file(const std::filesystem::path& /*folder*/,
                                                               const std::string& /*user*/,
                                                               const std::string& /*password*/) {
  return std::nullopt;
}

#else

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binding to port 0 lets the kernel choose, and getsockname tells which port it chose. The socket
// is closed before returning, since the broker has to bind the port itself.
int free_port() {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(0);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  if (socket < 0 || ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot bind 127.0.0.1");
  }
  sockaddr_in bound{};
  socklen_t length = sizeof(bound);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&bound), &length);
  ::close(socket);
  return ntohs(bound.sin_port);
}

bool can_connect(int port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(port);
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API takes a sockaddr
  const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(socket);
  return connected;
}

// PATH is not consulted: a program outside these folders counts as missing. The first folder with
// an executable of that name wins, and an empty string means none has it.
std::string find_program(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/usr/local/sbin/", "/usr/local/bin/", "/sbin/"}) {
    std::string path = std::string(folder) + name;
    if (::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return {};
}

std::string current_user_name() {
  const passwd* entry = ::getpwuid(::getuid());  // NOLINT(concurrency-mt-unsafe): tests start brokers one by one
  return entry != nullptr ? std::string(entry->pw_name) : std::string("root");
}

}  // namespace

MosquittoBroker::MosquittoBroker(std::string settings, bool persistent)
    : settings_(std::move(settings)), persistent_(persistent) {
  if (find_program("mosquitto").empty()) {
    failure_ = "the mosquitto broker is not installed (Debian package mosquitto)";
    return;
  }
  // A port taken by another test process between the probe and the broker's bind: try another.
  for (int attempt = 0; attempt < 5 && pid_ == 0; ++attempt) {
    // A successful start() sets pid_, which ends the loop. A failed one leaves its reason in
    // failure_, so after five failures the last reason remains.
    port_ = free_port();
    start();
  }
}

MosquittoBroker::~MosquittoBroker() {
  stop();
}

bool MosquittoBroker::start() {
  if (pid_ > 0) {
    return true;
  }
  const auto config = folder() / "mosquitto.conf";
  {
    // The inner scope closes the stream, and so flushes the file, before the child reads it.
    std::ofstream out(config);
    out << "listener " << port_
        << " 127.0.0.1\n"
        // Started as root, the broker would switch to the user "mosquitto", who cannot read the
        // test's folder: it stays the user who runs the tests.
        << "user " << current_user_name() << "\n"
        << "persistence " << (persistent_ ? "true" : "false") << "\n"
        << "persistence_location " << folder().string() << "/\n"
        << "log_dest file " << (folder() / "broker.log").string() << "\n"
        << "log_type all\n"
        << settings_;
  }
  // Looked up before the fork: other threads may be running, and between fork and exec the child
  // should not allocate memory.
  const std::string program = find_program("mosquitto");
  const pid_t child = ::fork();
  if (child < 0) {
    failure_ = "fork failed";
    return false;
  }
  if (child == 0) {
    // The broker's standard streams go to /dev/null, away from the test's own output. execl
    // returns only on failure, which the parent then sees as exit status 127.
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), "-c", config.c_str(), nullptr);
    ::_exit(127);
  }
  // Up to 10 s for the broker to listen.
  for (int wait = 0; wait < 200; ++wait) {
    int status = 0;
    // The child's end is checked before the port is probed, because a connection alone does not
    // tell which process is listening. waitpid with WNOHANG returns 0 while the child still runs.
    if (::waitpid(child, &status, WNOHANG) == child) {
      failure_ = "mosquitto ended at start (exit status " + std::to_string(WEXITSTATUS(status)) + "): " + log_text();
      return false;
    }
    if (can_connect(port_)) {
      // Set only once the port answers, so available() stays false while the broker is starting.
      // Clearing failure_ drops the reason of an earlier attempt.
      pid_ = child;
      failure_.clear();
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  failure_ = "mosquitto did not listen within 10 s";
  return false;
}

// Mosquitto saves a persistent broker's state on a clean exit, so SIGTERM comes first and SIGKILL
// only after about 5 s (250 waits of 20 ms). A second call, such as the destructor's, finds pid_
// at 0 and does nothing.
void MosquittoBroker::stop() noexcept {
  if (pid_ <= 0) {
    return;
  }
  const auto child = static_cast<pid_t>(pid_);
  pid_ = 0;
  ::kill(child, SIGTERM);
  for (int wait = 0; wait < 250; ++wait) {
    int status = 0;
    if (::waitpid(child, &status, WNOHANG) == child) {
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

// Runs mosquitto_passwd with -b, which takes the password as an argument instead of asking for it.
// An exit status other than 0, including 127 for a failed exec, gives nullopt.
std::optional<std::filesystem::path> make_broker_password_file(const std::filesystem::path& folder,
                                                               const std::string& user, const std::string& password) {
  const std::string program = find_program("mosquitto_passwd");
  if (program.empty()) {
    return std::nullopt;
  }
  const auto path = folder / "broker-passwords";
  // Without -c the program expects the file to exist, so an empty one is made first. This also
  // empties an older file of that name, which keeps the result to one user.
  std::ofstream(path).close();
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), "-b", path.c_str(), user.c_str(), password.c_str(), nullptr);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return path;
}

#endif

// A log that does not exist yet gives an empty string.
std::string MosquittoBroker::log_text() const {
  std::ifstream in(folder() / "broker.log");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

// The library must be initialised before a client is made, and call_once does it once however many
// subscribers there are. Without a session name the id is null, which libmosquitto accepts only
// with a clean session; with a name, clean session is false and the broker keeps the session.
mosquitto* new_client(const std::optional<std::string>& session, void* user_data) {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
  return mosquitto_new(session ? session->c_str() : nullptr, !session, user_data);
}

}  // namespace

TestSubscriber::TestSubscriber(int port, const std::string& filter, const std::optional<std::string>& session)
    : handle_(new_client(session, this)) {
  if (handle_ == nullptr) {
    throw std::runtime_error("mosquitto_new failed");
  }
  // libmosquitto frees the message after the callback, so topic and payload are copied. Using
  // payloadlen keeps a payload with NUL bytes whole.
  mosquitto_message_callback_set(handle_, [](mosquitto*, void* self, const mosquitto_message* message) {
    static_cast<TestSubscriber*>(self)->add(ReceivedMessage{
        message->topic,
        std::string(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen)),
        message->retain});
  });
  mosquitto_subscribe_callback_set(handle_, [](mosquitto*, void* self, int, int, const int*) {
    static_cast<TestSubscriber*>(self)->subscribed_ = true;
  });
  // The keepalive is 30 s. The subscription asks for QoS 1 because Mosquitto by default queues
  // nothing at QoS 0 for a session that is away.
  if (mosquitto_connect(handle_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_subscribe(handle_, nullptr, filter.c_str(), 1) != MOSQ_ERR_SUCCESS) {
    // The destructor does not run when the constructor throws, so the handle is freed here.
    mosquitto_destroy(handle_);
    throw std::runtime_error("cannot subscribe on the test broker");
  }
  // The loop runs here until the broker has confirmed the subscription, so that a test publishes
  // only once the subscriber listens; then the library's thread takes it over.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!subscribed_ && std::chrono::steady_clock::now() < deadline) {
    mosquitto_loop(handle_, 50, 1);
  }
  // Attempts to reconnect stay one second apart with no growing delay, so the subscriber returns
  // soon after a broker restart.
  mosquitto_reconnect_delay_set(handle_, 1, 1, false);
  mosquitto_loop_start(handle_);
}

// The order matters: the library's thread can call add() on this object, so it has to stop before
// the handle and the members go. Disconnecting first keeps the loop from connecting again.
TestSubscriber::~TestSubscriber() {
  mosquitto_disconnect(handle_);
  mosquitto_loop_stop(handle_, true);
  mosquitto_destroy(handle_);
}

// Called on the thread that runs the loop: the constructor's at first, the library's later.
void TestSubscriber::add(ReceivedMessage message) {
  {
    const std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
  }
  changed_.notify_all();
}

// Returns a copy, since messages_ can grow as soon as the lock is released.
std::vector<ReceivedMessage> TestSubscriber::messages() const {
  const std::lock_guard lock(mutex_);
  return messages_;
}

// `done` runs with mutex_ held, so it must not call messages() or another method that locks it. It
// is tested before the first wait, so messages already recorded count.
bool TestSubscriber::wait_until(const std::function<bool(const std::vector<ReceivedMessage>&)>& done,
                                std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(messages_); });
}

std::optional<ReceivedMessage> TestSubscriber::wait_for_topic(const std::string& topic,
                                                              std::chrono::milliseconds timeout) const {
  std::optional<ReceivedMessage> found;
  wait_until(
      [&](const std::vector<ReceivedMessage>& messages) {
        // Searches from the back: after messages on a, b and a, asking for a gives the third. The
        // message is copied while wait_until holds the lock. The topic is compared as it is,
        // without wildcards.
        const auto newest = std::find_if(messages.rbegin(), messages.rend(),
                                         [&](const ReceivedMessage& message) { return message.topic == topic; });
        if (newest != messages.rend()) {
          found = *newest;
        }
        return found.has_value();
      },
      timeout);
  return found;
}

}  // namespace velmaro::test
