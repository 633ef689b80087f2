// Callsign lookup in a parsed country file: the exact rule, else the longest prefix rule.

#include <algorithm>
#include <cstdint>

#include "core/text.hpp"
#include "reference/cty.hpp"
#include "reference/reference_support.hpp"

namespace velmaro {
namespace {

const Text& exact_match_text() {
  static const Text text("exact");
  return text;
}
const Text& prefix_match_text() {
  static const Text text("prefix");
  return text;
}

constexpr std::size_t LENGTH_BITS = 64;

// A filter that may say yes wrongly but never no: lengths of 64 and more have no bit and always
// pass, leaving the answer to the map search.
bool may_hold_length(std::uint64_t lengths, std::size_t length) noexcept {
  return length >= LENGTH_BITS || ((lengths >> length) & 1U) != 0;
}

std::uint64_t key_lengths(const CtyDatabase::RuleMap& rules, std::size_t& longest) {
  std::uint64_t bits = 0;
  for (const auto& [key, rule] : rules) {
    longest = std::max(longest, key.size());
    // A key of 3 characters sets bit 3. Longer keys than the mask can hold set none, since a shift
    // by 64 or more is undefined.
    bits |= key.size() < LENGTH_BITS ? (std::uint64_t{1} << key.size()) : 0;
  }
  return bits;
}

}  // namespace

void CtyDatabase::index_key_lengths() {
  // Needed only to satisfy the call: exact rules are probed at one length, so their longest key is
  // of no use.
  std::size_t longest_exact = 0;
  exact_lengths_ = key_lengths(exact_rules_, longest_exact);
  prefix_lengths_ = key_lengths(prefix_rules_, longest_prefix_);
}

// An exact rule beats any prefix rule, however long. Returns nothing for blank input or when no
// rule fits.
std::optional<ResolvedCallsign> CtyDatabase::resolve(std::string_view callsign) const {
  const std::string_view trimmed = reference_detail::strip_whitespace(callsign);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  // Must outlive the probe, which is only a view of it.
  const reference_detail::UpperKey key(trimmed);
  const std::string_view probe = key.view();
  const CtyRule* rule = nullptr;
  if (may_hold_length(exact_lengths_, probe.size())) {
    if (const auto found = exact_rules_.find(probe); found != exact_rules_.end()) {
      rule = &found->second;
    }
  }
  if (rule == nullptr) {
    // Goes from long to short, so the first hit is the longest prefix. With a longest key of 4,
    // "DL1ABC" is tried as "DL1A", "DL1", "DL" and "D", minus the lengths that no key has.
    for (std::size_t length = std::min(probe.size(), longest_prefix_); length > 0; --length) {
      if (!may_hold_length(prefix_lengths_, length)) {
        continue;
      }
      if (const auto found = prefix_rules_.find(probe.substr(0, length)); found != prefix_rules_.end()) {
        rule = &found->second;
        break;
      }
    }
  }
  if (rule == nullptr) {
    return std::nullopt;
  }
  const CtyEntity& entity = *rule->entity;
  const CtyRuleAnswer& answer = rule->answer;
  ResolvedCallsign result{
      // An exact rule's value is the callsign itself: share it instead of allocating.
      rule->exact ? rule->value : Text(probe),
      entity.name,
      entity.primary_prefix,
      answer.continent,
      answer.cq_zone,
      answer.itu_zone,
      answer.location,
      answer.region_key,
      answer.is_zarn_dx_relevant,
      rule->value,
      rule->exact ? exact_match_text() : prefix_match_text(),
  };
  return result;
}

std::optional<std::string> home_entity_of_callsign(const CtyDatabase& database, std::string_view callsign) {
  const auto resolved = database.resolve(callsign);
  if (!resolved) {
    return std::nullopt;
  }
  return std::string(resolved->entity_name.view());
}

std::optional<std::string> cty_entity_named(const CtyDatabase& database, std::string_view name) {
  // Case and surrounding blanks of the wanted name do not matter, but the result has the
  // database's own spelling. Among equal names the first entity in the list wins.
  const std::string wanted = to_lower_ascii(trim(name));
  for (const auto& entity : database.entities()) {
    if (to_lower_ascii(entity->name.view()) == wanted) {
      return std::string(entity->name.view());
    }
  }
  return std::nullopt;
}

}  // namespace velmaro
