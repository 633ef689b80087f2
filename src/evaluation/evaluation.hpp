#pragma once
// Band/region evaluation: from a collection of spots, the ranked answer for every band and target
// region at one instant, and the score diagnostic of one result.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/instant.hpp"
#include "core/models.hpp"

namespace velmaro {

// Evaluates every band (80 m ... 10 m) against every region and ranks the results.
//
//   spots    all spots of any age (the provider's whole buffer); only the last 20 minutes before
//            `now` are read: the current window [now - 10 min, now] and the previous window
//            [now - 20 min, now - 10 min). Later spots and older ones are ignored.
//   regions  the regions in their display order, normally dx_regions(). Duplicate keys are allowed
//            and give identical results.
//   now      the reference instant.
//   station  the home-station preset. It decides the inbound skimmer weights, the beam headings
//            and the home entity of the return-path evidence. Absent: stored skimmer weights (else
//            weights from Berlin), headings from Berlin and the home entity "Fed. Rep. of Germany".
//
// Returns 5 x regions.size() evaluations sorted by ranking score, highest first; equal ranking
// scores (among them every result without evidence, at 0.0) keep band order, then region order.
//
// Pure and stateless: reads the spots without changing them, keeps nothing between calls, and
// may run on any thread (the desktop runs it on the GUI thread every 30 s). The work grows
// linearly with the number of spots: each spot is looked at once per call, whatever the number of
// regions. Results are identical to evaluating each band and region separately with score_window
// and evaluate_outbound. Throws only std::bad_alloc (and std::length_error
// beyond 2^30 spots).
[[nodiscard]] std::vector<PropagationEvaluation> evaluate(const SpotList& spots, std::span<const DxRegion> regions,
                                                          const Instant& now,
                                                          const std::optional<StationLocation>& station);

// The same for spots held elsewhere, without copying them (a replay lends the window of its recording).
[[nodiscard]] std::vector<PropagationEvaluation> evaluate_in_place(std::span<const SpotPtr> spots,
                                                                   std::span<const DxRegion> regions,
                                                                   const Instant& now,
                                                                   const std::optional<StationLocation>& station);

// The same for the ten reference centres (dx_regions()), as the propagation service calls it.
[[nodiscard]] std::vector<PropagationEvaluation> evaluate(const SpotList& spots, const Instant& now,
                                                          const std::optional<StationLocation>& station);

// Initial great-circle bearing rounded half to even, then modulo 360 (359.5 and above give 0).
[[nodiscard]] int beam_heading_deg(const GeoPoint& from, const GeoPoint& to) noexcept;

namespace internal {
// The German recommendation text for a band, region name, heading and integer score.
[[nodiscard]] std::string recommendation(AmateurBand band, std::string_view region_name, int azimuth_deg, int score);
}  // namespace internal

// The 26-line score diagnostic of one evaluation (13 inbound lines, the 12-line outbound
// diagnostic and the reciprocity line), without a final line feed. The service logs it when score
// diagnostics are switched on.
[[nodiscard]] std::string format_score_diagnostic(const PropagationEvaluation& evaluation);

}  // namespace velmaro
