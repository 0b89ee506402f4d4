// The interface through which a component that answers requests about
// preferences asks which definitions a request may see, their display texts,
// and whether a request's parameters name preferences it may see. Preferences
// implements it; nothing in this program calls it yet.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Preference;
struct PreferenceRequest;

// Labels or summaries by preference id.
using PreferenceTexts = std::map<std::string, std::string>;
// Allowed values by preference id: (value, label) pairs in the order added.
using PreferenceEnumEntries = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;

// The two parameters carry no meaning; Preferences is a
// PreferenceProvider<int, int>.
template <typename, typename>
class PreferenceProvider {
 public:
  virtual ~PreferenceProvider() = default;

  // True when every parameter of the request whose name does not begin with
  // "X-Tarn" names a definition the request may see; otherwise logs the first
  // one that does not and returns false. Values are not examined.
  virtual bool validateRequest(const PreferenceRequest& request) const = 0;

  // Adds the display texts in the request's language: each label and summary
  // replaces an earlier one of the same id, enum entries are appended.
  virtual void getDisplayTexts(const PreferenceRequest& request, PreferenceTexts& labels, PreferenceTexts& summaries,
                               PreferenceEnumEntries& enumEntries) const = 0;

  // Does nothing.
  virtual void reserved() {}

  // Appends to `out`, in registration order, every definition the request
  // may see (shared, not copied); what `out` held stays.
  virtual void listPreferences(const PreferenceRequest& request,
                               std::vector<std::shared_ptr<Preference>>& out) const = 0;
};
