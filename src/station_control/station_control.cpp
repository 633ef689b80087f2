/*
 * Sends text commands to Hamlib network servers for a rotator and a rig, and turns their answers
 * into checked values. RotatorClient and RigClient each own a HamlibConnection, whose command()
 * runs exchange(): it opens or reuses the socket, drains leftovers, sends one line and lets
 * read_line() cut the answer out of pending_. A broken exchange ends in fail(), which drops the
 * socket and sets the back-off that open() then honours. Free functions handle address and range
 * text, bearing arithmetic and the choice of a frequency from recent spots.
 */
#include "station_control/station_control.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/numeric.hpp"
#include "core/platform_socket.hpp"
#include "core/station_locations.hpp"
#include "geo/geo.hpp"

namespace velmaro::station_control {
namespace {

using Clock = std::chrono::steady_clock;

// The logger is fetched on the first call and kept; the initialisation of a local static is
// thread-safe.
std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::get("station_control");
  return instance;
}

// A line longer than this is not part of the protocol.
constexpr std::size_t MAX_LINE = 256;
// Bounds a server that keeps sending lines without an end marker: at most 128 lines of 256
// characters, 32 KiB, are held.
constexpr std::size_t MAX_DUMP_STATE_LINES = 128;
// An answer without an end marker (an old `\dump_state`, a one-line `m`) has ended when nothing
// more arrives for this long.
constexpr std::chrono::milliseconds ANSWER_PAUSE{300};

// The result is a view into the caller's text, which must outlive it. A carriage return is
// stripped only at the end, where a CR LF line leaves one; text of blanks alone gives an empty
// view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Accepts a number only when it fills the whole text, so "12x" is absent rather than 12.
// std::from_chars ignores the locale, so the decimal separator is a point on every system.
std::optional<double> parse_number(std::string_view text) {
  text = trimmed(text);
  // std::from_chars does not take a leading plus sign, so it is removed first.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  double value = 0.0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // std::from_chars also reads "inf" and "nan"; the finite test keeps them out of the range and
  // angle arithmetic further on.
  if (text.empty() || error != std::errc{} || stop != end || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Whole text or nothing, as in parse_number(), but a leading plus is refused. A value too large
// for long long comes back from std::from_chars as an error and so gives absent.
std::optional<long long> parse_integer(std::string_view text) {
  text = trimmed(text);
  long long value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

// The n of "RPRT n", absent for any other line.
std::optional<int> report_code(std::string_view line) {
  line = trimmed(line);
  if (line.substr(0, 5) != "RPRT ") {
    return std::nullopt;
  }
  const auto code = parse_integer(line.substr(5));
  // The bound keeps the narrowing to int exact and lets report_meaning() negate the code without
  // overflow.
  if (!code || *code < -1000 || *code > 1000) {
    return std::nullopt;
  }
  return static_cast<int>(*code);
}

// Hamlib's error codes as its own texts say them.
std::string_view report_meaning(int code) {
  constexpr std::array<std::string_view, 19> meanings{"",
                                                      "invalid parameter",
                                                      "invalid configuration",
                                                      "memory shortage",
                                                      "function not implemented",
                                                      "communication timed out",
                                                      "IO error",
                                                      "internal Hamlib error",
                                                      "protocol error",
                                                      "command rejected",
                                                      "command performed, but arg truncated",
                                                      "function not available",
                                                      "VFO not targetable",
                                                      "error talking on the bus",
                                                      "collision on the bus",
                                                      "NULL RIG handle or invalid pointer parameter",
                                                      "invalid VFO",
                                                      "argument out of domain of func",
                                                      "function deprecated"};
  // Hamlib reports errors as negative numbers, and the table is indexed by their size: RPRT -9
  // gives entry 9, "command rejected". A code beyond the table gives an empty text, which
  // exchange() then leaves out of its message.
  const int index = code < 0 ? -code : code;
  return index < static_cast<int>(meanings.size()) ? meanings[static_cast<std::size_t>(index)] : "";
}

// What of an unexpected answer goes into an error text: printable ASCII only, shortened.
std::string quoted_excerpt(std::string_view text) {
  std::string shown;
  for (const char c : text.substr(0, 40)) {
    shown.push_back(c >= ' ' && c <= '~' ? c : '?');
  }
  return fmt::format("\"{}{}\"", shown, text.size() > 40 ? "..." : "");
}

// An empty line passes. The tab and carriage return are allowed because trimmed() strips them at
// the ends of a value later.
bool printable(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) { return (c >= ' ' && c <= '~') || c == '\t' || c == '\r'; });
}

// 3000 ms gives "3 s", 1500 ms gives "1.5 s".
std::string seconds_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) {
    return fmt::format("{} s", duration.count() / 1000);
  }
  return fmt::format("{} s", format_fixed(static_cast<double>(duration.count()) / 1000.0, 1));
}

// Commands are the program's own: letters, digits, blank, point, minus and the backslash of the
// long command names. Anything else is a programming error, never sent.
void check_command(std::string_view command) {
  // The line feed is outside the set, so one call can never send two commands. The
  // std::logic_error is not a StationControlError, so command() does not catch it and retry.
  const bool plain = !command.empty() && std::all_of(command.begin(), command.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '.' ||
           c == '-' || c == '_' || c == '\\';
  });
  if (!plain) {
    throw std::logic_error("station control command with a character outside the protocol's own");
  }
}

double positive_modulo_360(double value) noexcept {
  // std::fmod keeps the sign of its first argument: -30 stays -30 and becomes 330 by the addition
  // below.
  double result = std::fmod(value, 360.0);
  if (result < 0.0) {
    result += 360.0;
  }
  // A tiny negative value such as -1e-20 plus 360 rounds to exactly 360.0, which would break the
  // promise that the result is below 360.
  return result >= 360.0 ? 0.0 : result;
}

// Shared by the user's range and the server's, so both obey the same limits. The strict comparison
// also refuses an empty range such as 0..0.
bool sensible_range(double min_deg, double max_deg) {
  return min_deg >= -360.0 && max_deg <= 720.0 && min_deg < max_deg && max_deg - min_deg <= 720.0;
}

}  // namespace

// ---- addresses and ranges -------------------------------------------------------------------

ServerAddress parse_server_address(std::string_view text, int default_port) {
  const std::string_view original = text;
  text = trimmed(text);
  // Quotes the text as the caller gave it, before trimming.
  const auto bad = [&original]() -> InvalidValueError {
    return InvalidValueError(fmt::format("not a HOST:PORT address: {}", quoted_excerpt(original)));
  };
  std::string_view host;
  std::string_view port_text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      throw bad();
    }
    // For "[::1]:4533" the bracket closes at index 4, so the host is the 3 characters from index
    // 1, "::1". After the bracket either nothing or a colon with a port may follow.
    host = text.substr(1, close - 1);
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        throw bad();
      }
      port_text = rest.substr(1);
      if (port_text.empty()) {
        throw bad();
      }
    }
  } else {
    const auto colon = text.find(':');
    // Two or more colons without brackets cannot be split into host and port, so "::1" is all host
    // and takes the default port.
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
      host = text;  // a bare IPv6 address
    } else {
      host = text.substr(0, colon);
      if (colon != std::string_view::npos) {
        port_text = text.substr(colon + 1);
        // A colon promises a port: "host:" is an error, while "host" alone takes the default.
        if (port_text.empty()) {
          throw bad();
        }
      }
    }
  }
  // Host names and address literals only: letters, digits, '.', '-', '_' and ':' of IPv6.
  const bool host_ok = !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':';
  });
  if (!host_ok) {
    throw bad();
  }
  int port = default_port;
  if (!port_text.empty()) {
    const auto value = parse_integer(port_text);
    if (!value || *value < 1 || *value > 65535 || port_text.front() == '+' || port_text.front() == '-') {
      throw bad();
    }
    port = static_cast<int>(*value);
  }
  return ServerAddress{std::string(host), port};
}

std::string address_text(const ServerAddress& address) {
  // A host holding a colon is an IPv6 literal and needs the brackets, so that
  // parse_server_address() can read the text back.
  if (address.host.find(':') != std::string::npos) {
    return fmt::format("[{}]:{}", address.host, address.port);
  }
  return fmt::format("{}:{}", address.host, address.port);
}

AzimuthRange parse_azimuth_range(std::string_view text) {
  const std::string_view original = text;
  text = trimmed(text);
  // Splitting at the first ".." leaves single decimal points alone: "-180.5..180" splits into
  // -180.5 and 180.
  const auto dots = text.find("..");
  const auto bad = [&original] {
    return InvalidValueError(
        fmt::format("not an azimuth range MIN..MAX (such as -180..180 or 0..450): {}", quoted_excerpt(original)));
  };
  if (dots == std::string_view::npos) {
    throw bad();
  }
  const auto min_deg = parse_number(text.substr(0, dots));
  const auto max_deg = parse_number(text.substr(dots + 2));
  if (!min_deg || !max_deg || !sensible_range(*min_deg, *max_deg)) {
    throw bad();
  }
  return AzimuthRange{*min_deg, *max_deg};
}

std::string azimuth_range_text(const AzimuthRange& range) {
  const auto number = [](double value) {
    // Whole degrees are written without decimals: -180 gives "-180", 22.5 gives "22.5".
    return value == std::round(value) ? fmt::format("{}", static_cast<long long>(value)) : format_fixed(value, 1);
  };
  return fmt::format("{}..{}", number(range.min_deg), number(range.max_deg));
}

std::optional<AzimuthRange> azimuth_range_from_dump_state(const std::vector<std::string>& lines) {
  std::optional<double> min_deg;
  std::optional<double> max_deg;
  std::vector<double> numbers;
  bool keyed = false;
  for (const std::string& raw : lines) {
    const std::string_view line = trimmed(raw);
    const auto equals = line.find('=');
    if (equals != std::string_view::npos) {
      // One line with '=' marks the whole answer as key=value, and bare numbers in it are then
      // ignored, since their position means nothing there.
      keyed = true;
      const std::string_view key = trimmed(line.substr(0, equals));
      if (key == "min_az") {
        min_deg = parse_number(line.substr(equals + 1));
      } else if (key == "max_az") {
        max_deg = parse_number(line.substr(equals + 1));
      }
    } else if (const auto number = parse_number(line)) {
      numbers.push_back(*number);
    }
  }
  if (!keyed) {
    // Bare numbers: min_az, max_az, min_el, max_el, perhaps after a protocol-version line.
    if (numbers.size() == 4) {
      min_deg = numbers[0];
      max_deg = numbers[1];
    } else if (numbers.size() == 5) {
      min_deg = numbers[1];
      max_deg = numbers[2];
    }
  }
  if (!min_deg || !max_deg || !sensible_range(*min_deg, *max_deg)) {
    return std::nullopt;
  }
  return AzimuthRange{*min_deg, *max_deg};
}

double compass_deg(double azimuth_deg) noexcept {
  return positive_modulo_360(azimuth_deg);
}

double long_path_deg(double bearing_deg) noexcept {
  return positive_modulo_360(bearing_deg + 180.0);
}

double rotator_azimuth_for(double bearing_deg, const AzimuthRange& range, std::optional<double> current_deg) {
  const double bearing = positive_modulo_360(bearing_deg);
  // Every turn of the bearing that lies within the range, lowest first.
  std::vector<double> candidates;
  // Starts at the highest turn of the bearing at or below min_deg, so no reachable turn is missed.
  // For bearing 270 in -180..180, floor(-450 / 360) is -2 and the start is -450; that is skipped,
  // -90 is kept, and 270 ends the loop.
  for (double candidate = bearing + (360.0 * std::floor((range.min_deg - bearing) / 360.0)); candidate <= range.max_deg;
       candidate += 360.0) {
    if (candidate >= range.min_deg) {
      candidates.push_back(candidate);
    }
  }
  if (candidates.empty()) {
    // Out of reach: the end stop nearer to the bearing around the circle.
    const auto apart = [bearing](double stop) {
      // Measures the shorter way around the circle. For bearing 200 in 0..180 the stop at 0 is 160
      // degrees away and the stop at 180 only 20, so 180 is returned. A tie goes to the lower
      // stop.
      const double difference = positive_modulo_360(stop - bearing);
      return std::min(difference, 360.0 - difference);
    };
    return apart(range.min_deg) <= apart(range.max_deg) ? range.min_deg : range.max_deg;
  }
  if (!current_deg) {
    return candidates.front();
  }
  // Compares travel in the rotator's own degrees, not on the compass. Bearing 30 in 0..450 gives
  // candidates 30 and 390; from 400 they are 370 and 10 away, so 390 wins. On a tie
  // std::min_element keeps the first, which is the lower one.
  return *std::min_element(candidates.begin(), candidates.end(), [&current_deg](double a, double b) {
    return std::abs(a - *current_deg) < std::abs(b - *current_deg);
  });
}

double region_bearing_deg(const StationLocation& station, std::string_view region_key) {
  for (const TargetReferenceCenter& center : target_reference_centers()) {
    if (center.key() == region_key) {
      return initial_bearing_deg(station.point(), center.target());
    }
  }
  throw UnknownKeyError(fmt::format("unknown region: {}", quoted_excerpt(region_key)));
}

// ---- the connection -------------------------------------------------------------------------

HamlibConnection::HamlibConnection(std::string device, ConnectionOptions options)
    : device_(std::move(device)), options_(std::move(options)) {}

HamlibConnection::~HamlibConnection() {
  shutdown();
}

std::string HamlibConnection::name() const {
  return fmt::format("{} at {}", device_, address_text(options_.address));
}

bool HamlibConnection::connected() const {
  const std::lock_guard lock(mutex_);
  return connection_ != nullptr && !connection_->closed();
}

void HamlibConnection::shutdown() noexcept {
  std::shared_ptr<platform::TcpConnection> connection;
  {
    const std::lock_guard lock(mutex_);
    // Moving the pointer out under the lock leaves connection_ empty, so a second call finds
    // nothing to close. The closing itself runs outside the lock, and a command under way in
    // another thread holds its own shared_ptr, so the object stays alive under it.
    connection = std::move(connection_);
  }
  if (connection) {
    connection->shutdown_and_close();
  }
}

void HamlibConnection::retry_now() {
  // Lifts only the current wait. backoff_ keeps its value, so if the next attempt fails after a 4
  // s wait, the following one is 8 s.
  retry_at_.reset();
}

void HamlibConnection::fail(FailureKind kind, const std::string& detail) {
  shutdown();
  // Half a line from the dropped connection must not be joined to the first answer on the next
  // one.
  pending_.clear();
  const std::string message = fmt::format("{}: {}", name(), detail);
  // With the default options the waits are 1, 2, 4, 8, 16 and then 30 s for each further failure.
  // Zero means that the last exchange succeeded.
  backoff_ = backoff_.count() == 0 ? options_.first_backoff : std::min(backoff_ * 2, options_.max_backoff);
  retry_at_ = options_.clock() + backoff_;
  // Kept for open(), which repeats this text and kind while the back-off lasts.
  last_error_ = message;
  last_kind_ = kind;
  logger()->warn("{}", message);
  throw StationControlError(kind, message);
}

std::shared_ptr<platform::TcpConnection> HamlibConnection::open() {
  {
    // The lock covers only the look at connection_. It is released before connecting, so
    // connected() and shutdown() do not wait for the network.
    const std::lock_guard lock(mutex_);
    if (connection_ && !connection_->closed()) {
      return connection_;
    }
  }
  // Thrown directly and not through fail(): a command refused during the wait must neither
  // lengthen it nor log the failure again.
  if (retry_at_ && options_.clock() < *retry_at_) {
    throw StationControlError(last_kind_, last_error_);
  }
  std::shared_ptr<platform::TcpConnection> connection;
  try {
    connection = platform::TcpConnection::connect(options_.address.host, options_.address.port, options_.timeout);
  } catch (const platform::SocketTimeoutError&) {
    fail(FailureKind::CONNECT, fmt::format("no connection in {}", seconds_text(options_.timeout)));
  } catch (const platform::SocketError& error) {
    fail(FailureKind::CONNECT, fmt::format("cannot connect ({})", error.what()));
  }
  // fail() does not return, so from here on the connection exists.
  pending_.clear();
  // RotatorClient::range() compares this count to tell a new connection from the one it has
  // already asked, and command() to tell whether exchange() has reconnected by itself.
  ++connection_count_;
  logger()->info("{}: connected", name());
  const std::lock_guard lock(mutex_);
  connection_ = connection;
  return connection;
}

// Drops whatever arrived after the last answer (a late second line of an `m` answer, say), so a
// stray line never passes for the next command's answer. A connection the server has closed
// meanwhile is given up quietly: the command reconnects.
void HamlibConnection::drain(platform::TcpConnection& connection) {
  std::array<char, 512> buffer{};
  // The zero time-out lets the loop take what has already arrived and end at the first read that
  // brings nothing. It stays set on the socket, so exchange() must set the real time-out again
  // before sending.
  connection.set_io_timeout(std::chrono::milliseconds{0});
  for (;;) {
    std::optional<std::size_t> received;
    try {
      received = connection.read_some(buffer);
    } catch (const platform::SocketError&) {
      // A read error is treated like an orderly close; both leave the connection closed, which
      // exchange() checks right after.
      received = 0;
    }
    if (!received) {
      break;
    }
    if (*received == 0) {
      connection.shutdown_and_close();
      break;
    }
  }
  if (!pending_.empty()) {
    logger()->debug("{}: {} bytes after the last answer dropped", name(), pending_.size());
  }
  pending_.clear();
}

// The next line of the answer (without its line end), or absent when none came by `deadline`.
std::optional<std::string> HamlibConnection::read_line(platform::TcpConnection& connection, Clock::time_point deadline,
                                                       std::string_view command, bool answer_started) {
  std::array<char, 512> buffer{};
  for (;;) {
    // One read can bring several lines or only part of one. Each call takes a single line from
    // pending_ and leaves the rest for the next call.
    const auto end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      if (line.size() > MAX_LINE || !printable(line)) {
        fail(FailureKind::GARBLED, fmt::format("garbled answer to {}: {}", command, quoted_excerpt(line)));
      }
      return line;
    }
    // Without this check a server that never sends a line feed would make pending_ grow until the
    // deadline.
    if (pending_.size() > MAX_LINE) {
      fail(FailureKind::GARBLED, fmt::format("garbled answer to {}: {}", command, quoted_excerpt(pending_)));
    }
    // Uses the real clock, not options_.clock, which governs the back-off alone. The cast cuts off
    // fractions, so less than a millisecond left counts as expired and the socket is never given a
    // time-out of zero here.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::nullopt;
    }
    connection.set_io_timeout(left);
    std::optional<std::size_t> received;
    try {
      received = connection.read_some(buffer);
    } catch (const platform::SocketError& error) {
      // Must be worked out before fail(), which empties pending_. It is true only when not one
      // byte of the answer has come, the condition on which command() may send again.
      closed_before_answer_ = !answer_started && pending_.empty();
      fail(FailureKind::CLOSED, fmt::format("connection lost ({})", error.what()));
    }
    if (!received) {
      continue;  // the deadline decides
    }
    if (*received == 0) {
      closed_before_answer_ = !answer_started && pending_.empty();
      fail(FailureKind::CLOSED,
           closed_before_answer_ ? "connection closed by the server" : "connection closed in the middle of an answer");
    }
    pending_.append(buffer.data(), *received);
  }
}

std::vector<std::string> HamlibConnection::command(std::string_view command, AnswerShape shape) {
  check_command(command);
  // Both values are taken before exchange() changes them; they show afterwards whether the failure
  // happened on a connection that was already open.
  const long long connections_before = connection_count_;
  const bool reusing = connected();
  try {
    return exchange(command, shape);
  } catch (const StationControlError& error) {
    // A server that hung up while the connection lay idle, noticed only now: one new connection
    // and the command once more (it never reached the server).
    if (!(reusing && closed_before_answer_ && connection_count_ == connections_before)) {
      throw;
    }
    logger()->info("{}: the server had closed the connection; connecting again", name());
    // fail() has just started a back-off that would make the second attempt fail at once. An idle
    // hang-up does not count as a failure, so the growing wait is reset too.
    retry_now();
    backoff_ = std::chrono::milliseconds{0};
  }
  return exchange(command, shape);
}

std::vector<std::string> HamlibConnection::exchange(std::string_view command, AnswerShape shape) {
  closed_before_answer_ = false;
  std::shared_ptr<platform::TcpConnection> connection = open();
  drain(*connection);
  if (connection->closed()) {
    // Closed by the server while idle: one new connection, no failure.
    shutdown();
    connection = open();
  }
  const auto start = Clock::now();
  // One deadline covers the whole answer, so a server that sends its lines slowly cannot stretch
  // the time-out line by line. Time spent connecting is not counted.
  const auto deadline = start + options_.timeout;
  const std::string quoted = fmt::format("\"{}\"", command);
  try {
    connection->set_io_timeout(options_.timeout);
    connection->send_all(std::string(command) + "\n");
  } catch (const platform::SocketTimeoutError&) {
    fail(FailureKind::TIMEOUT, fmt::format("no answer in {}", seconds_text(options_.timeout)));
  } catch (const platform::SocketError& error) {
    // Marks the command as unanswered, so that command() may repeat it on a new connection. A
    // time-out while sending does not set this and is reported as it is.
    closed_before_answer_ = true;
    fail(FailureKind::CLOSED, fmt::format("connection lost ({})", error.what()));
  }
  const auto no_answer = [&](bool started) {
    fail(FailureKind::TIMEOUT,
         started ? fmt::format("answer to {} incomplete after {}", quoted, seconds_text(options_.timeout))
                 : fmt::format("no answer in {}", seconds_text(options_.timeout)));
  };
  std::vector<std::string> values;
  const auto first = read_line(*connection, deadline, quoted, false);
  if (!first) {
    no_answer(false);
  }
  if (const auto code = report_code(*first)) {
    // For REPORT this is the normal success. For DUMP_STATE it is an answer without content, and
    // the empty list makes the caller find no range.
    if (*code == 0 && (shape == AnswerShape::REPORT || shape == AnswerShape::DUMP_STATE)) {
      backoff_ = std::chrono::milliseconds{0};
      return values;
    }
    if (*code == 0) {
      fail(FailureKind::GARBLED, fmt::format("answer to {} without a value", quoted));
    }
    // A refusal is a complete answer, so the connection stays open and no wait starts. That is why
    // the error is thrown here and not through fail().
    backoff_ = std::chrono::milliseconds{0};
    const std::string_view meaning = report_meaning(*code);
    const std::string message =
        fmt::format("{}: {} refused with RPRT {}{}{}", name(), quoted, *code, meaning.empty() ? "" : ": ", meaning);
    logger()->warn("{}", message);
    throw StationControlError(FailureKind::REJECTED, message, *code);
  }
  if (shape == AnswerShape::REPORT) {
    fail(FailureKind::GARBLED, fmt::format("garbled answer to {}: {}", quoted, quoted_excerpt(*first)));
  }
  values.push_back(*first);
  switch (shape) {
    case AnswerShape::REPORT:
    case AnswerShape::ONE_VALUE:
      break;
    case AnswerShape::TWO_VALUES: {
      const auto second = read_line(*connection, deadline, quoted, true);
      if (!second) {
        no_answer(true);
      }
      values.push_back(*second);
      break;
    }
    case AnswerShape::MODE: {
      // The passband line, when the server sends one.
      const auto second = read_line(*connection, std::min(deadline, Clock::now() + ANSWER_PAUSE), quoted, true);
      if (second) {
        values.push_back(*second);
      }
      break;
    }
    case AnswerShape::DUMP_STATE: {
      // The first line is checked as well, and the end marker itself stays in the returned list.
      // Each further line gets a fresh pause of 300 ms, within the overall deadline.
      while (trimmed(values.back()) != "done" && !report_code(values.back())) {
        if (values.size() >= MAX_DUMP_STATE_LINES) {
          fail(FailureKind::GARBLED, fmt::format("answer to {} does not end", quoted));
        }
        auto next = read_line(*connection, std::min(deadline, Clock::now() + ANSWER_PAUSE), quoted, true);
        if (!next) {
          break;  // an older server: its answer has no end marker
        }
        values.push_back(std::move(*next));
      }
      break;
    }
  }
  backoff_ = std::chrono::milliseconds{0};
  retry_at_.reset();
  return values;
}

// ---- rotator --------------------------------------------------------------------------------

RotatorClient::RotatorClient(ConnectionOptions options, std::optional<AzimuthRange> user_range)
    : connection_("Rotator", std::move(options)), user_range_(user_range) {}

RotatorPosition RotatorClient::position() {
  const auto lines = connection_.command("p", AnswerShape::TWO_VALUES);
  const auto azimuth = parse_number(lines.at(0));
  const auto elevation = parse_number(lines.at(1));
  // The bound of 1000 degrees refuses numbers that parse but cannot be a position, before they
  // reach the turn arithmetic.
  if (!azimuth || !elevation || std::abs(*azimuth) > 1000.0 || std::abs(*elevation) > 1000.0) {
    const std::string message = fmt::format("{}: garbled answer to \"p\": {}", connection_.name(),
                                            quoted_excerpt(lines.at(0) + " " + lines.at(1)));
    // Closed without fail(), so no back-off starts: the next command connects again at once, away
    // from an answer stream that can no longer be relied on.
    connection_.shutdown();
    throw StationControlError(FailureKind::GARBLED, message);
  }
  return RotatorPosition{*azimuth, *elevation};
}

AzimuthRange RotatorClient::range() {
  if (user_range_) {
    return *user_range_;
  }
  // The stored range is valid only for the connection it was read from. After a reconnect the
  // count differs and the server is asked again; the initial -1 stands for never asked.
  const bool asked =
      range_connection_ >= 0 && range_connection_ == connection_.connection_count() && connection_.connected();
  if (!asked && !dump_state_unanswered_) {
    std::vector<std::string> lines;
    try {
      lines = connection_.command("\\dump_state", AnswerShape::DUMP_STATE);
    } catch (const StationControlError& error) {
      // Without a connection there is nothing to assume a range for, so the caller gets the error
      // and the next call asks again.
      if (error.kind() == FailureKind::CONNECT) {
        throw;
      }
      // A server that does not answer it, or not in a way this reader knows: 0..360 (or the
      // user's range) from now on, and the turn goes ahead on a new connection at once.
      if (error.kind() != FailureKind::REJECTED) {
        dump_state_unanswered_ = true;
        connection_.retry_now();
      }
    }
    // After a caught error the list is empty, so this also clears a range left from an earlier
    // connection.
    server_range_ = azimuth_range_from_dump_state(lines);
    range_connection_ = connection_.connection_count();
    if (!server_range_) {
      logger()->info("{}: no azimuth range in the \\dump_state answer; 0..360 assumed", connection_.name());
    }
  }
  return server_range_.value_or(FULL_CIRCLE);
}

TurnResult RotatorClient::turn_to(double bearing_deg) {
  const AzimuthRange limits = range();
  // Read before anything moves: an error here ends the turn with no command sent. The azimuth
  // picks the nearer turn in an overlap, and the elevation goes back unchanged in the P command.
  const RotatorPosition before = position();
  const double azimuth = rotator_azimuth_for(bearing_deg, limits, before.azimuth_deg);
  connection_.command(fmt::format("P {} {}", format_fixed(azimuth, 2), format_fixed(before.elevation_deg, 2)),
                      AnswerShape::REPORT);
  // Returns once the server has accepted the command, without waiting for the rotator to arrive.
  // The bearing is normalised, so -10 is reported as 350.
  return TurnResult{positive_modulo_360(bearing_deg), azimuth, before};
}

void RotatorClient::stop() {
  connection_.command("S", AnswerShape::REPORT);
}

// ---- rig ------------------------------------------------------------------------------------

std::string_view mode_keyword(RigMode mode) noexcept {
  // Without a default label, compilers can warn about an enumerator that has no case. The return
  // below serves only values outside the enumeration.
  switch (mode) {
    case RigMode::CW:
      return "CW";
  }
  return "CW";
}

RigClient::RigClient(ConnectionOptions options) : connection_("Radio", std::move(options)) {}

RigState RigClient::tune(long long frequency_hz, RigMode mode) {
  // The two commands are separate, so if the mode is refused the frequency has already been
  // changed. The state returned is what the server reports afterwards, not what was asked for.
  connection_.command(fmt::format("F {}", frequency_hz), AnswerShape::REPORT);
  connection_.command(fmt::format("M {} 0", mode_keyword(mode)), AnswerShape::REPORT);
  return state();
}

RigState RigClient::state() {
  const auto frequency_lines = connection_.command("f", AnswerShape::ONE_VALUE);
  const auto frequency = parse_number(frequency_lines.at(0));
  // The upper bound also guarantees that the rounded value fits into long long.
  if (!frequency || *frequency < 0.0 || *frequency > 1e12) {
    const std::string message =
        fmt::format("{}: garbled answer to \"f\": {}", connection_.name(), quoted_excerpt(frequency_lines.at(0)));
    connection_.shutdown();
    throw StationControlError(FailureKind::GARBLED, message);
  }
  const auto mode_lines = connection_.command("m", AnswerShape::MODE);
  // A view into mode_lines; it is copied into the RigState before that vector goes away. The
  // passband line, if one came, is not used.
  const std::string_view mode = trimmed(mode_lines.at(0));
  const bool mode_ok = !mode.empty() && mode.size() <= 16 && std::all_of(mode.begin(), mode.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
  if (!mode_ok) {
    const std::string message =
        fmt::format("{}: garbled answer to \"m\": {}", connection_.name(), quoted_excerpt(mode_lines.at(0)));
    connection_.shutdown();
    throw StationControlError(FailureKind::GARBLED, message);
  }
  return RigState{round_half_even(*frequency), std::string(mode)};
}

// ---- tuning ---------------------------------------------------------------------------------

long long TuneTarget::frequency_hz() const {
  // Rounded and not truncated, because the product may fall just below a whole number and would
  // then lose one hertz.
  return round_half_even(frequency_khz * 1000.0);
}

double cw_calling_frequency_khz(AmateurBand band) noexcept {
  // The entries stand in the order of band_index(), and the access is not bounds-checked: a new
  // band needs its entry at the matching place.
  constexpr std::array<double, 5> frequencies{3530.0, 7030.0, 14030.0, 21030.0, 28030.0};
  return frequencies[band_index(band)];
}

TuneTarget tune_target(const SpotList& spots, AmateurBand band, std::optional<std::string_view> region_key,
                       const Instant& now) {
  const Instant earliest = now - std::chrono::duration_cast<Microseconds>(TUNE_SPOT_WINDOW);
  // Points into the caller's list, which must not change during the search. The result takes
  // copies, so it does not depend on the list afterwards.
  const RbnSpot* latest = nullptr;
  for (const SpotPtr& spot : spots) {
    // A spot needs all of these fields, even when no region is asked for: one without a region key
    // never counts.
    if (!spot || spot->band != band || !spot->frequency_khz || !spot->speed_wpm || !spot->region_key()) {
      continue;
    }
    if (region_key && std::string_view(*spot->region_key()) != *region_key) {
      continue;
    }
    // Both ends are included: a spot exactly 10 minutes old still counts, one stamped after now
    // does not.
    if (spot->timestamp < earliest || spot->timestamp > now) {
      continue;
    }
    // The later of two equal times: the one received last.
    if (latest == nullptr || !(spot->timestamp < latest->timestamp)) {
      latest = spot.get();
    }
  }
  if (latest == nullptr) {
    return TuneTarget{band, cw_calling_frequency_khz(band), std::nullopt, std::nullopt};
  }
  return TuneTarget{band, *latest->frequency_khz, std::string(std::string_view(latest->dx_callsign)),
                    latest->timestamp};
}

std::string rotator_status_text(double azimuth_deg) {
  // The second modulo is needed because rounding can reach 360 again: 359.6 rounds to 360 and is
  // shown as 000. Smaller values are padded, so 5 gives 005.
  return fmt::format("Rotator {:03d}\u00b0", round_half_even_int(positive_modulo_360(azimuth_deg)) % 360);
}

std::string radio_status_text(const RigState& state) {
  // Three decimals show whole kilohertz: 14030000 Hz gives "14.030".
  return fmt::format("Radio {} MHz {}", format_fixed(static_cast<double>(state.frequency_hz) / 1e6, 3), state.mode);
}

}  // namespace velmaro::station_control
