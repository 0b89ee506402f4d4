// Attribute values one decision reads of its objects, each looked up once.
//
// A decision judges the rules of several lists (container, codec, protocol,
// settings, conversion targets) against the same few objects, and many of
// those rules name the same attribute. Every rule's attribute name gets a
// small code where the rule is made (AttributeReadSlotOf); a decision then
// keeps, per object, the value it looked up under each code, and a rule
// judged later reads that value instead of searching the object's attributes
// again.
//
// An AttributeReads lives for one decision only: the views it keeps point
// into the objects, so it must not outlive them nor see them change.
//
// Threading: AttributeReadSlotOf may be called from any thread; an
// AttributeReads belongs to the one thread deciding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class PropertyContainer;

// How many distinct attribute names get a code; later names get none and are
// looked up at every read.
inline constexpr uint8_t kAttributeReadSlots = 32;
// The code of a name that has none.
inline constexpr uint8_t kNoAttributeReadSlot = 0xFF;

// The code of `name` (names equal byte for byte share one), given out on
// first use; kNoAttributeReadSlot once every code is taken or for "".
uint8_t AttributeReadSlotOf(std::string_view name);

class AttributeReads {
 public:
  AttributeReads() = default;
  AttributeReads(const AttributeReads&) = delete;
  AttributeReads& operator=(const AttributeReads&) = delete;

  // object.getView(name), looked up on the first read of `slot` for this
  // object. REQUIRES: `slot` is AttributeReadSlotOf(name), not
  // kNoAttributeReadSlot; the object is unchanged since this one first read
  // it and outlives the reads.
  // In line up to a kept value: most reads of a decision find one. `name`
  // is anything a std::string_view is made of, read only when the value is
  // looked up: a rule's name lies past what judging it reads otherwise.
  template <typename Name>
  std::string_view read(const PropertyContainer& object, uint8_t slot, const Name& name) {
    const uint32_t bit = uint32_t{1} << slot;
    for (std::size_t row = 0; row < size_; ++row) {
      if (objects_[row] == &object) {
        if ((known_[row] & bit) == 0) return readFirst(row, object, slot, name);
        const Value& value = values_[row][slot];
        return {value.data, value.size};
      }
    }
    return readNewObject(object, slot, name);
  }

 private:
  // A value kept as pointer and size: the rows are written only where read,
  // so a decision pays nothing for the slots it never uses.
  struct Value {
    const char* data;
    std::size_t size;
  };
  static_assert(kAttributeReadSlots <= 32, "one bit per slot in known_");
  // The stream of each kind, the part and the media a decision judges, and
  // a few more; objects past these are read directly.
  static constexpr std::size_t kRows = 8;

  // read() for a slot not read yet of the object of `row`.
  std::string_view readFirst(std::size_t row, const PropertyContainer& object, uint8_t slot, std::string_view name);
  // read() for an object without a row yet.
  std::string_view readNewObject(const PropertyContainer& object, uint8_t slot, std::string_view name);

  // Per row: its object, the bits of the slots kept, their values.
  const PropertyContainer* objects_[kRows];
  uint32_t known_[kRows];
  Value values_[kRows][kAttributeReadSlots];
  std::size_t size_ = 0;
};
