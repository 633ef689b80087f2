#pragma once
// The two interfaces between the feed parser and the reference data.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/models.hpp"

namespace velmaro {

// A number no earlier call returned: tags one immutable set of reference data, so that a reader
// can tell "same data" from a number instead of asking what kind of resolver it holds.
inline std::uint64_t new_data_generation() noexcept {
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

class CallsignResolver {
 public:
  virtual ~CallsignResolver() = default;
  // Absent when the callsign is unknown. Safe to call from any thread.
  [[nodiscard]] virtual std::optional<ResolvedCallsign> resolve(std::string_view callsign) const = 0;
  // Names the data the answers come from right now: while it stays the same, so do the answers.
  // Absent when the resolver cannot tell; a caller that remembers answers then asks every time.
  [[nodiscard]] virtual std::optional<std::uint64_t> data_generation() const { return std::nullopt; }
};

class SkimmerResolver {
 public:
  virtual ~SkimmerResolver() = default;
  // Absent when the skimmer is unknown or has no usable locator. Safe to call from any thread.
  [[nodiscard]] virtual std::optional<ResolvedSkimmer> resolve(
      std::string_view callsign, std::optional<AmateurBand> band = std::nullopt) const = 0;
  // As for CallsignResolver.
  [[nodiscard]] virtual std::optional<std::uint64_t> data_generation() const { return std::nullopt; }
};

class NullCallsignResolver final : public CallsignResolver {
 public:
  [[nodiscard]] std::optional<ResolvedCallsign> resolve(std::string_view /*callsign*/) const override {
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::uint64_t> data_generation() const override { return 0; }  // knows nothing, ever
};

class NullSkimmerResolver final : public SkimmerResolver {
 public:
  [[nodiscard]] std::optional<ResolvedSkimmer> resolve(
      std::string_view /*callsign*/, std::optional<AmateurBand> /*band*/ = std::nullopt) const override {
    return std::nullopt;
  }
  [[nodiscard]] std::optional<std::uint64_t> data_generation() const override { return 0; }
};

}  // namespace velmaro
