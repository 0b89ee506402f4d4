// The definition of one named setting: its id, type, default, flags, group,
// listing predicate and display texts. Definitions are built once by the
// registry and afterwards only read; they are always held by shared pointer.
//
// Threading: a finished definition is immutable and may be read from any
// thread. The "value" it writes is read from its store, which serialises
// access itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/media/MediaObject.h"

class Preferences;

// A definition's value type; the number is its stable code.
enum class PreferenceType : int32_t { Bool = 0, Text = 1, Int = 2, Double = 3 };

// "bool", "text", "int", "double"; any other number gives "text".
const char* PreferenceTypeName(PreferenceType type);

// How a definition is listed and written.
enum class PreferenceFlags : uint32_t {
  None = 0,
  Private = 1,       // never listed
  Advanced = 2,      // written as "advanced"
  Hidden = 4,        // written as "hidden"; listing does not filter on it
  SignedInOnly = 16  // listed only while TarnOnlineToken holds a value
};

constexpr PreferenceFlags operator|(PreferenceFlags a, PreferenceFlags b) {
  return static_cast<PreferenceFlags>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
constexpr bool HasFlag(PreferenceFlags flags, PreferenceFlags flag) {
  return (static_cast<uint32_t>(flags) & static_cast<uint32_t>(flag)) != 0;
}

// Decides whether a definition appears in listings; an empty one passes.
using ListingPredicate = std::function<bool()>;

class Preference : public MediaObject {
 public:
  // One constructor per type of default. Each stores the default's text form
  // ("true"/"false", decimal, "%.*g" with precision 17, or the text itself)
  // and then applies the environment default override of `id` kept by
  // `store` (Preferences::getDefaultOverride): a text override replaces the
  // default; a bool, int or double override replaces it only when it is
  // valid for the type, else it is logged at WARN and the default stays.
  //
  // `store` is the preferences object that answers the override here and the
  // "value" written by WriteExtraAttributes; nullptr means the process-wide
  // LinuxPreferences::Get(). REQUIRES: `store` outlives the definition.
  Preference(std::string id, const char* defaultValue, PreferenceFlags flags, std::string group,
             ListingPredicate predicate, const Preferences* store = nullptr);
  Preference(std::string id, bool defaultValue, PreferenceFlags flags, std::string group,
             ListingPredicate predicate, const Preferences* store = nullptr);
  Preference(std::string id, int32_t defaultValue, PreferenceFlags flags, std::string group,
             ListingPredicate predicate, const Preferences* store = nullptr);
  Preference(std::string id, double defaultValue, PreferenceFlags flags, std::string group,
             ListingPredicate predicate, const Preferences* store = nullptr);
  ~Preference() override;

  PreferenceType type() const { return type_; }
  PreferenceFlags flags() const { return flags_; }
  const std::string& group() const { return group_; }
  const ListingPredicate& listingPredicate() const { return listingPredicate_; }
  // The default in text form, after any accepted override.
  const std::string& defaultValue() const { return defaultValue_; }

  const std::string& label() const { return label_; }
  const std::string& summary() const { return summary_; }
  // Allowed values with labels: items joined by "|", each the escaped value,
  // then ":" and the label (the value alone when the label is empty).
  const std::string& enumValues() const { return enumValues_; }
  // Gives the definition its display texts. Registry definitions carry none;
  // only a definition no other thread can see yet may be changed.
  void setDisplayTexts(std::string label, std::string summary, std::string enumValues);

  // The default as text; "" unless the type is text.
  std::string defaultString() const;
  // True only for a bool definition whose default text is exactly "true".
  bool defaultBool() const;
  // The default of an int definition, else 0. THROWS the conversion error
  // (std::invalid_argument, std::out_of_range) for a malformed default.
  int32_t defaultInt() const;
  // The default of a double definition, else 0. THROWS as defaultInt.
  double defaultDouble() const;

  // A copy with the same id, default text, type, flags, group and store, no
  // display texts and no predicate. The copy keeps the resolved default: an
  // override refused by the original stays refused.
  std::shared_ptr<Preference> clone() const;

  // `text` unchanged when the definition has no enumValues; otherwise every
  // '%', ':' and '|' byte becomes '%' and two lower-case hex digits.
  static std::string escapeValue(const Preference& definition, std::string_view text);

  // "Setting".
  std::string ElementName() const override;
  // Writes "id", "label", "summary", "type", "default", "value" (the stored
  // value read from the store), "hidden", "advanced", "group" and, when not
  // empty, "enumValues", each skipped when the attribute map holds it. A
  // secret (customCertificateKey) writes its default and value empty.
  void WriteExtraAttributes(ElementWriter& writer) const override;

 private:
  struct CopyTag {};

 public:
  // The copy made by clone(); only clone() can name the tag.
  Preference(CopyTag, const Preference& original);

 private:

  Preference(std::string id, PreferenceType type, std::string defaultText, PreferenceFlags flags,
             std::string group, ListingPredicate predicate, const Preferences* store);
  const Preferences& store() const;
  void applyDefaultOverride();

  std::string label_;
  std::string summary_;
  std::string enumValues_;
  std::string defaultValue_;
  PreferenceType type_;
  PreferenceFlags flags_;
  std::string group_;
  ListingPredicate listingPredicate_;
  const Preferences* store_;  // not owned; nullptr: the process-wide store
};
