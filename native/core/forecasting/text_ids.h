// Dense numbers for the texts (series ids, model names) of many rows and a flat hash table from small
// keys to row positions, so that the forecasting core sorts, joins
// and deduplicates rows on small contiguous keys instead of comparing texts scattered in memory.
// Used by frame construction, result assembly and the metrics join.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <functional>
#include <vector>

#include "common/error.h"

namespace velquarion {

// Numbers texts 0, 1, ... in order of first appearance; `byte_order_ranks` then gives each number
// the rank of its text in byte order. Each distinct text is copied once, so the rows may move.
class TextIds {
 public:
  std::uint32_t id_of(std::string_view text) {
    if (last_ < texts_.size() && texts_[last_] == text) return last_;
    const std::uint64_t hash = std::hash<std::string_view>{}(text);
    std::size_t slot = slot_of(text, hash);
    if (slots_.empty() || slots_[slot].id == kEmpty) {
      VQ_ASSERT(texts_.size() < kEmpty, "too many distinct texts to number");
      texts_.emplace_back(text);
      if (2 * texts_.size() > slots_.size()) {
        grow();
        slot = slot_of(text, hash);
      }
      slots_[slot] = {hash, static_cast<std::uint32_t>(texts_.size() - 1)};
    }
    last_ = slots_[slot].id;
    return last_;
  }
  // The number of a text met before, or nullopt.
  std::optional<std::uint32_t> find(std::string_view text) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[slot_of(text, std::hash<std::string_view>{}(text))];
    if (slot.id == kEmpty) return std::nullopt;
    return slot.id;
  }
  std::size_t size() const { return texts_.size(); }

  // rank[id]: the position of text `id` among all texts in byte order (a prefix first).
  std::vector<std::uint32_t> byte_order_ranks() const {
    std::vector<std::uint32_t> by_text(texts_.size());
    std::iota(by_text.begin(), by_text.end(), std::uint32_t{0});
    std::sort(by_text.begin(), by_text.end(), [&](std::uint32_t a, std::uint32_t b) { return texts_[a] < texts_[b]; });
    std::vector<std::uint32_t> rank(texts_.size());
    for (std::uint32_t r = 0; r < by_text.size(); ++r) rank[by_text[r]] = r;
    return rank;
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t id = kEmpty;
  };
  // Open addressing over a power-of-two table kept at most half full; the slot of `text` or the
  // empty one where it would go (0 for an empty table).
  std::size_t slot_of(std::string_view text, std::uint64_t hash) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.id == kEmpty || (slot.hash == hash && texts_[slot.id] == text)) return i;
    }
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(16, 2 * old.size()), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.id == kEmpty) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].id != kEmpty) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::deque<std::string> texts_;  // each distinct text once, numbered by position
  std::uint32_t last_ = kEmpty;
};

// An open-addressing table from keys to positions, filled once. `Hash` maps a key to 64 bits.
template <class Key, class Hash>
class FlatIndexTable {
 public:
  explicit FlatIndexTable(std::size_t count) {
    std::size_t capacity = 16;
    while (capacity < 2 * count) capacity *= 2;
    slots_.assign(capacity, Slot{});
  }
  // Inserts unless the key is present; returns whether it was inserted.
  bool insert(const Key& key, std::size_t position) {
    Slot& slot = slots_[slot_of(key)];
    if (slot.position != kEmpty) return false;
    slot = Slot{key, position};
    return true;
  }
  std::optional<std::size_t> find(const Key& key) const {
    const Slot& slot = slots_[slot_of(key)];
    if (slot.position == kEmpty) return std::nullopt;
    return slot.position;
  }

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;
  struct Slot {
    Key key{};
    std::size_t position = kEmpty;
  };
  // The slot holding `key`, or the empty one where it would go.
  std::size_t slot_of(const Key& key) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Hash{}(key) & mask;; i = (i + 1) & mask) {
      if (slots_[i].position == kEmpty || slots_[i].key == key) return i;
    }
  }
  std::vector<Slot> slots_;
};

// A 64-bit finaliser for combining key fields into a hash.
inline std::uint64_t mix_hash(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  return h ^ (h >> 33);
}

}  // namespace velquarion
