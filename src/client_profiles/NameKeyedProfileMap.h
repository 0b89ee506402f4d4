// Records of a client profile filed by codec, container or protocol name,
// ordered by plain byte comparison (case matters). Filled once while the
// profile is read, then looked up several times for every decision: the
// entries lie side by side in one block, and a lookup in the few entries a
// profile gives a kind tells them apart by length first instead of following
// a node per level.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The byte order of std::string (case matters), compared in line: the names
// are short codec, container and protocol names.
struct ProfileNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

template <typename Profile>
class NameKeyedProfileMap {
 public:
  using mapped_type = std::shared_ptr<const Profile>;
  // The name must not be changed through an iterator: it keeps the order.
  using value_type = std::pair<std::string, mapped_type>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  NameKeyedProfileMap() = default;
  // Of a name given twice, the first record is kept.
  NameKeyedProfileMap(std::initializer_list<value_type> entries) {
    for (const value_type& entry : entries) {
      if (indexOf(entry.first) == entries_.size()) (*this)[entry.first] = entry.second;
    }
  }

  // The record filed under `name`, filed empty first when there is none.
  mapped_type& operator[](std::string_view name) {
    const auto at = entries_.begin() + lowerBound(name);
    if (at != entries_.end() && at->first == name) return at->second;
    return entries_.emplace(at, std::string(name), nullptr)->second;
  }

  // The record filed under exactly `name`, else the one filed under "*",
  // else null; found in one walk over a small table.
  const mapped_type* findOrStar(std::string_view name) const {
    const std::size_t count = entries_.size();
    if (count > kScannedEntries) {
      if (const std::size_t at = indexOf(name); at != count) return &entries_[at].second;
      if (const std::size_t at = indexOf("*"); at != count) return &entries_[at].second;
      return nullptr;
    }
    const mapped_type* star = nullptr;
    for (const value_type& entry : entries_) {
      if (SameName(entry.first, name)) return &entry.second;
      if (entry.first.size() == 1 && entry.first[0] == '*') star = &entry.second;
    }
    return star;
  }

  // The entry filed under exactly `name`, else end().
  const_iterator find(std::string_view name) const { return entries_.begin() + indexOf(name); }
  iterator find(std::string_view name) { return entries_.begin() + indexOf(name); }

  // The record filed under exactly `name`; throws std::out_of_range when
  // there is none.
  const mapped_type& at(std::string_view name) const {
    const std::size_t index = indexOf(name);
    if (index == entries_.size()) throw std::out_of_range("no profile record of that name");
    return entries_[index].second;
  }
  std::size_t count(std::string_view name) const { return indexOf(name) == entries_.size() ? 0 : 1; }

  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

 private:
  // Up to this many entries are compared one by one.
  static constexpr std::size_t kScannedEntries = 8;

  // Names are a few bytes: compared in line, most told apart by length.
  static bool SameName(const std::string& key, std::string_view name) {
    if (key.size() != name.size()) return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
      if (key[i] != name[i]) return false;
    }
    return true;
  }

  // The index of `name`, else size().
  std::size_t indexOf(std::string_view name) const {
    const std::size_t count = entries_.size();
    if (count <= kScannedEntries) {
      for (std::size_t i = 0; i < count; ++i) {
        if (SameName(entries_[i].first, name)) return i;
      }
      return count;
    }
    const std::size_t at = lowerBound(name);
    return at != count && entries_[at].first == name ? at : count;
  }

  // The index of the first entry not ordered before `name`.
  std::size_t lowerBound(std::string_view name) const {
    const auto at = std::lower_bound(entries_.begin(), entries_.end(), name,
                                     [](const value_type& entry, std::string_view key) {
                                       return ProfileNameLess()(entry.first, key);
                                     });
    return static_cast<std::size_t>(at - entries_.begin());
  }

  // Sorted by ProfileNameLess; one entry per name.
  std::vector<value_type> entries_;
};
