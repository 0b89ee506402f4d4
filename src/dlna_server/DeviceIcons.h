// The device's icons: pictures of the local main server converted to each
// format and square size that the setting DlnaDescriptionIcons lists, offered
// through "/proxy/" short keys.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/media/Resolution.h"
#include "kit/PLT_DeviceData.h"

class ObjectIdManagerDatabaseLoader;

inline constexpr std::string_view kDefaultIconSpec = "png,jpeg;260x260,120x120,48x48";

// Reads "<formats>;<sizes>": formats "png" and "jpeg" (any case, first
// occurrence kept, lower-cased, other words ignored), sizes that parse as a
// resolution with equal sides. False unless there are exactly two parts and
// both lists come out non-empty.
bool ParseIconSpec(std::string_view text, std::vector<std::string>& formats, std::vector<Resolution>& sizes);

// One icon per format and size (formats outer), each a photo conversion on
// the local main server whose short key is recorded in `database`; `spec`
// falls back to the default when it does not parse. An icon whose short key
// cannot be recorded is still listed.
std::vector<PLT_DeviceIcon> BuildDeviceIcons(std::string_view spec, ObjectIdManagerDatabaseLoader& database);
