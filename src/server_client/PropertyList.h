// The attribute store of one main-server object: (name, value) text pairs in
// the byte order of the names, one pair per name.
//
// A listing makes hundreds of thousands of attributes, so the store is packed:
// one heap block holds a sorted index of entries and, after it, the texts of
// all pairs the entries point into; one allocation per object instead of one
// or two per attribute. The views it hands out point into that block: they
// stay valid until the list is next changed (as references into any
// container would).
//
// A list made from an element of a packed XML tree reads that element's
// attributes in place instead (borrowElement): the tree, held by shared
// reference, keeps their texts and their name keys, so the object costs no
// copy and no block of its own. Pairs stored afterwards go to the list's own
// block and hide a borrowed pair of the same name; erasing a borrowed pair
// copies the borrowed ones first. Views of borrowed pairs stay valid while
// the list holds the tree.
//
// Threading: none of its own; as the object that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/xml/AttributeNameKey.h"

class PackedXmlTree;

class PropertyList {
  // Where a pair's texts lie; its name key is kept apart (see block_).
  struct Slot {
    uint32_t offset;  // of the name in the text; the value follows it
    uint32_t valueSize;
  };
  // One pair's key and slot, as passed around while the list changes.
  struct Entry {
    uint32_t nameKey;  // the name's size (low 24 bits) and a tag of its bytes
    Slot slot;
    uint32_t nameSize() const { return nameKey & kNameSizeMask; }
  };
  static constexpr uint32_t kNameSizeMask = kAttributeNameSizeMask;
  // const_iterator::base_ when the pair is the list's own.
  static constexpr uint32_t kOwnPair = UINT32_MAX;

 public:
  // One pair, as views into the list.
  using value_type = std::pair<std::string_view, std::string_view>;

  // Walks the pairs in name order; dereferences to a value_type.
  class const_iterator {
   public:
    // Multi-pass, but its reference is a value: a forward iterator to
    // C++20 algorithms, an input iterator to the classic ones.
    using iterator_concept = std::forward_iterator_tag;
    using iterator_category = std::input_iterator_tag;
    using value_type = PropertyList::value_type;
    using difference_type = std::ptrdiff_t;
    using reference = value_type;
    // What operator-> gives: the pair, held by value.
    struct pointer {
      value_type pair;
      const value_type* operator->() const { return &pair; }
    };

    const_iterator() = default;
    value_type operator*() const {
      return base_ == kOwnPair ? list_->pairAt(index_) : list_->borrowedPairAt(base_);
    }
    pointer operator->() const { return {**this}; }
    const_iterator& operator++() {
      if (list_->borrowed_) {
        list_->advance(*this);
      } else {
        ++index_;
      }
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const const_iterator& other) const {
      return list_ == other.list_ && index_ == other.index_ && base_ == other.base_;
    }

   private:
    friend class PropertyList;
    const_iterator(const PropertyList* list, std::size_t index, uint32_t base = kOwnPair)
        : list_(list), index_(index), base_(base) {}

    const PropertyList* list_ = nullptr;
    // The list's own pair: this one, or with borrowed pairs the next one not
    // passed yet (size_ when none is left).
    std::size_t index_ = 0;
    // The borrowed pair this one is, or kOwnPair.
    uint32_t base_ = kOwnPair;
  };
  using iterator = const_iterator;

  PropertyList() = default;
  // The pairs in name order; of two pairs with the same name the first one
  // is kept.
  PropertyList(std::initializer_list<value_type> pairs);
  PropertyList(const PropertyList& other);
  PropertyList(PropertyList&& other) noexcept;
  PropertyList& operator=(const PropertyList& other);
  PropertyList& operator=(PropertyList&& other) noexcept;
  ~PropertyList();

  const_iterator begin() const { return borrowed_ ? mergedBegin() : const_iterator(this, 0); }
  const_iterator end() const { return {this, size_}; }
  std::size_t size() const { return borrowed_ ? mergedSize() : size_; }
  bool empty() const { return size() == 0; }

  // The pair named `name`, or end(). Inline up to the name's key, so that a
  // name known when compiling (most are literals) costs no work for it.
  const_iterator find(std::string_view name) const {
    if (name.size() > kNameSizeMask) return end();
    const uint32_t key = NameKey(name);
    const uint32_t bit = NameBit(key);
    if ((nameBits_ & bit) != 0) {
      const const_iterator found = findKeyed(name, key);
      if (found != end()) return found;
    }
    if ((borrowedBits_ & bit) == 0) return end();
    return findBorrowed(name, key);
  }
  // 1 when a pair is named `name`, else 0.
  std::size_t count(std::string_view name) const { return findValue(name) ? 1 : 0; }
  // The value of the pair named `name`, or nullopt: find() for readers that
  // want only the value, which the look-up has at hand (an attribute read
  // then costs the caller no work of its own to reach the value).
  std::optional<std::string_view> findValue(std::string_view name) const {
    if (name.size() > kNameSizeMask) return std::nullopt;
    const uint32_t key = NameKey(name);
    const uint32_t bit = NameBit(key);
    if ((nameBits_ & bit) != 0) {
      const std::string_view value = valueKeyed(name, key);
      if (value.data() != nullptr) return value;
    }
    if ((borrowedBits_ & bit) == 0) return std::nullopt;
    const std::string_view value = borrowedValueKeyed(name, key);
    if (value.data() == nullptr) return std::nullopt;
    return value;
  }

  // Reads the attributes of element `element` of `tree` in place from now
  // on, holding the tree. REQUIRES: the list is empty and has borrowed
  // nothing; the element's attributes are plain
  // (PackedXmlTree::Element::plainAttributes).
  void borrowElement(std::shared_ptr<const PackedXmlTree> tree, uint32_t element);
  // Starts loading the attributes of the borrowed element and of the
  // elements inside it, and those of its next sibling
  // (PackedXmlTree::prefetchSubtreeAndNext); nothing when the list borrows
  // none.
  void prefetchBorrowed() const;

  // Every change below copies the texts it is given; set() and insert() also
  // take views into this same list. Throws std::length_error when the texts
  // of one list would pass 4 GiB or a name 16 MiB.

  // Inserts the pair or replaces the value of the pair of that name.
  void set(std::string_view name, std::string_view value);
  // Inserts the pair unless one of that name exists; true when inserted.
  bool insert(std::string_view name, std::string_view value);
  // Stores every pair of `pairs` as set() one after the other would: a later
  // pair wins over an earlier one of the same name, and every pair wins over
  // a value already stored. REQUIRES: no view points into this list.
  void setAll(std::vector<value_type> pairs) { setAllFrom(pairs); }
  // The same for pairs the caller holds, which it sorts in place. True when
  // the list held no pair before and now holds exactly `pairs`, unchanged:
  // they came in name order, one of each name.
  bool setAllFrom(std::span<value_type> pairs);
  // Copies every pair of `other`; with `overwrite` its values win over
  // values of the same name stored here, else those stay.
  void merge(const PropertyList& other, bool overwrite);
  // Drops the pair of that name; true when there was one.
  bool erase(std::string_view name);
  // Drops every pair, own and borrowed, and lets a borrowed tree go; the
  // block stays, so that pairs stored next that fit in it (setAllFrom into
  // the empty list) cost no allocation: for a list refilled again and again.
  void clearKeepingRoom();

  bool operator==(const PropertyList& other) const;

 private:
  const uint32_t* keys() const { return reinterpret_cast<const uint32_t*>(block_.get()); }
  uint32_t* keys() { return reinterpret_cast<uint32_t*>(block_.get()); }
  const Slot* slots() const { return reinterpret_cast<const Slot*>(keys() + entryCapacity_); }
  Slot* slots() { return reinterpret_cast<Slot*>(keys() + entryCapacity_); }
  static constexpr std::size_t kEntryBytes = sizeof(uint32_t) + sizeof(Slot);
  const char* text() const {
    return reinterpret_cast<const char*>(block_.get()) + std::size_t{entryCapacity_} * kEntryBytes;
  }
  char* text() { return reinterpret_cast<char*>(block_.get()) + std::size_t{entryCapacity_} * kEntryBytes; }
  Entry entryAt(std::size_t index) const { return {keys()[index], slots()[index]}; }
  void putEntry(std::size_t index, const Entry& entry) {
    keys()[index] = entry.nameKey;
    slots()[index] = entry.slot;
  }
  std::string_view nameAt(std::size_t index) const {
    return {text() + slots()[index].offset, keys()[index] & kNameSizeMask};
  }
  std::string_view valueAt(std::size_t index) const {
    const Slot& slot = slots()[index];
    return {text() + slot.offset + (keys()[index] & kNameSizeMask), slot.valueSize};
  }
  value_type pairAt(std::size_t index) const { return {nameAt(index), valueAt(index)}; }

  // The index of the first entry whose name is not below `name`.
  std::size_t lowerBound(std::string_view name) const;
  // Makes room for `entries` more entries and `textBytes` more bytes of text.
  // A new block replaces the old one, which moves to `old`: views into it
  // stay valid while the caller keeps it.
  void reserveMore(std::size_t moreEntries, std::size_t textBytes, std::unique_ptr<std::byte[]>& old);
  // Moves the entries and the used text to a new block of these capacities.
  void reallocate(uint32_t entryCapacity, uint32_t textCapacity, std::unique_ptr<std::byte[]>& old);
  // Appends name and value to the text, which has room for them, and returns
  // their entry.
  Entry append(std::string_view name, std::string_view value);
  // Inserts the pair as entry `at`; the block has room for both.
  void insertAt(std::size_t at, std::string_view name, std::string_view value);
  // Stores `pairs`, in strict name order, whose texts take `textBytes`, into
  // the list, which holds no pair of its own (and no text) yet.
  void storeIntoEmpty(std::span<const value_type> pairs, std::size_t textBytes);
  // True when `view` lies inside the block.
  bool pointsIntoBlock(std::string_view view) const;
  // Rewrites the text without the bytes no entry uses once they are most of it.
  void compactIfWasteful();
  // The bit of nameBits_ that names with this key set.
  static constexpr uint32_t NameBit(uint32_t nameKey) { return AttributeNameBit(nameKey); }
  // The name's key (AttributeNameKey). REQUIRES: name.size() <= kNameSizeMask.
  static constexpr uint32_t NameKey(std::string_view name) { return AttributeNameKey(name); }
  // find() for a name whose key is `key` and whose bit is set.
  const_iterator findKeyed(std::string_view name, uint32_t key) const;
  // findKeyed() for the lists it does not search itself (long ones, small
  // blocks, processors without SSE2).
  const_iterator findKeyedFallback(std::string_view name, uint32_t key) const;
  // findValue() for a name whose key is `key` and whose bit is set: the
  // value, or a view without data when no pair has the name (a stored value
  // always has data, empty or not).
  std::string_view valueKeyed(std::string_view name, uint32_t key) const;
  // valueKeyed() for the lists and matches it does not handle itself.
  std::string_view valueKeyedFallback(std::string_view name, uint32_t key) const;

  // The borrowed pairs (borrowElement), by their position in the element.
  value_type borrowedPairAt(uint32_t index) const;
  // The position of the borrowed pair named `name` whose key is `key`, or
  // kOwnPair; hidden pairs count.
  uint32_t borrowedIndexKeyed(std::string_view name, uint32_t key) const;
  // The value of that pair, or a view without data.
  std::string_view borrowedValueKeyed(std::string_view name, uint32_t key) const;
  // borrowedValueKeyed() for the elements and matches it does not handle
  // itself.
  std::string_view borrowedValueKeyedFallback(std::string_view name, uint32_t key) const;
  // find() among the borrowed pairs for a name no own pair has.
  const_iterator findBorrowed(std::string_view name, uint32_t key) const;
  // True when an own pair has the borrowed pair's name.
  bool hidden(uint32_t borrowedIndex) const;
  // With borrowed pairs: the first pair in name order, the pair after
  // `position`, and how many pairs there are.
  const_iterator mergedBegin() const;
  void advance(const_iterator& position) const;
  std::size_t mergedSize() const;
  // The first pair whose name is above `*after` (any name when null), own
  // pairs from `own` on.
  const_iterator mergedAfter(const std::string_view* after, std::size_t own) const;
  // Stores every borrowed pair that no own pair hides as an own pair and lets
  // the tree go; returns it, for a caller holding views into it.
  std::shared_ptr<const PackedXmlTree> copyBorrowed();

  // entryCapacity_ name keys, then entryCapacity_ slots (the first size_ of
  // each in use, sorted by name, names unique), then textCapacity_ bytes of
  // text (the first textSize_ written). The keys lie together so that a
  // look-up compares several at once.
  std::unique_ptr<std::byte[]> block_;
  uint32_t size_ = 0;
  uint32_t entryCapacity_ = 0;
  uint32_t textSize_ = 0;
  uint32_t textCapacity_ = 0;
  uint32_t unused_ = 0;  // bytes of the text no entry points to
  // The NameBit of every name stored (erased names may leave theirs set):
  // a name whose bit is clear is absent without a look at the entries, which
  // is most of the look-ups of absent attributes.
  uint32_t nameBits_ = 0;

  // The borrowed element: its tree (null when none), its attributes, the
  // AttributeNameBit of their keys and its index.
  std::shared_ptr<const PackedXmlTree> borrowed_;
  uint32_t borrowedFirst_ = 0;
  uint32_t borrowedSize_ = 0;
  uint32_t borrowedBits_ = 0;
  uint32_t borrowedElement_ = 0;
};
