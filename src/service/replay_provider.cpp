#include "service/replay_provider.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace velmaro {
namespace {

bool earlier(const SpotPtr& spot, const Instant& instant) {
  return spot->timestamp < instant;
}
bool later(const Instant& instant, const SpotPtr& spot) {
  return instant < spot->timestamp;
}

}  // namespace

ReplaySpotProvider::ReplaySpotProvider(SpotList spots, std::chrono::minutes window)
    : spots_(std::move(spots)), window_(window) {
  spots_.erase(std::remove(spots_.begin(), spots_.end(), nullptr), spots_.end());
  std::stable_sort(spots_.begin(), spots_.end(),
                   [](const SpotPtr& a, const SpotPtr& b) { return a->timestamp < b->timestamp; });
}

SpotList ReplaySpotProvider::get_spots(const Instant& now) {
  const auto spots = *spots_in_place(now);
  return {spots.begin(), spots.end()};
}

std::optional<std::span<const SpotPtr>> ReplaySpotProvider::spots_in_place(const Instant& now) {
  const auto end = std::upper_bound(spots_.begin(), spots_.end(), now, later);
  const auto begin = std::lower_bound(spots_.begin(), end, now - window_, earlier);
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

}  // namespace velmaro
