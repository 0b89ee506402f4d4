// The limitations a client profile attaches to one codec, container or
// protocol name. A record filed under several names is shared by all of them.
#pragma once

#include <memory>
#include <string_view>

#include "client_profiles/NameKeyedProfileMap.h"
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

// The record filed under exactly `name`, else the one filed under "*" (the
// fall-back of name lookups), else an empty handle.
template <typename Profile>
std::shared_ptr<const Profile> FindProfileByName(const NameKeyedProfileMap<Profile>& map, std::string_view name) {
  const std::shared_ptr<const Profile>* found = map.findOrStar(name);
  return found ? *found : nullptr;
}

// The same record without taking a reference: for hot paths that only read it
// while the map's profile is held. Copying the handle instead would make every
// request thread bump one shared reference count.
template <typename Profile>
const Profile* FindProfileRecordByName(const NameKeyedProfileMap<Profile>& map, std::string_view name) {
  const std::shared_ptr<const Profile>* found = map.findOrStar(name);
  return found ? found->get() : nullptr;
}
