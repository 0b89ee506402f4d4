// The limitations a client profile attaches to one codec name. A record filed
// under several names is shared by all of them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "client_profiles/ProfileLimitation.h"

struct CodecProfile {
  ProfileLimitationList limitations;
};

// Name to shared record, ordered by plain byte comparison (case matters). The
// key "*" is the fall-back of name lookups.
template <typename Profile>
using NameKeyedProfileMap = std::map<std::string, std::shared_ptr<const Profile>, std::less<>>;
