// Free helpers beside the item accessors (TarnItem, TarnObject, TarnTag):
// positions of shared objects in their lists and the main server's metadata
// type numbers.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "server_client/ItemType.h"

// The position of `object` (by identity) in `list`, -1 when absent; for
// example a part in its media's parts().
template <typename Object>
int32_t IndexOfObject(const std::vector<std::shared_ptr<Object>>& list, const std::shared_ptr<Object>& object) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == object) return static_cast<int32_t>(i);
  }
  return -1;
}

// The main server's metadata type number for an item type (1 for types
// without one of their own, also outside the known range).
int32_t MetadataTypeForItemType(ItemType itemType);
