#pragma once
// Turns one RBN telnet line ("DX de SKIMMER-#: 14025.0 DL1ABC CW 12 dB 24 WPM CQ 1200Z") into a
// resolved spot. Any other line gives no spot.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/instant.hpp"
#include "core/models.hpp"
#include "core/resolvers.hpp"
#include "feed/detail/text_table.hpp"
#include "feed/own_call.hpp"

namespace velmaro {

// The band whose kHz range (both limits included) holds the frequency; absent outside the five bands.
[[nodiscard]] std::optional<AmateurBand> band_from_frequency(double frequency_khz) noexcept;

// The parts of a spot line as they stand in the text (no case change, no conversion).
struct SpotLineFields {
  std::string_view skimmer;
  std::string_view frequency;
  std::string_view dx;
  std::string_view details;
  std::string_view time;  // four digits, then "Z" or "z"
};

// Matches the spot-line grammar, ignoring letter case: lead blanks, "DX", blanks, "de", blanks, the
// skimmer closed by ":" and blanks, the kHz frequency, blanks, the DX callsign, the details between
// blanks (at least two blanks when they are empty), then HHMM and "Z" as the last token. Linear time.
[[nodiscard]] std::optional<SpotLineFields> match_spot_line(std::string_view line) noexcept;

// Values searched in the details text, each at its first occurrence, ignoring letter case.
struct SpotDetails {
  std::optional<std::string_view> snr;  // "[+-]digits[.digits]", then optional blanks and "dB" ending a word
  std::optional<std::string_view> wpm;  // digits, optional blanks, "WPM" ending a word
  bool cq = false;                      // "CQ" as a whole word
};
[[nodiscard]] SpotDetails search_spot_details(std::string_view details) noexcept;

// Completes an RBN "HHMM" UTC time with the date that puts it nearest `reference` (at most 12 hours
// away on either side; exactly 12 hours ahead stays on the reference's date).
[[nodiscard]] Instant complete_spot_time(int hour, int minute, const Instant& reference);

class RbnSpotParser {
 public:
  // Absent resolvers resolve nothing. Skimmer records are shared: every spot of one skimmer on one
  // band gets the same record for as long as the reference data stays the same. When both
  // resolvers name their data generation, the resolutions are trusted until either generation
  // changes; otherwise the resolvers are asked on every line and the shared record is kept only
  // while their answers are unchanged.
  //
  // DX callsigns are remembered the same way: every spot of one callsign shares one callsign text
  // and one details record, and equal details are one record, which keeps a buffer of hundreds of
  // thousands of spots small and spares the country-file lookup for a station heard again.
  //
  // `raw_line` says whether spots keep their line in `raw_text`: only a reader that shows the line
  // needs it, and the rolling buffer holds spots without it.
  enum class RawLine : std::uint8_t { KEEP, DROP };
  explicit RbnSpotParser(std::shared_ptr<const CallsignResolver> callsign_resolver = nullptr,
                         std::shared_ptr<const SkimmerResolver> skimmer_resolver = nullptr,
                         RawLine raw_line = RawLine::KEEP);

  // The spot of a line, or absent for any other line, for a line outside the five bands, for an
  // impossible time and when a resolver reports an invalid value. Other resolver failures reach the
  // caller. `now` is the reference for completing the time. Safe to call from several threads.
  [[nodiscard]] std::optional<RbnSpot> parse(std::string_view line, const Instant& now) const;

  // The own-call spot of a line on any band the RBN reports (160 m to 6 m) whose DX callsign
  // `own_calls` matches; absent for every other line and where `parse` gives absent. The skimmer is
  // resolved afresh, with its band weight only on the five bands. Safe to call from several threads.
  [[nodiscard]] std::optional<HeardSpot> parse_heard(std::string_view line, const Instant& now,
                                                     const OwnCallMatcher& own_calls) const;

  [[nodiscard]] const std::shared_ptr<const CallsignResolver>& callsign_resolver() const { return callsign_resolver_; }
  [[nodiscard]] const std::shared_ptr<const SkimmerResolver>& skimmer_resolver() const { return skimmer_resolver_; }

  // Bound on the remembered skimmer records; a feed that invents endless skimmer names cannot grow it.
  static constexpr std::size_t MAX_CACHED_SKIMMERS = 20000;
  // The same for DX callsigns (a busy contest day hears fewer; a full table starts afresh).
  static constexpr std::size_t MAX_CACHED_DX_CALLSIGNS = 50000;

 private:
  // The data generations both resolvers answer from.
  struct ReferenceIdentity {
    std::uint64_t skimmers = 0;
    std::uint64_t callsigns = 0;
    friend bool operator==(const ReferenceIdentity&, const ReferenceIdentity&) = default;
  };
  [[nodiscard]] std::optional<ReferenceIdentity> reference_identity() const;

  struct CachedSkimmer {
    SkimmerPtr skimmer;
    std::optional<ResolvedSkimmer> resolved;
    std::optional<ResolvedCallsign> own_entity;
  };
  // What the table keeps of a CachedSkimmer: the record in the slot, the answers it was built
  // from (needed only without data generations) behind a pointer, so that slots stay small.
  struct RememberedSkimmer {
    struct Sources {
      std::optional<ResolvedSkimmer> resolved;
      std::optional<ResolvedCallsign> own_entity;
    };
    SkimmerPtr skimmer;
    std::shared_ptr<const Sources> sources;
  };
  using SkimmerMap = feed_detail::TextTable<RememberedSkimmer>;

  struct DxStation {
    Text callsign;
    DxDetailsPtr details;
  };
  using DxMap = feed_detail::TextTable<DxDetailsPtr>;

  // The shared callsign text and details of an upper-case DX callsign.
  [[nodiscard]] DxStation dx_station(const std::string& callsign, std::uint64_t hash,
                                     const std::optional<ReferenceIdentity>& identity) const;

  [[nodiscard]] std::optional<HeardSpot> parse_heard_fields(const SpotLineFields& fields, const Instant& now) const;
  [[nodiscard]] std::optional<RbnSpot> parse_fields(const SpotLineFields& fields, std::string_view line,
                                                    const Instant& now) const;
  [[nodiscard]] std::optional<CachedSkimmer> cached(AmateurBand band, std::string_view callsign, std::uint64_t hash,
                                                    const std::optional<ReferenceIdentity>& identity) const;
  void remember(AmateurBand band, std::string_view callsign, std::uint64_t hash, const CachedSkimmer& entry,
                const std::optional<ReferenceIdentity>& identity) const;

  std::shared_ptr<const CallsignResolver> callsign_resolver_;
  std::shared_ptr<const SkimmerResolver> skimmer_resolver_;

  RawLine raw_line_;

  // Guards only the caches; never held while a resolver runs.
  mutable std::mutex cache_mutex_;
  mutable std::array<SkimmerMap, 5> cache_;
  mutable std::size_t cache_size_ = 0;
  mutable std::optional<ReferenceIdentity> cache_identity_;
  mutable DxMap dx_cache_;
  mutable DxDetailsInterner dx_details_{MAX_CACHED_DX_CALLSIGNS};
  mutable std::optional<ReferenceIdentity> dx_cache_identity_;
};

}  // namespace velmaro
