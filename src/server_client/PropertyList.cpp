#include "server_client/PropertyList.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>

namespace {

// Up to this many pairs an insertion sort beats std::stable_sort, which also
// allocates; elements rarely carry more attributes.
constexpr std::size_t kInsertionSortLimit = 32;
// Unused text below this size is not worth a rewrite.
constexpr std::size_t kMinCompactBytes = 64;
constexpr std::size_t kMaxTextBytes = std::numeric_limits<uint32_t>::max();
// Up to this many pairs find() compares the entries' name keys one after the
// other: no byte of a name is read until size and tag match, which beats a
// binary search over the bytes of the names on the short lists of elements.
constexpr std::size_t kLinearFindLimit = 32;

bool NameBelow(const PropertyList::value_type& a, const PropertyList::value_type& b) { return a.first < b.first; }

// Sorts by name, keeping pairs of the same name in their given order.
void StableSortByName(std::vector<PropertyList::value_type>& pairs) {
  if (pairs.size() > kInsertionSortLimit) {
    std::stable_sort(pairs.begin(), pairs.end(), NameBelow);
    return;
  }
  for (std::size_t i = 1; i < pairs.size(); ++i) {
    const PropertyList::value_type pair = pairs[i];
    std::size_t j = i;
    for (; j > 0 && NameBelow(pair, pairs[j - 1]); --j) pairs[j] = pairs[j - 1];
    pairs[j] = pair;
  }
}

// Of each run of pairs with the same name (sorted input) keeps the last.
void KeepLastOfEachName(std::vector<PropertyList::value_type>& pairs) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (i + 1 < pairs.size() && pairs[i + 1].first == pairs[i].first) continue;
    pairs[kept++] = pairs[i];
  }
  pairs.resize(kept);
}

void CheckTextSize(std::size_t size) {
  if (size > kMaxTextBytes) throw std::length_error("PropertyList: attribute text too long");
}

// True when `view` lies inside `text`'s buffer.
bool PointsInto(std::string_view view, const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.capacity();
  return !view.empty() && std::greater_equal<const char*>()(view.data(), begin) &&
         std::less<const char*>()(view.data(), end);
}

// a < b in the byte order of std::string_view. Attribute names are short and
// most differ in their first bytes: a plain loop beats a call to memcmp.
inline bool AttributeNameLess(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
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

}  // namespace

PropertyList::PropertyList(std::initializer_list<value_type> pairs) {
  entries_.reserve(pairs.size());
  for (const auto& [name, value] : pairs) insert(name, value);
}

std::vector<PropertyList::Entry>::iterator PropertyList::lowerBound(std::string_view name) {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [this](const Entry& entry, std::string_view key) { return AttributeNameLess(nameOf(entry), key); });
}

std::vector<PropertyList::Entry>::const_iterator PropertyList::lowerBound(std::string_view name) const {
  return std::lower_bound(entries_.begin(), entries_.end(), name,
                          [this](const Entry& entry, std::string_view key) { return AttributeNameLess(nameOf(entry), key); });
}

PropertyList::const_iterator PropertyList::findKeyed(std::string_view name, uint32_t key) const {
  if (entries_.size() <= kLinearFindLimit) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->nameKey == key && AttributeNameEqual(nameOf(*it), name)) return {this, it};
    }
    return end();
  }
  const auto it = lowerBound(name);
  return {this, it != entries_.end() && AttributeNameEqual(nameOf(*it), name) ? it : entries_.end()};
}

PropertyList::Entry PropertyList::append(std::string_view name, std::string_view value) {
  if (name.size() > kNameSizeMask) throw std::length_error("PropertyList: attribute name too long");
  const uint32_t key = NameKey(name);
  const std::size_t offset = text_.size();
  const std::size_t size = offset + name.size() + value.size();
  CheckTextSize(size);
  if (size > text_.capacity() && (PointsInto(name, text_) || PointsInto(value, text_))) {
    // Growing moves the buffer the views point into: copy them out first.
    const std::string copy = std::string(name) + std::string(value);
    text_.append(copy);
  } else {
    // Without a move of the buffer the appended bytes never overlap the
    // views, which lie below the old end.
    text_.append(name);
    text_.append(value);
  }
  nameBits_ |= NameBit(key);
  return Entry{static_cast<uint32_t>(offset), key, static_cast<uint32_t>(value.size())};
}

void PropertyList::set(std::string_view name, std::string_view value) {
  const auto it = lowerBound(name);
  if (it == entries_.end() || nameOf(*it) != name) {
    const Entry entry = append(name, value);
    entries_.insert(it, entry);
    return;
  }
  if (value.size() <= it->valueSize) {
    // In place; memmove, as `value` may overlap the old value.
    std::char_traits<char>::move(text_.data() + it->offset + it->nameSize(), value.data(), value.size());
    unused_ += static_cast<uint32_t>(it->valueSize - value.size());
    it->valueSize = static_cast<uint32_t>(value.size());
  } else {
    const std::size_t oldSize = it->nameSize() + it->valueSize;
    *it = append(nameOf(*it), value);
    unused_ += static_cast<uint32_t>(oldSize);
  }
  compactIfWasteful();
}

bool PropertyList::insert(std::string_view name, std::string_view value) {
  const auto it = lowerBound(name);
  if (it != entries_.end() && nameOf(*it) == name) return false;
  const Entry entry = append(name, value);
  entries_.insert(it, entry);
  return true;
}

void PropertyList::setAll(std::vector<value_type> pairs) {
  StableSortByName(pairs);
  KeepLastOfEachName(pairs);
  if (!entries_.empty() || !text_.empty()) {
    // Storing one pair may move or compact the text that views into this
    // list point to, so such pairs are copied out before any is stored.
    std::string copies;
    const auto intoText = [this](const value_type& pair) {
      return PointsInto(pair.first, text_) || PointsInto(pair.second, text_);
    };
    if (std::any_of(pairs.begin(), pairs.end(), intoText)) {
      std::size_t size = 0;
      for (const auto& [name, value] : pairs) size += name.size() + value.size();
      copies.reserve(size);  // no reallocation below: the views stay valid
      for (auto& [name, value] : pairs) {
        const std::size_t at = copies.size();
        copies.append(name).append(value);
        name = std::string_view(copies).substr(at, name.size());
        value = std::string_view(copies).substr(at + name.size(), value.size());
      }
    }
    for (const auto& [name, value] : pairs) set(name, value);
    return;
  }
  // The common case, a new object: one exact allocation for each part.
  std::size_t size = 0;
  for (const auto& [name, value] : pairs) size += name.size() + value.size();
  CheckTextSize(size);
  text_.reserve(size);
  entries_.reserve(pairs.size());
  for (const auto& [name, value] : pairs) entries_.push_back(append(name, value));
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
  const auto it = lowerBound(name);
  if (it == entries_.end() || nameOf(*it) != name) return false;
  unused_ += it->nameSize() + it->valueSize;
  entries_.erase(it);
  compactIfWasteful();
  return true;
}

void PropertyList::compactIfWasteful() {
  if (unused_ < kMinCompactBytes || std::size_t{unused_} * 2 < text_.size()) return;
  std::string text;
  text.reserve(text_.size() - unused_);
  uint32_t nameBits = 0;
  for (Entry& entry : entries_) {
    const auto offset = static_cast<uint32_t>(text.size());
    text.append(text_, entry.offset, entry.nameSize() + entry.valueSize);
    entry.offset = offset;
    nameBits |= NameBit(entry.nameKey);
  }
  text_ = std::move(text);
  unused_ = 0;
  nameBits_ = nameBits;  // without the bits only erased names had set
}

bool PropertyList::operator==(const PropertyList& other) const {
  return std::equal(begin(), end(), other.begin(), other.end());
}
