#include "serve/verdict_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/background_thread.hpp"
#include "core/logging.hpp"
#include "core/platform_socket.hpp"

namespace velmaro::serve {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view VERDICT_PATH = "/api/v1/verdict";
constexpr std::string_view EVENTS_PATH = "/api/v1/events";
constexpr std::string_view PAGE_PATH = "/";
// Browsers wait this long before reconnecting an event stream that ended.
constexpr std::string_view EVENT_STREAM_RETRY = "retry: 5000\n\n";
// How often a waiting event stream looks whether the server stops.
constexpr auto STREAM_POLL = 250ms;

std::pair<time_t, time_t> seconds_and_microseconds(std::chrono::milliseconds duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  return {static_cast<time_t>(seconds.count()),
          static_cast<time_t>(std::chrono::duration_cast<std::chrono::microseconds>(duration - seconds).count())};
}

std::string event_text(std::string_view name, std::string_view json) {
  // The JSON texts are compact, one line each, so one data line carries them.
  return fmt::format("event: {}\ndata: {}\n\n", name, json);
}

// One event-stream client: what it has not yet been sent, and whether it fell behind.
struct Subscriber {
  std::deque<std::shared_ptr<const std::string>> queue;
  bool overflowed = false;
};

// What publishing and the connections share; the connection threads own it too.
struct Hub {
  std::mutex mutex;
  std::condition_variable changed;
  std::shared_ptr<const std::string> document;        // null before the first refresh
  std::shared_ptr<const std::string> document_event;  // the same as an event
  std::list<std::shared_ptr<Subscriber>> subscribers;
  bool stopping = false;
};

// A socket stream that fails reads beyond a byte budget, so a request's line and headers cannot
// grow without end however fast a client sends them.
class BoundedStream final : public httplib::Stream {
 public:
  BoundedStream(httplib::Stream& inner, std::size_t read_budget) : inner_(inner), budget_(read_budget) {}
  bool is_readable() const override { return inner_.is_readable(); }
  bool is_writable() const override { return inner_.is_writable(); }
  ssize_t read(char* ptr, size_t size) override {
    if (budget_ == 0) {
      return -1;
    }
    const ssize_t got = inner_.read(ptr, std::min(size, budget_));
    if (got > 0) {
      budget_ -= static_cast<std::size_t>(got);
    }
    return got;
  }
  ssize_t write(const char* ptr, size_t size) override { return inner_.write(ptr, size); }
  void get_remote_ip_and_port(std::string& ip, int& port) const override { inner_.get_remote_ip_and_port(ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { inner_.get_local_ip_and_port(ip, port); }
  socket_t socket() const override { return inner_.socket(); }

 private:
  httplib::Stream& inner_;
  std::size_t budget_;
};

// The connection workers: named threads that take accepted sockets in turn.
class WorkerPool final : public httplib::TaskQueue {
 public:
  WorkerPool(std::size_t count, std::chrono::milliseconds join_bound, const std::shared_ptr<void>& keep)
      : state_(std::make_shared<State>()), join_bound_(join_bound) {
    for (std::size_t index = 0; index < count; ++index) {
      // Each worker holds the server (`keep`) and the queue's state, so one that outlives a bounded
      // join still finds them.
      threads_.emplace_back("serve-http", [state = state_, keep](const StopSignal&) {
        for (;;) {
          std::function<void()> job;
          {
            std::unique_lock lock(state->mutex);
            state->changed.wait(lock, [&] { return state->shutdown || !state->jobs.empty(); });
            if (state->jobs.empty()) {
              return;
            }
            job = std::move(state->jobs.front());
            state->jobs.pop_front();
          }
          job();
        }
      });
    }
  }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  WorkerPool(WorkerPool&&) = delete;
  WorkerPool& operator=(WorkerPool&&) = delete;
  ~WorkerPool() override = default;

  void enqueue(std::function<void()> fn) override {
    {
      const std::lock_guard lock(state_->mutex);
      state_->jobs.push_back(std::move(fn));
    }
    state_->changed.notify_one();
  }

  void shutdown() override {
    {
      const std::lock_guard lock(state_->mutex);
      state_->shutdown = true;
    }
    state_->changed.notify_all();
    for (BackgroundThread& thread : threads_) {
      (void)thread.stop_and_join(join_bound_);
    }
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    bool shutdown = false;
  };
  std::shared_ptr<State> state_;
  std::chrono::milliseconds join_bound_;
  std::vector<BackgroundThread> threads_;
};

}  // namespace

// The HTTP server with the connection limit: a socket beyond it is answered 503 and closed at
// once, and every request is read within the size limit and answered on a connection of its own.
class LimitedServer final : public httplib::Server {
 public:
  LimitedServer(std::size_t max_connections, std::size_t max_request_bytes)
      : max_connections_(max_connections), max_request_bytes_(max_request_bytes) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (active_.fetch_add(1) >= max_connections_) {
      turn_away(sock);
      active_.fetch_sub(1);
      return false;
    }
    const bool served =
        httplib::detail::process_client_socket(sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                                               write_timeout_usec_, [this](httplib::Stream& stream) {
                                                 BoundedStream bounded(stream, max_request_bytes_);
                                                 bool connection_closed = false;
                                                 return process_request(bounded, true, connection_closed, nullptr);
                                               });
    httplib::detail::close_socket(sock);
    active_.fetch_sub(1);
    return served;
  }

  // "503" and closed. What the client has sent by then is read first (briefly, and only a little),
  // so the close is an orderly one and the answer is not lost to a reset.
  static void turn_away(socket_t sock) {
    constexpr std::string_view BUSY =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n"
        "Connection: close\r\nRetry-After: 5\r\n\r\ntoo many clients\n";
    constexpr time_t DRAIN_MICROSECONDS = 20'000;
    constexpr std::size_t DRAIN_BYTES = 16 * 1024;
    (void)httplib::detail::process_client_socket(sock, 0, DRAIN_MICROSECONDS, 1, 0, [&](httplib::Stream& stream) {
      (void)stream.write(BUSY.data(), BUSY.size());
      std::array<char, 4096> buffer{};
      std::size_t drained = 0;
      while (drained < DRAIN_BYTES && stream.is_readable()) {
        const ssize_t got = stream.read(buffer.data(), buffer.size());
        if (got <= 0) {
          break;
        }
        drained += static_cast<std::size_t>(got);
      }
      return true;
    });
    httplib::detail::close_socket(sock);
  }

  std::size_t max_connections_;
  std::size_t max_request_bytes_;
  std::atomic<std::size_t> active_{0};
};

struct VerdictServer::Impl {
  explicit Impl(ServeOptions options_in)
      : options(std::move(options_in)), server(options.max_connections, options.max_request_bytes) {}

  ServeOptions options;
  LimitedServer server;
  std::shared_ptr<Hub> hub = std::make_shared<Hub>();
  int port = 0;
};

namespace {

void answer_event_stream(const std::shared_ptr<Hub>& hub, const ServeOptions& options, httplib::Response& response) {
  auto subscriber = std::make_shared<Subscriber>();
  {
    const std::lock_guard lock(hub->mutex);
    subscriber->queue.push_back(std::make_shared<const std::string>(EVENT_STREAM_RETRY));
    if (hub->document_event) {
      subscriber->queue.push_back(hub->document_event);
    }
    hub->subscribers.push_back(subscriber);
  }
  response.set_header("Cache-Control", "no-store");
  const auto keep_alive = options.keep_alive_interval;
  auto last_write = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  response.set_chunked_content_provider(
      "text/event-stream",
      [hub, subscriber, keep_alive, last_write](std::size_t /*offset*/, httplib::DataSink& sink) {
        std::deque<std::shared_ptr<const std::string>> due;
        {
          std::unique_lock lock(hub->mutex);
          hub->changed.wait_for(lock, STREAM_POLL,
                                [&] { return hub->stopping || subscriber->overflowed || !subscriber->queue.empty(); });
          if (subscriber->overflowed) {
            return false;  // fell behind: dropped
          }
          if (hub->stopping) {
            lock.unlock();
            sink.done();
            return true;
          }
          due.swap(subscriber->queue);
        }
        const auto now = std::chrono::steady_clock::now();
        if (due.empty() && now - *last_write >= keep_alive) {
          due.push_back(std::make_shared<const std::string>(": keep-alive\n\n"));
        }
        const bool written =
            std::ranges::all_of(due, [&sink](const auto& text) { return sink.write(text->data(), text->size()); });
        if (written && !due.empty()) {
          *last_write = now;
        }
        return written;
      },
      [hub, subscriber](bool /*success*/) {
        const std::lock_guard lock(hub->mutex);
        hub->subscribers.remove(subscriber);
      });
}

void route(const std::shared_ptr<Hub>& hub, const ServeOptions& options, const httplib::Request& request,
           httplib::Response& response) {
  const std::string_view path = request.path;
  const bool known = path == VERDICT_PATH || path == EVENTS_PATH || path == PAGE_PATH || path == "/index.html";
  if (!known) {
    response.status = 404;
    response.set_content("not found\n", "text/plain");
    return;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    // Read-only: nothing here changes anything.
    response.status = 405;
    response.set_header("Allow", "GET, HEAD");
    response.set_content("only GET and HEAD\n", "text/plain");
    return;
  }
  if (path == EVENTS_PATH) {
    if (request.method == "HEAD") {
      response.set_header("Content-Type", "text/event-stream");
      return;
    }
    answer_event_stream(hub, options, response);
    return;
  }
  response.set_header("Cache-Control", "no-store");
  std::shared_ptr<const std::string> document;
  {
    const std::lock_guard lock(hub->mutex);
    document = hub->document;
  }
  if (path == VERDICT_PATH) {
    if (!document) {
      response.status = 503;
      response.set_header("Retry-After", "5");
      response.set_content("no verdict yet\n", "text/plain");
      return;
    }
    response.set_content(*document, "application/json");
    return;
  }
  response.set_header("Content-Security-Policy",
                      "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; connect-src 'self'");
  response.set_content(page_html(document.get()), "text/html; charset=utf-8");
}

}  // namespace

station_control::ServerAddress parse_serve_address(std::string_view text) {
  // Port 0 asks for any free port (the URL printed then names it).
  constexpr std::string_view ANY_PORT = ":0";
  if (text.size() > ANY_PORT.size() && text.substr(text.size() - ANY_PORT.size()) == ANY_PORT) {
    station_control::ServerAddress address =
        station_control::parse_server_address(text.substr(0, text.size() - ANY_PORT.size()), DEFAULT_SERVE_PORT);
    address.port = 0;
    return address;
  }
  return station_control::parse_server_address(text, DEFAULT_SERVE_PORT);
}

VerdictServer::VerdictServer(ServeOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  const auto [read_seconds, read_microseconds] = seconds_and_microseconds(impl.options.read_timeout);
  const auto [write_seconds, write_microseconds] = seconds_and_microseconds(impl.options.write_timeout);
  impl.server.set_read_timeout(read_seconds, read_microseconds);
  impl.server.set_write_timeout(write_seconds, write_microseconds);
  impl.server.set_payload_max_length(impl.options.max_request_bytes);
  // The library's default adds SO_REUSEPORT, with which a second server binds the same port and
  // silently takes a share of the clients.
  impl.server.set_socket_options(
      [](socket_t socket) { platform::set_listening_socket_options(static_cast<std::intptr_t>(socket)); });
  // Two workers beyond the limit answer the connections over it at once.
  const std::size_t workers = impl.options.max_connections + 2;
  const auto join_bound = impl.options.write_timeout + 2s;
  // The server holds this function, so it holds the server weakly (no cycle); the workers, made
  // while it listens, hold it strongly until they end.
  impl.server.new_task_queue = [workers, join_bound, weak = std::weak_ptr<Impl>(impl_)] {
    // NOLINTNEXTLINE(cppcoreguidelines-owning-memory): the library takes the queue and deletes it
    return new WorkerPool(workers, join_bound, weak.lock());
  };
  impl.server.set_pre_routing_handler(
      [hub = impl.hub, options = impl.options](const httplib::Request& request, httplib::Response& response) {
        route(hub, options, request, response);
        return httplib::Server::HandlerResponse::Handled;
      });
  const std::string& host = impl.options.address.host;
  if (impl.options.address.port == 0) {
    impl.port = impl.server.bind_to_any_port(host);
  } else if (impl.server.bind_to_port(host, impl.options.address.port)) {
    impl.port = impl.options.address.port;
  } else {
    impl.port = -1;
  }
  if (impl.port <= 0) {
    throw ServeError(fmt::format("cannot listen on {}:{} (in use, or not an address of this machine)", host,
                                 impl.options.address.port));
  }
  listener_ = BackgroundThread("serve-listen", [keep_impl = impl_](const StopSignal&) {
    try {
      keep_impl->server.listen_after_bind();
    } catch (const std::exception& error) {
      log::get("serve")->error("The JSON service stopped: {}", error.what());
    }
  });
  log::get("serve")->info("JSON service on {}", url());
}

VerdictServer::~VerdictServer() {
  stop();
}

int VerdictServer::port() const {
  return impl_->port;
}

const std::string& VerdictServer::host() const {
  return impl_->options.address.host;
}

std::string VerdictServer::url() const {
  const std::string& host = impl_->options.address.host;
  return host.find(':') != std::string::npos ? fmt::format("http://[{}]:{}/", host, impl_->port)
                                             : fmt::format("http://{}:{}/", host, impl_->port);
}

void VerdictServer::publish(std::string document, const std::vector<std::string>& events) {
  auto shared_document = std::make_shared<const std::string>(std::move(document));
  std::vector<std::shared_ptr<const std::string>> texts;
  texts.reserve(events.size() + 1);
  texts.push_back(std::make_shared<const std::string>(event_text("verdict", *shared_document)));
  for (const std::string& event : events) {
    texts.push_back(std::make_shared<const std::string>(event_text("alert", event)));
  }
  {
    const std::lock_guard lock(impl_->hub->mutex);
    impl_->hub->document = std::move(shared_document);
    impl_->hub->document_event = texts.front();
    for (const auto& subscriber : impl_->hub->subscribers) {
      if (subscriber->queue.size() + texts.size() > impl_->options.client_queue_events) {
        subscriber->overflowed = true;
        subscriber->queue.clear();
        continue;
      }
      subscriber->queue.insert(subscriber->queue.end(), texts.begin(), texts.end());
    }
  }
  impl_->hub->changed.notify_all();
}

void VerdictServer::stop() {
  if (!listener_.running()) {
    return;
  }
  {
    const std::lock_guard lock(impl_->hub->mutex);
    impl_->hub->stopping = true;
  }
  impl_->hub->changed.notify_all();
  impl_->server.stop();
  (void)listener_.stop_and_join(impl_->options.write_timeout + 4s);
}

}  // namespace velmaro::serve
