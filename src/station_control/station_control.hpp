#pragma once
// Station control over Hamlib's network protocol: a rotator client (rotctld) and a rig client
// (rigctld, or any program serving the same plain-text protocol). No libhamlib: a small client of
// the protocol keeps the program free of serial-port drivers and works with every server of it.
//
// Every command is text the program formats itself from numbers and fixed keywords; nothing read
// from the feed or a file is ever sent. One command at a time, each answer read to its end, a
// time-out per operation, and a reconnect with back-off after a failure.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"

namespace velmaro::platform {
class TcpConnection;
}

namespace velmaro::station_control {

inline constexpr int DEFAULT_ROTATOR_PORT = 4533;
inline constexpr int DEFAULT_RIG_PORT = 4532;
inline constexpr std::string_view DEFAULT_HOST = "127.0.0.1";

struct ServerAddress {
  std::string host{DEFAULT_HOST};
  int port = DEFAULT_ROTATOR_PORT;
  friend bool operator==(const ServerAddress&, const ServerAddress&) = default;
};

// "host:port", "host" (the default port) or "[v6 address]:port". InvalidValueError otherwise.
[[nodiscard]] ServerAddress parse_server_address(std::string_view text, int default_port);
// "127.0.0.1:4533", "[::1]:4533".
[[nodiscard]] std::string address_text(const ServerAddress& address);

// The azimuths a rotator can reach, in its own degrees (0 north, 90 east; -180..180 and 0..450
// rotators exist).
struct AzimuthRange {
  double min_deg = 0.0;
  double max_deg = 360.0;
  friend bool operator==(const AzimuthRange&, const AzimuthRange&) = default;
};
inline constexpr AzimuthRange FULL_CIRCLE{0.0, 360.0};

// "MIN..MAX" such as "-180..180" or "0..450": MIN below MAX, both within -360..720 and at most
// two turns apart. InvalidValueError otherwise.
[[nodiscard]] AzimuthRange parse_azimuth_range(std::string_view text);
[[nodiscard]] std::string azimuth_range_text(const AzimuthRange& range);

// The azimuth range in the lines of a `\dump_state` answer, absent when they hold none. Hamlib 4
// answers with key=value lines ("min_az=-180.000000", ... "done"); older servers with bare numbers
// (min_az, max_az, min_el, max_el, sometimes after a protocol-version line). Anything else, or a
// range that makes no sense, gives absent.
[[nodiscard]] std::optional<AzimuthRange> azimuth_range_from_dump_state(const std::vector<std::string>& lines);

// The rotator azimuth for a compass bearing (any value, taken modulo 360) within `range`. Where
// the range overlaps itself (0..450: 30° is also 390°), the position nearer `current_deg` wins
// (the lower one without a current position). A bearing the range cannot reach goes to the nearer
// end stop.
[[nodiscard]] double rotator_azimuth_for(double bearing_deg, const AzimuthRange& range,
                                         std::optional<double> current_deg);
// The bearing + 180°, within 0 (inclusive) and 360 (exclusive).
[[nodiscard]] double long_path_deg(double bearing_deg) noexcept;
// The compass bearing of a rotator azimuth, within 0 (inclusive) and 360 (exclusive).
[[nodiscard]] double compass_deg(double azimuth_deg) noexcept;

// Great-circle bearing from the station to the region's reference centre (the unrounded value
// the tables show rounded); UnknownKeyError for an unknown region key.
[[nodiscard]] double region_bearing_deg(const StationLocation& station, std::string_view region_key);

// How an operation failed.
enum class FailureKind {
  CONNECT,   // refused, unreachable, unknown host, or no connection within the time-out
  TIMEOUT,   // connected, but the answer did not come (or did not end) within the time-out
  CLOSED,    // the server closed or reset the connection
  GARBLED,   // the answer is not what the protocol allows
  REJECTED,  // a clean "RPRT n" with n other than 0
};

// Text for the user, such as "Rotator at 127.0.0.1:4533: no answer in 3 s".
class StationControlError : public std::runtime_error {
 public:
  StationControlError(FailureKind kind, const std::string& message, std::optional<int> report_code = std::nullopt)
      : std::runtime_error(message), kind_(kind), report_code_(report_code) {}
  [[nodiscard]] FailureKind kind() const noexcept { return kind_; }
  // The n of "RPRT n" for REJECTED.
  [[nodiscard]] std::optional<int> report_code() const noexcept { return report_code_; }

 private:
  FailureKind kind_;
  std::optional<int> report_code_;
};

struct ConnectionOptions {
  ServerAddress address;
  // For connecting and for every command's whole answer.
  std::chrono::milliseconds timeout{3000};
  // First wait after a failure before the next connection attempt; doubled per failure up to the
  // maximum, back to the first after a success.
  std::chrono::milliseconds first_backoff{1000};
  std::chrono::milliseconds max_backoff{30'000};
  // The steady clock, replaceable so the back-off can be followed without sleeping.
  std::function<std::chrono::steady_clock::time_point()> clock{[] { return std::chrono::steady_clock::now(); }};
};

// What a command's answer consists of.
enum class AnswerShape {
  REPORT,      // "RPRT n"
  ONE_VALUE,   // one value line, or "RPRT n" for an error
  TWO_VALUES,  // two value lines, or "RPRT n"
  MODE,        // mode and passband lines; some servers send only the mode line
  DUMP_STATE,  // lines up to "done" (Hamlib 4), else up to a pause
};

// One connection to a Hamlib network server. Used by one thread at a time; shutdown() may come
// from any thread and ends a command blocked on the network at once.
class HamlibConnection {
 public:
  // `device` names the far end in error texts: "Rotator", "Radio".
  HamlibConnection(std::string device, ConnectionOptions options);
  ~HamlibConnection();
  HamlibConnection(const HamlibConnection&) = delete;
  HamlibConnection& operator=(const HamlibConnection&) = delete;
  HamlibConnection(HamlibConnection&&) = delete;
  HamlibConnection& operator=(HamlibConnection&&) = delete;

  // Sends `command` and a line feed and reads its answer; returns the value lines (none for
  // REPORT). Connects first when needed. StationControlError on any failure; after a failure
  // other than REJECTED the connection is dropped and, until the back-off has passed, a command
  // fails at once with the same text.
  std::vector<std::string> command(std::string_view command, AnswerShape shape);
  // The next command tries at once (a user's explicit action after a failure).
  void retry_now();
  // True when a connection is open.
  [[nodiscard]] bool connected() const;
  // Drops the connection; from any thread.
  void shutdown() noexcept;
  // "Rotator at 127.0.0.1:4533".
  [[nodiscard]] std::string name() const;
  [[nodiscard]] const ServerAddress& address() const noexcept { return options_.address; }
  // Counts each new connection made; lets the caller read what belongs to a connection once.
  [[nodiscard]] long long connection_count() const noexcept { return connection_count_; }

 private:
  std::vector<std::string> exchange(std::string_view command, AnswerShape shape);
  [[noreturn]] void fail(FailureKind kind, const std::string& detail);
  std::shared_ptr<platform::TcpConnection> open();
  std::optional<std::string> read_line(platform::TcpConnection& connection,
                                       std::chrono::steady_clock::time_point deadline, std::string_view command,
                                       bool answer_started);
  void drain(platform::TcpConnection& connection);

  std::string device_;
  ConnectionOptions options_;
  mutable std::mutex mutex_;  // guards connection_ only; never held during network work
  std::shared_ptr<platform::TcpConnection> connection_;
  std::string pending_;  // bytes received after the end of the last answer line
  long long connection_count_ = 0;
  std::optional<std::chrono::steady_clock::time_point> retry_at_;
  std::chrono::milliseconds backoff_{0};
  std::string last_error_;
  FailureKind last_kind_ = FailureKind::CONNECT;
  bool closed_before_answer_ = false;
};

struct RotatorPosition {
  double azimuth_deg = 0.0;
  double elevation_deg = 0.0;
  friend bool operator==(const RotatorPosition&, const RotatorPosition&) = default;
};

struct TurnResult {
  double bearing_deg = 0.0;          // the compass bearing asked for
  double rotator_azimuth_deg = 0.0;  // what `P` was sent with, in the rotator's range
  RotatorPosition position_before;
  friend bool operator==(const TurnResult&, const TurnResult&) = default;
};

class RotatorClient {
 public:
  // `user_range`: the range to use instead of the server's; without it the `\dump_state` answer's
  // range, else 0..360.
  explicit RotatorClient(ConnectionOptions options, std::optional<AzimuthRange> user_range = std::nullopt);

  // `p`: the current azimuth and elevation.
  [[nodiscard]] RotatorPosition position();
  // The range in use (asks `\dump_state` once per connection unless the user set one).
  [[nodiscard]] AzimuthRange range();
  // Reads the position, maps the bearing into the range (nearer the current position in an
  // overlap) and sends `P az el`, keeping the elevation.
  TurnResult turn_to(double bearing_deg);
  // `S`.
  void stop();

  [[nodiscard]] HamlibConnection& connection() noexcept { return connection_; }

 private:
  HamlibConnection connection_;
  std::optional<AzimuthRange> user_range_;
  std::optional<AzimuthRange> server_range_;
  long long range_connection_ = -1;
  bool dump_state_unanswered_ = false;
};

// The modes the program sets: fixed keywords of the protocol.
enum class RigMode { CW };
[[nodiscard]] std::string_view mode_keyword(RigMode mode) noexcept;

struct RigState {
  long long frequency_hz = 0;
  std::string mode;  // as the server names it ("CW")
  friend bool operator==(const RigState&, const RigState&) = default;
};

class RigClient {
 public:
  explicit RigClient(ConnectionOptions options);
  // `F hz`, then `M mode 0` (0: the rig's default passband), then reads both back.
  RigState tune(long long frequency_hz, RigMode mode);
  // `f` and `m`.
  [[nodiscard]] RigState state();

  [[nodiscard]] HamlibConnection& connection() noexcept { return connection_; }

 private:
  HamlibConnection connection_;
};

// Where "Tune radio" goes on a band.
struct TuneTarget {
  AmateurBand band = AmateurBand::M20;
  double frequency_khz = 0.0;
  std::optional<std::string> dx_callsign;  // the spotted station, when taken from a spot
  std::optional<Instant> spotted_at;
  [[nodiscard]] long long frequency_hz() const;
  friend bool operator==(const TuneTarget&, const TuneTarget&) = default;
};

inline constexpr std::chrono::minutes TUNE_SPOT_WINDOW{10};

// The band's CW calling area: 3.530, 7.030, 14.030, 21.030 or 28.030 MHz.
[[nodiscard]] double cw_calling_frequency_khz(AmateurBand band) noexcept;
// The frequency of the most recent CW spot (one with a speed in WPM) of a DX station in the region
// (any target region when absent) on the band, spotted within the 10 minutes up to `now`; else the
// band's CW calling area.
[[nodiscard]] TuneTarget tune_target(const SpotList& spots, AmateurBand band,
                                     std::optional<std::string_view> region_key, const Instant& now);

// Status texts: "Rotator 123°" and "Radio 14.030 MHz CW".
[[nodiscard]] std::string rotator_status_text(double azimuth_deg);
[[nodiscard]] std::string radio_status_text(const RigState& state);

}  // namespace velmaro::station_control
