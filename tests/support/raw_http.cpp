/*
 * Speaks HTTP/1.1 to a local server over a plain TCP connection and leaves bodies undecoded,
 * chunk-size lines included. raw_exchange reads until the connection ends and then splits the head
 * from the body; http_request builds a request for it. EventStreamReader keeps its connection
 * open: read_more appends bytes to raw_, and parse turns the complete events there into events_,
 * with parsed_ marking how far it has come.
 */
#include "support/raw_http.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "core/platform_socket.hpp"

namespace velmaro::test {
namespace {

using namespace std::chrono_literals;

// The sizes are compared first so that std::equal cannot run past b. tolower needs the unsigned
// cast, as a negative char is outside its range.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string RawResponse::header(std::string_view name) const {
  // Starting at the first CRLF skips the status line. The last header has no CRLF after it,
  // because raw_exchange cuts the head there, so its line runs to the end. The first header of
  // that name wins.
  std::size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && equal_ignoring_case(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') {
        value.remove_prefix(1);
      }
      return std::string(value);
    }
    at = end;
  }
  return "";
}

RawResponse raw_exchange(int port, std::string_view request, std::chrono::milliseconds timeout) {
  RawResponse response;
  std::string text;
  try {
    const auto connection = platform::TcpConnection::connect("127.0.0.1", port, timeout);
    connection->set_io_timeout(timeout);
    connection->send_all(request);
    std::array<char, 16384> buffer{};
    for (;;) {
      // No value means the time-out passed and 0 means the server closed; either way the text so
      // far is still split below.
      const auto got = connection->read_some(buffer);
      if (!got || *got == 0) {
        break;
      }
      text.append(buffer.data(), *got);
    }
  } catch (const platform::SocketError&) {
    // A reset after the answer (the server closing on unread request bytes) ends the exchange too.
  }
  const std::size_t end_of_head = text.find("\r\n\r\n");
  response.head = text.substr(0, end_of_head);
  response.body = end_of_head == std::string::npos ? "" : text.substr(end_of_head + 4);
  // In "HTTP/1.1 200 OK" the prefix takes 9 characters, so the code stands at 9 to 11 and at least
  // 12 are needed. Otherwise status stays 0.
  if (response.head.rfind("HTTP/1.1 ", 0) == 0 && response.head.size() >= 12) {
    (void)std::from_chars(response.head.data() + 9, response.head.data() + 12, response.status);
  }
  return response;
}

RawResponse http_request(int port, std::string_view method, std::string_view path) {
  return raw_exchange(port, std::string(method) + " " + std::string(path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

EventStreamReader::EventStreamReader(int port, std::string_view path)
    : connection_(platform::TcpConnection::connect("127.0.0.1", port, 60s)) {
  // Connecting may take 60 s, but each read gives up after 200 ms so that read_more can check its
  // deadline.
  connection_->set_io_timeout(200ms);
  connection_->send_all("GET " + std::string(path) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n");
}

EventStreamReader::~EventStreamReader() {
  connection_->shutdown_and_close();
}

// True after one read that brought bytes. False means the deadline, a close or a socket error, and
// only the last two set closed_.
bool EventStreamReader::read_more(std::chrono::steady_clock::time_point deadline) {
  std::array<char, 65536> buffer{};
  while (!closed_ && std::chrono::steady_clock::now() < deadline) {
    std::optional<std::size_t> got;
    try {
      got = connection_->read_some(buffer);
    } catch (const platform::SocketError&) {
      closed_ = true;
      return false;
    }
    if (!got) {
      continue;  // nothing within the short time-out: look at the deadline
    }
    if (*got == 0) {
      closed_ = true;
      return false;
    }
    raw_.append(buffer.data(), *got);
    return true;
  }
  return false;
}

// Each event is written as one chunk, so its lines arrive together between chunk-size lines.
void EventStreamReader::parse() {
  for (;;) {
    // For "event: a", LF, "data: 1" and a blank line, the name starts at 7 and the data 6 after
    // "data: " begins. An event without its blank line leaves parsed_ alone and is tried again
    // after the next read.
    const std::size_t start = raw_.find("event: ", parsed_);
    if (start == std::string::npos) {
      return;
    }
    const std::size_t end = raw_.find("\n\n", start);
    if (end == std::string::npos) {
      return;
    }
    const std::string block = raw_.substr(start, end - start);
    ServerSentEvent event;
    const std::size_t name_end = block.find('\n');
    event.name = block.substr(7, name_end - 7);
    const std::size_t data = block.find("data: ");
    if (data != std::string::npos) {
      event.data = block.substr(data + 6, block.find('\n', data) - data - 6);
    }
    events_.push_back(std::move(event));
    parsed_ = end + 2;
  }
}

// One read can bring several events, so the result may hold more than `count`.
const std::vector<ServerSentEvent>& EventStreamReader::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  parse();
  while (events_.size() < count && read_more(deadline)) {
    parse();
  }
  return events_;
}

bool EventStreamReader::wait_for_close(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (read_more(deadline)) {
  }
  // Events that came before the close are then in events() too.
  parse();
  return closed_;
}

}  // namespace velmaro::test
