/*
 * Decides from a server's identity, and failing that from its downloaded properties, whether
 * playback reports go to it. The cheap identity test comes first, so the online service and the
 * local server never cause a properties request.
 */
#include "dlna_server/ShouldSendTimelines.h"

#include <exception>
#include <memory>
#include <string>

#include "foundation/logging/Log.h"
#include "foundation/logging/SettingsSource.h"
#include "foundation/system/PrivateAddress.h"
#include "foundation/url/Url.h"
#include "server_client/ServerConnection.h"
#include "server_client/ServerProperties.h"

namespace {

// A URL that does not parse counts as not private. The size test keeps front() and back() off an
// empty host, where calling them is undefined.
bool HasPrivateAddress(const ServerConnection& server) {
  const Url url(server.url);
  if (!url.valid()) return false;
  std::string host = url.GetPart(UrlPart::Host);
  // An IPv6 literal comes back in brackets.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return IsPrivateAddress(host);
}

}  // namespace

bool ShouldSendTimelines(const ServerConnection& server) {
  if (server.machineIdentifier == kOnlineServerIdentifier || IsLocalServer(server.machineIdentifier)) return true;

  std::shared_ptr<ServerProperties> properties;
  try {
    properties = ServerProperties::Get(server.url, server.accessToken);
  } catch (const std::exception&) {
    // A root document that is not XML (the XML reader has logged why): as
    // good as none.
  }
  // Covers both an empty result and the exception caught above, which leaves the pointer null.
  if (!properties) {
    Log::Printf(LogLevel::Error, "%s - unable to get server properties for %s", "ShouldSendTimelines",
                server.url.c_str());
    return false;
  }
  if (properties->multiuser) return true;
  // The account name is compared only when the address is not private.
  const bool ours = HasPrivateAddress(server) ||
                    properties->myTarnUsername == GetSettings().getString("TarnOnlineUsername");
  return ours && !properties->secondary;
}
