// The limitations the client's settings impose on a video decision, built
// once for a settings object: every item of a listing is decided with the
// settings of its request.
//
// Threading: any thread; each thread keeps its own.
#pragma once

#include <memory>

#include "client_profiles/ProfileLimitation.h"

class MediaSettings;

// AddVideoSettingLimitations of `settings` into an empty list. The list made
// for the last settings object this thread asked about is answered again
// while that object lives with the values it was made from; settings
// without an owner get a list made now.
std::shared_ptr<const ProfileLimitationList> VideoSettingLimitations(
    const std::shared_ptr<const MediaSettings>& settings);
