/*
 * Supplies the device with client profiles, icons and protocol information. Construction opens the
 * database and reads the profiles before it builds the icons, because the icon builder needs the
 * database. Each GetProtocolInfo request is then mapped to a profile using the stored profiles and
 * whatever discovery source is set at that moment.
 */
#include "dlna_server/TarnMediaConnectDelegate.h"

#include <utility>

#include "dlna_server/ClientMapping.h"
#include "dlna_server/DeviceIcons.h"
#include "dlna_server/ObjectIdManagerDatabaseLoader.h"
#include "dlna_server/RequestHelpers.h"
#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "kit/PLT_HttpRequestContext.h"

TarnMediaConnectDelegate::TarnMediaConnectDelegate(std::vector<PLT_DeviceIcon>& icons)
    : TarnMediaConnectDelegate(icons, std::nullopt, nullptr) {}

// A null database or an absent store is replaced by the default one here, so the later code can
// dereference database_ without a check.
TarnMediaConnectDelegate::TarnMediaConnectDelegate(std::vector<PLT_DeviceIcon>& icons,
                                                   std::optional<ClientProfileStore> store,
                                                   std::unique_ptr<ObjectIdManagerDatabaseLoader> database)
    : icons_(icons),
      database_(database ? std::move(database) : std::make_unique<ObjectIdManagerDatabaseLoader>()),
      store_(store ? std::move(*store) : ReadClientProfileStore()),
      decisionCache_(kDecisionLifetimeSeconds, kDecisionSweepPeriod) {
  for (PLT_DeviceIcon& icon : BuildDeviceIcons(GetSettings().getString("DlnaDescriptionIcons"), *database_)) {
    icons_.push_back(std::move(icon));
  }
}

// Defined here because the header only forward-declares the database type, and unique_ptr needs
// the complete type to delete it.
TarnMediaConnectDelegate::~TarnMediaConnectDelegate() = default;

void TarnMediaConnectDelegate::setDiscoveredDevices(std::shared_ptr<const DiscoveredDevices> discovered) {
  std::lock_guard lock(discoveryMutex_);
  discovered_ = std::move(discovered);
}

std::shared_ptr<const DiscoveredDevices> TarnMediaConnectDelegate::discoveredDevices() const {
  std::lock_guard lock(discoveryMutex_);
  return discovered_;
}

ClientProfileHandle TarnMediaConnectDelegate::mapClientToProfile(const PLT_HttpRequestContext& context,
                                                                 bool description) const {
  // The local shared pointer keeps the discovery source alive for the whole mapping, even if
  // setDiscoveredDevices replaces it meanwhile. The mutex is not held while mapping.
  const std::shared_ptr<const DiscoveredDevices> discovered = discoveredDevices();
  return MapClientToProfile(store_, discovered.get(), context, description);
}

NPT_Result TarnMediaConnectDelegate::OnGetProtocolInfo(PLT_ActionReference& action,
                                                       const PLT_HttpRequestContext& context) {
  Log::Printf(LogLevel::Debug, "OnGetProtocolInfo from %s", ClientAddress(context).c_str());
  const ClientProfileHandle profile = mapClientToProfile(context, false);
  if (!profile) {
    Log::Printf(LogLevel::Error, "%s - unable to map client to a profile", "OnGetProtocolInfo");
    return NPT_FAILURE;
  }
  const std::string source = profile->protocolInfoSource.empty()
                                 ? GetSettings().getString("DlnaDefaultProtocolInfo")
                                 : profile->protocolInfoSource;
  NPT_Result result = action->SetArgumentValue("Source", source);
  // "Sink" is set only after "Source" succeeded, so the first failure is the one returned.
  if (result == NPT_SUCCESS) result = action->SetArgumentValue("Sink", "");
  return result;
}
