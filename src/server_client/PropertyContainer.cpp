#include "PropertyContainer.h"

#include "Log.h"
#include "NumberParsing.h"

namespace {

// The shared tail of the numeric getters: absent stays silent, a value that
// does not parse is logged once.
template <typename Number, typename Parser>
bool GetNumber(const std::string* value, std::string_view name, Number& out, Parser parse) {
  out = 0;
  if (value == nullptr) return false;
  if (parse(*value, out)) return true;
  out = 0;
  Log::Printf(LogLevel::Error, "%s - invalid %s value: %s", "get", std::string(name).c_str(), value->c_str());
  return false;
}

}  // namespace

AttributeType PropertyContainer::attributeType(std::string_view) const { return AttributeType::Text; }

const std::string* PropertyContainer::find(std::string_view name) const {
  const auto it = properties_.find(name);
  if (it == properties_.end() || it->second.empty()) return nullptr;
  return &it->second;
}

bool PropertyContainer::get(std::string_view name, std::string& out) const {
  const std::string* value = find(name);
  if (value == nullptr) {
    out.clear();
    return false;
  }
  out = *value;
  return true;
}

bool PropertyContainer::get(std::string_view name, int32_t& out) const {
  return GetNumber(find(name), name, out, ParseWholeInt32);
}

bool PropertyContainer::get(std::string_view name, uint64_t& out) const {
  return GetNumber(find(name), name, out, ParseWholeUInt64);
}

bool PropertyContainer::get(std::string_view name, int64_t& out) const {
  return GetNumber(find(name), name, out, ParseWholeInt64);
}

bool PropertyContainer::get(std::string_view name, double& out) const {
  return GetNumber(find(name), name, out, ParseWholeDouble);
}

bool PropertyContainer::getFirstOf(std::string_view name1, std::string_view name2, std::string& out) const {
  return get(name1, out) || get(name2, out);
}

std::string PropertyContainer::getOrDefault(std::string_view name, std::string_view defaultValue) const {
  const std::string* value = find(name);
  return value != nullptr ? *value : std::string(defaultValue);
}

void PropertyContainer::set(std::string_view name, std::string value) {
  const auto it = properties_.find(name);
  if (it != properties_.end()) {
    it->second = std::move(value);
  } else {
    properties_.emplace(std::string(name), std::move(value));
  }
}

void PropertyContainer::set(std::string_view name, int32_t value) { set(name, std::to_string(value)); }

void PropertyContainer::remove(std::string_view name) {
  const auto it = properties_.find(name);
  if (it != properties_.end()) properties_.erase(it);
}

void PropertyContainer::merge(const PropertyContainer& other, bool overwrite) {
  if (&other == this) return;
  for (const auto& [name, value] : other.properties_) {
    if (overwrite) {
      properties_.insert_or_assign(name, value);
    } else {
      properties_.emplace(name, value);
    }
  }
}
