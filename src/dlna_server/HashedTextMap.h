// A map from texts to small values, looked up with the text's hash that
// the caller worked out once (and may use for more than the lookup).
//
// The entries sit in one flat array probed linearly, each with its text's
// hash, its value and where its text lies in one buffer shared by all the
// texts: a lookup reads one entry and compares the text only when the
// hashes agree, instead of walking a bucket to a node per entry and a
// separate block per text. Nothing is erased one by one: eraseIf rebuilds
// the array and the buffer from the entries it keeps, so both shrink with
// the table.
//
// Not thread-safe; const members only read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

template <typename Value>
class HashedTextMap {
  static_assert(std::is_trivially_copyable_v<Value>);

 public:
  // The value of `text`, whose hash is `hash`, or null.
  const Value* find(uint64_t hash, std::string_view text) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
      const Slot& slot = slots_[index];
      if (slot.textOffset == kEmpty) return nullptr;
      if (slot.hash == hash && holds(slot, text)) return &slot.value;
    }
  }

  // Sets the value of `text`, adding it when new. False when the text
  // cannot be held (the buffer would pass its 4 GB offsets); nothing
  // changes then.
  bool insertOrAssign(uint64_t hash, std::string_view text, const Value& value) {
    if ((size_ + 1) * 4 > slots_.size() * 3) rehash(CapacityFor(size_ + 1));
    const std::size_t mask = slots_.size() - 1;
    std::size_t index = hash & mask;
    for (;; index = (index + 1) & mask) {
      Slot& slot = slots_[index];
      if (slot.textOffset == kEmpty) break;
      if (slot.hash == hash && holds(slot, text)) {
        slot.value = value;
        return true;
      }
    }
    if (text.size() > kEmpty - 1 - texts_.size()) return false;
    Slot& slot = slots_[index];
    slot.hash = hash;
    slot.textOffset = static_cast<uint32_t>(texts_.size());
    slot.textSize = static_cast<uint32_t>(text.size());
    slot.value = value;
    texts_.insert(texts_.end(), text.begin(), text.end());
    ++size_;
    return true;
  }

  // Drops the entries whose value `drop` is true for; how many. When it
  // drops any, the array and the buffer are made again for the rest, with room for half as many
  // again (a table swept periodically gains about that much between
  // sweeps), or freed when none is left.
  template <typename Drop>
  std::size_t eraseIf(Drop drop) {
    std::size_t kept = 0;
    std::size_t keptTextBytes = 0;
    for (const Slot& slot : slots_) {
      if (slot.textOffset == kEmpty || drop(slot.value)) continue;
      ++kept;
      keptTextBytes += slot.textSize;
    }
    const std::size_t dropped = size_ - kept;
    if (dropped == 0) return 0;
    if (kept == 0) {
      release();
      return dropped;
    }
    std::vector<Slot> slots(CapacityFor(kept + kept / 2));
    std::vector<char> texts;
    texts.reserve(keptTextBytes + keptTextBytes / 2);
    for (const Slot& slot : slots_) {
      if (slot.textOffset == kEmpty || drop(slot.value)) continue;
      Slot& moved = slots[freeIndex(slots, slot.hash)];
      moved = slot;
      moved.textOffset = static_cast<uint32_t>(texts.size());
      texts.insert(texts.end(), texts_.begin() + slot.textOffset, texts_.begin() + slot.textOffset + slot.textSize);
    }
    slots_ = std::move(slots);
    texts_ = std::move(texts);
    size_ = kept;
    return dropped;
  }

  std::size_t size() const { return size_; }

  // Forgets every entry and frees the memory.
  void release() {
    std::vector<Slot>().swap(slots_);
    std::vector<char>().swap(texts_);
    size_ = 0;
  }

 private:
  static constexpr uint32_t kEmpty = std::numeric_limits<uint32_t>::max();
  struct Slot {
    uint64_t hash = 0;
    uint32_t textOffset = kEmpty;
    uint32_t textSize = 0;
    Value value{};
  };

  // The smallest power of two (16 at least) that holds `count` entries
  // three quarters full at most.
  static std::size_t CapacityFor(std::size_t count) {
    std::size_t capacity = 16;
    while (count * 4 > capacity * 3) capacity *= 2;
    return capacity;
  }
  // Where an entry of `hash` not yet in `slots` goes.
  static std::size_t freeIndex(const std::vector<Slot>& slots, uint64_t hash) {
    const std::size_t mask = slots.size() - 1;
    std::size_t index = hash & mask;
    while (slots[index].textOffset != kEmpty) index = (index + 1) & mask;
    return index;
  }

  bool holds(const Slot& slot, std::string_view text) const {
    return slot.textSize == text.size() &&
           (text.empty() || std::memcmp(texts_.data() + slot.textOffset, text.data(), text.size()) == 0);
  }
  void rehash(std::size_t capacity) {
    std::vector<Slot> slots(capacity);
    for (const Slot& slot : slots_) {
      if (slot.textOffset != kEmpty) slots[freeIndex(slots, slot.hash)] = slot;
    }
    slots_ = std::move(slots);
  }

  std::vector<Slot> slots_;
  std::vector<char> texts_;
  std::size_t size_ = 0;
};
