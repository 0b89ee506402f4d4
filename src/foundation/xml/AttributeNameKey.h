// A 32-bit key of an attribute name, and a bit of it, shared by the packed
// XML tree (which keys every attribute as it parses) and the attribute
// stores of main-server objects (which look names up by key): a look-up
// compares keys, several at once, and reads a name's bytes only when its key
// matches.
#pragma once

#include <cstdint>
#include <string_view>

// Names longer than this have no key.
inline constexpr uint32_t kAttributeNameSizeMask = 0xFFFFFF;

// The size of `name` with a tag of its first and last bytes in the top 8
// bits: equal names have equal keys, and most different names of one
// element differ in their keys. REQUIRES: name.size() <= kAttributeNameSizeMask.
constexpr uint32_t AttributeNameKey(std::string_view name) {
  uint32_t tag = 0;
  if (!name.empty()) {
    tag = (static_cast<unsigned char>(name.front()) * 7u + static_cast<unsigned char>(name.back())) & 0xFFu;
  }
  return static_cast<uint32_t>(name.size()) | (tag << 24);
}

// One of 32 bits chosen by the key: the bits of a set of names, or'ed
// together, tell most absent names without a look at the names.
constexpr uint32_t AttributeNameBit(uint32_t nameKey) { return uint32_t{1} << ((nameKey * 0x9E3779B1u) >> 27); }
