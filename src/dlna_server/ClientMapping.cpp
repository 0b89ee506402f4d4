/*
 * Picks the client profile for a discovered device or for an HTTP request. ChooseDeviceProfile
 * judges a device by its description fields; MapClientToProfile takes the profile already attached
 * to a device at the client's address and turns to header rules when there is none. Both walk the
 * store in key order and let a matching profile hand over to one of its considerNames.
 */
#include "dlna_server/ClientMapping.h"

#include <memory>
#include <string>
#include <vector>

#include "client_profiles/ValueMatching.h"
#include "dlna_server/RequestHelpers.h"
#include "foundation/logging/Log.h"
#include "foundation/text/LoggableText.h"
#include "foundation/text/StringUtils.h"
#include "kit/PLT_HttpRequestContext.h"

namespace {

// Returns a pointer into `device`, valid only as long as that object is. A field value outside the
// listed enumerators gives null, which MechanismMatches counts as a mismatch.
const std::string* DeviceField(const DlnaDevice& device, DeviceDescriptionField field) {
  switch (field) {
    case DeviceDescriptionField::FriendlyName: return &device.friendlyName;
    case DeviceDescriptionField::ModelName: return &device.modelName;
    case DeviceDescriptionField::ModelNumber: return &device.modelNumber;
    case DeviceDescriptionField::ModelUrl: return &device.modelUrl;
    case DeviceDescriptionField::ModelDescription: return &device.modelDescription;
    case DeviceDescriptionField::Manufacturer: return &device.manufacturer;
    case DeviceDescriptionField::ManufacturerUrl: return &device.manufacturerUrl;
    case DeviceDescriptionField::SerialNumber: return &device.serialNumber;
  }
  return nullptr;
}

bool MechanismMatches(const ClientIdentificationDeviceDescriptionMechanism& mechanism, const DlnaDevice& device) {
  if (!mechanism.type.empty() && !EqualsIgnoringAsciiCase(mechanism.type, device.type)) return false;
  // Without this test the loop below would pass with nothing checked, and a rule with neither type
  // nor patterns would match every device.
  if (mechanism.patterns.empty()) return false;
  for (const auto& pattern : mechanism.patterns) {
    // A null pattern fails the whole rule instead of being skipped, so a rule never matches on
    // fewer patterns than it lists.
    const std::string* field = pattern ? DeviceField(device, pattern->field) : nullptr;
    if (field == nullptr || !MatchIdentificationPattern(*pattern, *field)) return false;
  }
  return true;
}

std::string HeaderValue(const NPT_HttpRequest& request, const std::string& name) {
  const std::string* value = request.GetHeaders().GetHeaderValue(name);
  return value != nullptr ? *value : std::string();
}

}  // namespace

const ClientIdentificationHeaderMechanism* MatchIdentificationHeaders(const ClientProfile& profile,
                                                                      const NPT_HttpRequest& request) {
  for (const auto& mechanism : profile.headerMechanisms) {
    if (!mechanism) continue;
    const std::string* value = request.GetHeaders().GetHeaderValue(mechanism->header);
    if (value == nullptr) continue;
    // A value that does not match rules out this rule only; a later one may still match. The
    // returned pointer belongs to the profile and must not outlive it.
    if (MatchIdentificationPattern(*mechanism, *value)) return mechanism.get();
  }
  return nullptr;
}

bool MatchDeviceDescription(const ClientProfile& profile, const DlnaDevice& device) {
  for (const auto& mechanism : profile.deviceDescriptionMechanisms) {
    if (mechanism && MechanismMatches(*mechanism, device)) return true;
  }
  return false;
}

ClientProfileHandle ChooseDeviceProfile(const ClientProfileStore& store, const DlnaDevice& device) {
  for (const auto& [name, profile] : store) {
    if (!MatchDeviceDescription(*profile, device)) continue;
    // A considered profile must match the device by its own rules. Its own considerNames are not
    // followed, so two profiles naming each other cannot loop. If "A" and "B" both match, "A" is
    // chosen, unless "A" lists "B".
    for (const std::string& considered : profile->considerNames) {
      const auto found = store.find(considered);
      if (found != store.end() && MatchDeviceDescription(*found->second, device)) return found->second;
    }
    return profile;
  }
  return nullptr;
}

ClientProfileHandle MapClientToProfile(const ClientProfileStore& store, const DiscoveredDevices* discovered,
                                       const PLT_HttpRequestContext& context, bool description) {
  const LogLevel level = description ? LogLevel::Verbose : LogLevel::Debug;
  const NPT_HttpRequest& request = context.GetRequest();

  if (discovered == nullptr) {
    Log::Printf(level,
                "Not attempting to map client to profile using device description, because device discovery is "
                "disabled");
  } else {
    std::vector<DlnaDevice> devices;
    discovered->devicesAt(ClientAddress(context), devices);
    for (const DlnaDevice& device : devices) {
      // The first device with a profile decides. Devices without one are passed over, so that the
      // header rules below still get their turn.
      if (!device.profile) continue;
      Log::Printf(level, "Mapped client to profile %s using device description of type '%s'",
                  device.profile->name.c_str(), LoggableText(device.type).c_str());
      return device.profile;
    }
  }

  for (const auto& [name, profile] : store) {
    const ClientIdentificationHeaderMechanism* matched = MatchIdentificationHeaders(*profile, request);
    if (matched == nullptr) continue;
    Log::Printf(level, "Mapped client to profile %s using header %s: %s", profile->name.c_str(),
                matched->header.c_str(), LoggableText(HeaderValue(request, matched->header)).c_str());
    // The same one-step handover as in ChooseDeviceProfile, judged here by the considered
    // profile's header rules against the same request.
    for (const std::string& considered : profile->considerNames) {
      const auto found = store.find(considered);
      if (found == store.end()) continue;
      const ClientIdentificationHeaderMechanism* special = MatchIdentificationHeaders(*found->second, request);
      if (special == nullptr) continue;
      Log::Printf(level, "Remapped client to more specialized profile %s using header %s: %s",
                  found->second->name.c_str(), special->header.c_str(),
                  LoggableText(HeaderValue(request, special->header)).c_str());
      return found->second;
    }
    return profile;
  }

  Log::Printf(level, "Mapped client to generic profile: %s", FormatHeaders(request.GetHeaders()).c_str());
  const auto generic = store.find(kGenericProfileName);
  if (generic != store.end()) return generic->second;
  Log::Printf(LogLevel::Warn, "Creating empty generic profile");
  // The new profile is not put into the store, which is const here and read by other threads
  // without a lock; the returned handle keeps it alive.
  auto empty = std::make_shared<ClientProfile>();
  empty->name = kGenericProfileName;
  return empty;
}
