/*
 * Holds the definition of one setting and writes it out as a "Setting" element. The default is
 * kept as text whatever the type, and the typed default readers convert it on each call. During
 * construction the store is asked for an override of that default, which replaces it only if it
 * fits the type. The current value is not held here: it is fetched from the store each time the
 * element is written, so the store has to outlive the definition.
 */
#include "preferences/Preference.h"

#include <utility>

#include <fmt/format.h>

#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"
#include "preferences/LinuxPreferences.h"
#include "preferences/PreferenceText.h"
#include "preferences/Preferences.h"

namespace {

// ConvertWholeInt reports unusable text by throwing; this turns that into a yes or no, so an
// override can be tested before it replaces a default.
bool IsWholeInt(std::string_view text) {
  try {
    ConvertWholeInt(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsWholeDouble(std::string_view text) {
  try {
    ConvertWholeDouble(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Secrets whose value is never written out, whoever lists the definitions:
// the password of the custom certificate's key file.
bool IsSecret(std::string_view id) { return id == "customCertificateKey"; }

}  // namespace

// Text leaves the switch by break, so the last return serves it and also a value outside the
// enumeration.
const char* PreferenceTypeName(PreferenceType type) {
  switch (type) {
    case PreferenceType::Bool:
      return "bool";
    case PreferenceType::Int:
      return "int";
    case PreferenceType::Double:
      return "double";
    case PreferenceType::Text:
      break;
  }
  return "text";
}

// The typed constructors delegate here with the default already turned into text. The id must be
// set before applyDefaultOverride, which looks the override up by id().
Preference::Preference(std::string id, PreferenceType type, std::string defaultText, PreferenceFlags flags,
                       std::string group, ListingPredicate predicate, const Preferences* store)
    : MediaObject(std::string()),
      defaultValue_(std::move(defaultText)),
      type_(type),
      flags_(flags),
      group_(std::move(group)),
      listingPredicate_(std::move(predicate)),
      store_(store) {
  setObjectId(std::move(id));
  applyDefaultOverride();
}

// A null default becomes empty text. Without this overload a string literal would pick the bool
// constructor, as a pointer converts to bool implicitly.
Preference::Preference(std::string id, const char* defaultValue, PreferenceFlags flags, std::string group,
                       ListingPredicate predicate, const Preferences* store)
    : Preference(std::move(id), PreferenceType::Text, defaultValue ? defaultValue : "", flags, std::move(group),
                 std::move(predicate), store) {}

Preference::Preference(std::string id, bool defaultValue, PreferenceFlags flags, std::string group,
                       ListingPredicate predicate, const Preferences* store)
    : Preference(std::move(id), PreferenceType::Bool, defaultValue ? "true" : "false", flags, std::move(group),
                 std::move(predicate), store) {}

Preference::Preference(std::string id, int32_t defaultValue, PreferenceFlags flags, std::string group,
                       ListingPredicate predicate, const Preferences* store)
    : Preference(std::move(id), PreferenceType::Int, std::to_string(defaultValue), flags, std::move(group),
                 std::move(predicate), store) {}

// Uses the same formatting as a stored double; its 17 significant digits let the default read back
// as the same number.
Preference::Preference(std::string id, double defaultValue, PreferenceFlags flags, std::string group,
                       ListingPredicate predicate, const Preferences* store)
    : Preference(std::move(id), PreferenceType::Double, FormatPreferenceDouble(defaultValue), flags,
                 std::move(group), std::move(predicate), store) {}

// The override is not applied again, since the copied default already includes it. The listing
// predicate and the display texts are not copied; as long as the copy has no enumValues_, its
// value is written unescaped.
Preference::Preference(CopyTag, const Preference& original)
    : MediaObject(std::string()),
      defaultValue_(original.defaultValue_),
      type_(original.type_),
      flags_(original.flags_),
      group_(original.group_),
      store_(original.store_) {
  setObjectId(original.id());
}

Preference::~Preference() = default;

// Without a store of its own the definition uses the process-wide one, so this can throw when the
// preferences file exists but cannot be loaded.
const Preferences& Preference::store() const { return store_ ? *store_ : LinuxPreferences::Get(); }

// An empty override counts as none, so a text default cannot be overridden with empty text. A
// rejected override leaves the built-in default in place and logs a warning.
void Preference::applyDefaultOverride() {
  const std::string override = store().getDefaultOverride(id());
  if (override.empty()) return;
  bool accepted = false;
  switch (type_) {
    // Any text is acceptable, so this returns before the check for a rejected value.
    case PreferenceType::Text:
      defaultValue_ = override;
      return;
    case PreferenceType::Bool:
      // Matched in any case but kept in lower case, because defaultBool compares with exactly
      // "true": "TRUE" becomes "true", while "1" is rejected even though stored values use it.
      if (ToLower(override) == "true") {
        defaultValue_ = "true";
        accepted = true;
      } else if (ToLower(override) == "false") {
        defaultValue_ = "false";
        accepted = true;
      }
      break;
    case PreferenceType::Int:
      // Kept as given (a leading '+' stays); defaultInt reads it back.
      accepted = IsWholeInt(override);
      if (accepted) defaultValue_ = override;
      break;
    case PreferenceType::Double:
      // Tested with the conversion defaultDouble uses, so an accepted override cannot make that
      // reader throw later.
      accepted = IsWholeDouble(override);
      if (accepted) defaultValue_ = override;
      break;
  }
  if (!accepted) {
    Log::Printf(LogLevel::Warn, "Preferences: invalid default value: %s=%s", id().c_str(), override.c_str());
  }
}

void Preference::setDisplayTexts(std::string label, std::string summary, std::string enumValues) {
  label_ = std::move(label);
  summary_ = std::move(summary);
  enumValues_ = std::move(enumValues);
}

std::string Preference::defaultString() const { return type_ == PreferenceType::Text ? defaultValue_ : std::string(); }

bool Preference::defaultBool() const { return type_ == PreferenceType::Bool && defaultValue_ == "true"; }

// The type is tested first, so text of another type is never converted; a definition that is not
// an Int gives 0.
int32_t Preference::defaultInt() const { return type_ == PreferenceType::Int ? ConvertWholeInt(defaultValue_) : 0; }

double Preference::defaultDouble() const {
  return type_ == PreferenceType::Double ? ConvertWholeDouble(defaultValue_) : 0.0;
}

std::shared_ptr<Preference> Preference::clone() const {
  return std::make_shared<Preference>(CopyTag{}, *this);
}

// Escapes only when the definition has enumValues_. The percent sign is escaped too, so that one
// in the original text cannot be mistaken for the start of an escape: "a|b:50%" becomes
// "a%7cb%3a50%25".
std::string Preference::escapeValue(const Preference& definition, std::string_view text) {
  if (definition.enumValues_.empty()) return std::string(text);
  std::string escaped;
  escaped.reserve(text.size() * 2);
  for (const char c : text) {
    if (c == '%' || c == ':' || c == '|') {
      escaped += fmt::format("%{:02x}", static_cast<unsigned char>(c));
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string Preference::ElementName() const { return "Setting"; }

void Preference::WriteExtraAttributes(ElementWriter& writer) const {
  constexpr bool kSkipIfMapped = true;
  const std::string& key = id();
  WriteAttribute(writer, "id", key, kSkipIfMapped);
  WriteAttribute(writer, "label", label_, kSkipIfMapped);
  WriteAttribute(writer, "summary", summary_, kSkipIfMapped);
  WriteAttribute(writer, "type", std::string(PreferenceTypeName(type_)), kSkipIfMapped);
  const Preferences& values = store();
  switch (type_) {
    case PreferenceType::Bool:
      WriteAttribute(writer, "default", defaultBool(), kSkipIfMapped);
      WriteAttribute(writer, "value", values.getBool(key), kSkipIfMapped);
      break;
    case PreferenceType::Text:
      // Both attributes get empty text, and the break comes before getString, so the secret is not
      // even read from the store.
      if (IsSecret(key)) {
        WriteAttribute(writer, "default", std::string(), kSkipIfMapped);
        WriteAttribute(writer, "value", std::string(), kSkipIfMapped);
        break;
      }
      WriteAttribute(writer, "default", defaultString(), kSkipIfMapped);
      WriteAttribute(writer, "value", escapeValue(*this, values.getString(key)), kSkipIfMapped);
      break;
    case PreferenceType::Int:
      WriteAttribute(writer, "default", defaultInt(), kSkipIfMapped);
      WriteAttribute(writer, "value", static_cast<int32_t>(values.getInt(key)), kSkipIfMapped);
      break;
    case PreferenceType::Double:
      WriteAttribute(writer, "default", defaultDouble(), kSkipIfMapped);
      WriteAttribute(writer, "value", values.getDouble(key), kSkipIfMapped);
      break;
  }
  WriteAttribute(writer, "hidden", HasFlag(flags_, PreferenceFlags::Hidden), kSkipIfMapped);
  WriteAttribute(writer, "advanced", HasFlag(flags_, PreferenceFlags::Advanced), kSkipIfMapped);
  WriteAttribute(writer, "group", group_, kSkipIfMapped);
  // Passed on under the same condition that makes escapeValue escape, so a text value comes with
  // enumValues exactly when it was escaped, secrets aside.
  if (!enumValues_.empty()) WriteAttribute(writer, "enumValues", enumValues_, kSkipIfMapped);
}
