// The limitations a client profile attaches to one codec, container or
// protocol name. A record filed under several names is shared by all of them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "client_profiles/ProfileLimitation.h"

struct CodecProfile {
  ProfileLimitationList limitations;
};

struct ContainerProfile {
  ProfileLimitationList limitations;
};

struct ProtocolProfile {
  ProfileLimitationList limitations;
};

// The byte order of std::string (case matters), compared in line: the names
// are short codec, container and protocol names, and every decision looks up
// dozens of them.
struct ProfileNameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t common = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < common; ++i) {
      if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
  }
};

// Name to shared record, ordered by plain byte comparison (case matters). The
// key "*" is the fall-back of name lookups (FindProfileByName).
template <typename Profile>
using NameKeyedProfileMap = std::map<std::string, std::shared_ptr<const Profile>, ProfileNameLess>;

// The record filed under exactly `name`, else the one filed under "*", else
// an empty handle.
template <typename Profile>
std::shared_ptr<const Profile> FindProfileByName(const NameKeyedProfileMap<Profile>& map, std::string_view name) {
  if (const auto found = map.find(name); found != map.end()) return found->second;
  if (const auto star = map.find(std::string_view("*")); star != map.end()) return star->second;
  return nullptr;
}

// The same record without taking a reference: for hot paths that only read it
// while the map's profile is held. Copying the handle instead would make every
// request thread bump one shared reference count.
template <typename Profile>
const Profile* FindProfileRecordByName(const NameKeyedProfileMap<Profile>& map, std::string_view name) {
  if (const auto found = map.find(name); found != map.end()) return found->second.get();
  if (const auto star = map.find(std::string_view("*")); star != map.end()) return star->second.get();
  return nullptr;
}
