// A "Package" child of an item.
#pragma once

#include <string>

#include "server_client/TarnObject.h"

class TarnPackage : public TarnObject {
 public:
  // A package with the attributes of `element`.
  explicit TarnPackage(const XmlNode& element) { readAttributes(element); }

  // "Package".
  std::string ElementName() const override { return "Package"; }
};
