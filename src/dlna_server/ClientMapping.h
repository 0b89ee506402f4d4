// Which client profile a request is answered with: a device that discovery
// found at the client's address first, then the header rules of the stored
// profiles (with one level of more specialised profiles), then "Generic".
//
// Threading: pure functions of their arguments (the discovered devices are
// read through their own lock); any thread, any number at once.
#pragma once

#include "client_profiles/ClientIdentification.h"
#include "dlna_server/ClientProfileStore.h"
#include "dlna_server/DlnaDevice.h"

class NPT_HttpRequest;
class PLT_HttpRequestContext;

// The first header rule of `profile`, in list order, whose header the request
// carries (names compared ignoring case) with a value the rule's pattern
// matches; null when none does.
const ClientIdentificationHeaderMechanism* MatchIdentificationHeaders(const ClientProfile& profile,
                                                                      const NPT_HttpRequest& request);

// True when one of the profile's device-description rules matches `device`:
// its type is empty or names the device's type ignoring case, it has at least
// one pattern, and every pattern matches the device field it names.
bool MatchDeviceDescription(const ClientProfile& profile, const DlnaDevice& device);

// The profile discovery gives `device`: the first stored profile (key order)
// whose device-description rules match, or the first of its considerNames
// that is stored and matches too; empty when none matches.
ClientProfileHandle ChooseDeviceProfile(const ClientProfileStore& store, const DlnaDevice& device);

// The profile for the client of `context`, never null. `discovered` is null
// while discovery is off. `description` marks a device-description request:
// its log lines are VERBOSE instead of DEBUG. Without a stored "Generic",
// the fallback is a new empty profile of that name (WARN "Creating empty
// generic profile"), made afresh each time.
ClientProfileHandle MapClientToProfile(const ClientProfileStore& store, const DiscoveredDevices* discovered,
                                       const PLT_HttpRequestContext& context, bool description);
