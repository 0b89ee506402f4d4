// The kind of a main-server attribute's text: how a writer presents it and how
// the media attribute catalogue classifies it.
#pragma once

#include <cstdint>

enum class AttributeType : int32_t {
  Text = 0,
  Integer = 1,
  Real = 2,
  Boolean = 3,
};
