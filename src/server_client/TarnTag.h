// A child element of an item that no other rule claims ("Genre", "Role",
// "Director", ...): its kind is the element's name, its text usually the
// "tag" attribute.
#pragma once

#include <string>
#include <string_view>

#include "server_client/TarnNamedObject.h"

class TarnTag : public TarnNamedObject {
 public:
  // A tag of `kind` without attributes; the maker adds them.
  explicit TarnTag(std::string kind);
  ~TarnTag() override;

  // "locked" and the release flags ("live", "remix", "soundtrack", ...) are
  // booleans; everything else is Text.
  AttributeType attributeType(std::string_view name) const override;
  // The kind.
  std::string ElementName() const override;

  const std::string& kind() const { return TarnNamedObject::elementName(); }
  // The "tag" attribute, "" when absent.
  std::string getTag() const;
};
