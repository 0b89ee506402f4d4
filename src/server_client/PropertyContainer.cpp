/*
 * Passes each change on to the attribute list and then calls a hook, so that derived classes can
 * refresh values they keep. The hook comes after the store because overrides read the new
 * attributes.
 */
#include "server_client/PropertyContainer.h"

#include "foundation/logging/Log.h"

AttributeType PropertyContainer::attributeType(std::string_view) const { return AttributeType::Text; }

bool PropertyContainer::CopyValue(std::optional<std::string_view> value, std::string& out) {
  if (!value) {
    out.clear();
    return false;
  }
  out.assign(*value);
  return true;
}

bool PropertyContainer::RejectNumber(std::string_view name, std::string_view value) {
  Log::Printf(LogLevel::Error, "%s - invalid %s value: %s", "get", std::string(name).c_str(),
              std::string(value).c_str());
  return false;
}

bool PropertyContainer::getFirstOf(std::string_view name1, std::string_view name2, std::string& out) const {
  // An attribute that is present but empty also moves on to the second name; when both fail, out
  // is left empty.
  return get(name1, out) || get(name2, out);
}

void PropertyContainer::set(std::string_view name, std::string_view value) {
  properties_.set(name, value);
  attributesChanged();
}

// The vector is this call's own copy, so the sorting never reaches the caller's pairs.
void PropertyContainer::setAll(std::vector<Properties::value_type> pairs) { setAllFrom(pairs); }

void PropertyContainer::setAllFrom(std::span<Properties::value_type> pairs) {
  // True means the list now holds exactly these pairs, already in order, so the hook may read them
  // directly. Otherwise they may be reordered or mixed with older attributes, and the general hook
  // runs.
  if (properties_.setAllFrom(pairs)) {
    attributesSetTo(pairs);
  } else {
    attributesChanged();
  }
}

// By default falls back to the general hook, so a class overriding only that one misses no change.
void PropertyContainer::attributesSetTo(std::span<const Properties::value_type>) { attributesChanged(); }

void PropertyContainer::borrowAttributes(std::shared_ptr<const PackedXmlTree> tree, uint32_t element) {
  properties_.borrowElement(std::move(tree), element);
  attributesChanged();
}

void PropertyContainer::clearKeepingRoom() {
  properties_.clearKeepingRoom();
  attributesChanged();
}

void PropertyContainer::set(std::string_view name, int32_t value) { set(name, std::to_string(value)); }

void PropertyContainer::remove(std::string_view name) {
  // Removing an absent name changes nothing and calls no hook.
  if (properties_.erase(name)) attributesChanged();
}

void PropertyContainer::merge(const PropertyContainer& other, bool overwrite) {
  properties_.merge(other.properties_, overwrite);
  attributesChanged();
}
