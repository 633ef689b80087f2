#pragma once
// The live RBN feed: login callsign rule, telnet clean-up and line framing, the rolling 30-minute
// spot buffer and the provider that runs the connection on its own thread.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/background_thread.hpp"
#include "core/config.hpp"
#include "core/instant.hpp"
#include "core/models.hpp"
#include "core/station_locations.hpp"
#include "feed/own_call.hpp"
#include "feed/rbn_parser.hpp"
#include "feed/spot_provider.hpp"
#include "reference/cty.hpp"
#include "reference/skimmer_nodes.hpp"

namespace velmaro {

// The login callsign trimmed and upper-cased: letters and digits, groups joined by single "/" or
// "-", at most 32 characters. InvalidValueError "Enter your own valid RBN login callsign." otherwise.
// Whatever it returns is safe to send as one telnet line.
[[nodiscard]] std::string normalize_login_callsign(std::string_view value);

// Removes telnet option negotiation (IAC followed by WILL, WONT, DO or DONT and one option byte) from
// the bytes of one read. A command split across two reads, and every other telnet command, stays.
[[nodiscard]] std::string strip_telnet_negotiation(std::string_view bytes);

// One feed line as text: ASCII, every byte above 0x7F becoming U+FFFD; CR removed at both ends.
[[nodiscard]] std::string decode_feed_line(std::string_view bytes);

// Cuts the cleaned byte stream into lines at LF. Holds at most one partial line; a partial line
// that grows beyond MAX_PENDING_BYTES without an LF is dropped.
class FeedLineAssembler {
 public:
  static constexpr std::size_t MAX_PENDING_BYTES = 65536;

  // Appends `bytes` and hands every completed line (without its LF) to `on_line`. Returns true when
  // the pending bytes had grown too long and were dropped.
  bool push(std::string_view bytes, const std::function<void(std::string_view line)>& on_line);
  [[nodiscard]] std::size_t pending_size() const noexcept { return pending_.size(); }

 private:
  std::string pending_;
};

// The accepted spots of the last `window` minutes, in arrival order. Thread-safe.
class RollingSpotBuffer {
 public:
  explicit RollingSpotBuffer(int window_minutes = RBN_ROLLING_WINDOW_MINUTES);

  // Appends the spot, then drops every spot older than `now` minus the window.
  void add(SpotPtr spot, const Instant& now);
  // Drops expired spots as `add` does and returns a copy of the rest in arrival order.
  [[nodiscard]] SpotList snapshot(const Instant& now);
  [[nodiscard]] std::chrono::minutes window() const noexcept { return window_; }

 private:
  void prune_locked(const Instant& now);

  std::chrono::minutes window_;
  std::mutex mutex_;
  // A deque grows in small blocks: no doubled capacity and no copy of the whole buffer as it grows.
  std::deque<SpotPtr> spots_;
  // Oldest timestamp held: the full filter runs only once something can have expired.
  std::optional<UtcTime> oldest_;
};

// Times of the feed connection. The defaults are the program's; tests shorten them.
struct FeedTimings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds io_timeout{3'000};
  std::chrono::milliseconds stop_wait{5'000};
  // Length of one second of the reconnect back-off. The waits are 3, 6, 12, 24, 48 and then 60 of
  // these; the status texts always name the nominal seconds.
  std::chrono::microseconds backoff_second{1'000'000};
};

struct RbnLiveProviderOptions {
  std::string host{RBN_HOST};
  int port = RBN_PORT;
  std::string login_callsign{RBN_LOGIN_CALLSIGN};
  // Used unchanged when given; the resolvers then serve only the status text and the refresh at
  // start. Without a parser, absent resolvers are created (loading their files at once) and the
  // parser is built over them.
  std::shared_ptr<const RbnSpotParser> parser;
  std::shared_ptr<RbnNodeResolver> node_resolver;
  std::shared_ptr<CtyCallsignResolver> callsign_resolver;
  // Further callsigns of the operator (a contest or club call) whose spots are kept with those of
  // the login callsign in the own-call store; set_own_callsigns changes them later.
  std::vector<std::string> own_callsigns;
  bool debug_log_spots = RBN_DEBUG_LOG_SPOTS;
  StationLocation station = default_station_location();
  FeedTimings timings{};
};

// The lines logged for a spot when the debug flag is set (spots 1 to 20 and every hundredth).
[[nodiscard]] std::vector<std::string> debug_spot_lines(const RbnSpot& spot, const StationLocation& station);

class RbnLiveProvider final : public SpotProvider {
 public:
  // InvalidValueError "Enter your own valid RBN login callsign." for an invalid login callsign.
  explicit RbnLiveProvider(RbnLiveProviderOptions options);
  ~RbnLiveProvider() override;
  RbnLiveProvider(const RbnLiveProvider&) = delete;
  RbnLiveProvider& operator=(const RbnLiveProvider&) = delete;
  RbnLiveProvider(RbnLiveProvider&&) = delete;
  RbnLiveProvider& operator=(RbnLiveProvider&&) = delete;

  [[nodiscard]] std::string name() const override { return "RBN Live"; }
  // Starts the resolvers' refreshes when their data is stale, then the feed thread "rbn-live-feed";
  // returns at once and does nothing while the thread runs.
  void start() override;
  // Ends the feed: interrupts a blocked read, a connect or a back-off wait, waits at most the stop
  // wait (5 s) for the thread and leaves the status "beendet".
  void stop() override;
  [[nodiscard]] SpotList get_spots(const Instant& now) override;
  [[nodiscard]] std::string status() const override;
  [[nodiscard]] std::optional<std::string> connection_state() const override;
  [[nodiscard]] std::optional<ConnectionProblem> connection_problem() const override;
  [[nodiscard]] std::optional<long long> received_count() const override;
  // The instant of the current connection's login; absent while not connected.
  [[nodiscard]] std::optional<Instant> feed_start() const override;
  [[nodiscard]] bool is_live() const override { return true; }
  [[nodiscard]] std::optional<std::string> country_file_version() const override;
  [[nodiscard]] std::optional<Instant> node_list_fetched_at() const override;
  // The own-call store's copy: spots of the login callsign and the further own callsigns, any band.
  // Only spots of the callsigns looked for now: a callsign taken off the list leaves at once.
  [[nodiscard]] HeardSpotList heard_spots(const Instant& now) override;
  // Replaces the further own callsigns; the feed looks for them from its next line on, without a
  // new connection. Thread-safe.
  void set_own_callsigns(const std::vector<std::string>& further_callsigns) override;

  [[nodiscard]] const std::string& host() const noexcept { return host_; }
  [[nodiscard]] int port() const noexcept { return port_; }
  [[nodiscard]] const std::string& login_callsign() const noexcept { return login_callsign_; }
  [[nodiscard]] const StationLocation& station() const noexcept { return station_; }
  [[nodiscard]] const std::shared_ptr<const RbnSpotParser>& parser() const noexcept { return parser_; }
  [[nodiscard]] const std::shared_ptr<RollingSpotBuffer>& buffer() const noexcept { return buffer_; }
  [[nodiscard]] const std::shared_ptr<OwnCallStore>& own_call_store() const noexcept { return own_call_store_; }
  // The login callsign and the further own callsigns looked for now.
  [[nodiscard]] OwnCallMatcher own_calls() const;
  // Either may be absent when a parser was given.
  [[nodiscard]] const std::shared_ptr<RbnNodeResolver>& node_resolver() const noexcept { return node_resolver_; }
  [[nodiscard]] const std::shared_ptr<CtyCallsignResolver>& callsign_resolver() const noexcept {
    return callsign_resolver_;
  }

  // What the feed thread shares with the provider; owned jointly so that a thread that outlives its
  // stop wait never touches freed memory.
  struct Feed;
  struct Run;

 private:
  std::string host_;
  int port_;
  std::string login_callsign_;
  StationLocation station_;
  std::shared_ptr<RbnNodeResolver> node_resolver_;
  std::shared_ptr<CtyCallsignResolver> callsign_resolver_;
  std::shared_ptr<const RbnSpotParser> parser_;
  std::shared_ptr<RollingSpotBuffer> buffer_;
  std::shared_ptr<OwnCallStore> own_call_store_;
  std::shared_ptr<Feed> feed_;
  std::shared_ptr<Run> run_;
  BackgroundThread thread_;
};

}  // namespace velmaro
