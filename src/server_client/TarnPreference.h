// A "Setting" of an item's "Preferences" child. It has no element name of
// its own.
#pragma once

#include "server_client/TarnObject.h"

class TarnPreference : public TarnObject {
 public:
  // A setting with the attributes of `element`.
  explicit TarnPreference(const XmlNode& element) { readAttributes(element); }
};
