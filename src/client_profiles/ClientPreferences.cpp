/*
 * Turns the preference text into a list of immutable entries, answers lookups on it and writes it
 * back as text. Loading splits the text at ";", parses each piece field by field over a record of
 * defaults, and swaps the finished list in under the mutex; a piece that fails is kept aside as
 * plain text. Lookups and changes take the same mutex and pass entries around as shared handles.
 * Adding or replacing touches memory only, so a caller that wants a change kept has to save the
 * list afterwards.
 */
#include "client_profiles/ClientPreferences.h"

#include <charconv>
#include <optional>

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/trim.hpp>

#include "foundation/logging/Log.h"
#include "foundation/text/StringUtils.h"
#include "foundation/threads/NoDestructor.h"
#include "preferences/LinuxPreferences.h"

namespace {

constexpr const char* kPreferenceId = "DlnaClientPreferences";

// Accepts the text only when the number uses all of it: "12a", "" and values beyond int32_t give
// nothing. from_chars takes a leading "-" but no "+", so the plus is removed here, and the digit
// check after it refuses "+-5".
std::optional<int32_t> ParseWholeInt(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  }
  int32_t number = 0;
  const char* end = digits.data() + digits.size();
  const auto [next, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc() || next != end) return std::nullopt;
  return number;
}

// Why a field could not be read.
enum class FieldProblem { kNone, kInvalidParameter, kInvalidSetting };

// Applies `name`=`value` to `entry`.
FieldProblem ApplyField(const std::string& name, const std::string& value, ClientPreferences& entry) {
  const std::string lower = ToLower(name);
  // The field is written only after the form and range checks pass; both bounds are included, so
  // 99 is a valid quality and 100 is not.
  const auto integer = [&value](int32_t low, int32_t high, int32_t& field) {
    const auto number = ParseWholeInt(value);
    if (!number || *number < low || *number > high) return FieldProblem::kInvalidSetting;
    field = *number;
    return FieldProblem::kNone;
  };
  const auto flag = [&value](bool& field) {
    const std::string text = ToLower(value);
    if (text != "true" && text != "false") return FieldProblem::kInvalidSetting;
    field = text == "true";
    return FieldProblem::kNone;
  };
  const auto resolution = [&value](Resolution& field) {
    return field.parse(value) ? FieldProblem::kNone : FieldProblem::kInvalidSetting;
  };

  if (lower == "client" || lower == "ip") {
    entry.keyKind = lower == "ip" ? ClientPreferences::kAddressKey : ClientPreferences::kClientKey;
    entry.key = value;
    return FieldProblem::kNone;
  }
  if (lower == "directplay") return flag(entry.directPlay);
  if (lower == "directstream") return flag(entry.directStream);
  if (lower == "localresolution") return resolution(entry.localResolution);
  if (lower == "remoteresolution") return resolution(entry.remoteResolution);
  if (lower == "onlineresolution") return resolution(entry.onlineResolution);
  if (lower == "localvideoquality") return integer(0, 99, entry.localVideoQuality);
  if (lower == "remotevideoquality") return integer(0, 99, entry.remoteVideoQuality);
  if (lower == "onlinevideoquality") return integer(0, 99, entry.onlineVideoQuality);
  if (lower == "subtitlesize") return integer(25, 500, entry.subtitleSize);
  if (lower == "audioboost") return integer(100, 400, entry.audioBoost);
  if (lower == "musicbitrate") return integer(32, 320, entry.musicBitrate);
  // Fields of earlier versions: accepted, ignored, not written back.
  if (lower == "localq" || lower == "remoteq" || lower == "onlinemaxresolution") return FieldProblem::kNone;
  return FieldProblem::kInvalidParameter;
}

// One entry's text as a record; nothing (logged) when a field cannot be read.
std::optional<ClientPreferences> ParseEntry(const std::string& text) {
  ClientPreferences entry;
  std::vector<std::string> fields;
  boost::split(fields, text, boost::is_any_of(","));
  for (std::string& field : fields) {
    boost::trim(field);
    if (field.empty()) continue;
    std::vector<std::string> parts;
    boost::split(parts, field, boost::is_any_of("="));
    // Exactly one "=" is required: "DirectPlay" splits into one part and "Client=A=B" into three,
    // and either makes the whole entry unreadable.
    if (parts.size() != 2) {
      Log::Printf(LogLevel::Error, "Parsing %s: invalid parameter '%s'", kPreferenceId, field.c_str());
      return std::nullopt;
    }
    boost::trim(parts[0]);
    boost::trim(parts[1]);
    switch (ApplyField(parts[0], parts[1], entry)) {
      case FieldProblem::kNone:
        break;
      case FieldProblem::kInvalidParameter:
        Log::Printf(LogLevel::Error, "Parsing %s: invalid parameter '%s'", kPreferenceId, parts[0].c_str());
        return std::nullopt;
      case FieldProblem::kInvalidSetting:
        Log::Printf(LogLevel::Error, "Parsing %s: invalid setting '%s' value: %s", kPreferenceId, parts[0].c_str(),
                    parts[1].c_str());
        return std::nullopt;
    }
  }
  return entry;
}

// True when the entry text holds nothing but separators and blanks.
bool IsEmptyEntry(const std::string& text) { return text.find_first_not_of(", \t\r\n") == std::string::npos; }

std::string FormatEntry(const ClientPreferences& entry) {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return std::string(entry.keyKind == ClientPreferences::kAddressKey ? "IP" : "Client") + "=" + entry.key +
         ",DirectPlay=" + flag(entry.directPlay) + ",DirectStream=" + flag(entry.directStream) +
         ",LocalResolution=" + entry.localResolution.toString() +
         ",RemoteResolution=" + entry.remoteResolution.toString() +
         ",OnlineResolution=" + entry.onlineResolution.toString() +
         ",LocalVideoQuality=" + std::to_string(entry.localVideoQuality) +
         ",RemoteVideoQuality=" + std::to_string(entry.remoteVideoQuality) +
         ",OnlineVideoQuality=" + std::to_string(entry.onlineVideoQuality) +
         ",SubtitleSize=" + std::to_string(entry.subtitleSize) + ",AudioBoost=" + std::to_string(entry.audioBoost) +
         ",MusicBitrate=" + std::to_string(entry.musicBitrate);
}

// REQUIRES: the list's mutex held.
std::string FormatLocked(const std::vector<ClientPreferencesHandle>& entries,
                         const std::vector<std::string>& unreadEntries) {
  std::string text;
  const auto append = [&text](const std::string& entry) {
    if (!text.empty()) text += ';';
    text += entry;
  };
  for (const auto& entry : entries) append(FormatEntry(*entry));
  // Unread texts follow the parsed entries, so one that stood between two readable entries moves
  // to the end at the first save.
  for (const std::string& entry : unreadEntries) append(entry);
  return text;
}

}  // namespace

ClientPreferencesList& ClientPreferencesList::GetSingleton() {
  static NoDestructor<ClientPreferencesList> list;
  return *list;
}

std::vector<ClientPreferencesHandle> ClientPreferencesList::entries() const {
  // Copies the handles, not the entries; later additions and replacements do not show in the
  // returned vector.
  const std::lock_guard lock(mutex_);
  return *entries_;
}

void LoadDlnaClientPreferences(ClientPreferencesList& list, const Preferences& preferences) {
  auto entries = std::make_shared<std::vector<ClientPreferencesHandle>>();
  std::vector<std::string> unread;
  std::vector<std::string> texts;
  const std::string text = preferences.getString(kPreferenceId);
  boost::split(texts, text, boost::is_any_of(";"));
  for (std::string& entryText : texts) {
    // Has to come before parsing: ParseEntry skips blank fields, so it would turn a blank piece
    // into a record of defaults without a key. An empty preference splits into one such piece and
    // gives an empty list.
    if (IsEmptyEntry(entryText)) continue;
    boost::trim(entryText);
    if (auto entry = ParseEntry(entryText)) {
      entries->push_back(std::make_shared<const ClientPreferences>(std::move(*entry)));
    } else {
      unread.push_back(std::move(entryText));
    }
  }
  // Parsing and logging are done by now, so other threads wait only while the two lists are
  // swapped in.
  const std::lock_guard lock(list.mutex_);
  list.entries_ = std::move(entries);
  list.unreadEntries_ = std::move(unread);
}

void LoadDlnaClientPreferences(ClientPreferencesList& list) {
  LoadDlnaClientPreferences(list, LinuxPreferences::Get());
}

ClientPreferencesHandle FindClientPreferences(const ClientPreferencesList& list, std::string_view profileName,
                                              std::string_view address) {
  const std::string wantedName = ToLower(profileName);
  const std::string wantedAddress = ToLower(address);
  const std::lock_guard lock(list.mutex_);
  for (const auto& entry : *list.entries_) {
    const bool isAddress = entry->keyKind == ClientPreferences::kAddressKey;
    const std::string& wanted = isAddress ? wantedAddress : wantedName;
    if (!wanted.empty() && ToLower(entry->key) == wanted) return entry;
  }
  return nullptr;
}

// The handle is mutable so that the caller can set fields first. Once the entry is in a list, it
// must no longer be changed through this handle, because other threads read entries without a
// lock.
std::shared_ptr<ClientPreferences> MakeClientPreferences(std::string address) {
  auto entry = std::make_shared<ClientPreferences>();
  entry->keyKind = ClientPreferences::kAddressKey;
  entry->key = std::move(address);
  return entry;
}

void AddClientPreferences(ClientPreferencesList& list, ClientPreferencesHandle entry) {
  // Lookups and formatting dereference each entry unchecked, so an empty handle must not get into
  // the list.
  if (!entry) return;
  const std::lock_guard lock(list.mutex_);
  list.entries_->push_back(std::move(entry));
}

void ReplaceClientPreferences(ClientPreferencesList& list, const ClientPreferencesHandle& current,
                              ClientPreferencesHandle replacement) {
  if (!replacement) return;
  const std::lock_guard lock(list.mutex_);
  for (auto& entry : *list.entries_) {
    // Compares handles, not contents or keys: an equal copy of an entry does not count as
    // `current` and leads to an append.
    if (current && entry == current) {
      entry = std::move(replacement);
      return;
    }
  }
  list.entries_->push_back(std::move(replacement));
}

std::string FormatDlnaClientPreferences(const ClientPreferencesList& list) {
  const std::lock_guard lock(list.mutex_);
  return FormatLocked(*list.entries_, list.unreadEntries_);
}

bool SaveDlnaClientPreferences(ClientPreferencesList& list, Preferences& preferences) {
  // Written under the list's mutex, so saves reach the store in the order
  // the list changed.
  const std::lock_guard lock(list.mutex_);
  // The mutex is not recursive, so setString must not call back into this list, and the text comes
  // from FormatLocked because FormatDlnaClientPreferences would lock again. A failed write leaves
  // the list in memory as it was.
  if (preferences.setString(kPreferenceId, FormatLocked(*list.entries_, list.unreadEntries_))) return true;
  Log::Printf(LogLevel::Error, "Unable to save %s", kPreferenceId);
  return false;
}

bool SaveDlnaClientPreferences(ClientPreferencesList& list) {
  return SaveDlnaClientPreferences(list, LinuxPreferences::Get());
}
