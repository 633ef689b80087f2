#pragma once
// The refreshing-snapshot machinery both reference caches (country file and node list) share, so
// that each source supplies only its load, parse and save: the bounded download, the staleness
// rule, the refresh that keeps the old copy on any failure, and the resolver's current snapshot
// with its one refresh thread. Internal to src/reference.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <spdlog/logger.h>

#include "core/background_thread.hpp"
#include "core/instant.hpp"
#include "reference/reference_support.hpp"

namespace velmaro::reference_detail {

// Where a source downloads from, and the bounds of one download.
struct DownloadSource {
  std::string url;
  std::string user_agent;
  std::chrono::milliseconds timeout;         // per network operation
  std::chrono::milliseconds transfer_limit;  // for the whole transfer
};

// One bounded GET of the source; throws HttpError. `cancelled` may abort it early.
[[nodiscard]] std::string download(const DownloadSource& source, const std::function<bool()>& cancelled);

// Stale without a stored time, or when more than `max_age` lies between it and `now`.
[[nodiscard]] bool is_stale(const std::optional<Instant>& stored_at, std::chrono::hours max_age, const Instant& now);

// The bytes `fetch` returns, turned into the new snapshot by `parse_and_save` (which validates
// before it writes anything). On any failure logs `failure` and the cause as a WARNING and returns
// `fallback`. Never fails.
template <class SnapshotPtr>
[[nodiscard]] SnapshotPtr refresh_or_keep(SnapshotPtr fallback, const std::function<std::string()>& fetch,
                                          const std::function<SnapshotPtr(const std::string&)>& parse_and_save,
                                          spdlog::logger& logger, std::string_view failure) {
  try {
    return parse_and_save(fetch());
  } catch (...) {
    logger.warn("{}: {}", failure, describe(std::current_exception()));
    return fallback;
  }
}

}  // namespace velmaro::reference_detail

namespace velmaro {

// The refreshing half of a resolver (CtyCallsignResolver, RbnNodeResolver derive from it): the
// current snapshot, swapped whole by a refresh that downloads, parses and saves without holding the
// lock, and its one refresh thread. `Cache` supplies load(), is_stale(snapshot, now),
// fetch(cancelled) and refresh(existing, fetch, now).
template <class Cache>
class RefreshingSnapshot {
 public:
  using SnapshotPtr = decltype(std::declval<const Cache&>().load());
  using Fetch = std::function<std::string()>;

  RefreshingSnapshot(const RefreshingSnapshot&) = delete;
  RefreshingSnapshot& operator=(const RefreshingSnapshot&) = delete;
  RefreshingSnapshot(RefreshingSnapshot&&) = delete;
  RefreshingSnapshot& operator=(RefreshingSnapshot&&) = delete;
  ~RefreshingSnapshot() = default;

 protected:
  // Loads the current snapshot before returning. Without `fetcher` the cache downloads.
  RefreshingSnapshot(std::shared_ptr<const Cache> cache, Fetch fetcher, std::string thread_name)
      : state_(std::make_shared<State>()), thread_name_(std::move(thread_name)) {
    state_->cache = std::move(cache);
    state_->fetcher = std::move(fetcher);
    state_->current = state_->cache->load();
  }

 public:
  [[nodiscard]] const Cache& cache() const noexcept { return *state_->cache; }
  // The current snapshot; it stays valid for its holder even after a refresh swapped it.
  [[nodiscard]] SnapshotPtr snapshot() const { return state_->get(); }

  // Starts a refresh thread when the current snapshot is stale at `now` and none is running;
  // returns whether it started one. Call from one thread only.
  bool start_refresh_if_needed(const Instant& now) {
    if (!state_->cache->is_stale(*snapshot(), now) || worker_.running()) {
      return false;
    }
    return worker_.start(thread_name_, [state = state_, now](const StopSignal& stop) {
      state->refresh(now, [&stop] { return stop.requested(); });
    });
  }
  // Refreshes on the calling thread and returns the new current snapshot.
  SnapshotPtr refresh_now(const Instant& now) { return state_->refresh(now, {}); }
  // Waits up to `timeout` for a running refresh thread; true when none is running (any more).
  bool wait_for_refresh(std::chrono::milliseconds timeout) { return worker_.wait(timeout); }

 private:
  // Shared with the refresh thread, which may outlive the owner.
  struct State {
    std::shared_ptr<const Cache> cache;
    Fetch fetcher;
    mutable std::mutex mutex;
    SnapshotPtr current;

    [[nodiscard]] SnapshotPtr get() const {
      const std::lock_guard lock(mutex);
      return current;
    }
    void set(SnapshotPtr snapshot) {
      const std::lock_guard lock(mutex);
      current = std::move(snapshot);
    }
    SnapshotPtr refresh(const Instant& now, const std::function<bool()>& cancelled) {
      Fetch fetch = fetcher;
      if (!fetch) {
        fetch = [cache_copy = cache, cancelled] { return cache_copy->fetch(cancelled); };
      }
      auto result = cache->refresh(get(), fetch, now);
      set(result);
      return result;
    }
  };

  std::shared_ptr<State> state_;
  std::string thread_name_;
  RefreshWorker worker_;  // destroyed first: a running refresh is told to stop and left to end alone
};

}  // namespace velmaro
