// The attribute-type tables of the main-server object classes: each class
// names the kinds of its own attributes and completes the table from its map
// of the media attribute catalogue, where its own names win.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "server_client/AttributeType.h"
#include "server_client/MediaAttributes.h"

struct AttributeTypeName {
  std::string_view name;
  AttributeType type;
};

// `own`, then every entry of the catalogue map numbered `catalogueMap` (see
// MediaAttributeMaps) whose name `own` does not hold.
AttributeTypeMap MakeAttributeTypeTable(std::initializer_list<AttributeTypeName> own,
                                        std::optional<int32_t> catalogueMap);

// The kind `table` gives `name`; Text for a name it does not hold.
AttributeType LookupAttributeType(const AttributeTypeMap& table, std::string_view name);
