#include "server_client/PropertyList.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/xml/PackedXmlTree.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Up to this many pairs an insertion sort beats std::stable_sort, which also
// allocates; elements rarely carry more attributes.
constexpr std::size_t kInsertionSortLimit = 32;
// Unused text below this size is not worth a rewrite.
constexpr std::size_t kMinCompactBytes = 64;
constexpr std::size_t kMaxTextBytes = std::numeric_limits<uint32_t>::max();
// A list that grows starts with room for this many entries and bytes.
constexpr std::size_t kMinEntryCapacity = 4;
constexpr std::size_t kMinTextCapacity = 64;
// Up to this many pairs find() compares the entries' name keys, four at a
// time where the processor can: no byte of a name is read until size and tag
// match, which beats a binary search over the bytes of the names on the
// short lists of elements.
constexpr std::size_t kLinearFindLimit = 32;
// Up to this many pairs, in a block of at least kWideFindBytes, find()
// compares all keys in one go, reading past the entries in use (the bits of
// those are dropped) but never past the block.
constexpr std::size_t kWideFindLimit = 16;
constexpr std::size_t kWideFindBytes = kWideFindLimit * sizeof(uint32_t);

bool NameBelow(const PropertyList::value_type& a, const PropertyList::value_type& b) { return a.first < b.first; }

// a < b in the byte order of std::string_view. Attribute names are short and
// most differ in their first bytes: a plain loop beats a call to memcmp.
inline bool AttributeNameLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// Equal names (defined below, with the words it compares).
inline bool AttributeNameEqual(std::string_view a, std::string_view b);

// Sorts by name, keeping pairs of the same name in their given order.
void StableSortByName(std::span<PropertyList::value_type> pairs) {
  if (pairs.size() > kInsertionSortLimit) {
    std::stable_sort(pairs.begin(), pairs.end(), NameBelow);
    return;
  }
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const PropertyList::value_type pair = pairs[i];
    std::size_t j = i;
    for (; j > 0 && AttributeNameLess(pair.first, pairs[j - 1].first); --j) pairs[j] = pairs[j - 1];
    pairs[j] = pair;
  }
}

// Of each run of pairs with the same name (sorted input) keeps the last, at
// the front; returns how many pairs are kept.
std::size_t KeepLastOfEachName(std::span<PropertyList::value_type> pairs) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && AttributeNameEqual(pairs[i + 1].first, pairs[i].first)) continue;
    pairs[kept++] = pairs[i];
  }
  return kept;
}

void CheckTextSize(std::size_t size) {
  if (size > kMaxTextBytes) throw std::length_error("PropertyList: attribute text too long");
}

template <typename Word>
inline Word LoadWord(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof(word));
  return word;
}

// Equal names, compared a word at a time (the last word overlapping the one
// before) instead of a byte at a time: a look-up's final check costs a few
// instructions for any attribute name.
inline bool AttributeNameEqual(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n >= 8) {
    const char* xLast = x + n - 8;
    for (; x < xLast; x += 8, y += 8) {
      if (LoadWord<uint64_t>(x) != LoadWord<uint64_t>(y)) return false;
    }
    return LoadWord<uint64_t>(xLast) == LoadWord<uint64_t>(b.data() + n - 8);
  }
  if (n >= 4) {
    return LoadWord<uint32_t>(x) == LoadWord<uint32_t>(y) &&
           LoadWord<uint32_t>(x + n - 4) == LoadWord<uint32_t>(y + n - 4);
  }
  if (n == 0) return true;
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

// Copies `n` bytes to `out`, which does not overlap `in`: texts of up to 16
// bytes, most names and values, in a few moves instead of a call.
inline void CopyShortText(char* out, const char* in, std::size_t n) {
  if (n > 16) {
    std::memcpy(out, in, n);
  } else if (n >= 8) {
    const auto first = LoadWord<uint64_t>(in);
    const auto last = LoadWord<uint64_t>(in + n - 8);
    std::memcpy(out, &first, sizeof(first));
    std::memcpy(out + n - 8, &last, sizeof(last));
  } else if (n >= 4) {
    const auto first = LoadWord<uint32_t>(in);
    const auto last = LoadWord<uint32_t>(in + n - 4);
    std::memcpy(out, &first, sizeof(first));
    std::memcpy(out + n - 4, &last, sizeof(last));
  } else if (n > 0) {
    out[0] = in[0];
    out[n / 2] = in[n / 2];
    out[n - 1] = in[n - 1];
  }
}

// Names up to this size are compared in two words or less.
constexpr std::size_t kShortNameBytes = 16;

// SameNameBytes (below) for names of at most kShortNameBytes: no loop, so
// a caller's fast path needs few registers.
inline bool SameShortNameBytes(const char* x, const char* y, std::size_t n) {
  if (n >= 8) {
    return ((LoadWord<uint64_t>(x) ^ LoadWord<uint64_t>(y)) |
            (LoadWord<uint64_t>(x + n - 8) ^ LoadWord<uint64_t>(y + n - 8))) == 0;
  }
  if (n >= 4) {
    return ((LoadWord<uint32_t>(x) ^ LoadWord<uint32_t>(y)) |
            (LoadWord<uint32_t>(x + n - 4) ^ LoadWord<uint32_t>(y + n - 4))) == 0;
  }
  if (n == 0) return true;
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

// The `n` bytes at `x` and `y` are equal: AttributeNameEqual for names
// already known to be of one size.
inline bool SameNameBytes(const char* x, const char* y, std::size_t n) {
  if (n >= 8) {
    if (n <= 16) {
      // Most attribute names: two words each, the second overlapping the first.
      return ((LoadWord<uint64_t>(x) ^ LoadWord<uint64_t>(y)) |
              (LoadWord<uint64_t>(x + n - 8) ^ LoadWord<uint64_t>(y + n - 8))) == 0;
    }
    const char* xLast = x + n - 8;
    const char* yLast = y + n - 8;
    for (; x < xLast; x += 8, y += 8) {
      if (LoadWord<uint64_t>(x) != LoadWord<uint64_t>(y)) return false;
    }
    return LoadWord<uint64_t>(xLast) == LoadWord<uint64_t>(yLast);
  }
  if (n >= 4) {
    return LoadWord<uint32_t>(x) == LoadWord<uint32_t>(y) &&
           LoadWord<uint32_t>(x + n - 4) == LoadWord<uint32_t>(y + n - 4);
  }
  if (n == 0) return true;
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

}  // namespace

PropertyList::PropertyList(std::initializer_list<value_type> pairs) {
  for (const auto& [name, value] : pairs) insert(name, value);
}

PropertyList::PropertyList(const PropertyList& other)
    : size_(other.size_),
      unused_(0),
      nameBits_(0),
      borrowed_(other.borrowed_),
      borrowedFirst_(other.borrowedFirst_),
      borrowedSize_(other.borrowedSize_),
      borrowedBits_(other.borrowedBits_),
      borrowedElement_(other.borrowedElement_) {
  if (other.size_ == 0) return;
  // A copy holds exactly the used text.
  entryCapacity_ = other.size_;
  textCapacity_ = other.textSize_ - other.unused_;
  block_.reset(new std::byte[std::size_t{entryCapacity_} * kEntryBytes + textCapacity_]);
  char* out = text();
  for (std::size_t i = 0; i < size_; ++i) {
    Entry entry = other.entryAt(i);
    const std::size_t bytes = entry.nameSize() + entry.slot.valueSize;
    std::memcpy(out + textSize_, other.text() + entry.slot.offset, bytes);
    entry.slot.offset = textSize_;
    putEntry(i, entry);
    textSize_ += static_cast<uint32_t>(bytes);
    nameBits_ |= NameBit(entry.nameKey);
  }
}

PropertyList::PropertyList(PropertyList&& other) noexcept
    : block_(std::move(other.block_)),
      size_(std::exchange(other.size_, 0)),
      entryCapacity_(std::exchange(other.entryCapacity_, 0)),
      textSize_(std::exchange(other.textSize_, 0)),
      textCapacity_(std::exchange(other.textCapacity_, 0)),
      unused_(std::exchange(other.unused_, 0)),
      nameBits_(std::exchange(other.nameBits_, 0)),
      borrowed_(std::move(other.borrowed_)),
      borrowedFirst_(std::exchange(other.borrowedFirst_, 0)),
      borrowedSize_(std::exchange(other.borrowedSize_, 0)),
      borrowedBits_(std::exchange(other.borrowedBits_, 0)),
      borrowedElement_(std::exchange(other.borrowedElement_, 0)) {}

PropertyList& PropertyList::operator=(const PropertyList& other) {
  if (&other != this) *this = PropertyList(other);
  return *this;
}

PropertyList& PropertyList::operator=(PropertyList&& other) noexcept {
  if (&other == this) return *this;
  block_ = std::move(other.block_);
  size_ = std::exchange(other.size_, 0);
  entryCapacity_ = std::exchange(other.entryCapacity_, 0);
  textSize_ = std::exchange(other.textSize_, 0);
  textCapacity_ = std::exchange(other.textCapacity_, 0);
  unused_ = std::exchange(other.unused_, 0);
  nameBits_ = std::exchange(other.nameBits_, 0);
  borrowed_ = std::move(other.borrowed_);
  borrowedFirst_ = std::exchange(other.borrowedFirst_, 0);
  borrowedSize_ = std::exchange(other.borrowedSize_, 0);
  borrowedBits_ = std::exchange(other.borrowedBits_, 0);
  borrowedElement_ = std::exchange(other.borrowedElement_, 0);
  return *this;
}

PropertyList::~PropertyList() = default;

std::size_t PropertyList::lowerBound(std::string_view name) const {
  std::size_t low = 0;
  std::size_t count = size_;
  while (count > 0) {
    const std::size_t half = count / 2;
    if (AttributeNameLess(nameAt(low + half), name)) {
      low += half + 1;
      count -= half + 1;
    } else {
      count = half;
    }
  }
  return low;
}

#if defined(__SSE2__)
namespace {

// Bit i set when key i of the first `size` (at most kWideFindLimit) equals
// `key`. Reads kWideFindBytes from `keys` whatever the size.
inline uint32_t WideKeyMatches(const uint32_t* keys, uint32_t key, uint32_t size) {
  const auto* fourKeys = reinterpret_cast<const __m128i*>(keys);
  const __m128i wanted = _mm_set1_epi32(static_cast<int>(key));
  const __m128i low = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(fourKeys), wanted),
                                      _mm_cmpeq_epi32(_mm_loadu_si128(fourKeys + 1), wanted));
  const __m128i high = _mm_packs_epi32(_mm_cmpeq_epi32(_mm_loadu_si128(fourKeys + 2), wanted),
                                       _mm_cmpeq_epi32(_mm_loadu_si128(fourKeys + 3), wanted));
  // Keys past the entries in use are dropped.
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(low, high))) & ((1u << size) - 1);
}

}  // namespace
#endif

PropertyList::const_iterator PropertyList::findKeyed(std::string_view name, uint32_t key) const {
#if defined(__SSE2__)
  // Most elements: every key compared at once, then the names of the
  // matches (almost always one) byte by byte.
  if (size_ <= kWideFindLimit && std::size_t{entryCapacity_} * kEntryBytes + textCapacity_ >= kWideFindBytes) {
    for (uint32_t matches = WideKeyMatches(keys(), key, size_); matches != 0; matches &= matches - 1) {
      const auto at = static_cast<std::size_t>(__builtin_ctz(matches));
      if (SameNameBytes(text() + slots()[at].offset, name.data(), name.size())) return {this, at};
    }
    return end();
  }
#endif
  return findKeyedFallback(name, key);
}

std::string_view PropertyList::valueKeyed(std::string_view name, uint32_t key) const {
#if defined(__SSE2__)
  // The usual case, one key match on a short list, without the iterator:
  // few registers, and the value is where the name ends. Most blocks hold
  // enough text alone to be read whole.
  if (size_ <= kWideFindLimit &&
      (textCapacity_ >= kWideFindBytes ||
       std::size_t{entryCapacity_} * kEntryBytes + textCapacity_ >= kWideFindBytes)) {
    const uint32_t matches = WideKeyMatches(keys(), key, size_);
    if (matches == 0) return {};
    if ((matches & (matches - 1)) == 0) {
      const Slot slot = slots()[__builtin_ctz(matches)];
      const char* stored = text() + slot.offset;
      if (!SameNameBytes(stored, name.data(), name.size())) return {};
      return {stored + name.size(), slot.valueSize};
    }
  }
#endif
  return valueKeyedFallback(name, key);
}

// Out of line, so that valueKeyed() keeps nothing across a call.
[[gnu::noinline]] std::string_view PropertyList::valueKeyedFallback(std::string_view name, uint32_t key) const {
  const const_iterator found = findKeyed(name, key);
  if (found == end()) return {};
  return valueAt(found.index_);
}

[[gnu::noinline]] PropertyList::const_iterator PropertyList::findKeyedFallback(std::string_view name,
                                                                                 uint32_t key) const {
  if (size_ <= kLinearFindLimit) {
    const uint32_t* keyAt = keys();
    std::size_t i = 0;
#if defined(__SSE2__)
    // Four keys a step; a key match is then confirmed on the name's bytes.
    const __m128i wanted = _mm_set1_epi32(static_cast<int>(key));
    for (; i + 4 <= size_; i += 4) {
      const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keyAt + i));
      auto matches = static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(four, wanted))));
      for (; matches != 0; matches &= matches - 1) {
        const std::size_t at = i + static_cast<std::size_t>(__builtin_ctz(matches));
        if (AttributeNameEqual(nameAt(at), name)) return {this, at};
      }
    }
#endif
    for (; i < size_; ++i) {
      if (keyAt[i] == key && AttributeNameEqual(nameAt(i), name)) return {this, i};
    }
    return end();
  }
  const std::size_t at = lowerBound(name);
  return {this, at != size_ && AttributeNameEqual(nameAt(at), name) ? at : size_};
}

bool PropertyList::pointsIntoBlock(std::string_view view) const {
  if (!block_ || view.empty()) return false;
  const char* begin = reinterpret_cast<const char*>(block_.get());
  const char* end = text() + textCapacity_;
  return std::greater_equal<const char*>()(view.data(), begin) &&
         std::less<const char*>()(view.data(), end);
}

void PropertyList::reallocate(uint32_t entryCapacity, uint32_t textCapacity, std::unique_ptr<std::byte[]>& old) {
  std::unique_ptr<std::byte[]> block(new std::byte[std::size_t{entryCapacity} * kEntryBytes + textCapacity]);
  auto* newKeys = reinterpret_cast<uint32_t*>(block.get());
  char* newText = reinterpret_cast<char*>(block.get()) + std::size_t{entryCapacity} * kEntryBytes;
  if (size_ > 0) {
    std::memcpy(newKeys, keys(), std::size_t{size_} * sizeof(uint32_t));
    std::memcpy(newKeys + entryCapacity, slots(), std::size_t{size_} * sizeof(Slot));
  }
  if (textSize_ > 0) std::memcpy(newText, text(), textSize_);
  old = std::exchange(block_, std::move(block));
  entryCapacity_ = entryCapacity;
  textCapacity_ = textCapacity;
}

void PropertyList::reserveMore(std::size_t moreEntries, std::size_t textBytes, std::unique_ptr<std::byte[]>& old) {
  const std::size_t neededText = std::size_t{textSize_} + textBytes;
  CheckTextSize(neededText);
  const std::size_t neededEntries = std::size_t{size_} + moreEntries;
  if (neededEntries <= entryCapacity_ && neededText <= textCapacity_) return;
  if (neededEntries > std::numeric_limits<uint32_t>::max()) throw std::length_error("PropertyList: too many attributes");
  // Both parts grow by half at least, so a run of insertions copies each
  // byte a bounded number of times.
  std::size_t entryCapacity = entryCapacity_;
  if (neededEntries > entryCapacity) {
    entryCapacity = std::max({neededEntries, entryCapacity + entryCapacity / 2, kMinEntryCapacity});
  }
  std::size_t textCapacity = textCapacity_;
  if (neededText > textCapacity) {
    textCapacity = std::min(std::max({neededText, textCapacity + textCapacity / 2, kMinTextCapacity}), kMaxTextBytes);
  }
  reallocate(static_cast<uint32_t>(std::min<std::size_t>(entryCapacity, std::numeric_limits<uint32_t>::max())),
             static_cast<uint32_t>(textCapacity), old);
}

PropertyList::Entry PropertyList::append(std::string_view name, std::string_view value) {
  const uint32_t key = NameKey(name);
  const uint32_t offset = textSize_;
  // The text has room: the new bytes lie above every view into it, and
  // views into a replaced block stay valid while the caller keeps it.
  char* out = text() + offset;
  if (!name.empty()) std::memcpy(out, name.data(), name.size());
  if (!value.empty()) std::memcpy(out + name.size(), value.data(), value.size());
  textSize_ += static_cast<uint32_t>(name.size() + value.size());
  nameBits_ |= NameBit(key);
  return Entry{key, Slot{offset, static_cast<uint32_t>(value.size())}};
}

void PropertyList::insertAt(std::size_t at, std::string_view name, std::string_view value) {
  const Entry entry = append(name, value);
  std::memmove(keys() + at + 1, keys() + at, (size_ - at) * sizeof(uint32_t));
  std::memmove(slots() + at + 1, slots() + at, (size_ - at) * sizeof(Slot));
  putEntry(at, entry);
  ++size_;
}

void PropertyList::set(std::string_view name, std::string_view value) {
  if (name.size() > kNameSizeMask) throw std::length_error("PropertyList: attribute name too long");
  const std::size_t at = lowerBound(name);
  std::unique_ptr<std::byte[]> old;
  if (at == size_ || nameAt(at) != name) {
    reserveMore(1, name.size() + value.size(), old);
    insertAt(at, name, value);
    return;
  }
  const Entry entry = entryAt(at);
  if (value.size() <= entry.slot.valueSize) {
    // In place; memmove, as `value` may overlap the old value.
    std::char_traits<char>::move(text() + entry.slot.offset + entry.nameSize(), value.data(), value.size());
    unused_ += static_cast<uint32_t>(entry.slot.valueSize - value.size());
    slots()[at].valueSize = static_cast<uint32_t>(value.size());
  } else {
    const std::size_t oldSize = entry.nameSize() + entry.slot.valueSize;
    reserveMore(0, oldSize - entry.slot.valueSize + value.size(), old);
    // The name is read from the entry's own text: below the appended bytes,
    // in the new block when there is one.
    putEntry(at, append(nameAt(at), value));
    unused_ += static_cast<uint32_t>(oldSize);
  }
  compactIfWasteful();
}

bool PropertyList::insert(std::string_view name, std::string_view value) {
  if (name.size() > kNameSizeMask) throw std::length_error("PropertyList: attribute name too long");
  const std::size_t at = lowerBound(name);
  if (at != size_ && nameAt(at) == name) return false;
  if (borrowed_ && borrowedIndexKeyed(name, NameKey(name)) != kOwnPair) return false;
  std::unique_ptr<std::byte[]> old;
  reserveMore(1, name.size() + value.size(), old);
  insertAt(at, name, value);
  return true;
}

bool PropertyList::setAllFrom(std::span<value_type> pairs) {
  if (pairs.empty()) return false;
  // One pass over the pairs checks their names, sums their text and tells
  // whether they already come in name order, one of each name: callers that
  // make an object list its attributes so, and then need no sort.
  std::size_t textBytes = 0;
  bool ordered = true;
  const value_type* previous = nullptr;
  for (const auto& pair : pairs) {
    if (pair.first.size() > kNameSizeMask) throw std::length_error("PropertyList: attribute name too long");
    textBytes += pair.first.size() + pair.second.size();
    if (previous != nullptr && !AttributeNameLess(previous->first, pair.first)) ordered = false;
    previous = &pair;
  }
  const bool fresh = size_ == 0 && textSize_ == 0;
  if (fresh && ordered) {
    storeIntoEmpty(pairs, textBytes);
    return !borrowed_;
  }
  StableSortByName(pairs);
  const std::span<value_type> kept = pairs.first(KeepLastOfEachName(pairs));
  if (fresh) {
    textBytes = 0;
    for (const auto& [name, value] : kept) textBytes += name.size() + value.size();
    storeIntoEmpty(kept, textBytes);
    return false;
  }
  // Storing one pair may move or compact the text that views into this
  // list point to, so such pairs are copied out before any is stored.
  std::string copies;
  const auto intoBlock = [this](const value_type& pair) {
    return pointsIntoBlock(pair.first) || pointsIntoBlock(pair.second);
  };
  if (std::any_of(kept.begin(), kept.end(), intoBlock)) {
    std::size_t size = 0;
    for (const auto& [name, value] : kept) size += name.size() + value.size();
    copies.reserve(size);  // no reallocation below: the views stay valid
    for (auto& [name, value] : kept) {
      const std::size_t at = copies.size();
      copies.append(name).append(value);
      name = std::string_view(copies).substr(at, name.size());
      value = std::string_view(copies).substr(at + name.size(), value.size());
    }
  }
  for (const auto& [name, value] : kept) set(name, value);
  return false;
}

void PropertyList::storeIntoEmpty(std::span<const value_type> pairs, std::size_t textBytes) {
  // The common case, a new object: one block of the exact size, filled in
  // one pass.
  CheckTextSize(textBytes);
  if (pairs.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("PropertyList: too many attributes");
  const auto count = static_cast<uint32_t>(pairs.size());
  // A list emptied keeping its room (clearKeepingRoom) refills it in place.
  if (count > entryCapacity_ || textBytes > textCapacity_) {
    std::unique_ptr<std::byte[]> old;
    reallocate(count, static_cast<uint32_t>(textBytes), old);
  }
  uint32_t* keyAt = keys();
  Slot* slotAt = slots();
  char* out = text();
  uint32_t offset = 0;
  uint32_t nameBits = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const auto& [name, value] = pairs[i];
    const uint32_t key = NameKey(name);
    CopyShortText(out + offset, name.data(), name.size());
    CopyShortText(out + offset + name.size(), value.data(), value.size());
    keyAt[i] = key;
    slotAt[i] = Slot{offset, static_cast<uint32_t>(value.size())};
    nameBits |= NameBit(key);
    offset += static_cast<uint32_t>(name.size() + value.size());
  }
  textSize_ = offset;
  nameBits_ |= nameBits;
  size_ = count;
}

void PropertyList::merge(const PropertyList& other, bool overwrite) {
  if (&other == this) return;
  for (const auto& [name, value] : other) {
    if (overwrite) {
      set(name, value);
    } else {
      insert(name, value);
    }
  }
}

bool PropertyList::erase(std::string_view name) {
  // A borrowed pair of that name goes with the others into the own block;
  // `name` may be a view into the tree, kept alive here.
  std::shared_ptr<const PackedXmlTree> tree;
  if (borrowed_ && name.size() <= kNameSizeMask && borrowedIndexKeyed(name, NameKey(name)) != kOwnPair) {
    tree = copyBorrowed();
  }
  const std::size_t at = lowerBound(name);
  if (at == size_ || nameAt(at) != name) return false;
  const Entry entry = entryAt(at);
  unused_ += entry.nameSize() + entry.slot.valueSize;
  std::memmove(keys() + at, keys() + at + 1, (size_ - at - 1) * sizeof(uint32_t));
  std::memmove(slots() + at, slots() + at + 1, (size_ - at - 1) * sizeof(Slot));
  --size_;
  compactIfWasteful();
  return true;
}

void PropertyList::clearKeepingRoom() {
  size_ = 0;
  textSize_ = 0;
  unused_ = 0;
  nameBits_ = 0;
  borrowed_.reset();
  borrowedFirst_ = 0;
  borrowedSize_ = 0;
  borrowedBits_ = 0;
  borrowedElement_ = 0;
}

void PropertyList::compactIfWasteful() {
  if (unused_ < kMinCompactBytes || std::size_t{unused_} * 2 < textSize_) return;
  // A copy holds exactly the used text; the entries keep their room.
  const uint32_t textCapacity = textSize_ - unused_;
  std::unique_ptr<std::byte[]> block(new std::byte[std::size_t{entryCapacity_} * kEntryBytes + textCapacity]);
  auto* newKeys = reinterpret_cast<uint32_t*>(block.get());
  auto* newSlots = reinterpret_cast<Slot*>(newKeys + entryCapacity_);
  char* newText = reinterpret_cast<char*>(block.get()) + std::size_t{entryCapacity_} * kEntryBytes;
  uint32_t textSize = 0;
  uint32_t nameBits = 0;
  for (uint32_t i = 0; i < size_; ++i) {
    Entry entry = entryAt(i);
    const std::size_t bytes = entry.nameSize() + entry.slot.valueSize;
    std::memcpy(newText + textSize, text() + entry.slot.offset, bytes);
    entry.slot.offset = textSize;
    textSize += static_cast<uint32_t>(bytes);
    newKeys[i] = entry.nameKey;
    newSlots[i] = entry.slot;
    nameBits |= NameBit(entry.nameKey);
  }
  block_ = std::move(block);
  textSize_ = textSize;
  textCapacity_ = textCapacity;
  unused_ = 0;
  nameBits_ = nameBits;  // without the bits only erased names had set
}

void PropertyList::borrowElement(std::shared_ptr<const PackedXmlTree> tree, uint32_t element) {
  const PackedXmlTree::Element& borrowed = tree->element(element);
  borrowedFirst_ = borrowed.firstAttribute;
  borrowedSize_ = borrowed.attributeCount;
  borrowedBits_ = borrowed.attributeBits;
  borrowedElement_ = element;
  borrowed_ = std::move(tree);
}

void PropertyList::prefetchBorrowed() const {
  if (borrowed_) borrowed_->prefetchSubtreeAndNext(borrowedElement_);
}

PropertyList::value_type PropertyList::borrowedPairAt(uint32_t index) const {
  const PackedXmlTree::Attribute& attribute = borrowed_->attribute(borrowedFirst_ + index);
  return {borrowed_->name(attribute.name), borrowed_->view(attribute.value)};
}

uint32_t PropertyList::borrowedIndexKeyed(std::string_view name, uint32_t key) const {
  const uint32_t* keys = borrowed_->attributeKeys(borrowedFirst_);
  const auto matches = [&](uint32_t at) {
    const std::string_view stored = borrowed_->name(borrowed_->attribute(borrowedFirst_ + at).name);
    return SameNameBytes(stored.data(), name.data(), name.size());
  };
#if defined(__SSE2__)
  // The tree keeps kKeyPadding keys readable past its last attribute.
  static_assert(PackedXmlTree::kKeyPadding >= kWideFindLimit);
  if (borrowedSize_ <= kWideFindLimit) {
    for (uint32_t found = WideKeyMatches(keys, key, borrowedSize_); found != 0; found &= found - 1) {
      const auto at = static_cast<uint32_t>(__builtin_ctz(found));
      if (matches(at)) return at;
    }
    return kOwnPair;
  }
#endif
  for (uint32_t at = 0; at < borrowedSize_; ++at) {
    if (keys[at] == key && matches(at)) return at;
  }
  return kOwnPair;
}

std::string_view PropertyList::borrowedValueKeyed(std::string_view name, uint32_t key) const {
#if defined(__SSE2__)
  // The usual case, as in valueKeyed(): one key match among the few
  // attributes of an element, for a name of at most two words, without the
  // registers and the call the general search takes.
  if (borrowedSize_ <= kWideFindLimit && name.size() <= kShortNameBytes) {
    const PackedXmlTree& tree = *borrowed_;
    const uint32_t matches = WideKeyMatches(tree.attributeKeys(borrowedFirst_), key, borrowedSize_);
    if (matches == 0) return {};
    if ((matches & (matches - 1)) == 0) {
      const PackedXmlTree::Attribute& attribute =
          tree.attribute(borrowedFirst_ + static_cast<uint32_t>(__builtin_ctz(matches)));
      if (!SameShortNameBytes(tree.nameBytes(attribute.name), name.data(), name.size())) return {};
      return tree.view(attribute.value);
    }
  }
#endif
  return borrowedValueKeyedFallback(name, key);
}

// Out of line, so that borrowedValueKeyed() keeps nothing across a call.
[[gnu::noinline]] std::string_view PropertyList::borrowedValueKeyedFallback(std::string_view name,
                                                                              uint32_t key) const {
  const uint32_t at = borrowedIndexKeyed(name, key);
  if (at == kOwnPair) return {};
  return borrowed_->view(borrowed_->attribute(borrowedFirst_ + at).value);
}

PropertyList::const_iterator PropertyList::findBorrowed(std::string_view name, uint32_t key) const {
  const uint32_t at = borrowedIndexKeyed(name, key);
  if (at == kOwnPair) return end();
  // No own pair has the name: the next own one is the first above it.
  return {this, lowerBound(name), at};
}

bool PropertyList::hidden(uint32_t borrowedIndex) const {
  if (size_ == 0) return false;
  const std::string_view name = borrowedPairAt(borrowedIndex).first;
  const uint32_t key = NameKey(name);
  if ((nameBits_ & NameBit(key)) == 0) return false;
  return valueKeyed(name, key).data() != nullptr;
}

// The borrowed pairs are not in name order: each step looks for the least
// name above the current one among them, which is as cheap as a sort for
// the few walks that are made (writing an object out, merging, comparing).
PropertyList::const_iterator PropertyList::mergedAfter(const std::string_view* after, std::size_t own) const {
  uint32_t next = kOwnPair;
  std::string_view nextName;
  for (uint32_t at = 0; at < borrowedSize_; ++at) {
    const std::string_view name = borrowedPairAt(at).first;
    if (after != nullptr && !AttributeNameLess(*after, name)) continue;
    if (next == kOwnPair || AttributeNameLess(name, nextName)) {
      next = at;
      nextName = name;
    }
  }
  // An own pair comes first, and hides a borrowed pair of its name.
  if (next != kOwnPair && own < size_ && !AttributeNameLess(nextName, nameAt(own))) next = kOwnPair;
  return {this, own, next};
}

PropertyList::const_iterator PropertyList::mergedBegin() const { return mergedAfter(nullptr, 0); }

void PropertyList::advance(const_iterator& position) const {
  const std::string_view current = (*position).first;
  position = mergedAfter(&current, position.base_ == kOwnPair ? position.index_ + 1 : position.index_);
}

std::size_t PropertyList::mergedSize() const {
  std::size_t count = size_;
  for (uint32_t at = 0; at < borrowedSize_; ++at) {
    if (!hidden(at)) ++count;
  }
  return count;
}

std::shared_ptr<const PackedXmlTree> PropertyList::copyBorrowed() {
  std::shared_ptr<const PackedXmlTree> tree = borrowed_;
  const uint32_t first = borrowedFirst_;
  const uint32_t count = borrowedSize_;
  borrowed_.reset();
  borrowedFirst_ = 0;
  borrowedSize_ = 0;
  borrowedBits_ = 0;
  borrowedElement_ = 0;
  for (uint32_t at = 0; at < count; ++at) {
    const PackedXmlTree::Attribute& attribute = tree->attribute(first + at);
    insert(tree->name(attribute.name), tree->view(attribute.value));
  }
  return tree;
}

bool PropertyList::operator==(const PropertyList& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}
