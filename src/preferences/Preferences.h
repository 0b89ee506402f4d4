// The suite's settings, read by id. Start at LinuxPreferences::Get(), which
// gives the process-wide object with its registry of definitions complete;
// then read with getBool/getString/getInt/getDouble (the default comes from
// the id's definition) and write with the typed setters, each of which stores
// the value, rewrites "Preferences.xml" and fires
// "tarn.event.preferences.modified".
//
// This class holds the registry (definitions by id and in registration
// order, the environment default overrides) and the typed access; the store
// itself is LinuxPreferences. Ids are compared byte by byte.
//
// Threading: the registry is filled once by initialize() under a recursive
// mutex and only read afterwards, without a lock. Reads and writes of values
// may come from any thread; the store serialises them.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/SettingsSource.h"
#include "foundation/text/Serializable.h"
#include "preferences/Preference.h"
#include "preferences/PreferenceProvider.h"

class QueryStringParser;

// A product feature a definition may be tied to. Features are not
// interpreted in this system: one given to addPreference only makes the
// definition's listing predicate one that always passes.
enum class TarnFeature : int32_t {};

class Preferences : public Serializable, public PreferenceProvider<int, int>, public SettingsSource {
 public:
  ~Preferences() override;
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // "MediaContainer"; the object writes itself as that empty element.
  std::string ElementName() const override;

  // Typed reads: the store's value of `id`, or the default of its definition
  // when nothing is stored. An id without definition reads with the neutral
  // default (false, "", 0, 0.0) and is not logged.
  bool getBool(std::string_view id) const override;
  std::string getString(std::string_view id) const override;
  int getInt(std::string_view id) const override;
  double getDouble(std::string_view id) const override;

  // The store's reads: the stored text of `id` by the type's rule, or
  // `defaultValue` when the store holds no value for it.
  virtual bool readBool(std::string_view id, bool defaultValue) const = 0;
  virtual std::string readString(std::string_view id, const std::string& defaultValue) const = 0;
  virtual int32_t readInt(std::string_view id, int32_t defaultValue) const = 0;
  virtual double readDouble(std::string_view id, double defaultValue) const = 0;

  // Stores `text` converted by the type of the id's definition: for bool,
  // "true" (any case) or "1" is true and any other text false; for int and
  // double the whole text must be a number. An empty text removes the value
  // (a text definition stores it empty instead). Returns the result of the
  // store operation; false for an id without definition (logged at WARN).
  // THROWS std::invalid_argument or std::out_of_range, storing nothing, when
  // the text is not a number of the definition's int or double type.
  bool set(std::string_view id, std::string_view text);

  // Typed writes. True when the value was stored and the file written; the
  // change is announced either way. Here, without a store, they log a WARN
  // and return false.
  virtual bool setString(std::string_view id, std::string_view value);
  virtual bool setBool(std::string_view id, bool value);
  virtual bool setInt(std::string_view id, int32_t value);
  virtual bool setDouble(std::string_view id, double value);
  // Removes the stored value of `id` (nothing to remove is no error).
  virtual bool remove(std::string_view id) = 0;

  // Files `definition` under its id (replacing one of the same id) and
  // appends it to the registration order.
  void addDefinition(std::shared_ptr<Preference> definition);
  bool hasPreference(std::string_view id) const;
  // The definition of `id`, or an empty pointer after logging
  // "Preferences: cannot find unknown pref %s" at WARN.
  std::shared_ptr<Preference> getPreference(std::string_view id) const;
  // Every definition in registration order (an id added twice shows twice).
  const std::vector<std::shared_ptr<Preference>>& definitionOrder() const { return definitionOrder_; }

  // Registers a definition of type T (const char*, bool, int32_t or double)
  // whose override and value come from this object. With `first` set its
  // listing predicate always passes; otherwise it has none. `second` is
  // unused.
  template <typename T>
  void addPreference(std::string_view id, T defaultValue, PreferenceFlags flags, std::string_view group,
                     std::optional<TarnFeature> first = std::nullopt,
                     std::optional<TarnFeature> second = std::nullopt) {
    ListingPredicate predicate;
    if (first) predicate = [] { return true; };
    addDefinition(std::make_shared<Preference>(std::string(id), defaultValue, flags, std::string(group),
                                               std::move(predicate), this));
  }
  // Registers an advanced definition with an explicit listing predicate.
  template <typename T>
  void addPreferenceIf(std::string_view id, T defaultValue, std::string_view group, ListingPredicate predicate) {
    addDefinition(std::make_shared<Preference>(std::string(id), defaultValue, PreferenceFlags::Advanced,
                                               std::string(group), std::move(predicate), this));
  }

  // The value of `id` in the environment default overrides (exact name), or
  // "" when there are none or the id is not among them.
  std::string getDefaultOverride(std::string_view id) const;

  // Fires "tarn.event.preferences.modified" with `id`; subscribers run on
  // the calling thread. REQUIRES: no store lock held.
  void notifyChanged(std::string_view id) const;

  // Listing and validation (PreferenceListing.cpp). A request sees every
  // definition that is not private, not signed-in-only while no account
  // token is stored, and whose listing predicate (if any) passes; a request
  // without full access sees of those only LibraryVideoPlayedThreshold and
  // LibraryVideoPlayedAtBehaviour. Full access needs a token (the parameter
  // "X-Tarn-Token", exact case, or the header in any case), an access checker
  // and its yes. The checker and the predicates run on the calling thread.
  // REQUIRES: the registry is complete.
  void listPreferences(const PreferenceRequest& request,
                       std::vector<std::shared_ptr<Preference>>& out) const override;
  // Logs "Invalid preference '<name>' referenced." at ERROR for the first
  // parameter that fails.
  bool validateRequest(const PreferenceRequest& request) const override;

  // The English labels, summaries and allowed values of the preferences,
  // translated through the catalogue of the request's locale where they are
  // catalogue texts (PreferenceDisplayTexts.cpp). The choices of
  // HardwareDevicePath are "Auto" and the GPUs of GPU::ComputeList.
  void getDisplayTexts(const PreferenceRequest& request, PreferenceTexts& labels, PreferenceTexts& summaries,
                       PreferenceEnumEntries& enumEntries) const override;

  // Registers the registry's definitions and runs the value migrations, on
  // the first call only. A call made by the same thread while that runs
  // returns at once with the registry as far as it has got; other threads
  // wait until it is complete. Once complete, calls return without locking.
  void initialize();
  // True once initialize() has finished.
  bool isComplete() const { return complete_.load(std::memory_order_acquire); }

 protected:
  // The defaults the typed reads fall back on: those of the id's definition,
  // or the neutral default for an id without one.
  bool definitionDefaultBool(std::string_view id) const;
  std::string definitionDefaultString(std::string_view id) const;
  int definitionDefaultInt(std::string_view id) const;
  double definitionDefaultDouble(std::string_view id) const;
  // Counts the calls of addDefinition: a default read before a definition
  // was filed (or replaced) is stale once this has moved on.
  uint64_t definitionCount() const { return definitionCount_.load(std::memory_order_acquire); }

  // `overrideText`: the query string of id=value default overrides
  // (TARN_MEDIA_SERVER_DEFAULT_PREFERENCES), or none.
  explicit Preferences(const std::optional<std::string>& overrideText);

 private:
  std::map<std::string, std::shared_ptr<Preference>, std::less<>> definitions_;  // filled by initialize()
  std::vector<std::shared_ptr<Preference>> definitionOrder_;                     // filled by initialize()
  std::shared_ptr<const QueryStringParser> defaultOverrides_;                   // may be empty; fixed
  std::recursive_mutex registryMutex_;
  bool initialized_ = false;  // guarded by registryMutex_
  std::atomic<bool> complete_{false};
  std::atomic<uint64_t> definitionCount_{0};
};
