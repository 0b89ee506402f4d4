/*
 * Gives out attribute codes from one process-wide table under a mutex and fills a decision's rows
 * when a value is not kept yet. Codes are never taken back, so a rule can hold its code for the
 * life of the process.
 */
#include "client_profiles/AttributeReads.h"

#include <array>
#include <mutex>
#include <string>

#include "server_client/PropertyContainer.h"

namespace {

struct SlotNames {
  std::mutex mutex;
  std::array<std::string, kAttributeReadSlots> names;
  uint8_t size = 0;
};

SlotNames& TheSlotNames() {
  static SlotNames names;
  return names;
}

}  // namespace

uint8_t AttributeReadSlotOf(std::string_view name) {
  if (name.empty()) return kNoAttributeReadSlot;
  SlotNames& slots = TheSlotNames();
  const std::lock_guard lock(slots.mutex);
  for (uint8_t i = 0; i < slots.size; ++i) {
    if (slots.names[i] == name) return i;
  }
  if (slots.size == kAttributeReadSlots) return kNoAttributeReadSlot;
  slots.names[slots.size] = std::string(name);
  // Answers the index before the increment: the first name gets 0, the 32nd gets 31.
  return slots.size++;
}

std::string_view AttributeReads::readFirst(std::size_t row, const PropertyContainer& object, uint8_t slot,
                                           std::string_view name) {
  const std::string_view found = object.getView(name);
  // An empty view is kept as well, because the bit in known_, not the value, marks a slot as read.
  values_[row][slot] = {found.data(), found.size()};
  known_[row] |= uint32_t{1} << slot;
  return found;
}

std::string_view AttributeReads::readNewObject(const PropertyContainer& object, uint8_t slot, std::string_view name) {
  // With all 8 rows taken, a ninth object is looked up at each read.
  if (size_ == kRows) return object.getView(name);
  const std::size_t row = size_++;
  objects_[row] = &object;
  // The arrays start uninitialised, so the bits must be cleared before readFirst sets one; values_
  // needs no clearing, as known_ guards it.
  known_[row] = 0;
  return readFirst(row, object, slot, name);
}
