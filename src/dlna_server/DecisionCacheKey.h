// The text under which item serving keeps a media decision in the
// delegate's MediaDecisionCache: one entry per item and per everything that
// shapes its decision for a client, so that a decision made for one client
// (or one photo size) is never served to another.
#pragma once

#include <string>

class MediaSettings;
struct ServerConnection;

// The item's server (machine identifier), the item's "key", the client
// profile's name and every field of `settings` that is written out (the
// client's preferences, the requested photo size and direct-play switch
// included), joined with separators that none of them can hold.
std::string DecisionCacheKey(const ServerConnection& itemServer, const std::string& itemKey,
                             const std::string& profileName, const MediaSettings& settings);
