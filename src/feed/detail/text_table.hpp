#pragma once
// A table from texts (callsigns) to values for the parser's lookups on every line. Open addressing
// with linear probing in one array, each slot holding the key's full hash: a hit costs one probe
// and one look at the key's text. std::unordered_map instead goes from the bucket through the node
// before the wanted one (three dependent memory loads and a division), which took a fifth of the
// time of turning archive rows into spots. Neither the standard library nor the program's other
// libraries offer a flat table, hence this small one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text.hpp"

namespace velmaro::feed_detail {

[[nodiscard]] inline std::uint64_t text_hash(std::string_view text) noexcept {
  return std::hash<std::string_view>{}(text);
}

template <typename Value>
class TextTable {
 public:
  struct Entry {
    Text key;
    Value value{};
  };

  [[nodiscard]] std::size_t size() const noexcept { return size_; }

  // The entry of `key`, whose hash is `hash`; null when there is none.
  [[nodiscard]] Entry* find(std::string_view key, std::uint64_t hash) noexcept {
    if (slots_.empty()) {
      return nullptr;
    }
    for (std::size_t index = hash & mask_;; index = (index + 1) & mask_) {
      Slot& slot = slots_[index];
      if (!slot.used) {
        return nullptr;
      }
      if (slot.hash == hash && slot.entry.key.view() == key) {
        return &slot.entry;
      }
    }
  }

  // The entry of `key` with `value`, added when there is none. Returns whether it was added.
  std::pair<Entry&, bool> insert_or_assign(std::string_view key, std::uint64_t hash, Value value) {
    if (Entry* found = find(key, hash)) {
      found->value = std::move(value);
      return {*found, false};
    }
    if ((size_ + 1) * 2 > slots_.size()) {
      grow();
    }
    std::size_t index = hash & mask_;
    while (slots_[index].used) {
      index = (index + 1) & mask_;
    }
    Slot& slot = slots_[index];
    slot = Slot{hash, true, Entry{Text(key), std::move(value)}};
    ++size_;
    return {slot.entry, true};
  }

  void clear() noexcept {
    for (Slot& slot : slots_) {
      slot = Slot{};
    }
    size_ = 0;
  }

 private:
  struct Slot {
    // The hash and the flag first, so that a probe reads one cache line whatever the value's size.
    std::uint64_t hash = 0;
    bool used = false;
    Entry entry;
  };

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(slots_.empty() ? 64 : slots_.size() * 2));
    mask_ = slots_.size() - 1;
    for (Slot& slot : old) {
      if (slot.used) {
        std::size_t index = slot.hash & mask_;
        while (slots_[index].used) {
          index = (index + 1) & mask_;
        }
        slots_[index] = std::move(slot);
      }
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace velmaro::feed_detail
