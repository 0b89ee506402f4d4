#include "server_client/PropertyContainer.h"

#include "foundation/logging/Log.h"
#include "foundation/media/NumberParsing.h"

namespace {

// The shared tail of the numeric getters: absent stays silent, a value that
// does not parse is logged once.
template <typename Number, typename Parser>
bool GetNumber(std::optional<std::string_view> value, std::string_view name, Number& out, Parser parse) {
  out = 0;
  if (!value) return false;
  if (parse(*value, out)) return true;
  out = 0;
  Log::Printf(LogLevel::Error, "%s - invalid %s value: %s", "get", std::string(name).c_str(),
              std::string(*value).c_str());
  return false;
}

}  // namespace

AttributeType PropertyContainer::attributeType(std::string_view) const { return AttributeType::Text; }

bool PropertyContainer::CopyValue(std::optional<std::string_view> value, std::string& out) {
  if (!value) {
    out.clear();
    return false;
  }
  out.assign(*value);
  return true;
}

bool PropertyContainer::ParseValue(std::optional<std::string_view> value, std::string_view name, int32_t& out) {
  return GetNumber(value, name, out, ParseWholeInt32);
}

bool PropertyContainer::ParseValue(std::optional<std::string_view> value, std::string_view name, uint64_t& out) {
  return GetNumber(value, name, out, ParseWholeUInt64);
}

bool PropertyContainer::ParseValue(std::optional<std::string_view> value, std::string_view name, int64_t& out) {
  return GetNumber(value, name, out, ParseWholeInt64);
}

bool PropertyContainer::ParseValue(std::optional<std::string_view> value, std::string_view name, double& out) {
  return GetNumber(value, name, out, ParseWholeDouble);
}

bool PropertyContainer::getFirstOf(std::string_view name1, std::string_view name2, std::string& out) const {
  return get(name1, out) || get(name2, out);
}

void PropertyContainer::set(std::string_view name, std::string_view value) {
  properties_.set(name, value);
  attributesChanged();
}

void PropertyContainer::setAll(std::vector<Properties::value_type> pairs) { setAllFrom(pairs); }

void PropertyContainer::setAllFrom(std::span<Properties::value_type> pairs) {
  properties_.setAllFrom(pairs);
  attributesChanged();
}

void PropertyContainer::set(std::string_view name, int32_t value) { set(name, std::to_string(value)); }

void PropertyContainer::remove(std::string_view name) {
  if (properties_.erase(name)) attributesChanged();
}

void PropertyContainer::merge(const PropertyContainer& other, bool overwrite) {
  properties_.merge(other.properties_, overwrite);
  attributesChanged();
}
