#include "evaluation/window_counts.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "core/config.hpp"
#include "core/numeric.hpp"
#include "core/text.hpp"
#include "evaluation/case_folding.hpp"
#include "evaluation/evidence.hpp"

// How the index works. A contest buffer holds up to 200 000 spots and the desktop evaluates it on
// the GUI thread every 30 s, so every spot is looked at once, not once per band and region:
//  1. One pass over the spots keeps those of the two windows. Each skimmer record (shared by all
//     spots of one skimmer and band) is looked up once by address: its identity, the region it
//     stands in and the windows and bands it was heard on. Each spot whose DX station is in a
//     wanted region (inbound), or that a skimmer in a wanted region heard from the home entity
//     (outbound), becomes a 20-byte candidate: group (direction, window, band, region), skimmer
//     identity, interned DX callsign, time and flags.
//  2. Weights are computed once per skimmer record and band, not per spot.
//  3. A stable radix sort orders the candidates by group, skimmer and DX callsign, so every
//     (skimmer, DX) pair of a group is one run in input order, which is what deduplication needs.
//  4. One walk over the runs gives every count of every group.
// Skimmer identities are numbered in ascending order of their text, so weight sums visit them in
// the same order as score_window does.

namespace velmaro::internal {
namespace {

constexpr std::size_t BAND_COUNT = ALL_BANDS.size();
constexpr std::size_t WINDOW_COUNT = 2;
constexpr std::int64_t MICROSECONDS_PER_SECOND = 1'000'000;
constexpr std::int64_t WINDOW_MICROSECONDS = std::int64_t{SCORE_WINDOW_MINUTES} * 60 * MICROSECONDS_PER_SECOND;
constexpr std::int64_t DEDUP_MICROSECONDS = std::int64_t{RBN_DEDUP_SECONDS} * MICROSECONDS_PER_SECOND;
constexpr std::uint32_t NO_REGION = std::numeric_limits<std::uint32_t>::max();

// Seen-mask bit of a window and band.
constexpr std::uint32_t seen_bit(std::size_t window, std::size_t band) {
  return std::uint32_t{1} << (window * BAND_COUNT + band);
}

std::uint64_t mix(std::uint64_t value) noexcept {
  value ^= value >> 33U;
  value *= 0xff51afd7ed558ccdULL;
  value ^= value >> 33U;
  value *= 0xc4ceb9fe1a85ec53ULL;
  value ^= value >> 33U;
  return value;
}

// Callsigns are short, so eight bytes at a time with a strong final mix is plenty.
std::uint64_t hash_text(std::string_view text) noexcept {
  std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ text.size();
  const char* data = text.data();
  std::size_t remaining = text.size();
  while (remaining >= 8) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, data, 8);
    hash = mix(hash ^ chunk);
    data += 8;
    remaining -= 8;
  }
  if (remaining > 0) {
    std::uint64_t chunk = 0;
    std::memcpy(&chunk, data, remaining);
    hash = mix(hash ^ chunk);
  }
  return hash;
}

// Callsigns are a few bytes long: a plain loop beats a call to memcmp.
bool same_text(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t index = 0; index < a.size(); ++index) {
    if (a[index] != b[index]) {
      return false;
    }
  }
  return true;
}

bool needs_upper_casing(std::string_view text) noexcept {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Dense ids 0, 1, 2, ... for upper-cased texts. The texts are copied into one compact buffer, so
// that comparing with a known text never reaches back into another spot's memory.
class UpperTextInterner {
 public:
  UpperTextInterner() { slots_.resize(64); }

  std::uint32_t intern(std::string_view text) {
    if (needs_upper_casing(text)) {
      const std::string upper = to_upper_ascii(text);
      return intern_exact(upper);
    }
    return intern_exact(text);
  }

  [[nodiscard]] std::size_t size() const noexcept { return spans_.size(); }
  [[nodiscard]] std::string_view text(std::uint32_t id) const {
    return std::string_view(characters_).substr(spans_[id].offset, spans_[id].length);
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id_plus_one = 0;
  };
  struct Span {
    std::size_t offset;
    std::size_t length;
  };

  std::uint32_t intern_exact(std::string_view text) {
    const std::uint64_t hash = hash_text(text);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
      const Slot& slot = slots_[index];
      if (slot.id_plus_one == 0) {
        break;
      }
      if (slot.hash == hash && same_text(this->text(slot.id_plus_one - 1), text)) {
        return slot.id_plus_one - 1;
      }
    }
    if ((spans_.size() + 1) * 2 > slots_.size()) {
      grow();
    }
    spans_.push_back(Span{characters_.size(), text.size()});
    characters_.append(text);
    const auto id = static_cast<std::uint32_t>(spans_.size() - 1);
    place(hash, id);
    return id;
  }

  void place(std::uint64_t hash, std::uint32_t id) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t index = hash & mask;
    while (slots_[index].id_plus_one != 0) {
      index = (index + 1) & mask;
    }
    slots_[index] = Slot{hash, id + 1};
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    for (const Slot& slot : old) {
      if (slot.id_plus_one != 0) {
        place(slot.hash, slot.id_plus_one - 1);
      }
    }
  }

  std::vector<Slot> slots_;
  std::vector<Span> spans_;
  std::string characters_;
};

// The region keys asked for, each with its index. A spot's or skimmer's key is compared as text
// once per text buffer: spots resolved from one country-file snapshot share their key texts, so
// most look-ups end in a small cache by buffer address.
class RegionKeyIndex {
 public:
  explicit RegionKeyIndex(std::span<const std::string_view> keys) : keys_(keys) {}

  [[nodiscard]] std::uint32_t find(const std::optional<Text>& key) {
    if (!key) {
      return NO_REGION;
    }
    const std::string_view text = key->view();
    const std::size_t line = (reinterpret_cast<std::uintptr_t>(text.data()) >> 4U) % by_address_.size();
    AddressEntry& entry = by_address_[line];
    if (entry.data == text.data() && entry.size == text.size() && entry.data != nullptr) {
      return entry.index;
    }
    std::uint32_t index = NO_REGION;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      if (keys_[i] == text) {
        index = static_cast<std::uint32_t>(i);
        break;
      }
    }
    entry = AddressEntry{text.data(), text.size(), index};
    return index;
  }

 private:
  struct AddressEntry {
    const char* data = nullptr;
    std::size_t size = 0;
    std::uint32_t index = NO_REGION;
  };
  std::span<const std::string_view> keys_;
  std::array<AddressEntry, 64> by_address_{};
};

// The caseless home-entity test, done once per distinct entity text: first by buffer address
// (spots resolved from one country-file snapshot share their entity texts), then by content.
class HomeEntityTest {
 public:
  explicit HomeEntityTest(std::string_view home_entity) : home_entity_(home_entity) {}

  [[nodiscard]] bool test(const std::optional<Text>& dx_country) {
    if (!dx_country) {
      return false;
    }
    const std::string_view entity = dx_country->view();
    const std::size_t line = (reinterpret_cast<std::uintptr_t>(entity.data()) >> 4U) % by_address_.size();
    AddressEntry& entry = by_address_[line];
    if (entry.data == entity.data() && entry.size == entity.size() && entry.data != nullptr) {
      return entry.is_home;
    }
    const auto found = by_text_.find(entity);
    const bool is_home = found != by_text_.end()
                             ? found->second
                             : by_text_.emplace(entity, caseless_equal(entity, home_entity_)).first->second;
    entry = AddressEntry{entity.data(), entity.size(), is_home};
    return is_home;
  }

 private:
  struct AddressEntry {
    const char* data = nullptr;
    std::size_t size = 0;
    bool is_home = false;
  };
  std::string_view home_entity_;
  std::array<AddressEntry, 256> by_address_{};
  std::unordered_map<std::string_view, bool> by_text_;
};

// What one skimmer record contributes, found by the record's address.
struct SkimmerFacts {
  const RbnSkimmer* skimmer = nullptr;
  std::uint32_t identity = 0;
  std::uint32_t region = NO_REGION;  // where the skimmer itself stands
  std::uint32_t seen = 0;            // seen_bit() of each window and band it reported on
};

class SkimmerTable {
 public:
  SkimmerTable() { slots_.resize(64); }

  template <typename MakeFacts>
  SkimmerFacts& find_or_add(const RbnSkimmer* skimmer, MakeFacts make_facts) {
    std::size_t index = position(skimmer);
    const std::size_t mask = slots_.size() - 1;
    while (slots_[index].skimmer != nullptr) {
      if (slots_[index].skimmer == skimmer) {
        return slots_[index];
      }
      index = (index + 1) & mask;
    }
    if ((count_ + 1) * 2 > slots_.size()) {
      grow();
      return find_or_add(skimmer, make_facts);
    }
    ++count_;
    slots_[index] = make_facts(skimmer);
    return slots_[index];
  }

  [[nodiscard]] const std::vector<SkimmerFacts>& slots() const noexcept { return slots_; }

 private:
  [[nodiscard]] std::size_t position(const RbnSkimmer* skimmer) const noexcept {
    return mix(reinterpret_cast<std::uintptr_t>(skimmer)) & (slots_.size() - 1);
  }

  void grow() {
    std::vector<SkimmerFacts> old(slots_.size() * 2);
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const SkimmerFacts& facts : old) {
      if (facts.skimmer != nullptr) {
        std::size_t index = position(facts.skimmer);
        while (slots_[index].skimmer != nullptr) {
          index = (index + 1) & mask;
        }
        slots_[index] = facts;
      }
    }
  }

  std::vector<SkimmerFacts> slots_;
  std::size_t count_ = 0;
};

// One spot as evidence for one group. `payload` holds the CQ flag, whether an SNR is present and
// the index of that SNR.
struct Candidate {
  std::uint32_t group;
  std::uint32_t skimmer;
  std::uint32_t dx;
  std::uint32_t time;  // microseconds since the previous window's start (20 minutes fit)
  std::uint32_t payload;
};

constexpr std::uint32_t CQ_FLAG = 1U << 31U;
constexpr std::uint32_t SNR_FLAG = 1U << 30U;
constexpr std::uint32_t SNR_INDEX_MASK = SNR_FLAG - 1;

// The spots of a buffer lie scattered in memory; asking for the fields the pass reads a few spots
// ahead hides most of the wait.
void prefetch_spot(const RbnSpot* spot) noexcept {
#if defined(__GNUC__) || defined(__clang__)
  if (spot != nullptr) {
    const char* base = reinterpret_cast<const char*>(spot);
    __builtin_prefetch(base);
    __builtin_prefetch(base + 64);
    __builtin_prefetch(base + 128);
    __builtin_prefetch(&spot->is_cq);
  }
#else
  (void)spot;
#endif
}

enum class Direction : std::uint32_t { INBOUND = 0, OUTBOUND = 1 };

// Stable LSD radix sort by (group, skimmer, dx), 11 bits per pass; passes whose digit is the same
// for every candidate are skipped.
void sort_candidates(std::vector<Candidate>& candidates, std::uint32_t group_count, std::uint32_t skimmer_count,
                     std::uint32_t dx_count) {
  constexpr unsigned DIGIT_BITS = 11;
  constexpr std::size_t BUCKETS = std::size_t{1} << DIGIT_BITS;
  std::vector<Candidate> buffer(candidates.size());
  std::vector<std::uint32_t> counts(BUCKETS);
  const auto sort_by = [&](std::uint32_t Candidate::*field, std::uint32_t value_count) {
    const unsigned bits = value_count <= 1 ? 0U : static_cast<unsigned>(std::bit_width(value_count - 1));
    for (unsigned shift = 0; shift < bits; shift += DIGIT_BITS) {
      std::fill(counts.begin(), counts.end(), 0U);
      for (const Candidate& candidate : candidates) {
        ++counts[((candidate.*field) >> shift) & (BUCKETS - 1)];
      }
      if (std::find(counts.begin(), counts.end(), static_cast<std::uint32_t>(candidates.size())) != counts.end()) {
        continue;
      }
      std::uint32_t offset = 0;
      for (std::uint32_t& count : counts) {
        const std::uint32_t bucket_size = count;
        count = offset;
        offset += bucket_size;
      }
      for (const Candidate& candidate : candidates) {
        buffer[counts[((candidate.*field) >> shift) & (BUCKETS - 1)]++] = candidate;
      }
      candidates.swap(buffer);
    }
  };
  sort_by(&Candidate::dx, dx_count);
  sort_by(&Candidate::skimmer, skimmer_count);
  sort_by(&Candidate::group, group_count);
}

// Where a group lies among all groups: direction, window, band and region in one number.
struct GroupLayout {
  std::size_t region_count;

  [[nodiscard]] std::size_t slot_count() const noexcept { return WINDOW_COUNT * BAND_COUNT * region_count; }
  [[nodiscard]] std::uint32_t group_of(Direction direction, std::size_t window, std::size_t band,
                                       std::uint32_t region) const noexcept {
    return static_cast<std::uint32_t>(
        ((static_cast<std::size_t>(direction) * WINDOW_COUNT + window) * BAND_COUNT + band) * region_count + region);
  }
};

// What the pass over the spots keeps: the candidates, the SNRs their payloads point to, the
// interned skimmer identities and DX callsigns, and each skimmer record's facts.
struct SpotPass {
  std::vector<Candidate> candidates;
  std::vector<double> snrs;
  UpperTextInterner identities;
  UpperTextInterner dx_calls;
  SkimmerTable skimmers;
};

// Step 1: one pass over the spots.
void collect_candidates(std::span<const SpotPtr> spots, std::span<const std::string_view> region_keys,
                        const Instant& now, std::string_view home_entity, const GroupLayout& layout, SpotPass& pass) {
  const std::int64_t now_us = now.utc.time_since_epoch().count();
  const std::int64_t current_start = now_us - WINDOW_MICROSECONDS;
  const std::int64_t previous_start = current_start - WINDOW_MICROSECONDS;

  RegionKeyIndex regions(region_keys);
  HomeEntityTest home_test(home_entity);
  const auto make_facts = [&](const RbnSkimmer* skimmer) {
    const bool normalized = skimmer->normalized_callsign && !skimmer->normalized_callsign->empty();
    const std::string_view identity = normalized ? skimmer->normalized_callsign->view() : skimmer->callsign.view();
    return SkimmerFacts{skimmer, pass.identities.intern(identity), regions.find(skimmer->region_key), 0};
  };

  pass.candidates.reserve(spots.size());
  pass.snrs.reserve(spots.size());
  constexpr std::size_t PREFETCH_DISTANCE = 8;
  for (std::size_t position = 0; position < spots.size(); ++position) {
    if (position + PREFETCH_DISTANCE < spots.size()) {
      prefetch_spot(spots[position + PREFETCH_DISTANCE].get());
    }
    const SpotPtr& pointer = spots[position];
    if (!pointer || !pointer->skimmer) {
      continue;
    }
    const RbnSpot& spot = *pointer;
    const std::int64_t time = spot.timestamp.utc.time_since_epoch().count();
    const std::size_t band = band_index(spot.band);
    if (time > now_us || time < previous_start || band >= BAND_COUNT) {
      continue;
    }
    const std::size_t window = time < current_start ? 1 : 0;
    SkimmerFacts& facts = pass.skimmers.find_or_add(spot.skimmer.get(), make_facts);
    facts.seen |= seen_bit(window, band);
    const std::uint32_t dx_region = regions.find(spot.region_key());
    const std::uint32_t skimmer_region = facts.region;
    const std::uint32_t identity = facts.identity;
    const bool home = skimmer_region != NO_REGION && home_test.test(spot.dx_country());
    if (dx_region == NO_REGION && !home) {
      continue;
    }
    std::uint32_t payload = spot.is_cq ? CQ_FLAG : 0U;
    if (spot.snr_db) {
      payload |= SNR_FLAG | static_cast<std::uint32_t>(pass.snrs.size());
      pass.snrs.push_back(*spot.snr_db);
    }
    const std::uint32_t dx = pass.dx_calls.intern(spot.dx_callsign);
    const auto relative_time = static_cast<std::uint32_t>(time - previous_start);
    if (dx_region != NO_REGION) {
      pass.candidates.push_back(Candidate{layout.group_of(Direction::INBOUND, window, band, dx_region), identity, dx,
                                          relative_time, payload});
    }
    if (home) {
      pass.candidates.push_back(Candidate{layout.group_of(Direction::OUTBOUND, window, band, skimmer_region), identity,
                                          dx, relative_time, payload});
    }
  }
}

// Identities numbered by ascending text: the order the weight sums visit them in. Returns each
// identity's rank.
std::vector<std::uint32_t> ranks_by_text(const UpperTextInterner& identities) {
  const std::size_t identity_count = identities.size();
  std::vector<std::uint32_t> by_text(identity_count);
  std::iota(by_text.begin(), by_text.end(), 0U);
  std::sort(by_text.begin(), by_text.end(),
            [&](std::uint32_t a, std::uint32_t b) { return identities.text(a) < identities.text(b); });
  std::vector<std::uint32_t> rank(identity_count);
  for (std::size_t position = 0; position < identity_count; ++position) {
    rank[by_text[position]] = static_cast<std::uint32_t>(position);
  }
  return rank;
}

// Step 2: weights once per skimmer record and band; each identity keeps its largest positive
// weight. Returns the active weights by (window, band, identity rank) and fills the activity
// counts of every group.
std::vector<double> weigh_skimmers(const SkimmerTable& skimmers, std::span<const std::uint32_t> rank,
                                   const std::optional<GeoPoint>& score_location, const GroupLayout& layout,
                                   std::vector<InboundCounts>& inbound, std::vector<OutboundCounts>& outbound) {
  const std::size_t identity_count = rank.size();
  const std::size_t region_count = layout.region_count;
  std::vector<double> active_weight(WINDOW_COUNT * BAND_COUNT * identity_count, 0.0);
  std::vector<std::uint64_t> remote_memberships;  // (outbound slot << 32) | identity rank
  for (const SkimmerFacts& facts : skimmers.slots()) {
    if (facts.skimmer == nullptr) {
      continue;
    }
    for (std::size_t band = 0; band < BAND_COUNT; ++band) {
      const std::uint32_t band_bits = seen_bit(0, band) | seen_bit(1, band);
      if ((facts.seen & band_bits) == 0) {
        continue;
      }
      const double weight = skimmer_band_weight(*facts.skimmer, ALL_BANDS[band], score_location);
      for (std::size_t window = 0; window < WINDOW_COUNT; ++window) {
        if ((facts.seen & seen_bit(window, band)) == 0) {
          continue;
        }
        if (weight > 0.0) {
          double& stored = active_weight[(window * BAND_COUNT + band) * identity_count + rank[facts.identity]];
          stored = std::max(stored, weight);
        }
        if (facts.region != NO_REGION) {
          const std::uint64_t slot = (window * BAND_COUNT + band) * region_count + facts.region;
          remote_memberships.push_back((slot << 32U) | rank[facts.identity]);
        }
      }
    }
  }

  for (std::size_t window_band = 0; window_band < WINDOW_COUNT * BAND_COUNT; ++window_band) {
    NeumaierSum basis;
    int active = 0;
    for (std::size_t identity = 0; identity < identity_count; ++identity) {
      const double weight = active_weight[window_band * identity_count + identity];
      if (weight > 0.0) {
        basis.add(weight);
        ++active;
      }
    }
    for (std::size_t region = 0; region < region_count; ++region) {
      inbound[window_band * region_count + region].active_skimmers = active;
      inbound[window_band * region_count + region].active_weight_basis = basis.value();
    }
  }
  std::sort(remote_memberships.begin(), remote_memberships.end());
  remote_memberships.erase(std::unique(remote_memberships.begin(), remote_memberships.end()), remote_memberships.end());
  for (const std::uint64_t membership : remote_memberships) {
    ++outbound[membership >> 32U].active_remote_skimmers;
  }
  return active_weight;
}

// Step 3: a stable sort makes every (skimmer, DX) pair of a group one run, in input order.
void order_into_runs(std::vector<Candidate>& candidates, std::span<const std::uint32_t> rank, const GroupLayout& layout,
                     std::size_t dx_count) {
  for (Candidate& candidate : candidates) {
    candidate.skimmer = rank[candidate.skimmer];
  }
  sort_candidates(candidates, static_cast<std::uint32_t>(2 * layout.slot_count()),
                  static_cast<std::uint32_t>(rank.size()), static_cast<std::uint32_t>(dx_count));
}

// Step 4: one walk over the runs gives every count of every group.
void count_runs(std::span<const Candidate> candidates, std::span<const double> snrs,
                std::span<const double> active_weight, std::size_t identity_count, std::size_t dx_count,
                const GroupLayout& layout, std::vector<InboundCounts>& inbound, std::vector<OutboundCounts>& outbound) {
  const std::size_t region_count = layout.region_count;
  const std::size_t slot_count = layout.slot_count();
  constexpr std::uint32_t UNMARKED = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> dx_marked(dx_count, UNMARKED);
  std::vector<std::uint32_t> cq_dx_marked(dx_count, UNMARKED);
  std::vector<double> pair_snrs;
  std::vector<double> pair_medians;
  std::vector<Candidate> out_of_order;
  const auto by_time = [](const Candidate& a, const Candidate& b) { return a.time < b.time; };

  std::size_t group_begin = 0;
  while (group_begin < candidates.size()) {
    const std::uint32_t group = candidates[group_begin].group;
    std::size_t group_end = group_begin;
    while (group_end < candidates.size() && candidates[group_end].group == group) {
      ++group_end;
    }
    const auto direction = static_cast<Direction>(group / slot_count);
    const std::size_t slot = group % slot_count;
    const std::size_t window_band = slot / region_count;

    int skimmer_count = 0;
    NeumaierSum skimmer_weight;
    int unique_dx = 0;
    int unique_cq_dx = 0;
    int pairs = 0;
    int accepted_spots = 0;
    pair_medians.clear();

    std::size_t skimmer_begin = group_begin;
    while (skimmer_begin < group_end) {
      const std::uint32_t skimmer = candidates[skimmer_begin].skimmer;
      std::size_t skimmer_end = skimmer_begin;
      while (skimmer_end < group_end && candidates[skimmer_end].skimmer == skimmer) {
        ++skimmer_end;
      }
      const double weight = active_weight[window_band * identity_count + skimmer];
      if (direction == Direction::INBOUND && !(weight > 0.0)) {
        skimmer_begin = skimmer_end;  // an inactive skimmer's spots are not relevant
        continue;
      }
      ++skimmer_count;
      if (direction == Direction::INBOUND) {
        skimmer_weight.add(weight);
      }

      std::size_t pair_begin = skimmer_begin;
      while (pair_begin < skimmer_end) {
        const std::uint32_t dx = candidates[pair_begin].dx;
        std::size_t pair_end = pair_begin;
        while (pair_end < skimmer_end && candidates[pair_end].dx == dx) {
          ++pair_end;
        }
        std::span<const Candidate> reports(candidates.data() + pair_begin, pair_end - pair_begin);
        if (!std::is_sorted(reports.begin(), reports.end(), by_time)) {
          out_of_order.assign(reports.begin(), reports.end());
          std::stable_sort(out_of_order.begin(), out_of_order.end(), by_time);
          reports = out_of_order;
        }
        // Deduplication: a report less than 120 s after the last accepted one is a repeat.
        bool calls_cq = false;
        pair_snrs.clear();
        std::int64_t reference = 0;
        for (std::size_t index = 0; index < reports.size(); ++index) {
          const Candidate& report = reports[index];
          if (index > 0 && std::int64_t{report.time} - reference < DEDUP_MICROSECONDS) {
            continue;
          }
          reference = report.time;
          ++accepted_spots;
          calls_cq = calls_cq || (report.payload & CQ_FLAG) != 0;
          if ((report.payload & SNR_FLAG) != 0) {
            pair_snrs.push_back(snrs[report.payload & SNR_INDEX_MASK]);
          }
        }
        ++pairs;
        if (dx_marked[dx] != group) {
          dx_marked[dx] = group;
          ++unique_dx;
        }
        if (calls_cq && cq_dx_marked[dx] != group) {
          cq_dx_marked[dx] = group;
          ++unique_cq_dx;
        }
        if (const auto pair_median = median_in_place(pair_snrs)) {
          pair_medians.push_back(*pair_median);
        }
        pair_begin = pair_end;
      }
      skimmer_begin = skimmer_end;
    }

    if (direction == Direction::INBOUND) {
      InboundCounts& counts = inbound[slot];
      counts.region_skimmers = skimmer_count;
      counts.region_skimmer_weight = skimmer_weight.value();
      counts.unique_dx = unique_dx;
      counts.unique_cq_dx = unique_cq_dx;
      counts.independent_observations = pairs;
      counts.deduplicated_spots = accepted_spots;
      counts.median_snr_db = median_in_place(pair_medians);
    } else {
      OutboundCounts& counts = outbound[slot];
      counts.remote_skimmers_hearing_dl = skimmer_count;
      counts.unique_dl_calls = unique_dx;
      counts.unique_cq_dl_calls = unique_cq_dx;
      counts.independent_pairs = pairs;
      counts.deduplicated_spots = accepted_spots;
      counts.median_snr_db = median_in_place(pair_medians);
    }
    group_begin = group_end;
  }
}

}  // namespace

WindowCounts count_windows(std::span<const SpotPtr> spots, std::span<const std::string_view> region_keys,
                           const Instant& now, const std::optional<GeoPoint>& score_location,
                           std::string_view home_entity) {
  if (spots.size() >= SNR_INDEX_MASK) {
    throw std::length_error("too many spots for one evaluation");
  }
  const GroupLayout layout{region_keys.size()};
  SpotPass pass;
  collect_candidates(spots, region_keys, now, home_entity, layout, pass);
  const std::vector<std::uint32_t> rank = ranks_by_text(pass.identities);
  std::vector<InboundCounts> inbound(layout.slot_count());
  std::vector<OutboundCounts> outbound(layout.slot_count());
  const std::vector<double> active_weight =
      weigh_skimmers(pass.skimmers, rank, score_location, layout, inbound, outbound);
  order_into_runs(pass.candidates, rank, layout, pass.dx_calls.size());
  count_runs(pass.candidates, pass.snrs, active_weight, rank.size(), pass.dx_calls.size(), layout, inbound, outbound);
  return WindowCounts(layout.region_count, std::move(inbound), std::move(outbound));
}

}  // namespace velmaro::internal
