// A "Location" child of an item (where its files live). It has no element
// name of its own.
#pragma once

#include "server_client/TarnObject.h"

class TarnLocation : public TarnObject {
 public:
  // A location with the attributes of `element`.
  explicit TarnLocation(const XmlNode& element) { readAttributes(element); }
};
