// How the preference folders of the container tree show and change a
// client's per-client preferences. They always work on the client's address
// entry: a renderer that opens a value changes the settings of its own
// address only.
//
// Threading: safe from any number of request threads; changes go through the
// list's own lock, and StorePreferenceSet calls run one at a time so that two
// changes of one client never lose one another.
#pragma once

#include <string>
#include <string_view>

#include "client_profiles/ClientPreferences.h"
#include "dlna_server/TarnContainerMapping.h"

class ContainerTable;
class Preferences;

// The first address entry of `list` for `address`, else a new entry with the
// defaults for that address (not added to the list).
ClientPreferencesHandle PreferencesForAddress(const ClientPreferencesList& list, std::string_view address);

// A preference folder's title with the title of its option that is `entry`'s
// current value: "Direct Play [Enabled]"; "Subtitle Size []" when no option
// holds the value.
std::string PreferenceFolderTitle(const TarnContainerMapping& folder, const ClientPreferences& entry);

// An option's title, with "[x] " before it when it is `entry`'s current value.
std::string PreferenceOptionTitle(const TarnContainerMapping& option, const ClientPreferences& entry);

struct PreferenceSetResult {
  // The preference folder whose options are listed in the set action's
  // place; empty when `setAction` is not under an option and a folder of
  // `table`.
  TarnContainerMappingHandle folder;
  // The client's entry as it is now, for marking the chosen option.
  ClientPreferencesHandle entry;
};

// What opening the set action `setAction` does for the client at `address`:
// the option above it stores its value into the client's address entry (a
// new one is appended to `list` when there is none), and the whole list is
// saved to `preferences` (a failed save is logged; the change still holds for
// this run). Nothing is stored, with an ERROR line, when `address` is empty,
// since no lookup could ever find that entry again, or when the set action is
// not under an option and a folder of `table`.
PreferenceSetResult StorePreferenceSet(const ContainerTable& table, const TarnContainerMapping& setAction,
                                       ClientPreferencesList& list, std::string_view address, Preferences& preferences);
