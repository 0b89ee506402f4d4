// Attribute reads that callers make on objects that may be missing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class PropertyContainer;

// The text of the attribute `name` of `object`; "" when the object is empty
// or the attribute is absent or empty.
std::string GetAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name);
