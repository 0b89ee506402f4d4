// Feeds arbitrary "DlnaClientPreferences" texts to the per-client
// preferences reader. Whatever the text, the list must write back as text
// that reads into the same list: saving never loses or changes an entry,
// read or unread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client_profiles/ClientPreferences.h"
#include "foundation/logging/Log.h"
#include "preferences/Preferences.h"

namespace {

// A store holding one text in memory.
class OneTextPreferences final : public Preferences {
 public:
  OneTextPreferences() : Preferences(std::nullopt) {
    addPreference("DlnaClientPreferences", "", PreferenceFlags::None, "dlna");
  }
  bool readBool(std::string_view, bool defaultValue) const override { return defaultValue; }
  std::string readString(std::string_view id, const std::string& defaultValue) const override {
    return id == "DlnaClientPreferences" ? text : defaultValue;
  }
  int32_t readInt(std::string_view, int32_t defaultValue) const override { return defaultValue; }
  double readDouble(std::string_view, double defaultValue) const override { return defaultValue; }
  bool setString(std::string_view id, std::string_view value) override {
    if (id != "DlnaClientPreferences") return false;
    text = value;
    return true;
  }
  bool remove(std::string_view) override { return true; }

  std::string text;
};

}  // namespace

// The program starts its log writer at start-up; without it the lines each
// input logs would be queued for the life of the process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Log::GetSingleton().SetSynchronous(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static OneTextPreferences store;
  store.text.assign(reinterpret_cast<const char*>(data), size);

  ClientPreferencesList list;
  LoadDlnaClientPreferences(list, store);
  if (!SaveDlnaClientPreferences(list, store)) __builtin_trap();
  const std::string written = store.text;
  if (written != FormatDlnaClientPreferences(list)) __builtin_trap();

  ClientPreferencesList again;
  LoadDlnaClientPreferences(again, store);
  if (again.entries().size() != list.entries().size()) __builtin_trap();
  if (FormatDlnaClientPreferences(again) != written) __builtin_trap();
  return 0;
}
