// The per-client choices of the user (direct play, stream copy, conversion
// resolutions and qualities by where the library is, subtitle size, audio
// boost, music bitrate), kept in the text preference "DlnaClientPreferences"
// as entries keyed by a client profile's name or by a client's address:
//
//   Client=Living Room TV,DirectPlay=true,...;IP=10.0.0.7,MusicBitrate=192
//
// Entries are separated by ";", fields by ",", names ignore case; a field not
// given keeps its default. An entry that cannot be read is left out of the
// list with an ERROR line but kept as text, so that saving the list writes it
// back as it was instead of losing it.
//
// Threading: one mutex guards a list; lookups, changes and saves take it.
// Entries are immutable once in a list: a change replaces the entry with a
// changed copy (ReplaceClientPreferences), so a request thread holding an
// entry never sees it change.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/media/Resolution.h"

class Preferences;

struct ClientPreferences {
  // What `key` is.
  static constexpr int32_t kClientKey = 0;
  static constexpr int32_t kAddressKey = 1;

  // kClientKey: `key` is a client profile's name ("Client"); kAddressKey: a
  // network address ("IP").
  int32_t keyKind = kClientKey;
  std::string key;
  bool directPlay = true;
  bool directStream = true;
  // By where the item's library is: the local main server, a remote library
  // reached through it, the online service.
  Resolution localResolution = Resolution::Size1920x1080;
  Resolution remoteResolution = Resolution::Size1280x720;
  Resolution onlineResolution = Resolution::Size1280x720;
  // 0 to 99.
  int32_t localVideoQuality = 74;
  int32_t remoteVideoQuality = 49;
  int32_t onlineVideoQuality = 49;
  // 25 to 500.
  int32_t subtitleSize = 100;
  // 100 to 400.
  int32_t audioBoost = 100;
  // 32 to 320.
  int32_t musicBitrate = 192;
};

using ClientPreferencesHandle = std::shared_ptr<const ClientPreferences>;

// The parsed entries in the order of the text (several may share a key; the
// first wins in lookups), and the texts of entries that could not be read.
class ClientPreferencesList {
 public:
  // The process's list, loaded once at start (LoadDlnaClientPreferences).
  static ClientPreferencesList& GetSingleton();

  ClientPreferencesList() = default;
  ClientPreferencesList(const ClientPreferencesList&) = delete;
  ClientPreferencesList& operator=(const ClientPreferencesList&) = delete;

  // A copy of the current entries.
  std::vector<ClientPreferencesHandle> entries() const;

 private:
  friend void LoadDlnaClientPreferences(ClientPreferencesList&, const Preferences&);
  friend ClientPreferencesHandle FindClientPreferences(const ClientPreferencesList&, std::string_view,
                                                       std::string_view);
  friend void AddClientPreferences(ClientPreferencesList&, ClientPreferencesHandle);
  friend void ReplaceClientPreferences(ClientPreferencesList&, const ClientPreferencesHandle&, ClientPreferencesHandle);
  friend bool SaveDlnaClientPreferences(ClientPreferencesList&, Preferences&);
  friend std::string FormatDlnaClientPreferences(const ClientPreferencesList&);

  mutable std::mutex mutex_;
  // Guarded by mutex_; never empty once loaded.
  std::shared_ptr<std::vector<ClientPreferencesHandle>> entries_ =
      std::make_shared<std::vector<ClientPreferencesHandle>>();
  // Guarded by mutex_: the trimmed texts of the entries that could not be read.
  std::vector<std::string> unreadEntries_;
};

// Fills `list` from the preference "DlnaClientPreferences" of `preferences`
// (the process's preferences when not given), replacing what it held. Empty
// entries and empty fields (trailing separators) are ignored. An entry with a
// field that cannot be read logs "Parsing DlnaClientPreferences: invalid
// parameter '<field>'" (no single "=" or an unknown name) or "... invalid
// setting '<name>' value: <value>" (a value out of its form or range) at ERROR
// and is left out; the other entries are kept.
void LoadDlnaClientPreferences(ClientPreferencesList& list, const Preferences& preferences);
void LoadDlnaClientPreferences(ClientPreferencesList& list);

// The first entry, in list order, keyed by `address` (when not empty) or by
// `profileName` (when not empty), keys compared ignoring ASCII case; empty
// when none is.
ClientPreferencesHandle FindClientPreferences(const ClientPreferencesList& list, std::string_view profileName,
                                              std::string_view address);

// A new entry with the defaults, keyed by `address`; not yet in a list.
std::shared_ptr<ClientPreferences> MakeClientPreferences(std::string address);

// Appends `entry` at the end of the list.
void AddClientPreferences(ClientPreferencesList& list, ClientPreferencesHandle entry);

// Puts `replacement` in the place of `current` (the same handle as found), or
// appends it when `current` is not in the list (or empty). This is how an
// entry is changed: copy it, change the copy, replace.
void ReplaceClientPreferences(ClientPreferencesList& list, const ClientPreferencesHandle& current,
                              ClientPreferencesHandle replacement);

// The list as preference text: every field of every entry, in list order,
// then the unread entries as they were.
std::string FormatDlnaClientPreferences(const ClientPreferencesList& list);

// Writes the list to the preference "DlnaClientPreferences" of `preferences`
// (the process's preferences when not given). False, logged at ERROR, when
// the store could not be written.
bool SaveDlnaClientPreferences(ClientPreferencesList& list, Preferences& preferences);
bool SaveDlnaClientPreferences(ClientPreferencesList& list);
