/*
 * Labels preference nodes for one client and carries out their set actions. A change climbs from
 * the set action to its option and folder, then, under one mutex, finds the client's address
 * entry, alters a copy, swaps it into the list and saves the list. The folder and the new entry go
 * back together, so the caller can title the options afresh.
 */
#include "dlna_server/PreferenceFolders.h"

#include <memory>
#include <mutex>

#include "dlna_server/ContainerTree.h"
#include "foundation/logging/Log.h"

namespace {

// One preference change at a time: finding a client's entry and replacing it
// with the changed copy must not interleave with another change of it, or
// the later replacement would append a second entry and lose the first
// change.
std::mutex& PreferenceSetMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

ClientPreferencesHandle PreferencesForAddress(const ClientPreferencesList& list, std::string_view address) {
  if (ClientPreferencesHandle found = FindClientPreferences(list, {}, address)) return found;
  return MakeClientPreferences(std::string(address));
}

std::string PreferenceFolderTitle(const TarnContainerMapping& folder, const ClientPreferences& entry) {
  return folder.title + " [" + SelectedOptionTitle(folder, entry) + "]";
}

std::string PreferenceOptionTitle(const TarnContainerMapping& option, const ClientPreferences& entry) {
  return option.isSelected(entry) ? "[x] " + option.title : option.title;
}

PreferenceSetResult StorePreferenceSet(const ContainerTable& table, const TarnContainerMapping& setAction,
                                       ClientPreferencesList& list, std::string_view address,
                                       Preferences& preferences) {
  // Climbs by parent id, as from "..._1_Set" to "..._1" to the preference folder; either step may
  // find nothing.
  const TarnContainerMappingHandle option = ParentMapping(table, setAction);
  const TarnContainerMappingHandle folder = option ? ParentMapping(table, *option) : nullptr;
  if (!setAction.hasFlag(MappingFlags::PreferenceSet) || !option || !option->hasFlag(MappingFlags::PreferenceOption) ||
      !folder) {
    Log::Printf(LogLevel::Error, "%s - %s is not the set action of a preference option", __func__,
                setAction.id.c_str());
    return {};
  }
  if (address.empty()) {
    Log::Printf(LogLevel::Error, "%s - no client address, %s not stored", __func__, option->id.c_str());
    return {folder, MakeClientPreferences(std::string())};
  }
  const std::lock_guard lock(PreferenceSetMutex());
  const ClientPreferencesHandle current = FindClientPreferences(list, {}, address);
  // Works on a copy, so a thread that still holds the current entry does not see it change
  // halfway.
  auto changed = current ? std::make_shared<ClientPreferences>(*current) : MakeClientPreferences(std::string(address));
  option->apply(*changed);
  ClientPreferencesHandle stored = std::move(changed);
  ReplaceClientPreferences(list, current, stored);
  // Saved with the mutex still held, so of two changes the later save holds both.
  SaveDlnaClientPreferences(list, preferences);
  return {folder, std::move(stored)};
}
