// Attribute reads that callers make on objects that may be missing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

class PropertyContainer;

// The text of the attribute `name` of `object`; "" when the object is empty
// or the attribute is absent or empty.
std::string GetAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name);

// The same without a copy: a view into `object` (null: ""), valid until
// the object next changes.
std::string_view GetAttributeView(const PropertyContainer* object, std::string_view name);

// The attribute `name` of `object` read as a 32-bit integer; 0 when the object
// is empty or the attribute is absent or empty, and 0 after logging
// "get - invalid <name> value: <text>" at ERROR when it is not a number.
int32_t GetIntAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name);

// The same for a single-precision number ("23.976"): 0 when the object is
// empty or the attribute absent or empty, 0 with the same ERROR line when the
// text is not a finite decimal number.
float GetFloatAttribute(const std::shared_ptr<const PropertyContainer>& object, std::string_view name);
