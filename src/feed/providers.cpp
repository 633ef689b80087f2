/*
 * Keeps a telnet connection to the spot server alive on a background thread and turns its byte
 * stream into two in-memory stores that callers read as snapshots. Bytes go from receive through
 * telnet clean-up and line framing to handle_line, which parses a line and files the result in the
 * rolling buffer, the own-call store or both. Provider and thread share one Feed, whose mutexes
 * guard the status fields and the own-call matcher. Each start makes a new Run; stop cancels it
 * first, then signals the thread, closes the socket and waits, so a late thread can no longer
 * change the status.
 */
#include "feed/providers.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/logging.hpp"
#include "core/numeric.hpp"
#include "core/platform_socket.hpp"
#include "core/text.hpp"
#include "geo/dx_regions.hpp"

namespace velmaro {
namespace {

constexpr std::string_view LOGIN_CALLSIGN_ERROR = "Enter your own valid RBN login callsign.";
// Counted after trimming, so surrounding blanks do not use up the limit.
constexpr std::size_t MAX_LOGIN_CALLSIGN_LENGTH = 32;
constexpr std::size_t READ_SIZE = 8192;
constexpr int FIRST_RETRY_SECONDS = 3;
constexpr int LAST_RETRY_SECONDS = 60;

// These texts double as state values: set_status, connection_state and feed_start compare the
// stored status with them, so they must stay distinct from one another and from the retry text
// built in run_feed.
constexpr std::string_view STATUS_NOT_STARTED = "nicht gestartet";
constexpr std::string_view STATUS_CONNECTING = "Verbindung wird aufgebaut";
constexpr std::string_view STATUS_CONNECTED = "verbunden";
constexpr std::string_view STATUS_STOPPED = "beendet";

// The four negotiation commands WILL, WONT, DO and DONT are the consecutive bytes 0xFB to 0xFE, so
// a range test between the two ends covers them.
constexpr unsigned char IAC = 0xFF;
constexpr unsigned char WILL = 0xFB;
constexpr unsigned char DONT = 0xFE;

// The function-local static is created on first use, and the language makes that initialisation
// thread-safe, so the feed thread and others may call this at the same time.
std::shared_ptr<spdlog::logger> logger() {
  static const auto instance = log::get("providers");
  return instance;
}

// Lower case is refused here, so callers must upper-case first. Plain ASCII ranges keep the result
// independent of the locale.
constexpr bool is_callsign_character(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string optional_text(const std::optional<Text>& value) {
  return value ? value->str() : std::string("?");
}
std::string optional_integer(const std::optional<int>& value) {
  return value ? std::to_string(*value) : std::string("?");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Login callsign, telnet clean-up, framing

std::string normalize_login_callsign(std::string_view value) {
  std::string callsign = to_upper_ascii(trim(value));
  bool valid = !callsign.empty() && callsign.size() <= MAX_LOGIN_CALLSIGN_LENGTH;
  bool after_separator = true;  // a separator may neither lead nor follow another one
  // Walks the text with one bit of memory. "DL1ABC-2" passes; in "DL1//P" the second "/" arrives
  // while after_separator is still true and makes the text invalid.
  for (const char c : callsign) {
    if (!valid) {
      break;
    }
    if (is_callsign_character(c)) {
      after_separator = false;
    } else if ((c == '/' || c == '-') && !after_separator) {
      after_separator = true;
    } else {
      valid = false;
    }
  }
  // A flag still set at the end means the text closes with a separator: "DL1ABC/" has only allowed
  // characters and fails here.
  if (!valid || after_separator) {
    throw InvalidValueError(std::string(LOGIN_CALLSIGN_ERROR));
  }
  return callsign;
}

std::string strip_telnet_negotiation(std::string_view bytes) {
  std::string cleaned;
  cleaned.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // All three bytes must be present before they are skipped. FF FB 01 41 leaves "A"; an FF FB at
    // the very end is copied through unchanged.
    if (byte == IAC && i + 2 < bytes.size()) {
      const auto command = static_cast<unsigned char>(bytes[i + 1]);
      if (command >= WILL && command <= DONT) {
        i += 3;  // IAC, command, option (any byte, even LF)
        continue;
      }
    }
    cleaned.push_back(bytes[i]);
    ++i;
  }
  return cleaned;
}

std::string decode_feed_line(std::string_view bytes) {
  // Stripping the front as well copes with a sender that ends lines in LF CR, where the CR lands
  // at the start of the next line. A CR inside the line stays.
  while (!bytes.empty() && bytes.front() == '\r') {
    bytes.remove_prefix(1);
  }
  while (!bytes.empty() && bytes.back() == '\r') {
    bytes.remove_suffix(1);
  }
  std::string text;
  text.reserve(bytes.size());
  for (const char c : bytes) {
    // Replacing byte by byte keeps the result valid UTF-8 whatever the sender's encoding. One such
    // byte grows to three, so a two-byte UTF-8 letter comes out as two replacement characters and
    // the text can outgrow the reserved size.
    if (static_cast<unsigned char>(c) > 0x7F) {
      text.append("\xEF\xBF\xBD");  // U+FFFD in UTF-8
    } else {
      text.push_back(c);
    }
  }
  return text;
}

bool FeedLineAssembler::push(std::string_view bytes, const std::function<void(std::string_view line)>& on_line) {
  // The pending bytes never hold an LF between calls, so only the new bytes need looking at.
  const bool has_line_feed = bytes.find('\n') != std::string_view::npos;
  // The new bytes are joined to the pending ones before cutting, because the first line completed
  // here may have begun in an earlier read.
  pending_.append(bytes);
  bool dropped = false;
  if (!has_line_feed) {
    // The limit needs testing only without an LF: after a cut, what remains is a tail of the bytes
    // just passed in, not a growing backlog.
    if (pending_.size() > MAX_PENDING_BYTES) {
      pending_.clear();
      dropped = true;
    }
    return dropped;
  }
  std::size_t start = 0;
  for (std::size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n', start)) {
    // The view points into pending_ and dies with the erase below, so on_line must copy what it
    // wants to keep and must not push into this same assembler.
    on_line(std::string_view(pending_).substr(start, end - start));
    start = end + 1;
  }
  // Erasing once after the loop avoids moving the remaining bytes for each line. "AB\nCD\nE"
  // yields "AB" and "CD", start ends at 6 and "E" stays pending.
  pending_.erase(0, start);
  return dropped;
}

// ---------------------------------------------------------------------------------------------
// Rolling buffer

RollingSpotBuffer::RollingSpotBuffer(int window_minutes) : window_(window_minutes) {}

// Dereferences the spot at once, so it must not be null. Pruning uses the caller's `now`, not the
// spot's own time.
void RollingSpotBuffer::add(SpotPtr spot, const Instant& now) {
  const Instant& reference = now;
  const std::lock_guard lock(mutex_);
  // Copied out first because the pointer is moved into the deque below, and the comparison with
  // oldest_ still needs the timestamp.
  const UtcTime stamp = spot->timestamp.utc;
  // A spot that is expired on arrival would leave again at once; keeping it out spares a full
  // filter pass for every such line.
  if (stamp >= reference.utc - window_) {
    spots_.push_back(std::move(spot));
    if (!oldest_ || stamp < *oldest_) {
      oldest_ = stamp;
    }
  }
  // Runs even when the new spot was kept out, since time has moved on for the ones already held.
  prune_locked(reference);
}

// Copies the pointers, not the spots, so the lock is held briefly and the caller can walk its list
// while the feed keeps adding.
SpotList RollingSpotBuffer::snapshot(const Instant& now) {
  const std::lock_guard lock(mutex_);
  prune_locked(now);
  return SpotList(spots_.begin(), spots_.end());
}

// The caller must already hold mutex_, which is not recursive, so locking again here would be an
// error.
void RollingSpotBuffer::prune_locked(const Instant& now) {
  // A spot exactly at the cutoff stays. With a 30-minute window at 12:30:00 the cutoff is
  // 12:00:00: a spot of 12:00:00 is kept, one of 11:59:59 goes.
  const UtcTime cutoff = now.utc - window_;
  if (!oldest_ || *oldest_ >= cutoff) {
    return;  // nothing can have expired
  }
  // Arrival order need not follow the timestamps, so every spot is tested.
  std::erase_if(spots_, [cutoff](const SpotPtr& spot) { return spot->timestamp.utc < cutoff; });
  // The old minimum has just been removed, so it is found again among the survivors; it stays
  // absent when none is left, which makes the next prune return at once.
  oldest_.reset();
  for (const auto& spot : spots_) {
    if (!oldest_ || spot->timestamp.utc < *oldest_) {
      oldest_ = spot->timestamp.utc;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Debug lines

std::vector<std::string> debug_spot_lines(const RbnSpot& spot, const StationLocation& station) {
  // The result has three lines: the spot itself, the skimmer's place and the spotted station's
  // country, the last two with a fallback text when the lookup gave nothing.
  std::vector<std::string> lines;
  const auto time = spot.timestamp.in_utc().local().time_since_epoch();
  constexpr long long MINUTES_PER_DAY = 1440;
  const auto minutes_of_day = std::chrono::duration_cast<std::chrono::minutes>(time).count() % MINUTES_PER_DAY;
  // The remainder takes the sign of the dividend, so times before 1970 need shifting: minute -1
  // gives -1, then 1439, printed as 23:59.
  const long long day_minutes = minutes_of_day < 0 ? minutes_of_day + MINUTES_PER_DAY : minutes_of_day;
  const std::string band(label(spot.band));
  const RbnSkimmer& skimmer = *spot.skimmer;
  lines.push_back(fmt::format(
      "RBN {:02d}:{:02d}Z | {} | {} | {} kHz | {} | {} dB | {} WPM", day_minutes / 60, day_minutes % 60,
      skimmer.callsign, spot.dx_callsign, spot.frequency_khz ? format_fixed(*spot.frequency_khz, 1) : std::string("?"),
      band, spot.snr_db ? format_shortest(*spot.snr_db) : std::string("?"), optional_integer(spot.speed_wpm)));
  if (!skimmer.location) {
    lines.push_back(fmt::format("RBN GEO {} -> unbekannt -> {} Gewicht 0.00", skimmer.callsign, band));
  } else {
    lines.push_back(fmt::format(
        "RBN GEO {} -> {} -> {} -> {} km from {} -> {} weight {}", skimmer.callsign,
        optional_text(skimmer.normalized_callsign), optional_text(skimmer.maidenhead_locator),
        skimmer.distance_to_station_km ? format_fixed(*skimmer.distance_to_station_km, 0) : std::string("?"),
        station.display_name, band,
        skimmer.geographic_weight ? format_fixed(*skimmer.geographic_weight, 2) : std::string("?")));
  }
  if (!spot.dx_country()) {
    lines.push_back(fmt::format("RBN DX {} -> unbekannt", spot.dx_callsign));
  } else {
    std::string region = "keine Zielregion";
    if (spot.region_key()) {
      const auto& names = region_names();
      const auto found = names.find(spot.region_key()->view());
      // A region key without a display name is printed as the key itself, so the line still tells
      // which region was assigned.
      region = found != names.end() ? found->second : spot.region_key()->str();
    }
    // An undecided relevance prints "nein", the same as a negative one.
    lines.push_back(fmt::format("RBN DX {} -> {} / {} -> {} -> CQ {} / ITU {} -> {} -> ZARN {}", spot.dx_callsign,
                                *spot.dx_country(), optional_text(spot.dx_primary_prefix()),
                                optional_text(spot.dx_continent()), optional_integer(spot.dx_cq_zone()),
                                optional_integer(spot.dx_itu_zone()), region,
                                spot.is_zarn_dx_relevant().value_or(false) ? "ja" : "nein"));
  }
  return lines;
}

// ---------------------------------------------------------------------------------------------
// Live provider

// Everything the feed thread touches, shared with the provider.
struct RbnLiveProvider::Feed {
  // The fields without a mutex of their own, from the host to the timings, are filled by the
  // provider's constructor before a thread exists and are read without a lock afterwards; they
  // must not be changed once the feed has started.
  std::string host;
  int port = 0;
  std::string login_line;
  std::shared_ptr<const RbnSpotParser> parser;
  std::shared_ptr<RollingSpotBuffer> buffer;
  std::shared_ptr<OwnCallStore> own_call_store;
  // The own callsigns looked for: replaced whole when the user changes them, read once per line.
  mutable std::mutex own_calls_mutex;  // guards only `own_calls`
  std::shared_ptr<const OwnCallMatcher> own_calls;

  // Hands out a shared pointer, so the matcher stays alive for its user even if set_own_calls
  // swaps in another one meanwhile. The constructor sets it, so callers dereference it without a
  // null test.
  [[nodiscard]] std::shared_ptr<const OwnCallMatcher> current_own_calls() const {
    const std::lock_guard lock(own_calls_mutex);
    return own_calls;
  }
  void set_own_calls(std::shared_ptr<const OwnCallMatcher> matcher) {
    const std::lock_guard lock(own_calls_mutex);
    own_calls = std::move(matcher);
  }
  bool debug_log_spots = false;
  StationLocation station;
  FeedTimings timings;

  // The state lock: status text and received count, held only to read or write them.
  mutable std::mutex state_mutex;
  std::string status{STATUS_NOT_STARTED};
  // Counts accepted spots of the scored bands; reconnects and restarts carry on from the old
  // value.
  long long received = 0;
  // Survives the retries, so a reader still sees the last cause while the feed is connecting
  // again; a login clears it.
  std::optional<ConnectionProblem> problem;
  std::optional<Instant> logged_in_at;  // kept only while the status is "verbunden"
};

// One start of the feed thread. A run that outlived its stop wait is cancelled and no longer
// writes the status, so it cannot disturb a later run.
struct RbnLiveProvider::Run {
  // Set by stop() and not reset: a later start gets a fresh Run instead.
  std::atomic<bool> cancelled{false};
  StopSignal ended;  // set when the thread of this run has returned
  // Holds the default id, which matches no running thread, until run_feed stores its own; stop()
  // compares it to avoid waiting for itself.
  std::atomic<std::thread::id> thread_id{};
  std::mutex connection_mutex;  // guards only `connection`
  std::shared_ptr<platform::TcpConnection> connection;

  void set_connection(std::shared_ptr<platform::TcpConnection> value) {
    const std::lock_guard lock(connection_mutex);
    connection = std::move(value);
  }
  // Empties the slot, for the feed thread that owns the clean-up, whereas current_connection
  // leaves it filled for stop(). Both sides may thus call shutdown_and_close on the same
  // connection.
  std::shared_ptr<platform::TcpConnection> take_connection() {
    const std::lock_guard lock(connection_mutex);
    return std::exchange(connection, nullptr);
  }
  std::shared_ptr<platform::TcpConnection> current_connection() {
    const std::lock_guard lock(connection_mutex);
    return connection;
  }
};

namespace {

using Feed = RbnLiveProvider::Feed;
using Run = RbnLiveProvider::Run;

// The flag is tested under the state lock. stop() sets it before taking that lock to write its
// final status, so a write from this run either comes earlier and is overwritten, or sees the flag
// and is skipped.
void set_status(Feed& feed, const Run& run, std::string text) {
  const std::lock_guard lock(feed.state_mutex);
  if (!run.cancelled.load()) {
    feed.status = std::move(text);
    // Only a login starts the spots arriving; any other status ends that.
    feed.logged_in_at = feed.status == STATUS_CONNECTED ? std::optional<Instant>(now_utc()) : std::nullopt;
  }
}

void set_problem(Feed& feed, const Run& run, std::optional<ConnectionProblem> problem) {
  const std::lock_guard lock(feed.state_mutex);
  if (!run.cancelled.load()) {
    feed.problem = std::move(problem);
  }
}

ConnectionProblem::Kind problem_kind(platform::SocketFailure failure) {
  // Without a default label, compilers can warn when a new enumerator is not handled.
  switch (failure) {
    case platform::SocketFailure::UNKNOWN_HOST:
      return ConnectionProblem::Kind::UNKNOWN_HOST;
    case platform::SocketFailure::REFUSED:
      return ConnectionProblem::Kind::REFUSED;
    case platform::SocketFailure::UNREACHABLE:
      return ConnectionProblem::Kind::UNREACHABLE;
    case platform::SocketFailure::TIMED_OUT:
      return ConnectionProblem::Kind::TIMED_OUT;
    case platform::SocketFailure::OTHER:
      break;
  }
  return ConnectionProblem::Kind::OTHER;
}

// A connection that ended: the server closed it or the socket failed.
class ConnectionEnded : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void handle_line(Feed& feed, const Run& run, std::string_view raw) {
  const std::string line = decode_feed_line(raw);
  std::optional<RbnSpot> spot;
  std::optional<HeardSpot> heard;
  // Taken once so that both branches below judge this line by the same list, even if the user
  // changes it meanwhile.
  const std::shared_ptr<const OwnCallMatcher> own_calls = feed.current_own_calls();
  try {
    spot = feed.parser->parse(line, now_utc());
    if (spot) {
      // The own-call record is built while the spot is still intact; further down its contents are
      // moved away.
      if (own_calls->matches(spot->dx_callsign.view())) {
        heard = heard_spot_from(*spot);
      }
    } else {
      // A line of another band (160, 30, 17, 12, 6 m...) counts only when it is an own call.
      heard = feed.parser->parse_heard(line, now_utc(), *own_calls);
    }
  } catch (const std::exception&) {
    // Catching here costs just this one line. Let through, the exception would reach run_feed and
    // tear down the connection.
    logger()->warn("RBN-Zeile konnte nicht verarbeitet werden; sie wurde verworfen.");
    return;
  }
  if (run.cancelled.load()) {
    return;  // stopped while this line was being parsed: a stopped feed adds nothing
  }
  if (heard) {
    // Comes before the return below because an own call on an unscored band has a heard record but
    // no spot.
    feed.own_call_store->add(std::make_shared<const HeardSpot>(std::move(*heard)), now_utc());
  }
  if (!spot) {
    return;
  }
  SpotPtr shared = make_spot(std::move(*spot));
  feed.buffer->add(shared, now_utc());
  long long count = 0;
  {
    const std::lock_guard lock(feed.state_mutex);
    // The number is copied out under the lock so that the logging below runs without holding it.
    count = ++feed.received;
  }
  // The count spans the provider's lifetime, so a reconnect does not log another first twenty.
  if (feed.debug_log_spots && (count <= 20 || count % 100 == 0)) {
    for (const auto& text : debug_spot_lines(*shared, feed.station)) {
      logger()->info(text);
    }
  }
}

// Reads until the stop signal is seen (returns) or the connection ends (throws).
void receive(Feed& feed, const Run& run, platform::TcpConnection& connection, const StopSignal& stop) {
  // A new assembler per connection: half a line left by a lost connection must not be joined to
  // the first bytes of the next.
  FeedLineAssembler assembler;
  std::vector<char> buffer(READ_SIZE);
  const auto on_line = [&feed, &run](std::string_view raw) { handle_line(feed, run, raw); };
  while (!stop.requested()) {
    // Three outcomes are told apart: no value is a time-out, zero is the end of the connection,
    // anything else is the number of bytes read.
    const auto count = connection.read_some(buffer);
    if (!count) {
      continue;  // read time-out: look at the stop signal again
    }
    if (*count == 0) {
      // A stop closes the socket to wake this read, so an end seen after the request is no failure
      // and must not be reported as one.
      if (stop.requested()) {
        return;
      }
      throw ConnectionEnded("RBN-Server hat die Verbindung geschlossen");
    }
    // Cleaning has to precede the cutting into lines, since an option byte equal to LF would
    // otherwise split a line.
    const std::string cleaned = strip_telnet_negotiation(std::string_view(buffer.data(), *count));
    if (assembler.push(cleaned, on_line)) {
      logger()->warn("Überlange RBN-Eingabe verworfen");
    }
  }
}

void run_feed(const std::shared_ptr<Feed>& feed, const std::shared_ptr<Run>& run, std::shared_ptr<Run> previous,
              const StopSignal& stop) {
  // Signals the end of the run from its destructor, so early returns and exceptions are covered
  // too. Copying is forbidden because a copy's destructor would raise the signal early, and the
  // next run waits for it.
  struct MarkEnded {
    Run& run;
    explicit MarkEnded(Run& ending) : run(ending) {}
    MarkEnded(const MarkEnded&) = delete;
    MarkEnded& operator=(const MarkEnded&) = delete;
    MarkEnded(MarkEnded&&) = delete;
    MarkEnded& operator=(MarkEnded&&) = delete;
    ~MarkEnded() { run.ended.request(); }
  } const mark_ended(*run);
  run->thread_id.store(std::this_thread::get_id());
  if (previous) {
    // The thread of a stop that gave up waiting may still be inside a line. Until it has ended
    // this run neither connects nor writes, so two feed threads never share the buffer.
    set_status(*feed, *run, std::string(STATUS_CONNECTING));
    // Waits in steps of 100 ms because two signals matter: the old run's end and a stop of this
    // one.
    while (!previous->ended.wait_for(std::chrono::milliseconds(100))) {
      if (stop.requested()) {
        return;
      }
    }
    previous.reset();
  }
  int delay_seconds = FIRST_RETRY_SECONDS;
  while (!stop.requested()) {
    set_status(*feed, *run, std::string(STATUS_CONNECTING));
    std::optional<std::string> failure;
    try {
      auto connection = platform::TcpConnection::connect(feed->host, feed->port, feed->timings.connect_timeout,
                                                         [&stop] { return stop.requested(); });
      // Published before the stop signal is tested, while stop() raises the signal before it looks
      // for a connection. Whichever comes first, one of the two sides sees the other; swapping
      // these steps would open a gap.
      run->set_connection(connection);
      if (stop.requested()) {
        // A stop came while connecting: it may have missed this connection, so close it here and
        // do not log in.
        connection->shutdown_and_close();
        run->take_connection();
        break;
      }
      // Bounds a silent read, so that receive gets back to testing the stop signal at regular
      // intervals.
      connection->set_io_timeout(feed->timings.io_timeout);
      // The callsign is sent without waiting for a prompt, so the connected status below means
      // that the line was sent, not that the server has accepted it.
      connection->send_all(feed->login_line);
      set_status(*feed, *run, std::string(STATUS_CONNECTED));
      set_problem(*feed, *run, std::nullopt);
      logger()->info("RBN verbunden: {}:{}", feed->host, feed->port);
      // Reset only after a login was sent, so repeated connect failures keep lengthening the wait.
      delay_seconds = FIRST_RETRY_SECONDS;
      // Returns normally only on a stop; a lost connection leaves by exception, into the handlers
      // below. The specific handlers must stay ahead of the general one, which would otherwise
      // take their errors.
      receive(*feed, *run, *connection, stop);
    } catch (const ConnectionEnded& error) {
      failure = error.what();
      set_problem(*feed, *run, ConnectionProblem{ConnectionProblem::Kind::CLOSED_BY_SERVER, feed->host});
    } catch (const platform::SocketError& error) {
      failure = error.what();
      set_problem(*feed, *run, ConnectionProblem{problem_kind(error.failure()), feed->host});
    } catch (const std::exception& error) {
      // Socket failures, a closed connection, and anything unexpected: the feed reconnects rather
      // than ending for good.
      failure = error.what();
      set_problem(*feed, *run, ConnectionProblem{ConnectionProblem::Kind::OTHER, feed->host});
    }
    // Errors caused by a stop closing the socket are not announced as a lost connection.
    if (failure && !stop.requested()) {
      set_status(*feed, *run, fmt::format("getrennt, neuer Versuch in {} s", delay_seconds));
      logger()->warn("RBN-Verbindung unterbrochen: {}", *failure);
    }
    // Closed before the wait, so the old session does not stay open during the back-off. The slot
    // is empty when connecting itself failed.
    if (auto connection = run->take_connection()) {
      connection->shutdown_and_close();
    }
    // The default of 1,000,000 microseconds times 3 waits 3 s; a test setting of 1,000 waits 3 ms
    // while the status still says 3 s.
    const auto wait = feed->timings.backoff_second * delay_seconds;
    if (stop.wait_for(wait)) {
      break;
    }
    // Doubles up to the cap: 24 becomes 48, then 96 is cut to 60.
    delay_seconds = std::min(delay_seconds * 2, LAST_RETRY_SECONDS);
  }
}

}  // namespace

// An invalid callsign throws in the initialiser list, before resolvers are created or a thread
// could start. Some options are moved from there; the body reads just those left intact.
RbnLiveProvider::RbnLiveProvider(RbnLiveProviderOptions options)
    : host_(std::move(options.host)),
      port_(options.port),
      login_callsign_(normalize_login_callsign(options.login_callsign)),
      station_(std::move(options.station)),
      node_resolver_(std::move(options.node_resolver)),
      callsign_resolver_(std::move(options.callsign_resolver)),
      parser_(std::move(options.parser)),
      buffer_(std::make_shared<RollingSpotBuffer>()),
      own_call_store_(std::make_shared<OwnCallStore>()),
      feed_(std::make_shared<Feed>()) {
  if (!parser_) {
    if (!node_resolver_) {
      node_resolver_ = std::make_shared<RbnNodeResolver>(nullptr, FetchNodes{}, station_.point());
    }
    if (!callsign_resolver_) {
      callsign_resolver_ = std::make_shared<CtyCallsignResolver>();
    }
    // The buffer holds spots without their line: nothing downstream shows it.
    parser_ = std::make_shared<const RbnSpotParser>(callsign_resolver_, node_resolver_, RbnSpotParser::RawLine::DROP);
  }
  feed_->host = host_;
  feed_->port = port_;
  feed_->login_line = login_callsign_ + "\r\n";
  feed_->parser = parser_;
  feed_->buffer = buffer_;
  feed_->own_call_store = own_call_store_;
  // Needed before any start, because the feed thread dereferences the matcher without a null test.
  // It relies on login_callsign_ and feed_, both already set.
  set_own_callsigns(options.own_callsigns);
  feed_->debug_log_spots = options.debug_log_spots;
  feed_->station = station_;
  feed_->timings = options.timings;
}

RbnLiveProvider::~RbnLiveProvider() {
  stop();
}

void RbnLiveProvider::start() {
  if (thread_.running()) {
    return;
  }
  // The live feed runs on the wall clock: its reference data is stale against that.
  const Instant now = now_utc();
  if (node_resolver_) {
    node_resolver_->start_refresh_if_needed(now);
  }
  if (callsign_resolver_) {
    callsign_resolver_->start_refresh_if_needed(now);
  }
  // The new thread receives the previous run, null on the first start, and waits for its end. The
  // closure captures shared pointers instead of `this`, so a thread that outlives the provider
  // still has valid data.
  std::shared_ptr<Run> previous = std::exchange(run_, std::make_shared<Run>());
  thread_ = BackgroundThread("rbn-live-feed", [feed = feed_, run = run_, previous](const StopSignal& stop) {
    run_feed(feed, run, previous, stop);
  });
}

void RbnLiveProvider::stop() {
  const std::shared_ptr<Run> run = run_;
  if (run) {
    // Must come before the status is written below; otherwise the feed thread could still
    // overwrite it with its own text.
    run->cancelled.store(true);
  }
  thread_.request_stop();
  if (run) {
    if (auto connection = run->current_connection()) {
      connection->shutdown_and_close();  // ends a blocked read at once
    }
    // A stop called from the feed thread itself would wait for its own end, so in that case the
    // join is skipped.
    if (run->thread_id.load() != std::this_thread::get_id()) {
      thread_.stop_and_join(feed_->timings.stop_wait);
    }
  }
  const std::lock_guard lock(feed_->state_mutex);
  // Written directly because set_status refuses to write for a cancelled run. A provider that was
  // not started ends up with this status too.
  feed_->status = STATUS_STOPPED;
}

SpotList RbnLiveProvider::get_spots(const Instant& now) {
  return buffer_->snapshot(now);
}

std::optional<ConnectionProblem> RbnLiveProvider::connection_problem() const {
  const std::lock_guard lock(feed_->state_mutex);
  return feed_->problem;
}

HeardSpotList RbnLiveProvider::heard_spots(const Instant& now) {
  // Filters the copy, not the store: spots of a callsign taken off the list reappear if it is
  // added back before they expire.
  HeardSpotList spots = own_call_store_->snapshot(now);
  const std::shared_ptr<const OwnCallMatcher> own_calls = feed_->current_own_calls();
  std::erase_if(spots,
                [&own_calls](const HeardSpotPtr& spot) { return !own_calls->matches(spot->dx_callsign.view()); });
  return spots;
}

void RbnLiveProvider::set_own_callsigns(const std::vector<std::string>& further_callsigns) {
  // The login callsign goes first and cannot be removed by the caller; repeating it among the
  // further ones does no harm, as the matcher drops duplicates.
  std::vector<std::string> callsigns{login_callsign_};
  callsigns.insert(callsigns.end(), further_callsigns.begin(), further_callsigns.end());
  feed_->set_own_calls(std::make_shared<const OwnCallMatcher>(callsigns));
}

OwnCallMatcher RbnLiveProvider::own_calls() const {
  // Returns a copy, which stays valid after the list is replaced.
  return *feed_->current_own_calls();
}

std::string RbnLiveProvider::status() const {
  std::string text;
  {
    const std::lock_guard lock(feed_->state_mutex);
    text = fmt::format("{}, {} relevante Spots", feed_->status, feed_->received);
  }
  // The resolvers' snapshots are read after the state lock is released.
  if (node_resolver_) {
    text += fmt::format(", {} Node-Locators", node_resolver_->snapshot()->usable_locator_count());
  }
  if (callsign_resolver_) {
    const auto version = callsign_resolver_->snapshot()->version();
    text += ", CTY " + (version ? *version : std::string("nicht geladen"));
  }
  return text;
}

std::optional<std::string> RbnLiveProvider::connection_state() const {
  const std::lock_guard lock(feed_->state_mutex);
  if (feed_->status == STATUS_CONNECTED) {
    return "connected";
  }
  if (feed_->status == STATUS_NOT_STARTED || feed_->status == STATUS_CONNECTING) {
    return "connecting";
  }
  // Covers both the retry text, which varies with its seconds, and the stopped status.
  return "disconnected";
}

std::optional<Instant> RbnLiveProvider::feed_start() const {
  const std::lock_guard lock(feed_->state_mutex);
  // The status is tested as well because stop() changes it without clearing logged_in_at, and the
  // old login instant must not show after a stop.
  return feed_->status == STATUS_CONNECTED ? feed_->logged_in_at : std::nullopt;
}

std::optional<std::string> RbnLiveProvider::country_file_version() const {
  return callsign_resolver_ ? callsign_resolver_->version() : std::nullopt;
}

std::optional<Instant> RbnLiveProvider::node_list_fetched_at() const {
  return node_resolver_ ? node_resolver_->snapshot()->fetched_at() : std::nullopt;
}

std::optional<long long> RbnLiveProvider::received_count() const {
  const std::lock_guard lock(feed_->state_mutex);
  return feed_->received;
}

}  // namespace velmaro
