/*
 * Reads and writes preferences by id through a registry of typed definitions, and builds that
 * registry once. The getters pass the definition's default as the fallback for a value that is not
 * stored; set converts a text to the definition's type and calls the matching typed setter, which
 * in this class stores nothing, logs a warning and returns false. Before initialize has filled the
 * registry, set refuses an id and the getters fall back to false, 0 or an empty text.
 */
#include "preferences/Preferences.h"

#include <utility>

#include "foundation/logging/Log.h"
#include "foundation/logging/ServerEvents.h"
#include "foundation/text/StringUtils.h"
#include "foundation/url/QueryString.h"
#include "preferences/PreferenceRegistry.h"
#include "preferences/PreferenceText.h"

Preferences::Preferences(const std::optional<std::string>& overrideText) {
  // The parser's valid flag is not consulted: whatever pairs it could read apply.
  if (overrideText) defaultOverrides_ = std::make_shared<const QueryStringParser>(*overrideText);
}

Preferences::~Preferences() = default;

std::string Preferences::ElementName() const { return "MediaContainer"; }

// An unknown id quietly gives a neutral value, here false, without the warning that getPreference
// logs; the three functions below follow the same rule.
bool Preferences::definitionDefaultBool(std::string_view id) const {
  const auto found = definitions_.find(id);
  return found != definitions_.end() && found->second->defaultBool();
}

std::string Preferences::definitionDefaultString(std::string_view id) const {
  const auto found = definitions_.find(id);
  return found != definitions_.end() ? found->second->defaultString() : std::string();
}

int Preferences::definitionDefaultInt(std::string_view id) const {
  const auto found = definitions_.find(id);
  return found != definitions_.end() ? found->second->defaultInt() : 0;
}

double Preferences::definitionDefaultDouble(std::string_view id) const {
  const auto found = definitions_.find(id);
  return found != definitions_.end() ? found->second->defaultDouble() : 0.0;
}

bool Preferences::getBool(std::string_view id) const { return readBool(id, definitionDefaultBool(id)); }

std::string Preferences::getString(std::string_view id) const { return readString(id, definitionDefaultString(id)); }

int Preferences::getInt(std::string_view id) const { return readInt(id, definitionDefaultInt(id)); }

double Preferences::getDouble(std::string_view id) const { return readDouble(id, definitionDefaultDouble(id)); }

// An empty text removes a stored bool, int or double, but is itself a value for a text definition.
// Only "1" and "true" in any letter case count as true, so "yes" is written as false. A malformed
// number such as "12a" makes ConvertWholeInt throw before setInt is called.
bool Preferences::set(std::string_view id, std::string_view text) {
  const std::shared_ptr<Preference> definition = getPreference(id);
  if (!definition) return false;
  switch (definition->type()) {
    case PreferenceType::Bool:
      if (text.empty()) return remove(id);
      return setBool(id, ToLower(text) == "true" || text == "1");
    case PreferenceType::Text:
      return setString(id, text);
    case PreferenceType::Int:
      if (text.empty()) return remove(id);
      return setInt(id, ConvertWholeInt(text));
    case PreferenceType::Double:
      if (text.empty()) return remove(id);
      return setDouble(id, ConvertWholeDouble(text));
  }
  return false;
}

bool Preferences::setString(std::string_view id, std::string_view value) {
  Log::Printf(LogLevel::Warn, "WARNING: no platform-specific preference store, not setting %s to %s",
              std::string(id).c_str(), std::string(value).c_str());
  return false;
}

bool Preferences::setBool(std::string_view id, bool value) {
  Log::Printf(LogLevel::Warn, "WARNING: no platform-specific preference store, not setting %s to %s",
              std::string(id).c_str(), value ? "true" : "false");
  return false;
}

bool Preferences::setInt(std::string_view id, int32_t value) {
  Log::Printf(LogLevel::Warn, "WARNING: no platform-specific preference store, not setting %s to %d",
              std::string(id).c_str(), value);
  return false;
}

bool Preferences::setDouble(std::string_view id, double value) {
  Log::Printf(LogLevel::Warn, "WARNING: no platform-specific preference store, not setting %s to %f",
              std::string(id).c_str(), value);
  return false;
}

// Registering an id twice leaves both definitions in definitionOrder_, while lookups by id find
// only the later one. The count rises last, with release order, so a thread that reads it with
// acquire also sees the additions made before it.
void Preferences::addDefinition(std::shared_ptr<Preference> definition) {
  definitionOrder_.push_back(definition);
  const std::string id = definition->id();
  definitions_.insert_or_assign(id, std::move(definition));
  definitionCount_.fetch_add(1, std::memory_order_release);
}

bool Preferences::hasPreference(std::string_view id) const { return definitions_.find(id) != definitions_.end(); }

std::shared_ptr<Preference> Preferences::getPreference(std::string_view id) const {
  const auto found = definitions_.find(id);
  if (found != definitions_.end()) return found->second;
  Log::Printf(LogLevel::Warn, "Preferences: cannot find unknown pref %s", std::string(id).c_str());
  return nullptr;
}

// An empty result means no override text, no entry for the id or an entry with an empty value; the
// caller cannot tell these apart.
std::string Preferences::getDefaultOverride(std::string_view id) const {
  if (!defaultOverrides_) return {};
  const auto& values = defaultOverrides_->values();
  const auto found = values.find(std::string(id));
  return found != values.end() ? found->second : std::string();
}

void Preferences::notifyChanged(std::string_view id) const {
  ServerEventManager::GetSingleton().fire(kPreferencesModifiedEvent, &IServerEventSink::onPreferencesModified,
                                          std::string(id));
}

// initialized_ says the work has begun, complete_ that it has ended. A nested call on the same
// thread locks registryMutex_ again, which the mutex type must allow, and returns at the second
// check with the registry possibly only partly filled. Other threads wait at the lock meanwhile.
void Preferences::initialize() {
  if (isComplete()) return;
  std::lock_guard lock(registryMutex_);
  if (initialized_) return;
  // Set first: every definition built below looks up its override and the
  // migrations write values, which may come back here on this thread.
  initialized_ = true;
  RegisterPreferenceDefinitions(*this);
  MigratePreferenceValues(*this);
  complete_.store(true, std::memory_order_release);
}
