#pragma once
// The two interfaces between the feed parser and the reference data.

#include <optional>
#include <string_view>

#include "core/models.hpp"

namespace velmaro {

class CallsignResolver {
 public:
  virtual ~CallsignResolver() = default;
  // Absent when the callsign is unknown. Safe to call from any thread.
  [[nodiscard]] virtual std::optional<ResolvedCallsign> resolve(std::string_view callsign) const = 0;
};

class SkimmerResolver {
 public:
  virtual ~SkimmerResolver() = default;
  // Absent when the skimmer is unknown or has no usable locator. Safe to call from any thread.
  [[nodiscard]] virtual std::optional<ResolvedSkimmer> resolve(
      std::string_view callsign, std::optional<AmateurBand> band = std::nullopt) const = 0;
};

class NullCallsignResolver final : public CallsignResolver {
 public:
  [[nodiscard]] std::optional<ResolvedCallsign> resolve(std::string_view /*callsign*/) const override {
    return std::nullopt;
  }
};

class NullSkimmerResolver final : public SkimmerResolver {
 public:
  [[nodiscard]] std::optional<ResolvedSkimmer> resolve(
      std::string_view /*callsign*/, std::optional<AmateurBand> /*band*/ = std::nullopt) const override {
    return std::nullopt;
  }
};

}  // namespace velmaro
