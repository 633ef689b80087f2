#pragma once
// The interface through which the service obtains spots: the live RBN feed or the simulation.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "feed/own_call.hpp"

namespace velmaro {

// Why a live feed is not connected, for a text in the reader's own language.
struct ConnectionProblem {
  enum class Kind { UNKNOWN_HOST, REFUSED, UNREACHABLE, TIMED_OUT, CLOSED_BY_SERVER, OTHER };
  Kind kind = Kind::OTHER;
  std::string host;

  friend bool operator==(const ConnectionProblem&, const ConnectionProblem&) = default;
};

class SpotProvider {
 public:
  virtual ~SpotProvider() = default;

  // Source name shown and written by the service: "RBN Live" or "Simulation".
  [[nodiscard]] virtual std::string name() const = 0;
  // Begins delivering spots; a second call while running does nothing.
  virtual void start() = 0;
  // Stops delivering and releases every connection.
  virtual void stop() = 0;
  // The provider's current spots (shared, immutable) at `now`.
  [[nodiscard]] virtual SpotList get_spots(const Instant& now) = 0;
  // The same spots without a copy, for a provider that holds them in one array that stays as it is
  // until its next call; absent for the others, whose get_spots the caller then takes.
  [[nodiscard]] virtual std::optional<std::span<const SpotPtr>> spots_in_place(const Instant& now) {
    static_cast<void>(now);
    return std::nullopt;
  }
  // The spots of the operator's own callsigns at `now`, on every band, in arrival order; empty for a
  // provider that does not look for them. A copy: the caller reads it without any lock.
  [[nodiscard]] virtual HeardSpotList heard_spots(const Instant& now) {
    static_cast<void>(now);
    return {};
  }
  // The operator's further own callsigns (a contest or club call) beside the login callsign, looked
  // for from now on; nothing for a provider that does not look for own calls. Thread-safe.
  virtual void set_own_callsigns(const std::vector<std::string>& further_callsigns) {
    static_cast<void>(further_callsigns);
  }
  // German status text.
  [[nodiscard]] virtual std::string status() const = 0;
  // "connected", "connecting" or "disconnected"; absent for a provider without a connection,
  // which counts as connected.
  [[nodiscard]] virtual std::optional<std::string> connection_state() const { return std::nullopt; }
  // Why the last connection attempt failed or the connection ended, until it connects again;
  // absent for providers without a connection.
  [[nodiscard]] virtual std::optional<ConnectionProblem> connection_problem() const { return std::nullopt; }
  // Since when the spots arrive without a break: the live feed's last login, a recording's first
  // spot. A score window reaching back before it lacks spots the provider never had. Absent for a
  // provider whose every answer is complete (a simulation) and for a live feed that is not logged
  // in (its connection state says so).
  [[nodiscard]] virtual std::optional<Instant> feed_start() const { return std::nullopt; }
  // Spots received so far; absent when the provider does not count them.
  [[nodiscard]] virtual std::optional<long long> received_count() const { return std::nullopt; }
  // Whether the spots come from the live feed rather than a simulation or a recording.
  [[nodiscard]] virtual bool is_live() const { return false; }
  // The country file's version ("VER20260915") the provider resolves with; absent without a country
  // file or when it names no version.
  [[nodiscard]] virtual std::optional<std::string> country_file_version() const { return std::nullopt; }
  // When the skimmer node list the provider resolves with was fetched; absent without a node list
  // or without a fetch time.
  [[nodiscard]] virtual std::optional<Instant> node_list_fetched_at() const { return std::nullopt; }
};

}  // namespace velmaro
