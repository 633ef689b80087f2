/*
 * Serves recorded spots by reference time, either from a recording held whole and sorted up front
 * or from one pulled in batches while it is replayed. Both answer a request by binary search in a
 * time-sorted array, so the order set up on entry is what the lookups rest on. The streaming
 * variant reads ahead first, then forgets spots that have left the window, then searches what it
 * holds. Its cutoff only moves forward, and the received count follows the latest reference time
 * seen.
 */
#include "service/replay_provider.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmaro {
namespace {

// The two helpers take their arguments in opposite order because std::lower_bound passes the
// element first and std::upper_bound passes the searched value first.
bool earlier(const SpotPtr& spot, const Instant& instant) {
  return spot->timestamp < instant;
}
bool later(const Instant& instant, const SpotPtr& spot) {
  return instant < spot->timestamp;
}

}  // namespace

ReplaySpotProvider::ReplaySpotProvider(SpotList spots, std::chrono::minutes window)
    : spots_(std::move(spots)), window_(window) {
  // Null entries go before the sort, whose comparison dereferences both sides.
  spots_.erase(std::remove(spots_.begin(), spots_.end(), nullptr), spots_.end());
  std::stable_sort(spots_.begin(), spots_.end(),
                   [](const SpotPtr& a, const SpotPtr& b) { return a->timestamp < b->timestamp; });
}

SpotList ReplaySpotProvider::get_spots(const Instant& now) {
  const auto spots = *spots_in_place(now);
  return {spots.begin(), spots.end()};
}

std::optional<std::span<const SpotPtr>> ReplaySpotProvider::spots_in_place(const Instant& now) {
  // Both window ends are inclusive: for 12:00 and a 30-minute window, spots stamped exactly 11:30
  // and 12:00 are returned. The second search stops at the first one's result, so begin can't pass
  // end.
  const auto end = std::upper_bound(spots_.begin(), spots_.end(), now, later);
  const auto begin = std::lower_bound(spots_.begin(), end, now - window_, earlier);
  // Asking again for an earlier time returns that window but leaves the received count where it
  // was.
  if (!latest_now_ || now > *latest_now_) {
    latest_now_ = now;
    received_ = static_cast<long long>(end - spots_.begin());
  }
  return std::span<const SpotPtr>(begin, end);
}

std::string ReplaySpotProvider::status() const {
  return fmt::format("Wiedergabe, {} relevante Spots", received_);
}

std::optional<long long> ReplaySpotProvider::received_count() const {
  return received_;
}

std::optional<Instant> ReplaySpotProvider::first_timestamp() const {
  return spots_.empty() ? std::nullopt : std::optional<Instant>(spots_.front()->timestamp);
}

std::optional<Instant> ReplaySpotProvider::last_timestamp() const {
  return spots_.empty() ? std::nullopt : std::optional<Instant>(spots_.back()->timestamp);
}

StreamingReplayProvider::StreamingReplayProvider(Source source, std::chrono::minutes window,
                                                 std::chrono::minutes reorder)
    : source_(std::move(source)), window_(window), reorder_(reorder) {}

bool StreamingReplayProvider::read_more() {
  if (ended_) {
    return false;
  }
  // The source appends, so the reused batch has to be empty before each call. An empty batch with
  // a true result is not the end of the recording; a false result is, and the source isn't called
  // again after it.
  batch_.clear();
  if (!source_(batch_)) {
    ended_ = true;
    batch_.clear();
    return false;
  }
  for (auto& spot : batch_) {
    if (spot != nullptr) {
      add(std::move(spot));
    }
  }
  batch_.clear();
  return true;
}

void StreamingReplayProvider::add(SpotPtr spot) {
  const Instant& time = spot->timestamp;
  ++read_;
  if (!earliest_ || time < *earliest_) {
    earliest_ = time;
  }
  if (!latest_ || time > *latest_) {
    latest_ = time;
  }
  // Compared with the last completed refresh, since latest_now_ moves only after the read-ahead.
  // With a refresh at 12:00 done, a spot of 11:58 read for 12:01 counts as late.
  const bool late = latest_now_ && time <= *latest_now_;
  late_ += late ? 1 : 0;
  if (forget_before_ && time < *forget_before_) {
    ++forgotten_;  // counted as received from the next refresh on, though no window shows it
    return;
  }
  // Mostly in order: appended. Otherwise after every spot of the same time, as a stable sort puts it.
  if (spots_.size() == begin_ || !(time < spots_.back()->timestamp)) {
    // The size test comes first because without held spots the back element is missing or an
    // already reset pointer.
    spots_.push_back(std::move(spot));
  } else {
    const auto at = std::upper_bound(spots_.begin() + static_cast<std::ptrdiff_t>(begin_), spots_.end(), time, later);
    spots_.insert(at, std::move(spot));
  }
}

void StreamingReplayProvider::forget_before(const Instant& time) {
  if (forget_before_ && time <= *forget_before_) {
    return;
  }
  forget_before_ = time;
  const auto first = spots_.begin() + static_cast<std::ptrdiff_t>(begin_);
  const auto kept = std::lower_bound(first, spots_.end(), time, earlier);
  // Resetting lets go of the spots at once; their slots stay until the front is erased.
  for (auto it = first; it != kept; ++it) {
    it->reset();
  }
  const auto dropped = static_cast<std::size_t>(kept - first);
  begin_ += dropped;
  forgotten_ += dropped;
  // The forgotten front is given back once it is as long as what is held, so the array stays
  // within twice the window and the read-ahead and each spot moves a bounded number of times.
  if (begin_ > 4096 && begin_ >= spots_.size() - begin_) {
    // With 9000 slots, a begin_ of 5000 leaves 4000 held and triggers the erase; with 12000 slots
    // it leaves 7000 and waits.
    spots_.erase(spots_.begin(), spots_.begin() + static_cast<std::ptrdiff_t>(begin_));
    begin_ = 0;
  }
}

void StreamingReplayProvider::skip_until(const Instant& time) {
  forget_before(time - window_);
}

SpotList StreamingReplayProvider::get_spots(const Instant& now) {
  const auto spots = *spots_in_place(now);
  return {spots.begin(), spots.end()};
}

std::optional<std::span<const SpotPtr>> StreamingReplayProvider::spots_in_place(const Instant& now) {
  // Reads until a spot lies strictly beyond the bound: for 12:00 and 30 minutes, one at exactly
  // 12:30 isn't enough, as a 12:00 spot may still follow it.
  while (!ended_ && (!latest_ || *latest_ <= now + reorder_)) {
    read_more();
  }
  const Instant window_start = now - window_;
  if (!latest_now_ || now >= *latest_now_) {
    forget_before(window_start);
  }
  // Taken only after forget_before, which may erase the front and so invalidate iterators.
  const auto first = spots_.begin() + static_cast<std::ptrdiff_t>(begin_);
  const auto end = std::upper_bound(first, spots_.end(), now, later);
  const auto begin = std::lower_bound(first, end, window_start, earlier);
  if (!latest_now_ || now > *latest_now_) {
    latest_now_ = now;
    // With 100 forgotten and 30 held spots up to now, 130 are received.
    received_ = static_cast<long long>(forgotten_) + (end - first);
  }
  return std::span<const SpotPtr>(begin, end);
}

std::string StreamingReplayProvider::status() const {
  return fmt::format("Wiedergabe, {} relevante Spots", received_);
}

std::optional<long long> StreamingReplayProvider::received_count() const {
  return received_;
}

std::optional<Instant> StreamingReplayProvider::first_timestamp() {
  // With 10:00 as the earliest so far, reading goes on until a spot after 10:30 shows that none
  // earlier can follow within the reorder bound. What is read on the way stays held unless it lies
  // before the cutoff.
  while (!ended_ && (!earliest_ || *latest_ <= *earliest_ + reorder_)) {
    read_more();
  }
  return earliest_;
}

bool StreamingReplayProvider::reaches(const Instant& time) {
  while (!ended_ && (!latest_ || *latest_ < time)) {
    read_more();
  }
  return latest_ && *latest_ >= time;
}

void StreamingReplayProvider::read_to_end() {
  // Nothing read from here on is served again: it is counted as it passes.
  const auto unseen = latest_;
  forget_before_ =
      unseen ? std::max(*unseen, forget_before_.value_or(*unseen)) + std::chrono::microseconds{1} : forget_before_;
  while (read_more()) {
  }
}

}  // namespace velmaro
